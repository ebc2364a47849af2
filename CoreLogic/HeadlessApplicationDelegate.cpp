/*
 * Supplies an application manager and shell that have no windows: requests to show something or
 * notify the user become log lines. One instance is handed to both service registries as the
 * fallback, and the setters register other implementations. Most notices go straight to the log,
 * while the frequent presence notices pass through a shared repeat collector that has to be
 * flushed separately.
 */
#include "CoreLogic/HeadlessApplicationDelegate.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/LogRepeats.h"
#include "CoreLogic/ServiceRegistry.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "Platform/LogText.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/SystemUtils.h"

namespace {

void logHook(const QString& line)
{
    HeadlessApplicationDelegate::log(line);
}

// Presence notices come as fast as a contact flaps: summed up per contact.
LogRepeats& presenceLines()
{
    // Built on first use and shared by both presence notices and flushLogRepeats, so a flush
    // reaches the same collector the notices wrote to.
    static LogRepeats repeats(logHook);
    return repeats;
}

QString onOff(bool v)
{
    return v ? QStringLiteral("on") : QStringLiteral("off");
}

}  // namespace

HeadlessApplicationDelegate& HeadlessApplicationDelegate::instance()
{
    // Built on the first call and then kept. The registry lookups below pass it as an argument, so
    // it is built even when another implementation is registered.
    static HeadlessApplicationDelegate headless;
    return headless;
}

void HeadlessApplicationDelegate::log(const QString& line)
{
    // The terminal's lines are kept as whole as the log file's.
    const QString shown = LogLine(line);
    WriteToLog(QStringLiteral("headless: ") + shown);
    // The line is passed as an argument to "%s" and not as the format itself, so percent signs in
    // it are printed as they are.
    qInfo("zorq: %s", qUtf8Printable(shown));
}

ApplicationManagerInterface& SharedApplicationManager()
{
    return ServiceRegistry<ApplicationManagerInterface>::get(HeadlessApplicationDelegate::instance());
}

void SetSharedApplicationManager(ApplicationManagerInterface* manager)
{
    ServiceRegistry<ApplicationManagerInterface>::set(manager);
}

ApplicationShell& ApplicationShell::shared()
{
    return ServiceRegistry<ApplicationShell>::get(HeadlessApplicationDelegate::instance());
}

void ApplicationShell::setShared(ApplicationShell* shell)
{
    ServiceRegistry<ApplicationShell>::set(shell);
}

AgentDataHolder& HeadlessApplicationDelegate::dataHolder()
{
    return AgentDataHolder::shared();
}

QString HeadlessApplicationDelegate::dataRootPath() const
{
    return DataRootPath();
}

void HeadlessApplicationDelegate::showActivityIndicator(bool preferSpinner)
{
    logHook(QStringLiteral("activity"));
}

void HeadlessApplicationDelegate::wakeUp(const Zorq::AgentContact& contact)
{
    logHook(QStringLiteral("wake-up with ") + PeerText(contact.getId()));
}

void HeadlessApplicationDelegate::notifyOnContactBecameOnline(const Zorq::AgentContact& contact)
{
    // The key joins event, account and contact, so the same contact id under two accounts is
    // counted apart, and "online" notices stay apart from the "status" ones below. The
    // two-argument arg() fills both places in one pass, so a "%2" inside an account id is not
    // taken for a placeholder.
    presenceLines().write(QStringLiteral("online|%1|%2").arg(contact.accountId(), PeerText(contact.getId())),
                          PeerText(contact.getId()) + QStringLiteral(" came online"));
}

void HeadlessApplicationDelegate::notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact)
{
    presenceLines().write(QStringLiteral("status|%1|%2").arg(contact.accountId(), PeerText(contact.getId())),
                          PeerText(contact.getId()) + QStringLiteral(" changed status"));
}

void HeadlessApplicationDelegate::flushLogRepeats()
{
    presenceLines().flush();
}

void HeadlessApplicationDelegate::setIgnoreStatusChangeNotifications(bool ignore)
{
    // The flag is inverted because the line tells whether notifications are shown: ignore = true
    // logs "off".
    logHook(QStringLiteral("status-change notifications ") + onOff(!ignore));
}

void HeadlessApplicationDelegate::setWaitForAllOfflineMessages(bool wait)
{
    logHook(QStringLiteral("waiting for offline messages ") + onOff(wait));
}

void HeadlessApplicationDelegate::fireUnseenNoticesAboutMessages()
{
    logHook(QStringLiteral("no collected notices to show"));
}

void HeadlessApplicationDelegate::openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts)
{
    // A null account is accepted; the line then ends without an id.
    logHook(QStringLiteral("login needed for connection ") + (account ? account->accountConnectionId() : QString()));
}
