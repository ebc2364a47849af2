#include "AccountEvents.h"

#include "ChatWindows.h"
#include "ContactWindows.h"
#include "KelvorMacOSAppDelegate.h"
#include "MainWindowLayout.h"
#include "TrayItem.h"
#include "UpdateChecks.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogCommands.h"
#include "Classes/Desktop/Views/WindowShowing.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"
#include "CoreLogic/SoundManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/Bundle.h"
#include "Platform/DBusNotifications.h"
#include "Platform/DBusSystemEvents.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QApplication>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>

namespace {

constexpr ConnectionState kStateRedirect = ConnectionState::kStateRedirect;
constexpr ConnectionState kStateOnline = ConnectionState::kStateOnline;
constexpr ConnectionState kStateFailed = ConnectionState::kStateFailed;
constexpr int kTagNone = 0;
constexpr int kTagRedirect = 1;
constexpr int kTagActivity = 100;
constexpr int kTagWaitingForList = 101;

using Platform::loc;

}  // namespace

AccountEvents::AccountEvents(KelvorMacOSAppDelegate& app) : _app(app) {}

AccountEvents::~AccountEvents() = default;

// ---- sources ----

void AccountEvents::setNotificationBridge(std::unique_ptr<Platform::DesktopNotificationBridge> bridge)
{
    _notificationBridge = std::move(bridge);
}

void AccountEvents::setSystemEventsSource(std::unique_ptr<Platform::SystemEventsSource> source)
{
    _systemEvents = std::move(source);
}

void AccountEvents::start()
{
    if (!_notificationsController) {
        std::unique_ptr<Platform::DesktopNotificationBridge> bridge = std::move(_notificationBridge);
        if (!bridge) {
            Platform::DBusNotificationSettings settings;
            // The notices carry the application's own icon beside the contact's picture.
            settings.applicationIcon = Platform::Bundle::mainBundle().pathForImageResource(
                QStringLiteral("ApplicationIcon"), QStringLiteral("Images"));
            settings.desktopEntry = QGuiApplication::desktopFileName();
            bridge = Platform::makeDBusNotificationBridge(settings);
        }
        _notificationsController = std::make_unique<DesktopNotificationsController>(*this, std::move(bridge));
    }
    if (!_systemEvents)
        _systemEvents = Platform::makeDBusSystemEventsSource();
    SystemEventsHandler& handler = _app.systemEvents();
    _systemEvents->screenSaverStarted = [&handler] { handler.screenSaverDidStart(); };
    _systemEvents->screenSaverStopped = [&handler] { handler.screenSaverDidStop(); };
    _systemEvents->screenLocked = [&handler] { handler.screenIsLocked(); };
    _systemEvents->screenUnlocked = [&handler] { handler.screenIsUnlocked(); };
    _systemEvents->willSleep = [&handler] { handler.systemWillSleep(); };
    _systemEvents->didWake = [&handler] { handler.systemDidWake(); };
}

void AccountEvents::stop()
{
    _app.systemEvents().stop();
    _activityResetTimer.reset();
    if (_systemEvents) {
        _systemEvents->releaseSleepDelay();
        _systemEvents.reset();
    }
    _notificationsController.reset();
}

void AccountEvents::releaseSleepDelay()
{
    if (_systemEvents)
        _systemEvents->releaseSleepDelay();
}

void AccountEvents::playSound(int type)
{
    if (_soundHook)
        _soundHook(type);
    else if (SoundManager* sounds = _app.manager().soundManager())
        sounds->playSoundOfType(type, false);
}

void AccountEvents::fireUnseenNoticesAboutMessages()
{
    if (_notificationsController)
        _notificationsController->fireUnseenNoticesAboutMessages();
}

// ---- alerts ----

void AccountEvents::showErrorAlert(const QString& text)
{
    HeadlessApplicationDelegate::log(QStringLiteral("alert: ") + text);
    if (_app.manager().connecting().isActive())
        playSound(SoundManager::kErrorSound);
    showAlert(text, true);
}

void AccountEvents::showInfoAlert(const QString& text)
{
    HeadlessApplicationDelegate::log(QStringLiteral("notice: ") + text);
    showAlert(text, false);
}

