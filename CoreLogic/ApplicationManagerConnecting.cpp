// Starting and stopping the accounts' clients: the user's or the launch's
// request to connect, reachability of the main client's host, connection
// states, errors and refused logins, away and back, and termination.
//
// autoStartCommunication is set while the core waits for the network (before
// the first reachability report, after a loss, after an error while the
// session is inactive) and while the main client is connecting or online; it
// is cleared by a start request, a refused main login and the user going offline.
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationRules.h"
#include "CoreLogic/ApplicationShell.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/CoreTimers.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/NetworkReachability.h"
#include "CoreLogic/NetworkReachabilityTarget.h"

#include "Platform/NotificationCenter.h"
#include "Platform/StringFormat.h"

namespace {

constexpr ConnectionState kIdle = ConnectionState::kStateIdle;
constexpr ConnectionState kRedirect = ConnectionState::kStateRedirect;
constexpr ConnectionState kOnline = ConnectionState::kStateOnline;
constexpr ConnectionState kFailed = ConnectionState::kStateFailed;
constexpr int32_t kAwayCode = 2;

int32_t statusZorqcode(const std::shared_ptr<AgentContactStatus>& status)
{
    return status ? status->zorqcode() : 0;
}

}  // namespace

bool ApplicationManager::isIdle(const CommunicationManager* client) const
{
    return !client || client->isIdle();
}

bool ApplicationManager::isHostReachable() const
{
    return _networkReachability && _networkReachability->IsReachable();
}

std::optional<bool> ApplicationManager::isInternetConnectionAvailable(CommunicationManager*, const QString&)
{
    return isHostReachable();
}

namespace {

// The one place the manager reaches the call session.
VOIPSession& callSession()
{
    return VOIPSession::sharedInstance();
}

}  // namespace

// ---- starting ----

void ApplicationManager::armIgnoreStatusChangeTimer()
{
    ScheduleKept(_ignoreStatusChangeTimers, _settings.ignoreStatusChangesPeriod,
                 [] { ApplicationShell::shared().setIgnoreStatusChangeNotifications(false); });
}

void ApplicationManager::makeTimerForAllOfflineMessages()
{
    ScheduleKept(_offlineMessagesTimers, _settings.offlineMessagesWait, [] {
        ApplicationShell::shared().setWaitForAllOfflineMessages(false);
        ApplicationShell::shared().fireUnseenNoticesAboutMessages();
    });
}

void ApplicationManager::startCommunication()
{
    armIgnoreStatusChangeTimer();
    makeTimerForAllOfflineMessages();
    _autoStartCommunication = false;
    const bool wasNotified = _wasNotifiedAboutNoInet;
    _wasNotifiedAboutNoInet = false;
    if (isHostReachable()) {
        if (isIdle(mainCommunicationManager()))
            startAllCommunications();
        return;
    }
    _autoStartCommunication = true;
    if (!_networkReachability || !_networkReachability->FlagsKnown())
        showActivityIndicator(false);  // the first reachability report starts the connections
    else if (!wasNotified)
        showNoInetNotification(true);
}

void ApplicationManager::startAllCommunications()
{
    makeTimerForAllOfflineMessages();
    for (AccountConnection* account : accountConnections()) {
        CommunicationManager* client = account->communicationManager();
        if (isIdle(client))
            client->startCommunication();
    }
}

void ApplicationManager::stopAllCommunications(bool delayed, bool disableDelayedOffline)
{
    for (AccountConnection* account : accountConnections()) {
        CommunicationManager* client = account->communicationManager();
        if (client->connectionState() == kIdle)
            continue;
        if (disableDelayedOffline)
            client->setPushNsEnabled(false);
        client->stopCommunication(delayed);
    }
    ApplicationShell::shared().setIgnoreStatusChangeNotifications(true);
    ApplicationShell::shared().setWaitForAllOfflineMessages(true);
}

// ---- reachability ----

void ApplicationManager::recreateNetworkReachability()
{
    _networkReachability.reset();
    CommunicationManager* main = mainCommunicationManager();
    const QString host = main ? main->defaultHostName() : QString();
    if (_settings.reachabilityTarget)
        _networkReachability = NetworkReachability::Create(_settings.reachabilityTarget(host));
    else
        _networkReachability = NetworkReachability::Create(host);
    if (_networkReachability)
        _networkReachability->Start();
}

