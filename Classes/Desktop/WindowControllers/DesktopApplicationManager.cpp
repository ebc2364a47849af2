/*
 * Carries the core's events into the windowed client: each override passes its arguments to one
 * part of the application reached through _app, such as the account events, the message events or
 * the window tables. Where the base's version is called too, it mostly runs first;
 * showPendingError and didInactivate do their own step before it. Errors take one of two ways out,
 * an alert through showErrorAlertMessage or the account's login window through
 * processLoginRelatedError. When accounts go or change their login, windows and chats are closed
 * by connection id. The constructor registers the object as the shared shell and the destructor
 * withdraws it.
 */
#include "DesktopApplicationManager.h"

#include "AccountEvents.h"
#include "AccountWindowController.h"
#include "AccountWindows.h"
#include "ChatWindows.h"
#include "ContactWindows.h"
#include "KelvorMacOSAppDelegate.h"
#include "MainWindowLayout.h"
#include "MessageEventsHandler.h"
#include "SystemEventsHandler.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationRules.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"
#include "CoreLogic/NetworkReachability.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

void logLine(const QString& line)
{
    HeadlessApplicationDelegate::log(line);
}

using Platform::loc;

}  // namespace

DesktopApplicationManager::DesktopApplicationManager(KelvorMacOSAppDelegate& app, ApplicationManagerSettings settings)
    : ApplicationManager(std::move(settings)), _app(app)
{
    // Done in the body, when the base and _app are already set, so a call arriving through the
    // shell finds _app bound.
    ApplicationShell::setShared(this);
}

DesktopApplicationManager::~DesktopApplicationManager()
{
    // Withdraws only its own registration: a shell set later by someone else stays. The comparison
    // is made on the ApplicationShell base of this object, whose address may differ from the
    // object's own because there are two bases.
    if (&ApplicationShell::shared() == this)
        ApplicationShell::setShared(nullptr);
}

// ---- the accounts, the clients and the preferences ----

void DesktopApplicationManager::onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                                                 AccountProperty property)
{
    ApplicationManager::onContactChanged(account, contact, property);
    _app.events().contactChanged(contact, property);
}

void DesktopApplicationManager::onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list)
{
    ApplicationManager::onContactListChanged(account, list);
    _app.events().contactListChanged();
    // Only the log line depends on the account being among the connections; the base, the events
    // and the saved dialogs get the list either way.
    if (accountConnections().contains(&account)) {
        logLine(QStringLiteral("contact list of %1: %2 groups, %3 contacts")
                    .arg(account.accountConnectionId())
                    .arg(list.groups().count())
                    .arg(list.users().count()));
    }
    // A list can still change while the application is shutting down; without this check that
    // would open chat windows in the middle of the teardown.
    if (!_app.isStopingWork() && !_app.isDeallocating())
        _app.chats().openSavedDialogsFromContactList(list);
}

void DesktopApplicationManager::onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                                                    PreferenceValue value)
{
    ApplicationManager::onPreferenceChanged(store, property, value);
    // The base hears of changes in every store, the windows only of those in this manager's own
    // one. Stores are told apart by address, so another store with equal contents is still left
    // out here.
    if (&store != &dataHolder())
        return;
    _app.systemEvents().preferenceChanged(property, value);
    // An account added or removed changes the merged list: the strip follows.
    if (property == AgentDataHolder::kPropMergedContactList)
        _app.mainWindow().layOutStatusStrip();
}

// Until the contact list shows it, the connection's progress is in the log.
void DesktopApplicationManager::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    // A null client, or one without an account, is logged as "?" and still handed on to the base
    // and the events.
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    logLine(QStringLiteral("connection %1 state %2")
                .arg(account ? account->accountConnectionId() : QStringLiteral("?"))
                .arg(int(state)));
    ApplicationManager::onConnectionStateChanged(client, state);
    _app.events().connectionStateChanged(client, state);
}

