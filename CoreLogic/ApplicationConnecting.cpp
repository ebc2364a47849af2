/*
 * Starts, stops and restarts the connections of the accounts as the network, the clients' errors,
 * the user's status choices and the use of the application change. The larger event handlers
 * gather the current facts, hand them to a rule function that returns a step, and then carry out
 * the flags of that step in a fixed order. They share the wish to connect
 * (_autoStartCommunication), the mark that the notice was shown, the errors waiting to be shown
 * and the reachability watcher. watchNetwork() has to run before reachability reports arrive, and
 * quit() ends them. The main account weighs more than the others: its host is the one watched, and
 * signing it off or having its login refused stops every connection.
 */
#include "CoreLogic/ApplicationConnecting.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/ApplicationRules.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/CoreTimers.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/NetworkReachability.h"
#include "CoreLogic/NetworkReachabilityTarget.h"

#include "Platform/NotificationCenter.h"

namespace {

constexpr ConnectionState kIdle = ConnectionState::kStateIdle;
constexpr ConnectionState kRedirect = ConnectionState::kStateRedirect;
constexpr ConnectionState kOnline = ConnectionState::kStateOnline;
constexpr int32_t kAwayCode = 2;

// A missing status reads as 0, the code statusPicked() takes for offline.
int32_t statusZorqcode(const std::shared_ptr<AgentContactStatus>& status)
{
    return status ? status->zorqcode() : 0;
}

// A missing client counts as idle, so startCommunication() treats having no main account like
// having one that is not connected.
bool isIdle(const CommunicationManager* client)
{
    return !client || client->isIdle();
}

// Away in the account's own protocol's terms, unless it is already.
void goAwayIfNot(CommunicationManager& client, const AccountConnection& account)
{
    // An account that is already away is left alone, so no second status change is sent.
    if (statusZorqcode(client.currentStatus()) == kAwayCode)
        return;
    // The last argument is false here and in comeBack(), where the application changes the status
    // by itself, and true in statusPicked(), where the user does.
    client.changeOnlineStatus(AgentContactStatus::standardStatusForZorqCode(kAwayCode, account.selfCommunicationType()),
                              QString(), -1, QString(), false);
}

}  // namespace

ApplicationConnecting::ApplicationConnecting(Settings settings, Uses uses)
    : _settings(std::move(settings)),
      _uses(std::move(uses))
{
}

// The observer's callback captures `this`, so it must not outlive the object.
ApplicationConnecting::~ApplicationConnecting()
{
    if (_watching)
        Platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// May be called again: the observer is added once, while the watcher is made anew each time.
void ApplicationConnecting::watchNetwork()
{
    if (!_watching) {
        _watching = true;
        Platform::NotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(kNetworkReachabilityChangedNotification),
            [this](const Platform::Notification&) { networkReachabilityChanged(); });
    }
    recreateNetworkReachability();
    _offlineMessagesTimers.clear();
}

// Ends the watching and the waiting but does not stop the accounts' connections. The watcher is
// stopped yet kept until forget().
void ApplicationConnecting::quit()
{
    _active = false;
    _pendingErrors.clear();
    _autoStartCommunication = false;
    _noInetNotifyTimer.reset();
    stopReachabilityTimer();
    if (_watching)
        Platform::NotificationCenter::defaultCenter().removeObserver(this);
    // Keeps the destructor from removing the observer a second time and lets watchNetwork() add it
    // again.
    _watching = false;
    if (_networkReachability)
        _networkReachability->Stop();
}

// Without a watcher isHostReachable() answers false until a new one is made.
void ApplicationConnecting::forget()
{
    _networkReachability.reset();
    _pendingErrorTimers.clear();
}

// Reads as idle when there is no main account.
ConnectionState ApplicationConnecting::mainState() const
{
    AccountConnection* main = _uses.mainAccount();
    return main ? main->communicationManager()->connectionState() : kIdle;
}

bool ApplicationConnecting::isHostReachable() const
{
    return _networkReachability && _networkReachability->IsReachable();
}

// ---- starting ----

void ApplicationConnecting::armIgnoreStatusChangeTimer()
{
    // Counterpart of stopAllCommunications(), which turns the ignoring on; it is turned off once
    // the period has passed.
    ScheduleKept(_ignoreStatusChangeTimers, _settings.ignoreStatusChangesPeriod,
                 [this] { _uses.ignoreStatusChanges(false); });
}

void ApplicationConnecting::makeTimerForAllOfflineMessages()
{
    // Ends the wait that stopAllCommunications() begins, and only then fires the notices for
    // unseen messages.
    ScheduleKept(_offlineMessagesTimers, _settings.offlineMessagesWait, [this] {
        _uses.waitForOfflineMessages(false);
        _uses.fireUnseenMessageNotices();
    });
}