void ApplicationManager::startReachabilityTimer()
{
    if (_reachabilityTimer)
        return;
    _reachabilityTimer = ScheduleOnceTelling(_settings.reachabilityRetryDelay,
                                             [this](const CoreTimer* timer) { reachabilityTimerFired(timer); });
}

void ApplicationManager::stopReachabilityTimer()
{
    _reachabilityTimer.reset();
}

void ApplicationManager::reachabilityTimerFired(const CoreTimer* timer)
{
    if (timer != _reachabilityTimer.get())
        return;
    recreateNetworkReachability();
    _reachabilityTimer.reset();
}

bool ApplicationManager::networkReachabilityChanged()
{
    CommunicationManager* main = mainCommunicationManager();
    const ConnectionState state = main ? main->connectionState() : kIdle;
    ReachabilityFacts facts;
    facts.reachable = isHostReachable();
    facts.watcherWasReachable = _networkReachability && _networkReachability->WasReachable();
    facts.reachableBefore = _oldReachabilityStatus == 1;
    facts.mainIdle = state == kIdle;
    facts.mainOnline = state == kOnline;
    facts.wantsOnline = _autoStartCommunication;
    facts.noticeShown = _wasNotifiedAboutNoInet;
    facts.errorsPending = !_pendingErrors.isEmpty();
    const ReachabilityStep step = reachabilityStepOf(facts);

    if (step.retryTimer)
        startReachabilityTimer();
    else
        stopReachabilityTimer();
    if (step.clearErrors)
        _pendingErrors.clear();
    if (step.restart) {
        stopAllCommunications(false, false);
        _autoStartCommunication = true;
    }
    _oldReachabilityStatus = facts.reachable ? 1 : 0;
    if (step.cancelNotice)
        _noInetNotifyTimer.reset();
    if (step.startAll) {
        _autoStartCommunication = false;
        if (step.hideActivity)
            hideActivityIndicator();
        _wasNotifiedAboutNoInet = false;
        startAllCommunications();
    }
    if (step.keepNoInetError)
        keepNoInetErrorPending();
    if (step.stopAllDelayed)
        stopAllCommunications(true, false);
    if (step.showNoInetNotice) {
        hideActivityIndicator();
        showNoInetNotification(true);
    }
    if (step.startCommunication) {
        startCommunication();
        _wasNotifiedAboutNoInet = true;
    }
    return step.idleStart;
}

// ---- the clients' reports ----

void ApplicationManager::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    if (!account)
        return;
    const bool isMain = account == mainAccountConnection();
    switch (state) {
    case kFailed:
        setUnreadEmailsCount(0, account->accountConnectionId(), true, QString(), QString(), QString());
        account->contacts().resetContactsOnlineStatus();
        _links.dropPendingUrl(account->accountConnectionId());
        if (_avatarManager)
            _avatarManager->setAutoUpdateActive(false);
        break;
    case kOnline:
        // This connection's outage is over; another's error still waits its turn.
        _pendingErrors.remove(account->accountConnectionId());
        if (!_isApplicationActive && statusZorqcode(client->currentStatus()) != kAwayCode) {
            client->changeOnlineStatus(
                AgentContactStatus::standardStatusForZorqCode(kAwayCode, account->selfCommunicationType()),
                QString(), -1, QString(), false);
        }
        break;
    case kRedirect:
        _wasNotifiedAboutNoInet = false;
        // Only the main client decides whether the core wants to be online:
        // another connection starting after it must not clear the mark, or a
        // later network loss would neither stop nor restart anything.
        if (isMain)
            _autoStartCommunication = true;
        break;
    default:
        break;
    }
}

void ApplicationManager::onConnectionError(CommunicationManager* client, const QString& message, bool& handled)
{
    handled = true;
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    if (!account)
        return;
    ConnectionErrorFacts facts;
    facts.active = _isApplicationActive;
    facts.reachable = isHostReachable();
    facts.main = account == mainAccountConnection();
    facts.clientIdle = client->connectionState() == kIdle;
    facts.wantsOnline = _autoStartCommunication;
    facts.noticeShown = _wasNotifiedAboutNoInet;
    const ConnectionErrorStep step = connectionErrorStepOf(facts);
    if (step.shownLater) {
        const QString connectionId = account->accountConnectionId();
        _pendingErrors.insert(connectionId, message);
        if (shouldShowConnectionError(client)) {
            ScheduleKept(_pendingErrorTimers, _settings.pendingErrorDelay,
                         [this, connectionId] { showPendingError(connectionId); });
        }
        return;
    }
    if (step.stopClient)
        client->stopCommunication(true);
    if (step.showNoInetNotice)
        showNoInetNotification(true);
    if (step.startCommunication)
        startCommunication();
    if (step.waitForNetwork)
        _autoStartCommunication = true;
}