void DesktopApplicationManager::onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                                                  Zorq::AgentChatMessage* message)
{
    // There is no base call in this and the next three hooks: the message events alone react, and
    // the pointers go on unchanged, null included.
    _app.messageEvents().chatMessageCame(account, contact, message);
}

void DesktopApplicationManager::onChatMessageProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                                       Zorq::AgentChatMessage* message)
{
    _app.messageEvents().chatMessageProcessed(account, contact, message);
}

void DesktopApplicationManager::onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact,
                                                  Zorq::AgentChatMessage* message)
{
    _app.messageEvents().authRequestCame(account, contact, message);
}

void DesktopApplicationManager::onAuthRequestProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                                       Zorq::AgentChatMessage* message)
{
    _app.messageEvents().authRequestProcessed(account, contact, message);
}

// ---- errors ----

void DesktopApplicationManager::onConnectionError(CommunicationManager* client, const QString& message, bool& handled)
{
    NetworkReachability* reachability = connecting().networkReachability();
    // Without a reachability object the host counts as not reachable. So a true value also proves
    // the pointer is not null, which the last condition of this method relies on when it asks
    // FlagsKnown.
    const bool hostReachable = reachability && reachability->IsReachable();
    // Whether the base keeps the error to show later: its own rule, asked with the same facts.
    ConnectionErrorFacts facts;
    // The facts are gathered before the base runs, so the answer matches the state in which the
    // error came, even if the base's reaction changes it.
    facts.active = connecting().isActive();
    facts.reachable = hostReachable;
    const bool shownLater = connectionErrorStepOf(facts).shownLater;
    ApplicationManager::onConnectionError(client, message, handled);
    // For example, account "second" is not the main one and fails with "Timed out" while
    // connecting is active and shownLater is false: the alert reads "second: Timed out". The same
    // error on the main account gets no alert here, and neither does an empty message.
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    // Another profile's servers are not the main host: that the main host
    // cannot be reached says nothing of them, so its failed sign-in is told.
    if (!shownLater && connecting().isActive() && account && account != mainAccountConnection() && !message.isEmpty())
        showErrorAlertMessage(Platform::StringWithFormat(QStringLiteral("%@: %@"), account->userAccount(), message),
                              false);
    // isActive is asked again after the base call. The order of the tests matters: hostReachable
    // must come before the reachability pointer is used.
    if (connecting().isActive() && hostReachable && reachability->FlagsKnown() && account == mainAccountConnection())
        hideActivityIndicator();
}

bool DesktopApplicationManager::shouldShowConnectionError(CommunicationManager* client)
{
    // The base is asked first, then the client is tested for null before its state is read. A null
    // client gives false, and so does one that is online, whatever the base says.
    return ApplicationManager::shouldShowConnectionError(client) && client &&
           client->connectionState() != ConnectionState::kStateOnline;
}

QString DesktopApplicationManager::noInetErrorMessage() const
{
    // The first text is the format and the second is put into it, so a translation of the first
    // has to keep its placeholder.
    return Platform::StringWithFormat(loc("ErrorConnectionError"), loc("ErrorNoInternetConnection"));
}

void DesktopApplicationManager::showErrorAlertMessage(const QString& text, bool stopApplication)
{
    // stopApplication matters only to the base; the alert is shown for both values.
    ApplicationManager::showErrorAlertMessage(text, stopApplication);
    _app.events().showErrorAlert(text);
}

void DesktopApplicationManager::showPendingError(const QString& connectionId)
{
    // The text is read into a local and shown before the base gets the id at the end. An empty
    // text or an empty id skips the showing, but the base is called all the same.
    const QString text = connecting().pendingError(connectionId);
    if (!text.isEmpty() && !connectionId.isEmpty()) {
        logLine(QStringLiteral("connection error on %1: %2").arg(connectionId, text));
        // The login window takes the error only if the account still exists and its window is
        // already open. Otherwise an alert shows it, so a pending error does not open a login
        // window by itself.
        AccountConnection* account = findAccountConnectionById(connectionId);
        if (account &&
            _app.windows().findWindowControllerForAccount(connectionId, QString::fromLatin1(AccountWindows::kLoginWindow)))
            processLoginRelatedError(account->communicationManager(), text);
        else
            showErrorAlertMessage(text, false);
    }
    ApplicationManager::showPendingError(connectionId);
}

