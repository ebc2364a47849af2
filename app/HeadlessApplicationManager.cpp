/*
 * Runs the application without windows: what a user would see becomes a log line, and several
 * contact events are handed to HeadlessApplicationDelegate. launch sets up the accounts and either
 * starts communication or asks for a login; terminate stops everything and logs the outcome. Many
 * overrides also call ApplicationManager, before or after their own line, and that order matters
 * where the line shows state the base class may change. Alert texts, connection errors and contact
 * ids pass through PeerText on their way to the log.
 */
#include "HeadlessApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/ApplicationRules.h"
#include "CoreLogic/ApplicationShell.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"
#include "CoreLogic/StorageFailures.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "Platform/LogText.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace {

// Alerts and connection errors may hold a server's own words.
constexpr qsizetype kServerWords = 300;

void logLine(const QString& line)
{
    HeadlessApplicationDelegate::log(line);
}

QString connectionIdOf(CommunicationManager* client)
{
    // Both the client and its account may be null; the "?" keeps the log line complete.
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    return account ? account->accountConnectionId() : QStringLiteral("?");
}

}  // namespace

void HeadlessApplicationManager::launch()
{
    initializeMembers();
    didActivate();  // the session is active at launch
    // May be null: the log then shows an empty id, and the login dialog is opened with a null
    // account.
    AccountConnection* main = mainAccountConnection();
    logLine(QStringLiteral("accounts: %1, main %2").arg(accountConnections().size()).arg(main ? main->accountId() : QString()));
    if (main && main->isUserInfo()) {
        // Communication that is already under way is not started a second time.
        if (main->communicationManager()->isIdle())
            connecting().startCommunication();
    } else {
        ApplicationShell::shared().openLoginDialogForAccount(main, true);
    }
}

void HeadlessApplicationManager::terminate()
{
    if (_terminated)
        return;
    // Set before the stops, so a call arriving during them returns at once, as does any later one.
    _terminated = true;
    // The stops first, then one flush of everything: what a stop still
    // reads is written with the rest, and the files are written once.
    deallocMembers();
    HeadlessApplicationDelegate::flushLogRepeats();
    // Asked after deallocMembers, so files that failed in the final flush count as well.
    logLine(StorageFailures::anyUnresolved() ? QStringLiteral("all connections stopped, some files NOT written (see above)")
                                             : QStringLiteral("all connections stopped, files written"));
}

void HeadlessApplicationManager::showActivityIndicator(bool)
{
    logLine(QStringLiteral("busy"));
}

void HeadlessApplicationManager::hideActivityIndicator()
{
    logLine(QStringLiteral("not busy"));
}

void HeadlessApplicationManager::showErrorAlertMessage(const QString& text, bool stopApplication)
{
    ApplicationManager::showErrorAlertMessage(text, stopApplication);
    logLine(QStringLiteral("alert: ") + PeerText(text, kServerWords));
}

void HeadlessApplicationManager::showPendingError(const QString& connectionId)
{
    // Fetched before the base class call, so the line does not depend on what that call does to
    // the pending error. With no text nothing is logged, but the base class is still told.
    const QString text = connecting().pendingError(connectionId);
    if (!text.isEmpty())
        logLine(QStringLiteral("connection error on %1: %2").arg(connectionId, PeerText(text, kServerWords)));
    ApplicationManager::showPendingError(connectionId);
}

void HeadlessApplicationManager::showNoInetNotification(bool)
{
    // The windowed application shows no notice of its own either: the
    // pending error, or the alert of a lasting outage, says it.
    logLine(QStringLiteral("network unreachable"));
}

void HeadlessApplicationManager::processLoginRelatedError(CommunicationManager* client, const QString& errorMessage)
{
    ApplicationManager::processLoginRelatedError(client, errorMessage);
    // Without a client the dialog gets a null account and is not marked as the one for the main
    // connection.
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    ApplicationShell::shared().openLoginDialogForAccount(account, account && account->isMainConnection());
}

void HeadlessApplicationManager::confirmAndOpenUrl(const QUrl& url, int32_t method, int32_t oldMethod,
                                                   const QString& connectionId)
{
    ApplicationManager::confirmAndOpenUrl(url, method, oldMethod, connectionId);
    // Other methods are left entirely to the base class call above.
    if (method != kOpenUrlDirectly)
        return;
    // The query may hold a login key: only the place goes to the log.
    const QString place = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // A refused link leaves only its scheme in the log, not its place.
    if (!isOpenableExternalUrl(url)) {
        logLine(QStringLiteral("link not opened: ") + url.scheme());
        return;
    }
    // QDesktopServices needs a QGuiApplication. Under a plain QCoreApplication the cast gives null
    // and the link is only logged; the line below is written in both cases.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QDesktopServices::openUrl(url);
    logLine(QStringLiteral("open link ") + place);
}

void HeadlessApplicationManager::wakeUp(const Zorq::AgentContact& contact)
{
    HeadlessApplicationDelegate::instance().wakeUp(contact);
}

void HeadlessApplicationManager::notifyOnContactBecameOnline(const Zorq::AgentContact& contact)
{
    HeadlessApplicationDelegate::instance().notifyOnContactBecameOnline(contact);
}

void HeadlessApplicationManager::notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact)
{
    HeadlessApplicationDelegate::instance().notifyOnContactOnlineStatusChanged(contact);
}

void HeadlessApplicationManager::notifyOnContactBirthDay(const Zorq::AgentContact& contact)
{
    logLine(PeerText(contact.getId()) + QStringLiteral(" has a birthday soon"));
}

void HeadlessApplicationManager::updateUnreadChatMessagesIndicator()
{
    // Summed afresh from the counters of all accounts, so no running total can drift: 3 and 4
    // unread give 7, no accounts give 0.
    int64_t total = 0;
    for (AccountConnection* account : accountConnections())
        total += account->counters().totals().unreadChat;
    logLine(QStringLiteral("unread messages: %1").arg(total));
}

void HeadlessApplicationManager::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    // Logged before the base class reacts, so lines caused by the new state follow it. The state
    // appears as its enum number.
    logLine(QStringLiteral("connection %1 state %2").arg(connectionIdOf(client)).arg(int(state)));
    ApplicationManager::onConnectionStateChanged(client, state);
}

void HeadlessApplicationManager::onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list)
{
    ApplicationManager::onContactListChanged(account, list);
    // Checked after the base class call, against the accounts as they are then; one that is not
    // among them gets no line.
    if (!accountConnections().contains(&account))
        return;
    // The counts come from the account's own list, not from the list passed in, so they show what
    // the account holds after the base class call.
    logLine(QStringLiteral("contact list of %1: %2 groups, %3 contacts")
                .arg(account.accountConnectionId())
                .arg(account.contactList()->groups().count())
                .arg(account.contactList()->users().count()));
}

void HeadlessApplicationManager::onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                                                   Zorq::AgentChatMessage* message)
{
    // The contact may be null and then gives an empty id; the account must not be null. The
    // message's text stays out of the log.
    logLine(QStringLiteral("message on %1 from %2")
                .arg(account->accountConnectionId(), PeerText(contact ? contact->getId() : QString())));
    // Logs the new total right after the message line.
    updateUnreadChatMessagesIndicator();
}