// A request to connect, not yet a start: depending on the facts the step starts the clients now,
// waits for the network or shows the notice.
void ApplicationConnecting::startCommunication()
{
    armIgnoreStatusChangeTimer();
    makeTimerForAllOfflineMessages();
    AccountConnection* main = _uses.mainAccount();
    StartRequestFacts facts;
    facts.reachable = isHostReachable();
    facts.mainIdle = isIdle(main ? main->communicationManager() : nullptr);
    facts.flagsKnown = _networkReachability && _networkReachability->FlagsKnown();
    // Has to be read before the mark is cleared below, since the rule depends on it.
    facts.noticeShown = _noticeShown;
    const StartRequestStep step = startRequestStepOf(facts);
    _autoStartCommunication = step.waitForNetwork;
    _noticeShown = false;
    if (step.startAll)
        startAllCommunications();
    if (step.showActivity)
        _uses.showActivity(false);  // the first reachability report starts the connections
    if (step.showNoInetNotice)
        _uses.showNoInetNotice(true);
}

void ApplicationConnecting::startAllCommunications()
{
    // Armed here as well because networkReachabilityChanged() comes straight to this method
    // without passing through startCommunication().
    makeTimerForAllOfflineMessages();
    for (AccountConnection* account : _uses.accounts()) {
        CommunicationManager* client = account->communicationManager();
        // Clients that are connecting or online are left undisturbed.
        if (isIdle(client))
            client->startCommunication();
    }
}

// `delayed` is passed on to each client; `disableDelayedOffline` also switches its push off before
// the stop. A restart uses neither, a network loss only the delay, and a refused login or signing
// off uses both. Idle clients are skipped.
void ApplicationConnecting::stopAllCommunications(bool delayed, bool disableDelayedOffline)
{
    for (AccountConnection* account : _uses.accounts()) {
        CommunicationManager* client = account->communicationManager();
        if (client->connectionState() == kIdle)
            continue;
        if (disableDelayedOffline)
            client->setPushNsEnabled(false);
        client->stopCommunication(delayed);
    }
    // Both are set even if no client was running; the timers armed by startCommunication() set
    // them back.
    _uses.ignoreStatusChanges(true);
    _uses.waitForOfflineMessages(true);
}

// ---- reachability ----

void ApplicationConnecting::recreateNetworkReachability()
{
    // The old watcher goes before the new one is made, so there are not two at once.
    _networkReachability.reset();
    AccountConnection* main = _uses.mainAccount();
    // The host is empty without a main account. A target function in the settings, where given,
    // decides what is watched for that host.
    const QString host = main ? main->communicationManager()->defaultHostName() : QString();
    if (_settings.reachabilityTarget)
        _networkReachability = NetworkReachability::Create(_settings.reachabilityTarget(host));
    else
        _networkReachability = NetworkReachability::Create(host);
    if (_networkReachability)
        _networkReachability->Start();
}

void ApplicationConnecting::startReachabilityTimer()
{
    // A timer already running keeps its deadline; otherwise frequent reports could push the retry
    // back again and again.
    if (_reachabilityTimer)
        return;
    _reachabilityTimer = ScheduleOnceTelling(_settings.reachabilityRetryDelay,
                                             [this](const CoreTimer* timer) { reachabilityTimerFired(timer); });
}

void ApplicationConnecting::stopReachabilityTimer()
{
    _reachabilityTimer.reset();
}

void ApplicationConnecting::reachabilityTimerFired(const CoreTimer* timer)
{
    // Ignores a firing from a timer that has since been cancelled or replaced.
    if (timer != _reachabilityTimer.get())
        return;
    recreateNetworkReachability();
    _reachabilityTimer.reset();
}

// Runs on each report of the watcher and again from activated(). All facts are taken before the
// first action, because the actions change the very values the rule looks at.
bool ApplicationConnecting::networkReachabilityChanged()
{
    const ConnectionState state = mainState();
    ReachabilityFacts facts;
    facts.reachable = isHostReachable();
    facts.watcherWasReachable = _networkReachability && _networkReachability->WasReachable();
    facts.reachableBefore = _reachableBefore;
    facts.mainIdle = state == kIdle;
    facts.mainOnline = state == kOnline;
    facts.autoStartCommunication = _autoStartCommunication;
    facts.noticeShown = _noticeShown;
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
        // The connections just stopped are meant to come back, so the wish to connect is kept for
        // the next start.
        _autoStartCommunication = true;
    }
    // Stored only after the rule has compared the new value with the previous one, and taken from
    // the facts so that both refer to the same moment.
    _reachableBefore = facts.reachable;
    if (step.cancelNotice)
        _noInetNotifyTimer.reset();
    if (step.startAll) {
        _autoStartCommunication = false;
        if (step.hideActivity)
            _uses.hideActivity();
        _noticeShown = false;
        startAllCommunications();
    }
    // Must follow the clearing of the errors above, which would otherwise wipe the entry just
    // made.
    if (step.keepNoInetError)
        keepNoInetErrorPending();
    if (step.stopAllDelayed)
        stopAllCommunications(true, false);
    if (step.showNoInetNotice) {
        _uses.hideActivity();
        _uses.showNoInetNotice(true);
    }
    if (step.startCommunication) {
        startCommunication();
        // Set after the call because startCommunication() clears the mark.
        _noticeShown = true;
    }
    return step.idleStart;
}