void ApplicationManager::onInvalidLogin(CommunicationManager* client, bool wasAccessDenied)
{
    hideActivityIndicator();
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    const QString reason = Zorq::loc(wasAccessDenied ? QStringLiteral("ErrorInvalidLoginAccessDenied")
                                               : QStringLiteral("ErrorInvalidLoginIncorrectAuth"));
    if (!wasAccessDenied && account)
        account->setForcedUserPassword(QString());
    processLoginRelatedError(client, Platform::StringWithFormat(Zorq::loc(QStringLiteral("ErrorInvalidLogin")), reason));
}

void ApplicationManager::processLoginRelatedError(CommunicationManager* client, const QString& errorMessage)
{
    if (!errorMessage.isEmpty())
        showErrorAlertMessage(errorMessage, false);
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    if (!account)
        return;
    if (account == mainAccountConnection()) {
        _autoStartCommunication = false;
        stopAllCommunications(true, true);
    } else {
        client->setPushNsEnabled(false);
        client->stopCommunication(true);
    }
}

bool ApplicationManager::shouldShowConnectionError(CommunicationManager*)
{
    return !_noInetNotifyTimer;
}

void ApplicationManager::showPendingError(const QString& connectionId)
{
    _pendingErrors.remove(connectionId);
}

void ApplicationManager::showErrorAlertMessage(const QString&, bool)
{
    hideErrorAlert();
}

// ---- the status the user picks ----

void ApplicationManager::changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status,
                                            const QString& statusUri, int32_t statusIndex,
                                            CommunicationManager* client)
{
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    if (!account)
        return;
    const bool isMain = account == mainAccountConnection();
    if (statusZorqcode(status) != 0) {
        const bool wasIdle = isIdle(client);
        showActivityIndicator(true);
        client->changeOnlineStatus(status, statusUri, statusIndex, QString(), true);
        if (!wasIdle)
            return;
        if (!_autoStartCommunication || client->connectionState() != kIdle) {
            if (!isMain) {
                client->startCommunication();
                return;
            }
            if (!_networkReachability || !_networkReachability->IsScheduled())
                recreateNetworkReachability();
            startCommunication();
            return;
        }
        // The network is known to be down.
        showNoInetNotification(true);
        if (_noInetNotifyTimer) {
            const CoreTimer* pending = _noInetNotifyTimer.get();
            fireShowNoInetNotification(pending);
        }
        client->notifyDelegatesOnConnectionState(kIdle);
        return;
    }
    // Signed off: its call ends while the peer can still hear of it.
    endCallOfAccountConnection(isMain ? nullptr : account);
    if (isMain) {
        stopAllCommunications(true, true);
        _autoStartCommunication = false;
        if (_networkReachability)
            _networkReachability->Stop();  // no reachability report restarts anything
    } else if (client->connectionState() != kIdle) {
        client->setPushNsEnabled(false);
        client->stopCommunication(true);
    }
}

// ---- away and back ----

void ApplicationManager::goAwayOnDeactivating()
{
    for (AccountConnection* account : accountConnections()) {
        CommunicationManager* client = account->communicationManager();
        if (statusZorqcode(client->currentStatus()) == kAwayCode)
            continue;
        client->changeOnlineStatus(
            AgentContactStatus::standardStatusForZorqCode(kAwayCode, account->selfCommunicationType()), QString(),
            -1, QString(), false);
    }
}

void ApplicationManager::leaveAwayOnActivating()
{
    for (AccountConnection* account : accountConnections()) {
        CommunicationManager* client = account->communicationManager();
        const std::shared_ptr<AgentContactStatus> saved = account->selfContact()->status();
        const std::shared_ptr<AgentContactStatus> current = client->currentStatus();
        if (statusZorqcode(saved) == kAwayCode || statusZorqcode(current) != kAwayCode)
            continue;
        int32_t index = -1;
        if (current && !current->uri().isEmpty()) {
            if (const AgentContactStatusList* list =
                    AgentContactStatus::statusListForCommunicationType(account->selfCommunicationType())) {
                for (qsizetype i = 0; i < list->size() && index < 0; ++i) {
                    if (list->at(i) == current || list->at(i)->uri() == current->uri())
                        index = int32_t(i);
                }
            }
        }
        client->changeOnlineStatus(saved, saved ? saved->uri() : QString(), index, QString(), false);
    }
}