void DesktopApplicationManager::processLoginRelatedError(CommunicationManager* client, const QString& errorMessage)
{
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    // A lambda and not a stored pointer, because it is asked twice: the window may be missing at
    // first and be there after openLoginDialogForAccount. A result kept from the first search
    // would send the error to an alert instead. It gives null when there is no account.
    const auto loginWindow = [&]() -> AccountWindowController* {
        return account ? _app.windows().findWindowControllerForAccount(account->accountConnectionId(),
                                                                       QString::fromLatin1(AccountWindows::kLoginWindow))
                       : nullptr;
    };
    // The connections stop without an alert: the login window shows the error as a sheet.
    ApplicationManager::processLoginRelatedError(client, QString());
    // Refused on its own (at a reconnect too): the window asks without taking the keyboard.
    if (!loginWindow())
        _app.windows().openLoginDialogForAccount(account, account && account->isMainConnection(), false);
    // An empty message still stops the connections and brings up the login window; there is just
    // nothing to show in it.
    if (errorMessage.isEmpty())
        return;
    // With "Wrong password" and no window open, the first search gives null, the dialog is opened,
    // and this second search finds it and passes the text on. If there is still no window, as with
    // a null account, the text goes to an alert so that it is not lost.
    if (AccountWindowController* login = loginWindow())
        login->processInvalidLogin(errorMessage, !connecting().noticeShown());
    else
        showErrorAlertMessage(errorMessage, false);
}

// ---- notices ----

void DesktopApplicationManager::showActivityIndicator(bool preferSpinner)
{
    _app.events().showActivityIndicator(preferSpinner);
}

void DesktopApplicationManager::hideActivityIndicator()
{
    _app.events().hideActivityIndicator();
}

void DesktopApplicationManager::updateUnreadChatMessagesIndicator()
{
    _app.events().updateUnreadChatMessagesIndicator();
}

void DesktopApplicationManager::accountConnectionsChanged()
{
    _app.mainWindow().layOutStatusStrip();
    // A removed account is deleted at the next turn: its chats (and a call's window in one) must not outlive it,
    // nor any other window of it.
    _app.chats().closeChatsOfAccountsGone();
    // True for an id that no longer belongs to an account. With windows of A and B open and B
    // removed, it gives false for A and true for B; when an account was only added, it matches
    // none of the existing ones and nothing closes.
    const auto gone = [this](const QString& connectionId) { return !findAccountConnectionById(connectionId); };
    _app.windows().closeWindowsOfAccounts(gone);
    _app.contactWindows().closeWindowsOfAccounts(gone);
}

void DesktopApplicationManager::accountLoginWillChange(AccountConnection& account)
{
    ApplicationManager::accountLoginWillChange(account);
    // A local copy, which the lambda below holds by reference; it has to live until both closing
    // calls are done.
    const QString id = account.accountConnectionId();
    const auto changing = [&id](const QString& connectionId) { return connectionId == id; };
    // The two kinds in the list are left open by this call: the login window because it is making
    // the change, the chat windows because closeChatsOfAccount deals with them at the end.
    _app.windows().closeWindowsOfAccounts(changing, {QString::fromLatin1(AccountWindows::kLoginWindow),
                                                     QString::fromLatin1(AccountWindows::kChatWindow)});
    _app.contactWindows().closeWindowsOfAccounts(changing);
    _app.chats().closeChatsOfAccount(account);
}

