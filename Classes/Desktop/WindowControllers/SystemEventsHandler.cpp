// The machine's state as the accounts' presence: the screen saver, the lock
// and a long idle time put every account away, the user's return brings the
// chosen status back; sleep takes every account offline and wake lets the
// connections start again. Every change here is non-persistent, so the status
// the user chose stays on the account and is what comes back.
#include "SystemEventsHandler.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/NetworkReachability.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/System/IdleTime.h"

SystemEventsHandler::SystemEventsHandler(ApplicationManager& app, const ShellEventSettings& settings,
                                         std::function<void()> releaseSleep)
    : _app(app), _settings(settings), _releaseSleep(std::move(releaseSleep))
{
}

SystemEventsHandler::~SystemEventsHandler() = default;

namespace {

constexpr int32_t kOfflineCode = 0;
constexpr int32_t kOnlineCode = 1;
constexpr int32_t kAwayCode = 2;
// Seconds of idleness after which pending account data is written.
constexpr double kFlushIdleTime = 30.0;

// A missing status counts as offline, so callers need no null check of their own.
int32_t zorqcodeOf(const std::shared_ptr<AgentContactStatus>& status)
{
    return status ? status->zorqcode() : kOfflineCode;
}

}  // namespace

// One of three tests for a reason to stay away, each joining the preference with the state
// recorded. When one reason ends, the handlers ask the others before bringing the chosen status
// back.
bool SystemEventsHandler::screenSaverHoldsAway() const
{
    return _app.dataHolder().awayOnSystemScreenSaver() && _isScreenSaverLaunched;
}

bool SystemEventsHandler::lockHoldsAway() const
{
    return _app.dataHolder().awayOnSystemLock() && _isScreenLocked;
}

bool SystemEventsHandler::idleHoldsAway() const
{
    return _app.dataHolder().awayOnSystemIdleTimeInterval() >= 1 && _isIdleToAwayDetected;
}

// ---- screen saver and lock ----

void SystemEventsHandler::screenSaverDidStart()
{
    // Recorded even during sleep, because systemDidWake reads it to decide whether the application
    // may become active.
    _isScreenSaverLaunched = true;
    // A pending lock timer would have put the accounts away: the saver's start does not cancel that.
    const bool lockWasPending = _lockCheckTimer != nullptr;
    stopLockTimer();
    if (_app.connecting().isActive())
        _app.didInactivate();
    // Asleep, the accounts have already been taken offline; going away would change their presence
    // again.
    if (_isSleeping)
        return;
    // With a lock timer cut short, the accounts go away now instead of after the rest of the
    // delay, provided the screen is still locked and the lock preference still on.
    if (_app.dataHolder().awayOnSystemScreenSaver() || (lockWasPending && lockHoldsAway()))
        _app.goAwayOnDeactivating();
}

void SystemEventsHandler::screenSaverDidStop()
{
    _isScreenSaverLaunched = false;
    // The saver may end on a locked screen: with the lock preference on, the accounts then stay
    // away until the unlock.
    if (!_isSleeping && _app.dataHolder().awayOnSystemScreenSaver() && !lockHoldsAway() && !idleHoldsAway())
        _app.leaveAwayOnActivating();
    if (!_app.connecting().isActive() && !_isScreenLocked && !_isSleeping)
        _app.didActivate();
}

void SystemEventsHandler::screenIsLocked()
{
    _isScreenLocked = true;
    if (_app.connecting().isActive())
        _app.didInactivate();
    if (_isSleeping)
        return;
    if (_app.dataHolder().awayOnSystemLock()) {
        // Going away waits for the delay, so a short lock that ends before it leaves the presence
        // as it was.
        _lockCheckTimer = CoreClock::current().schedule(_settings.lockAwayDelay, false,
                                                        [this] { makeAwayOnScreenLock(); });
    }
    _app.connecting().setNoticeShown(false);
}

void SystemEventsHandler::makeAwayOnScreenLock()
{
    // Dropping the fired timer matters: screenSaverDidStart takes a non-null one as a lock still
    // waiting. The state and the preference are tested again because either may have changed
    // during the delay.
    _lockCheckTimer.reset();
    if (_isScreenLocked && _app.dataHolder().awayOnSystemLock())
        _app.goAwayOnDeactivating();
}

void SystemEventsHandler::stopLockTimer()
{
    _lockCheckTimer.reset();
}

void SystemEventsHandler::stop()
{
    stopIdleTimer();
    stopLockTimer();
    _sleepDelayTimer.reset();
}

void SystemEventsHandler::screenIsUnlocked()
{
    _isScreenLocked = false;
    stopLockTimer();
    if (!_isSleeping) {
        CommunicationManager* main = _app.mainCommunicationManager();
        if (main && main->connectionState() == CommunicationManager::kStateIdle)
            _app.connecting().keepNoInetErrorPending();
        if (_app.dataHolder().awayOnSystemLock() && !screenSaverHoldsAway() && !idleHoldsAway())
            _app.leaveAwayOnActivating();
    }
    if (!_app.connecting().isActive() && !_isScreenSaverLaunched && !_isSleeping)
        _app.didActivate();
}

// ---- sleep and wake ----

