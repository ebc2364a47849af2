// The system's events and the delegate's activation, forwarded to the
// collaborator that turns them into the accounts' presence.
#include "KelvorMacOSAppDelegate.h"

#include "Platform/DBusSystemEvents.h"

std::unique_ptr<SystemEventsHandler> KelvorMacOSAppDelegate::makeSystemEventsHandler()
{
    // The callback looks at _systemEvents when it runs, not when the handler is made. The events
    // object may thus be created after the handler, or be absent, in which case there is no delay
    // to release.
    return std::make_unique<SystemEventsHandler>(*this, _eventSettings, [this] {
        if (_systemEvents)
            _systemEvents->releaseSleepDelay();
    });
}

void KelvorMacOSAppDelegate::screenSaverDidStart()
{
    _systemEventsHandler->screenSaverDidStart();
}

void KelvorMacOSAppDelegate::screenSaverDidStop()
{
    _systemEventsHandler->screenSaverDidStop();
}

void KelvorMacOSAppDelegate::screenIsLocked()
{
    _systemEventsHandler->screenIsLocked();
}

void KelvorMacOSAppDelegate::screenIsUnlocked()
{
    _systemEventsHandler->screenIsUnlocked();
}

void KelvorMacOSAppDelegate::systemWillSleep()
{
    _systemEventsHandler->systemWillSleep();
}

void KelvorMacOSAppDelegate::systemDidWake()
{
    _systemEventsHandler->systemDidWake();
}

void KelvorMacOSAppDelegate::didActivate()
{
    // The base class handles the activation first, so the handler acts on an application already
    // marked active.
    ApplicationManager::didActivate();
    _systemEventsHandler->applicationDidActivate();
}

void KelvorMacOSAppDelegate::didInactivate()
{
    // The reverse of didActivate: the idle timer is stopped before the base class handles the
    // change.
    _systemEventsHandler->stopIdleTimer();
    ApplicationManager::didInactivate();
}

void KelvorMacOSAppDelegate::startIdleTimer()
{
    _systemEventsHandler->startIdleTimer();
}

void KelvorMacOSAppDelegate::stopIdleTimer()
{
    _systemEventsHandler->stopIdleTimer();
}

void KelvorMacOSAppDelegate::idleTimerFired()
{
    _systemEventsHandler->idleTimerFired();
}
