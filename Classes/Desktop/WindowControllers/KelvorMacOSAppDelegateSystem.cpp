// The machine's state as the accounts' presence: the screen saver, the lock
// and a long idle time put every account away, the user's return brings the
// chosen status back; sleep takes every account offline and wake lets the
// connections start again. Every change here is non-persistent, so the status
// the user chose stays on the account and is what comes back.
#include "KelvorMacOSAppDelegate.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/NetworkReachability.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/System/IdleTime.h"

#include "Platform/DBusSystemEvents.h"

namespace {

constexpr int32_t kOfflineCode = 0;
constexpr int32_t kOnlineCode = 1;
constexpr int32_t kAwayCode = 2;
// Seconds of idleness after which pending account data is written.
constexpr double kFlushIdleTime = 30.0;

int32_t zorqcodeOf(const std::shared_ptr<AgentContactStatus>& status)
{
    return status ? status->zorqcode() : kOfflineCode;
}

}  // namespace

bool KelvorMacOSAppDelegate::screenSaverHoldsAway() const
{
    return const_cast<KelvorMacOSAppDelegate*>(this)->dataHolder().awayOnSystemScreenSaver() && _isScreenSaverLaunched;
}

bool KelvorMacOSAppDelegate::lockHoldsAway() const
{
    return const_cast<KelvorMacOSAppDelegate*>(this)->dataHolder().awayOnSystemLock() && _isScreenLocked;
}

bool KelvorMacOSAppDelegate::idleHoldsAway() const
{
    return const_cast<KelvorMacOSAppDelegate*>(this)->dataHolder().awayOnSystemIdleTimeInterval() >= 1 &&
           _isIdleToAwayDetected;
}

// ---- screen saver and lock ----

void KelvorMacOSAppDelegate::screenSaverDidStart()
{
    _isScreenSaverLaunched = true;
    // A pending lock timer would have put the accounts away: the saver's start does not cancel that.
    const bool lockWasPending = _lockCheckTimer != nullptr;
    stopLockTimer();
    if (isApplicationActive())
        didInactivate();
    if (_isSleeping)
        return;
    if (dataHolder().awayOnSystemScreenSaver() || (lockWasPending && lockHoldsAway()))
        goAwayOnDeactivating();
}

void KelvorMacOSAppDelegate::screenSaverDidStop()
{
    _isScreenSaverLaunched = false;
    if (!_isSleeping && dataHolder().awayOnSystemScreenSaver() && !lockHoldsAway() && !idleHoldsAway())
        leaveAwayOnActivating();
    if (!isApplicationActive() && !_isScreenLocked && !_isSleeping)
        didActivate();
}

void KelvorMacOSAppDelegate::screenIsLocked()
{
    _isScreenLocked = true;
    if (isApplicationActive())
        didInactivate();
    if (_isSleeping)
        return;
    if (dataHolder().awayOnSystemLock()) {
        _lockCheckTimer = CoreClock::current().schedule(_eventSettings.lockAwayDelay, false,
                                                        [this] { makeAwayOnScreenLock(); });
    }
    setWasNotifiedAboutNoInet(false);
}

void KelvorMacOSAppDelegate::makeAwayOnScreenLock()
{
    _lockCheckTimer.reset();
    if (_isScreenLocked && dataHolder().awayOnSystemLock())
        goAwayOnDeactivating();
}

void KelvorMacOSAppDelegate::stopLockTimer()
{
    _lockCheckTimer.reset();
}

void KelvorMacOSAppDelegate::screenIsUnlocked()
{
    _isScreenLocked = false;
    stopLockTimer();
    if (!_isSleeping) {
        CommunicationManager* main = mainCommunicationManager();
        if (main && main->connectionState() == CommunicationManager::kStateIdle)
            setPendingErrorMessage(noInetErrorMessage());
        if (dataHolder().awayOnSystemLock() && !screenSaverHoldsAway() && !idleHoldsAway())
            leaveAwayOnActivating();
    }
    if (!isApplicationActive() && !_isScreenSaverLaunched && !_isSleeping)
        didActivate();
}

// ---- sleep and wake ----

