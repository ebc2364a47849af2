#pragma once
// When the account's connection tries again after a network failure: the
// first retry after the base delay, each next one twice as late up to the
// ceiling, every delay spread by a random share; a successful login or a
// network change starts over. Behind an interface so that the account driver
// can take a shared schedule.
#include <memory>

class ReconnectSchedule {
public:
    virtual ~ReconnectSchedule() = default;
    // Seconds before the next attempt; each call counts one failure.
    virtual double nextDelay() = 0;
    virtual void reset() = 0;
};

struct BackoffSettings {
    double firstDelay = 5.0;
    double ceiling = 300.0;
    double jitter = 0.2;  // share of the delay added or taken at random
};

class ExponentialReconnectSchedule final : public ReconnectSchedule {
public:
    explicit ExponentialReconnectSchedule(const BackoffSettings& settings) : _settings(settings) {}
    double nextDelay() override;
    void reset() override { _failures = 0; }

private:
    BackoffSettings _settings;
    int _failures = 0;
};