void SystemEventsHandler::systemWillSleep()
{
    // Set before anything else, so that lock and saver events arriving from here on record their
    // state without touching the presence.
    _isSleeping = true;
    stopLockTimer();
    for (AccountConnection* account : _app.accountConnections()) {
        account->communicationManager()->changeOnlineStatus(
            AgentContactStatus::standardStatusForZorqCode(kOfflineCode, account->selfCommunicationType()), QString(),
            -1, QString(), false);
    }
    _app.connecting().stopAllCommunications(false, true);
    if (AvatarManager* avatars = _app.avatarManager())
        avatars->setAutoUpdateActive(false);
    // Keeps connections from starting by themselves during sleep; systemDidWake turns this back
    // on.
    _app.connecting().setAutoStartCommunication(false);
    _app.connecting().setNoticeShown(false);
    if (_app.connecting().isActive())
        _app.didInactivate();
    _app.connecting().stopReachabilityTimer();
    // The upper bound on holding up the sleep: if some account is still not idle when it runs out,
    // the sleep is released anyway.
    _sleepDelayTimer = CoreClock::current().schedule(_settings.sleepDelayLimit, false, [this] {
        _sleepDelayTimer.reset();
        _releaseSleep();
    });
    // Accounts that are already idle, or no accounts at all, release the sleep at once.
    releaseSleepWhenOffline();
}

// The delay timer doubles as the mark of a sleep not yet released. Both ways of releasing clear it
// before the callback, so the callback runs once per sleep however often this is called.
void SystemEventsHandler::releaseSleepWhenOffline()
{
    if (!_sleepDelayTimer)
        return;
    for (AccountConnection* account : _app.accountConnections()) {
        if (!account->communicationManager()->isIdle())
            return;
    }
    _sleepDelayTimer.reset();
    _releaseSleep();
}

void SystemEventsHandler::systemDidWake()
{
    _app.connecting().keepNoInetErrorPending();
    stopLockTimer();
    // A release still waiting from the sleep that has just ended must not fire after the wake.
    _sleepDelayTimer.reset();
    _app.connecting().setAutoStartCommunication(true);
    _app.connecting().setNoticeShown(false);
    _isSleeping = false;
    if (!_app.connecting().isActive() && !_isScreenSaverLaunched && !_isScreenLocked)
        _app.didActivate();
    // Each account comes back with the status its user chose (invisible stays
    // invisible); one that had none chosen comes back online.
    for (AccountConnection* account : _app.accountConnections()) {
        // Read from the account's own contact rather than the manager's current status, which the
        // sleep set to offline.
        std::shared_ptr<AgentContactStatus> chosen = account->selfContact() ? account->selfContact()->status() : nullptr;
        if (zorqcodeOf(chosen) == kOfflineCode)
            chosen = AgentContactStatus::standardStatusForZorqCode(kOnlineCode, account->selfCommunicationType());
        account->communicationManager()->changeOnlineStatus(chosen, chosen ? chosen->uri() : QString(), -1, QString(),
                                                            false);
    }
    // A reachability check that is still scheduled is kept; a missing or unscheduled one is made
    // anew.
    NetworkReachability* reachability = _app.connecting().networkReachability();
    if (!reachability || !reachability->IsScheduled())
        _app.connecting().recreateNetworkReachability();
}

// ---- presence and idle ----

void SystemEventsHandler::applicationDidActivate()
{
    if (_app.dataHolder().awayOnSystemIdleTimeInterval() > 0)
        startIdleTimer();
}

void SystemEventsHandler::startIdleTimer()
{
    // Repeated activations keep the running timer, so they don't push its next check back.
    if (_idleCheckTimer)
        return;
    _idleCheckTimer =
        CoreClock::current().schedule(_settings.idleCheckInterval, true, [this] { idleTimerFired(); });
}

void SystemEventsHandler::stopIdleTimer()
{
    // Cleared with the timer, since no later tick would do it and idleHoldsAway could go on
    // blocking the return from away.
    _isIdleToAwayDetected = false;
    _idleCheckTimer.reset();
}

// Compares the idle time with the preference times the unit: a preference of 10 with a unit of 60
// gives a limit of 600. A limit of 0 switches the away part off, and the tick goes on as if the
// user were present.
void SystemEventsHandler::idleTimerFired()
{
    const double idle = SystemIdleTime();
    const double limit = _app.dataHolder().awayOnSystemIdleTimeInterval() * _settings.idleIntervalUnit;
    if (limit > 0 && idle >= limit) {
        _isIdleToAwayDetected = true;
        CommunicationManager* main = _app.mainCommunicationManager();
        // The timer repeats, so a main account already away isn't sent away again on each tick;
        // without a main account the call is made every time.
        if (!main || zorqcodeOf(main->currentStatus()) != kAwayCode)
            _app.goAwayOnDeactivating();
        return;
    }
    _isIdleToAwayDetected = false;
    if (_app.connecting().isActive() && idle >= kFlushIdleTime)
        _app.flushDataHolders();
    // Below the limit, an active application leaves away even if the saver or lock flag is set; an
    // inactive one does so when neither of them holds the accounts away.
    if (_app.connecting().isActive() || (!screenSaverHoldsAway() && !lockHoldsAway()))
        _app.leaveAwayOnActivating();
}

void SystemEventsHandler::preferenceChanged(AgentDataHolder::Property property, PreferenceValue value)
{
    if (property != AgentDataHolder::kPropAwayOnSystemIdleTimeInterval)
        return;
    // A value that carries no number falls back to the stored preference.
    const int32_t minutes = value.number().value_or(_app.dataHolder().awayOnSystemIdleTimeInterval());
    if (minutes < 1) {
        // Stopping comes first and clears the idle flag, which leaves the saver and the lock as
        // the reasons to ask about.
        stopIdleTimer();
        if (!screenSaverHoldsAway() && !lockHoldsAway())
            _app.leaveAwayOnActivating();
    } else if (_app.connecting().isActive()) {
        // A timer already running needs no restart, because each tick reads the interval afresh.
        // While the application is inactive nothing starts here; applicationDidActivate does it
        // later.
        startIdleTimer();
    }
}
