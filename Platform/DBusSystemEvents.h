#pragma once
// The session's screen saver, screen lock and the machine's sleep and wake, as
// one source of events: the screen savers' ActiveChanged on the session bus,
// and logind's Lock, Unlock and PrepareForSleep on the system bus.
//
// Before sleep is announced the source takes a delay inhibitor from logind,
// so that the machine waits until releaseSleepDelay() (or logind's own limit);
// after wake it takes a new one.
#include <QString>

#include <functional>
#include <memory>

namespace Platform {

class SystemEventsSource {
public:
    virtual ~SystemEventsSource() = default;

    // Lets the machine go to sleep; nothing when no delay is held.
    virtual void releaseSleepDelay() {}

    std::function<void()> screenSaverStarted;
    std::function<void()> screenSaverStopped;
    std::function<void()> screenLocked;
    std::function<void()> screenUnlocked;
    std::function<void()> willSleep;
    std::function<void()> didWake;
};

struct DBusSystemEventsSettings {
    // Empty: the session's and the machine's buses.
    QString sessionBusAddress;
    QString systemBusAddress;
    QString applicationName = QStringLiteral("Tolvane Zurur");
};

std::unique_ptr<SystemEventsSource> makeDBusSystemEventsSource(const DBusSystemEventsSettings& settings = {});

}  // namespace Platform
