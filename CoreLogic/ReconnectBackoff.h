#pragma once
// When an account tries again after a failed connection: the first new series
// after a few seconds, each further failure waiting longer, up to a ceiling,
// with jitter so that many clients cut off together do not return together. A
// session that stays up long enough (sessionProvenAfter) or a network change
// starts over at the first delay: a server that drops every session soon
// after its sign-on is backed off from like one that refuses it. The timer
// runs on CoreClock, so tests step it by hand. Main thread only.
#include <functional>
#include <memory>

class CoreTimer;

struct ReconnectBackoffSettings {
    double firstDelay = 5.0;  // seconds before the first new series
    double factor = 2.0;      // growth per further failure
    double ceiling = 300.0;   // seconds; no delay is longer
    double jitter = 0.2;      // each delay is shortened by up to this share, at random
    double provenSession = 60.0;  // seconds a session stays up, at least, before it counts as a success
};

class ReconnectBackoff final {
public:
    // `random` gives values in [0, 1); empty: a process-wide generator.
    explicit ReconnectBackoff(const ReconnectBackoffSettings& settings = {}, std::function<double()> random = {});
    ~ReconnectBackoff();
    ReconnectBackoff(const ReconnectBackoff&) = delete;
    ReconnectBackoff& operator=(const ReconnectBackoff&) = delete;

    void setSettings(const ReconnectBackoffSettings& settings) { _settings = settings; }
    const ReconnectBackoffSettings& settings() const { return _settings; }

    // The delay before the next series, counting one more failure.
    double nextDelay();
    // Runs `operation` once after nextDelay(), replacing what was scheduled.
    // Returns the delay.
    double schedule(std::function<void()> operation);
    void cancel();
    bool isScheduled() const { return _timer != nullptr; }
    // Forgets the failures and cancels what was scheduled.
    void reset();
    int failures() const { return _failures; }
    // How long a session must stay up to end the failures: the proven time
    // of the settings, and no less than the longest delay since the last
    // reset, so a session never counts as a success sooner than the outage's
    // own pace would have tried again.
    double sessionProvenAfter() const;

private:
    ReconnectBackoffSettings _settings;
    std::function<double()> _random;
    int _failures = 0;
    double _longestDelay = 0.0;
    std::unique_ptr<CoreTimer> _timer;
};
