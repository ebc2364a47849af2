#pragma once
// The time source and timers of the accounts and their protocol clients. The
// application runs on the system clock and Qt timers; tests install a clock they
// advance by hand, so delivery time-outs, typing expiry and the profile refresh
// are checked without waiting.
#include "Platform/Date.h"

#include <functional>
#include <memory>

// A scheduled timer. Destroying the handle cancels it, also from inside its own
// operation, so an owner that drops or replaces its handle never sees a stale tick.
class CoreTimer {
public:
    virtual ~CoreTimer() = default;
};

class CoreClock {
public:
    virtual ~CoreClock() = default;

    virtual Platform::Date now() const;
    // Runs `operation` on the main thread after `intervalSeconds`, and again every
    // interval when `repeats`, until the handle is destroyed. Exceptions thrown by
    // the operation are caught.
    virtual std::unique_ptr<CoreTimer> schedule(double intervalSeconds, bool repeats,
                                                std::function<void()> operation);

    // The installed clock, else the system one. Main thread only.
    static CoreClock& current();
    // Not owned; null restores the system clock.
    static void setCurrent(CoreClock* clock);
};

// Runs an operation, logging instead of letting an exception cross the event loop.
void RunCatching(const char* what, const std::function<void()>& operation);