void AccountEvents::showAlert(const QString& text, bool error)
{
    if (_notificationsController) {
        _notificationsController->checkInstalledState();
        if (_notificationsController->canNotify()) {
            if (error)
                _notificationsController->notifyWithError(text);
            else
                _notificationsController->notifyWithInfo(text);
            return;
        }
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;  // no windows to show it in
    // It comes on its own, whatever the user is doing: in front, but neither
    // taking the keyboard nor blocking the windows, or the words typed
    // meanwhile would go into it or be lost.
    auto* box = new QMessageBox(error ? QMessageBox::Warning : QMessageBox::Information, QString(), text,
                                QMessageBox::NoButton, _app.mainWindow().window());
    box->setObjectName(error ? QStringLiteral("ErrorAlert") : QStringLiteral("InfoAlert"));
    box->addButton(loc("OkButtonTitle"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    Desktop::ShowWindow(*box, Desktop::ShowCause::EventInFront, _app.mainWindow().applicationView());
}

void AccountEvents::showErrorSheetForWindow(QWidget* window, const QString& message, const QString& description,
                                            bool withSound)
{
    if (withSound) {
        if (_app.manager().connecting().isActive())
            playSound(SoundManager::kErrorSound);
        // The sheet says it where the user looks; a notice is for a window not in front.
        const bool inFront = window && window->isActiveWindow();
        if (window != _app.mainWindow().window() && !inFront && _notificationsController)
            _notificationsController->notifyWithError(
                Platform::StringWithFormat(QStringLiteral("%@\n%@"), message, description));
    }
    if (!window)
        return;
    auto* sheet = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, window);
    sheet->setObjectName(QStringLiteral("ErrorSheet"));
    if (!description.isEmpty())
        sheet->setInformativeText(description);
    sheet->addButton(loc("OkButtonTitle"), QMessageBox::AcceptRole);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // On a window the user is in, the sheet takes the keyboard; on one the
    // user is not in (a reply that came later, a sign-in refused on its own)
    // it comes as windows do for an event: the keyboard stays where the user
    // types, and while the application is out of view it waits. It blocks
    // its window only where the user is: a window manager gives the keyboard
    // to a window's modal child as soon as it would take it itself.
    const bool userIsThere = window->isActiveWindow();
    sheet->setWindowModality(userIsThere ? Qt::WindowModal : Qt::NonModal);
    Desktop::ShowWindow(*sheet, userIsThere ? Desktop::ShowCause::UserAsked : Desktop::ShowCause::EventInFront,
                        _app.mainWindow().applicationView());
}

// ---- activity and badge ----

void AccountEvents::showActivityIndicator(bool preferSpinner)
{
    if (_activityCounter == 0)
        _activityTag = preferSpinner ? kTagActivity : kTagNone;
    ++_activityCounter;
    _activityResetTimer = CoreClock::current().schedule(_settings.activityResetDelay, false, [this] {
        _activityResetTimer.reset();
        _activityCounter = 0;
        _activityTag = kTagNone;
    });
}

void AccountEvents::hideActivityIndicator()
{
    if (_activityCounter <= 0)
        return;
    if (--_activityCounter == 0)
        _activityTag = kTagNone;
}

void AccountEvents::updateUnreadChatMessagesIndicator()
{
    int64_t count = 0;
    for (AccountConnection* account : _app.manager().accountConnections()) {
        const CounterTotals totals = account->counters().totals();
        count += totals.contactsWithUnreadChat + totals.contactsWithUnreadAuth;
    }
    _unreadBadge = count >= 1 ? Platform::StringWithFormat(QStringLiteral("%i"), count) : QString();
    _app.mainWindow().showUnreadBadge(_unreadBadge);
    _app.trayItem().setUnreadBadge(_unreadBadge);
}

// ---- the accounts' events ----

void AccountEvents::connectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    if (!account)
        return;
    SystemEventsHandler& system = _app.systemEvents();
    if (system.isSleeping())
        system.releaseSleepWhenOffline();
    if (account != _app.manager().mainAccountConnection())
        return;
    switch (state) {
    case kStateOnline:
        updateUnreadChatMessagesIndicator();
        _app.updates().startAutomaticUpdateCheck();
        hideActivityIndicator();
        showActivityIndicator(false);
        _activityTag = kTagWaitingForList;
        break;
    case kStateRedirect:
        showActivityIndicator(false);
        _activityTag = kTagRedirect;
        break;
    case kStateFailed:
        hideActivityIndicator();
        break;
    default:
        break;
    }
}

void AccountEvents::contactListChanged()
{
    if (_activityTag == kTagWaitingForList)
        hideActivityIndicator();
}

void AccountEvents::contactChanged(const Zorq::AgentContact& contact, AccountProperty property)
{
    switch (property) {
    case kAccountPropUnreadChat:
    case kAccountPropUnreadAuth:
    case kAccountPropUnreadBlog:
        updateUnreadChatMessagesIndicator();
        break;
    case kAccountPropContactLocation:
        if (_notificationsController)
            _notificationsController->notifyOnContactGeoLocation(contact);
        break;
    default:
        break;
    }
}

void AccountEvents::unreadEmailsCount(int64_t count, const QString& connectionId, const QString& from,
                                      const QString& subject, const QString& messageId)
{
    ApplicationManager& manager = _app.manager();
    AccountConnection* account = manager.findAccountConnectionById(connectionId);
    if (!account || count < 1 || !manager.dataHolder().notifyAboutNewEmailMsg() || !_notificationsController)
        return;
    if (!from.isEmpty()) {
        playSound(SoundManager::kLetterSound);
        _notificationsController->notifyOnNewEmail(*account->selfContact(), from, subject, messageId);
        return;
    }
    // The mailbox's state at sign-in is told once.
    if (account->wasNotifiedOnInboxState())
        return;
    if (manager.connecting().isActive())
        playSound(SoundManager::kLetterSound);
    _notificationsController->notifyOnInboxState(*account->selfContact(), account->totalEmailCount(), count);
    account->setWasNotifiedOnInboxState(true);
}

void AccountEvents::wakeUp(const Zorq::AgentContact& contact)
{
    // A host's page that is no chat dialog has no wake-up to show.
    if (ChatDialogCommands* dialog = ChatDialogCommandsOf(_app.chats().openChatForContact(contact, Desktop::ShowCause::Event, false)))
        dialog->requestWakeUp();
}

void AccountEvents::notifyOnContactBecameOnline(const Zorq::AgentContact& contact)
{
    if (!_ignoreStatusChangeNotifications && _notificationsController)
        _notificationsController->notifyOnContactBecameOnline(contact);
}

void AccountEvents::notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact)
{
    if (!_ignoreStatusChangeNotifications && _notificationsController)
        _notificationsController->notifyOnContactChangedStatus(contact);
}