// ---- the clients' reports ----

void ApplicationConnecting::connectionStateChanged(CommunicationManager& client, AccountConnection& account,
                                                   ConnectionState state)
{
    if (state == kOnline) {
        // This connection's outage is over; another's error still waits its turn.
        _pendingErrors.remove(account.accountConnectionId());
        // A connection that comes online while the application is not in use starts out away, as
        // goAway() missed it.
        if (!_active)
            goAwayIfNot(client, account);
    } else if (state == kRedirect) {
        _noticeShown = false;
        // Only the main client decides whether the core wants to be online:
        // another connection starting after it must not clear the mark, or a
        // later network loss would neither stop nor restart anything.
        if (&account == _uses.mainAccount())
            _autoStartCommunication = true;
    }
}

void ApplicationConnecting::connectionError(CommunicationManager& client, AccountConnection& account,
                                            const QString& message)
{
    ConnectionErrorFacts facts;
    facts.active = _active;
    facts.reachable = isHostReachable();
    facts.main = &account == _uses.mainAccount();
    facts.clientIdle = client.connectionState() == kIdle;
    facts.autoStartCommunication = _autoStartCommunication;
    facts.noticeShown = _noticeShown;
    const ConnectionErrorStep step = connectionErrorStepOf(facts);
    // The error is only kept, with a timer to show it if the user interface wants this client's
    // errors. The other flags of the step are not looked at in this case.
    if (step.shownLater) {
        const QString connectionId = account.accountConnectionId();
        _pendingErrors.insert(connectionId, message);
        if (_uses.showsConnectionError(&client)) {
            // The callback captures the connection's id by value and not the account, which may be
            // gone when the timer fires.
            ScheduleKept(_pendingErrorTimers, _settings.pendingErrorDelay,
                         [this, connectionId] { _uses.showPendingError(connectionId); });
        }
        return;
    }
    if (step.stopClient)
        client.stopCommunication(true);
    if (step.showNoInetNotice)
        _uses.showNoInetNotice(true);
    if (step.startCommunication)
        startCommunication();
    // Comes last because startCommunication() overwrites this flag with its own result.
    if (step.waitForNetwork)
        _autoStartCommunication = true;
}

// A refusal on the main account stops all connections and drops the wish to connect, so that a
// returning network does not repeat the login. On another account only that client is stopped.
void ApplicationConnecting::loginRefused(CommunicationManager& client, AccountConnection& account)
{
    if (&account == _uses.mainAccount()) {
        _autoStartCommunication = false;
        stopAllCommunications(true, true);
        return;
    }
    client.setPushNsEnabled(false);
    client.stopCommunication(true);
}

void ApplicationConnecting::statusPicked(const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri,
                                         int32_t statusIndex, CommunicationManager& client, AccountConnection& account)
{
    StatusPickFacts facts;
    facts.offline = statusZorqcode(status) == 0;
    facts.main = &account == _uses.mainAccount();
    // Taken before the status change, which may alter the client's state; `stateIdle` below is
    // taken after it, so the rule can see both.
    facts.wasIdle = isIdle(&client);
    if (facts.offline) {
        // Signed off: its call ends while the peer can still hear of it.
        _uses.endCalls(facts.main ? nullptr : &account);
    } else {
        _uses.showActivity(true);
        client.changeOnlineStatus(status, statusUri, statusIndex, QString(), true);
    }
    facts.stateIdle = client.connectionState() == kIdle;
    facts.autoStartCommunication = _autoStartCommunication;
    facts.watcherScheduled = _networkReachability && _networkReachability->IsScheduled();
    const StatusPickStep step = statusPickStepOf(facts);
    if (step.startClient)
        client.startCommunication();
    // Done before the start request, so that startCommunication() asks the new watcher and not a
    // stopped one.
    if (step.renewWatcher)
        recreateNetworkReachability();
    if (step.startRequest)
        startCommunication();
    if (step.noInetNotice) {
        _uses.showNoInetNotice(true);
        if (_noInetNotifyTimer) {
            const CoreTimer* pending = _noInetNotifyTimer.get();
            // The user has just asked to connect, so an armed notice is not left to wait: passing
            // the held timer satisfies the check in fireNoInetNotice().
            fireNoInetNotice(pending);
        }
        // The delegates are told "idle" so that they do not go on expecting a connection.
        client.notifyDelegatesOnConnectionState(kIdle);
    }
    if (step.stopAll) {
        stopAllCommunications(true, true);
        _autoStartCommunication = false;
        if (_networkReachability)
            _networkReachability->Stop();  // no reachability report restarts anything
    }
    if (step.stopClient) {
        client.setPushNsEnabled(false);
        client.stopCommunication(true);
    }
}