void ApplicationManager::didInactivate()
{
    _isApplicationActive = false;
    _pendingErrors.clear();
    _noInetNotifyTimer.reset();
    flushDataHolders();
}

void ApplicationManager::didActivate()
{
    _isApplicationActive = true;
    _wasNotifiedAboutNoInet = false;
    if (_networkReachability && _networkReachability->IsScheduled() && _networkReachability->FlagsKnown())
        networkReachabilityChanged();
    if (!_networkReachability || !_networkReachability->FlagsKnown() || !isHostReachable())
        startReachabilityTimer();
}

// ---- termination ----

void ApplicationManager::endCallForQuit()
{
    // The clients' own stop may take up to a second for their writes and one
    // for the messages being stored; the call gets less than that.
    constexpr int kCallBudgetMs = 800;
    callSession().endCallForQuit(kCallBudgetMs);
}

void ApplicationManager::endCallOfAccountConnection(AccountConnection* account, bool accountGoes)
{
    if (!account) {
        for (AccountConnection* each : accountConnections())
            callSession().endCallOfAccount(each, accountGoes);
        return;
    }
    callSession().endCallOfAccount(account, accountGoes);
}

void ApplicationManager::accountLoginWillChange(AccountConnection& account)
{
    // The call's record goes into the history of the login it ran on.
    endCallOfAccountConnection(&account);
}

void ApplicationManager::deallocMembers()
{
    endCallForQuit();
    _isApplicationActive = false;
    _pendingErrors.clear();
    _autoStartCommunication = false;
    _noInetNotifyTimer.reset();
    stopReachabilityTimer();
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (_networkReachability)
        _networkReachability->Stop();
    for (AccountConnection* account : accountConnections()) {
        CommunicationManager* client = account->communicationManager();
        // At once: the client saves its watch list and last message id now.
        if (client->connectionState() != kIdle)
            client->stopCommunication(false);
        client->removeDelegate(this);
        account->removeDelegate(this);
    }
    hideErrorAlert();
    flushDataHolders();
}

// ---- the no-internet notice ----

QString ApplicationManager::noInetErrorMessage() const
{
    return Zorq::loc(QStringLiteral("NoInternetConnectionMessage"));
}

void ApplicationManager::keepNoInetErrorPending()
{
    if (const AccountConnection* main = mainAccountConnection())
        _pendingErrors.insert(main->accountConnectionId(), noInetErrorMessage());
}

void ApplicationManager::showNoInetNotification(bool notify)
{
    NoInetNoticeFacts facts;
    facts.active = _isApplicationActive;
    facts.notify = notify;
    facts.errorsPending = !_pendingErrors.isEmpty();
    CommunicationManager* main = mainCommunicationManager();
    facts.mainOnline = main && main->connectionState() == kOnline;
    facts.armed = _noInetNotifyTimer != nullptr;
    facts.armedDelay = _noInetNotifyDelay;
    facts.shortDelay = _settings.noInetNoticeShortDelay;
    facts.longDelay = _settings.noInetNoticeLongDelay;
    const NoInetNoticeStep step = noInetNoticeOf(facts);
    _pendingErrors.clear();
    if (step.markShown)
        _wasNotifiedAboutNoInet = true;
    if (step.cancelArmed)
        _noInetNotifyTimer.reset();
    if (!step.arm)
        return;
    _noInetNotifyDelay = step.delay;
    _noInetNotifyTimer =
        ScheduleOnceTelling(step.delay, [this](const CoreTimer* timer) { fireShowNoInetNotification(timer); });
}

void ApplicationManager::fireShowNoInetNotification(const CoreTimer* timer)
{
    if (_noInetNotifyTimer && timer != _noInetNotifyTimer.get())
        return;
    _noInetNotifyTimer.reset();
    if (_networkReachability && _networkReachability->FlagsKnown() && !_networkReachability->IsReachable())
        showErrorAlertMessage(noInetErrorMessage(), false);
}
