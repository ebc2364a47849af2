// The manager's side of connecting: what it hands the connecting part
// (ApplicationConnecting.h), the clients' reports passed to it, refused
// logins, the hooks' bases, the status the user picks, and termination.
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/ApplicationShell.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/StringFormat.h"

namespace {

// The one place the manager reaches the call session, and the one it reaches the shell.
VOIPSession& callSession()
{
    return VOIPSession::sharedInstance();
}

ApplicationShell& shell()
{
    return ApplicationShell::shared();
}

}  // namespace

// Builds the set of callbacks through which the connecting part reaches back into the manager. The
// lambdas hold a bare `this`, so they may run only while the manager lives. Those that name a hook
// call it virtually, so a derived manager's replacement is reached from connecting too.
ApplicationConnecting::Uses ApplicationManager::connectingUses()
{
    ApplicationConnecting::Uses uses;
    uses.accounts = [this] { return accountConnections(); };
    uses.mainAccount = [this] { return mainAccountConnection(); };
    uses.showActivity = [this](bool preferSpinner) { showActivityIndicator(preferSpinner); };
    uses.hideActivity = [this] { hideActivityIndicator(); };
    uses.showNoInetNotice = [this](bool notify) { showNoInetNotification(notify); };
    uses.showsConnectionError = [this](CommunicationManager* client) { return shouldShowConnectionError(client); };
    uses.showPendingError = [this](const QString& connectionId) { showPendingError(connectionId); };
    uses.showAlert = [this](const QString& text) { showErrorAlertMessage(text, false); };
    uses.noInetErrorMessage = [this] { return noInetErrorMessage(); };
    uses.endCalls = [this](AccountConnection* account) { endCallOfAccountConnection(account); };
    // These last three need no manager. They look the shell up at each call instead of keeping a
    // reference to it from the time the set was built.
    uses.ignoreStatusChanges = [](bool ignore) { shell().setIgnoreStatusChangeNotifications(ignore); };
    uses.waitForOfflineMessages = [](bool wait) { shell().setWaitForAllOfflineMessages(wait); };
    uses.fireUnseenMessageNotices = [] { shell().fireUnseenNoticesAboutMessages(); };
    return uses;
}

std::optional<bool> ApplicationManager::isInternetConnectionAvailable(CommunicationManager*, const QString&)
{
    // Client and host are ignored: one reachability answer serves every client, and an empty
    // optional is passed on as it is.
    return _connecting.isHostReachable();
}

// ---- the clients' reports ----

void ApplicationManager::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    if (!account)
        return;
    // A failure is settled here and returns before the forwarding below, so the connecting part
    // does not get this state from here. Avatar updates are switched off as well;
    // onContactListChanged turns them on again once the main account is connected and its list
    // changes.
    if (state == ConnectionState::kStateFailed) {
        setUnreadEmailsCount(0, account->accountConnectionId(), true, QString(), QString(), QString());
        account->contacts().resetContactsOnlineStatus();
        _links.dropPendingUrl(account->accountConnectionId());
        if (_avatarManager)
            _avatarManager->setAutoUpdateActive(false);
        return;
    }
    _connecting.connectionStateChanged(*client, *account, state);
}

void ApplicationManager::onConnectionError(CommunicationManager* client, const QString& message, bool& handled)
{
    // Set before the account is looked up, so the client sees the error as taken even when there
    // is no account to pass it to.
    handled = true;
    if (AccountConnection* account = client ? client->accountConnection() : nullptr)
        _connecting.connectionError(*client, *account, message);
}

void ApplicationManager::onInvalidLogin(CommunicationManager* client, bool wasAccessDenied)
{
    hideActivityIndicator();
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    const QString reason = Zorq::loc(wasAccessDenied ? QStringLiteral("ErrorInvalidLoginAccessDenied")
                                               : QStringLiteral("ErrorInvalidLoginIncorrectAuth"));
    // Only wrong credentials clear the forced password. After an access denial it stays, since the
    // login data was not what was refused.
    if (!wasAccessDenied && account)
        account->setForcedUserPassword(QString());
    processLoginRelatedError(client, Platform::StringWithFormat(Zorq::loc(QStringLiteral("ErrorInvalidLogin")), reason));
}

void ApplicationManager::processLoginRelatedError(CommunicationManager* client, const QString& errorMessage)
{
    // An empty message skips the alert only; the connecting part still learns that the login was
    // refused.
    if (!errorMessage.isEmpty())
        showErrorAlertMessage(errorMessage, false);
    if (AccountConnection* account = client ? client->accountConnection() : nullptr)
        _connecting.loginRefused(*client, *account);
}

bool ApplicationManager::shouldShowConnectionError(CommunicationManager*)
{
    // While the no-internet notice is armed, single connection errors are held back.
    return !_connecting.isNoInetNoticeArmed();
}

void ApplicationManager::showPendingError(const QString& connectionId)
{
    _connecting.errorShown(connectionId);
}

void ApplicationManager::showErrorAlertMessage(const QString&, bool)
{
    // The base shows nothing and only closes an earlier alert. An override that calls the base
    // must do so before it shows its own, or it would close that one.
    hideErrorAlert();
}

void ApplicationManager::changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status,
                                            const QString& statusUri, int32_t statusIndex,
                                            CommunicationManager* client)
{
    if (AccountConnection* account = client ? client->accountConnection() : nullptr)
        _connecting.statusPicked(status, statusUri, statusIndex, *client, *account);
}

// ---- away and back ----

void ApplicationManager::goAwayOnDeactivating()
{
    _connecting.goAway();
}

void ApplicationManager::leaveAwayOnActivating()
{
    _connecting.comeBack();
}

void ApplicationManager::didInactivate()
{
    // Flushed second, so that whatever going inactive changes in the stores is written too.
    _connecting.inactivated();
    flushDataHolders();
}

void ApplicationManager::didActivate()
{
    _connecting.activated();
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
    // Null stands for every account: the call session is asked about each one in turn.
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
    // The order matters: the call needs running clients to hang up and be recorded, so it ends
    // before any of them is stopped.
    endCallForQuit();
    _connecting.quit();
    for (AccountConnection* account : accountConnections()) {
        CommunicationManager* client = account->communicationManager();
        // At once: the client saves its watch list and last message id now.
        if (client->connectionState() != ConnectionState::kStateIdle)
            client->stopCommunication(false);
        // Taken off only after the stop, so a state report made while stopping still reaches the
        // manager. Idle clients are not stopped but lose their delegate all the same.
        client->removeDelegate(this);
        account->removeDelegate(this);
    }
    hideErrorAlert();
    // Last, because ending the call and stopping the clients may still change what is to be
    // stored.
    flushDataHolders();
}

// ---- the no-internet notice ----

QString ApplicationManager::noInetErrorMessage() const
{
    return Zorq::loc(QStringLiteral("NoInternetConnectionMessage"));
}

void ApplicationManager::showNoInetNotification(bool notify)
{
    // Closes a loop: connecting asks for the notice through showNoInetNotice, which calls this
    // hook, and the base hands the request back to connecting. An override therefore decides
    // whether the base handling runs at all.
    _connecting.noInetNotice(notify);
}