// ---- use of the application, away and back ----

void ApplicationConnecting::activated()
{
    _active = true;
    _noticeShown = false;
    // Treats the last known reachability as a fresh report, catching up on what changed while the
    // application was not in use.
    if (_networkReachability && _networkReachability->IsScheduled() && _networkReachability->FlagsKnown())
        networkReachabilityChanged();
    // Checked after the call above, which may have stopped the retry timer. While the network is
    // unknown or unreachable, the timer will renew the watcher.
    if (!_networkReachability || !_networkReachability->FlagsKnown() || !isHostReachable())
        startReachabilityTimer();
}

// Errors and a notice still waiting are dropped, not shown later. The connections are left as they
// are; going away is up to goAway().
void ApplicationConnecting::inactivated()
{
    _active = false;
    _pendingErrors.clear();
    _noInetNotifyTimer.reset();
}

void ApplicationConnecting::goAway()
{
    for (AccountConnection* account : _uses.accounts())
        goAwayIfNot(*account->communicationManager(), *account);
}

void ApplicationConnecting::comeBack()
{
    for (AccountConnection* account : _uses.accounts()) {
        CommunicationManager* client = account->communicationManager();
        const std::shared_ptr<AgentContactStatus> saved = account->selfContact()->status();
        const std::shared_ptr<AgentContactStatus> current = client->currentStatus();
        // Restores only what goAway() changed. With 2 as the away code, saved 1 and current 2 is
        // restored, saved 2 means the user was away by choice, and a current status other than 2
        // leaves nothing to undo.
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

// ---- the no-network notice ----

void ApplicationConnecting::keepNoInetErrorPending()
{
    // Filed under the main account's id, so connectionStateChanged() removes it when that account
    // comes online. Without a main account nothing is kept.
    if (const AccountConnection* main = _uses.mainAccount())
        _pendingErrors.insert(main->accountConnectionId(), _uses.noInetErrorMessage());
}

void ApplicationConnecting::noInetNotice(bool notify)
{
    NoInetNoticeFacts facts;
    facts.active = _active;
    facts.notify = notify;
    // Read before the errors are cleared below; they are cleared whatever the step says.
    facts.errorsPending = !_pendingErrors.isEmpty();
    facts.mainOnline = mainState() == kOnline;
    facts.armed = _noInetNotifyTimer != nullptr;
    facts.armedDelay = _noInetNotifyDelay;
    facts.shortDelay = _settings.noInetNoticeShortDelay;
    facts.longDelay = _settings.noInetNoticeLongDelay;
    const NoInetNoticeStep step = noInetNoticeOf(facts);
    _pendingErrors.clear();
    if (step.markShown)
        _noticeShown = true;
    if (step.cancelArmed)
        _noInetNotifyTimer.reset();
    // Unless the step cancelled it, a notice armed earlier stays armed with its old delay.
    if (!step.arm)
        return;
    // Remembered so that the next call can weigh the delay of the armed notice against the short
    // and long ones.
    _noInetNotifyDelay = step.delay;
    _noInetNotifyTimer = ScheduleOnceTelling(step.delay, [this](const CoreTimer* timer) { fireNoInetNotice(timer); });
}

void ApplicationConnecting::fireNoInetNotice(const CoreTimer* timer)
{
    // A timer that was replaced is ignored. When none is held, the call goes through whatever
    // `timer` is.
    if (_noInetNotifyTimer && timer != _noInetNotifyTimer.get())
        return;
    _noInetNotifyTimer.reset();
    // The network may have returned during the delay, so the alert appears only if the watcher has
    // a definite answer and that answer is "unreachable".
    if (_networkReachability && _networkReachability->FlagsKnown() && !_networkReachability->IsReachable())
        _uses.showAlert(_uses.noInetErrorMessage());
}