void DesktopApplicationManager::setUnreadEmailsCount(int64_t count, const QString& connectionId,
                                                     bool updateMailBoxStatus, const QString& from,
                                                     const QString& subject, const QString& messageId)
{
    // updateMailBoxStatus is used by the base alone; the events get the count and the letter's
    // details without it.
    ApplicationManager::setUnreadEmailsCount(count, connectionId, updateMailBoxStatus, from, subject, messageId);
    _app.events().unreadEmailsCount(count, connectionId, from, subject, messageId);
}

void DesktopApplicationManager::wakeUp(const Zorq::AgentContact& contact)
{
    _app.events().wakeUp(contact);
}

void DesktopApplicationManager::notifyOnContactBecameOnline(const Zorq::AgentContact& contact)
{
    _app.events().notifyOnContactBecameOnline(contact);
}

void DesktopApplicationManager::notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact)
{
    _app.events().notifyOnContactOnlineStatusChanged(contact);
}

void DesktopApplicationManager::notifyOnContactBirthDay(const Zorq::AgentContact& contact)
{
    _app.events().notifyOnContactBirthDay(contact);
}

void DesktopApplicationManager::notifyOnAlertXml(const QByteArray& xml, const QString& connectionId)
{
    _app.events().notifyOnAlertXml(xml, connectionId);
}

void DesktopApplicationManager::removeDeliveredNotificationsFromContact(const Zorq::AgentContact& contact)
{
    _app.events().removeDeliveredNotificationsFromContact(contact);
}

void DesktopApplicationManager::openSelfBlogTextEditorWithParam(const QString&, const Zorq::AgentContact& originator,
                                                                AccountConnection* account)
{
    // The first parameter is not used, and the null stands for the balloon view, as there is none
    // to open from. Mind the order: the account comes before the originator here, the other way
    // round than in this method's parameters.
    _app.contactWindows().openBlogEditorWindowInWindow(_app.mainWindow().window(), account, nullptr, originator);
}

// ---- activation and links ----

void DesktopApplicationManager::didActivate()
{
    ApplicationManager::didActivate();
    _app.systemEvents().applicationDidActivate();
}

void DesktopApplicationManager::didInactivate()
{
    // The reverse of didActivate: the idle timer is stopped before the base reacts.
    _app.systemEvents().stopIdleTimer();
    ApplicationManager::didInactivate();
}

void DesktopApplicationManager::confirmAndOpenUrl(const QUrl& url, int32_t method, int32_t oldMethod,
                                                  const QString& connectionId)
{
    ApplicationManager::confirmAndOpenUrl(url, method, oldMethod, connectionId);
    // Links with another method are left entirely to the base, which has had the call already;
    // only direct ones go on to the browser.
    if (method != kOpenUrlDirectly)
        return;
    // The scheme decides whether the link may leave the application. For a refused one just the
    // scheme is logged, since the rest may hold private data.
    if (!isOpenableExternalUrl(url)) {
        logLine(QStringLiteral("link not opened: ") + url.scheme());
        return;
    }
    // The query may hold a login key: only the place goes to the log.
    logLine(QStringLiteral("open link ") +
            url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
    // The browser gets the whole url, including the parts left out of the log.
    QDesktopServices::openUrl(url);
}

// ---- the shell ----

void DesktopApplicationManager::setIgnoreStatusChangeNotifications(bool ignore)
{
    // This and the next two only pass the request on; no state is kept in this class.
    _app.events().setIgnoreStatusChangeNotifications(ignore);
}

void DesktopApplicationManager::setWaitForAllOfflineMessages(bool wait)
{
    _app.events().setWaitForAllOfflineMessages(wait);
}

void DesktopApplicationManager::fireUnseenNoticesAboutMessages()
{
    _app.events().fireUnseenNoticesAboutMessages();
}

void DesktopApplicationManager::openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts)
{
    // The third argument is left at its default here, while processLoginRelatedError passes false
    // to keep the window from taking the keyboard.
    _app.windows().openLoginDialogForAccount(account, showAllAccounts);
}