void KelvorMacOSAppDelegate::systemWillSleep()
{
    _isSleeping = true;
    stopLockTimer();
    for (AccountConnection* account : accountConnections()) {
        account->communicationManager()->changeOnlineStatus(
            AgentContactStatus::standardStatusForZorqCode(kOfflineCode, account->selfCommunicationType()), QString(),
            -1, QString(), false);
    }
    stopAllCommunications(false, true);
    if (AvatarManager* avatars = avatarManager())
        avatars->setAutoUpdateActive(false);
    setAutoStartCommunication(false);
    setWasNotifiedAboutNoInet(false);
    if (isApplicationActive())
        didInactivate();
    stopReachabilityTimer();
    _sleepDelayTimer = CoreClock::current().schedule(_eventSettings.sleepDelayLimit, false, [this] {
        _sleepDelayTimer.reset();
        if (_systemEvents)
            _systemEvents->releaseSleepDelay();
    });
    releaseSleepWhenOffline();
}

void KelvorMacOSAppDelegate::releaseSleepWhenOffline()
{
    if (!_sleepDelayTimer)
        return;
    for (AccountConnection* account : accountConnections()) {
        if (!account->communicationManager()->isIdle())
            return;
    }
    _sleepDelayTimer.reset();
    if (_systemEvents)
        _systemEvents->releaseSleepDelay();
}

void KelvorMacOSAppDelegate::systemDidWake()
{
    setPendingErrorMessage(noInetErrorMessage());
    stopLockTimer();
    _sleepDelayTimer.reset();
    setAutoStartCommunication(true);
    setWasNotifiedAboutNoInet(false);
    _isSleeping = false;
    if (!isApplicationActive() && !_isScreenSaverLaunched && !_isScreenLocked)
        didActivate();
    // Each account comes back with the status its user chose (invisible stays
    // invisible); one that had none chosen comes back online.
    for (AccountConnection* account : accountConnections()) {
        std::shared_ptr<AgentContactStatus> chosen = account->selfContact() ? account->selfContact()->status() : nullptr;
        if (zorqcodeOf(chosen) == kOfflineCode)
            chosen = AgentContactStatus::standardStatusForZorqCode(kOnlineCode, account->selfCommunicationType());
        account->communicationManager()->changeOnlineStatus(chosen, chosen ? chosen->uri() : QString(), -1, QString(),
                                                            false);
    }
    NetworkReachability* reachability = networkReachability();
    if (!reachability || !reachability->IsScheduled())
        recreateNetworkReachability();
}

// ---- presence and idle ----

void KelvorMacOSAppDelegate::didActivate()
{
    ApplicationManager::didActivate();
    if (dataHolder().awayOnSystemIdleTimeInterval() > 0)
        startIdleTimer();
}

void KelvorMacOSAppDelegate::didInactivate()
{
    stopIdleTimer();
    ApplicationManager::didInactivate();
}

void KelvorMacOSAppDelegate::startIdleTimer()
{
    if (_idleCheckTimer)
        return;
    _idleCheckTimer =
        CoreClock::current().schedule(_eventSettings.idleCheckInterval, true, [this] { idleTimerFired(); });
}

void KelvorMacOSAppDelegate::stopIdleTimer()
{
    _isIdleToAwayDetected = false;
    _idleCheckTimer.reset();
}

void KelvorMacOSAppDelegate::idleTimerFired()
{
    const double idle = SystemIdleTime();
    const double limit = dataHolder().awayOnSystemIdleTimeInterval() * _eventSettings.idleIntervalUnit;
    if (limit > 0 && idle >= limit) {
        _isIdleToAwayDetected = true;
        CommunicationManager* main = mainCommunicationManager();
        if (!main || zorqcodeOf(main->currentStatus()) != kAwayCode)
            goAwayOnDeactivating();
        return;
    }
    _isIdleToAwayDetected = false;
    if (isApplicationActive() && idle >= kFlushIdleTime)
        flushDataHolders();
    if (isApplicationActive() || (!screenSaverHoldsAway() && !lockHoldsAway()))
        leaveAwayOnActivating();
}

void KelvorMacOSAppDelegate::systemEventOnPreferenceChanged(AgentDataHolder::Property property, PreferenceValue value)
{
    if (property != AgentDataHolder::kPropAwayOnSystemIdleTimeInterval)
        return;
    const int32_t minutes = value.number().value_or(dataHolder().awayOnSystemIdleTimeInterval());
    if (minutes < 1) {
        stopIdleTimer();
        if (!screenSaverHoldsAway() && !lockHoldsAway())
            leaveAwayOnActivating();
    } else if (isApplicationActive()) {
        startIdleTimer();
    }
}