void AccountEvents::notifyOnContactBirthDay(const Zorq::AgentContact& contact)
{
    const bool seen = _app.contactWindows().openBirthdayReminderForContact(
        contact, _app.manager().findAccountConnectionById(contact.accountId()));
    // A reminder below the window the user works in, or waiting for the
    // application to come back, reaches the user through the notice; with no
    // notification server, through the tray item's message; with no tray
    // either, the reminder comes in front (still without the keyboard).
    if (_notificationsController)
        _notificationsController->checkInstalledState();
    if (_notificationsController && (seen || _notificationsController->canNotify())) {
        _notificationsController->notifyOnContactBirthDay(contact, !seen);
        return;
    }
    if (seen)
        return;
    const QString reminder = BirthdayReminderText(contact);
    const bool inTray = !reminder.isNull() && _app.trayItem().showMessage(loc("BirthdayCaption"), reminder);
    WriteToLog(QStringLiteral("birthday reminder with no notification server: %1")
                   .arg(inTray ? QStringLiteral("the tray item's message") : QStringLiteral("brought in front")));
    if (!inTray)
        _app.contactWindows().bringBirthdayRemindersForward();
}

void AccountEvents::notifyOnAlertXml(const QByteArray& xml, const QString& connectionId)
{
    AccountConnection* account = _app.manager().findAccountConnectionById(connectionId);
    if (account && account->contactList() && _notificationsController)
        _notificationsController->notifyWithXml(xml, *account->contactList());
}

void AccountEvents::removeDeliveredNotificationsFromContact(const Zorq::AgentContact& contact)
{
    if (_notificationsController)
        _notificationsController->deleteNotificationsFromContact(contact);
}

// ---- what the notifications controller asks of the application ----

AgentDataHolder& AccountEvents::preferences()
{
    return _app.manager().dataHolder();
}

int64_t AccountEvents::numberOfContactUnreadChatMessages(const Zorq::AgentContact& contact) const
{
    return _app.manager().numberOfContactUnreadChatMessages(contact);
}

const Zorq::AgentContact* AccountEvents::findContact(const QString& fullId) const
{
    return _app.manager().composite().findContact(ContactIdFromContactFullId(fullId), AccountIdFromContactFullId(fullId));
}

void AccountEvents::openChatForContact(const Zorq::AgentContact& contact)
{
    HeadlessApplicationDelegate::log(QStringLiteral("chat opened from a notification"));
    // The user's click brings the application back, hidden or not.
    _app.manager().dataHolder().setIsApplicationHidden(false);
    _app.chats().openChatForContact(contact, Desktop::ShowCause::UserAsked, false);
}

bool AccountEvents::performZorqCommand(const QUrl& url, const QString& connectionId, const QString& contactId)
{
    return _app.manager().links().checkUrlAndPerformZorqCommand(url, connectionId, contactId, QString());
}

void AccountEvents::openUrlForAccount(const QUrl& url, const QString& connectionId)
{
    _app.manager().confirmAndOpenUrl(url, ApplicationManager::kOpenUrlWithAuth, connectionId);
}

void AccountEvents::activateApplication()
{
    if (QWidget* window = _app.mainWindow().window())
        _app.mainWindow().showAndActivateWindow(window, true);
}

AvatarManager* AccountEvents::avatarManager()
{
    return _app.manager().avatarManager();
}
