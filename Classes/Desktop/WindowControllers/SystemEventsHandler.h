#pragma once
// The system's events as the accounts' presence, a part of the application:
// screen saver, lock, sleep and wake, and the idle timer that puts the
// accounts away. It acts through the application manager's public
// operations; the session's event source and the core's activation reach it.
// Main thread only.
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"

#include <functional>
#include <memory>

class ApplicationManager;
class CoreTimer;

// Timings of the account and system events (seconds); tests shorten them.
struct ShellEventSettings {
    double idleCheckInterval = 10.0;
    // What one unit of the idle preference lasts.
    double idleIntervalUnit = 60.0;
    double lockAwayDelay = 1.0;
    double activityResetDelay = 10.0;
    // Sleep waits this long at most for the connections to close.
    double sleepDelayLimit = 3.0;
};

class SystemEventsHandler final {
public:
    // `settings` is read at each use; `releaseSleep` lets the system sleep.
    SystemEventsHandler(ApplicationManager& app, const ShellEventSettings& settings,
                        std::function<void()> releaseSleep);
    ~SystemEventsHandler();

    void screenSaverDidStart();
    void screenSaverDidStop();
    void screenIsLocked();
    void screenIsUnlocked();
    void systemWillSleep();
    void systemDidWake();
    // The application became active: the idle timer runs while the idle preference asks for it.
    void applicationDidActivate();
    void startIdleTimer();
    void stopIdleTimer();
    void idleTimerFired();
    // Sleep goes on once every connection has closed, or after the limit.
    void releaseSleepWhenOffline();
    void preferenceChanged(AgentDataHolder::Property property, PreferenceValue value);
    // Every timer stopped, the sleep limit included.
    void stop();

    bool isIdleTimerRunning() const { return _idleCheckTimer != nullptr; }
    bool isLockTimerPending() const { return _lockCheckTimer != nullptr; }
    bool isSleeping() const { return _isSleeping; }

private:
    bool screenSaverHoldsAway() const;
    bool lockHoldsAway() const;
    bool idleHoldsAway() const;
    void makeAwayOnScreenLock();
    void stopLockTimer();

    ApplicationManager& _app;
    const ShellEventSettings& _settings;
    std::function<void()> _releaseSleep;
    bool _isScreenSaverLaunched = false;
    bool _isScreenLocked = false;
    bool _isSleeping = false;
    bool _isIdleToAwayDetected = false;
    std::unique_ptr<CoreTimer> _lockCheckTimer;
    std::unique_ptr<CoreTimer> _idleCheckTimer;
    std::unique_ptr<CoreTimer> _sleepDelayTimer;
};
