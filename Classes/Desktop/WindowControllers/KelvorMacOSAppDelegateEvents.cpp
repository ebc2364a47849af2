// What the user sees and hears of the accounts' events: sounds, chats opened
// in the background, desktop notifications, error sheets and alerts, the
// activity counter and the unread badge.
#include "KelvorMacOSAppDelegate.h"
#include "ChatWindows.h"
#include "ContactWindows.h"
#include "AccountWindows.h"

#include "MainWindowLayout.h"

#include "AccountWindowController.h"
#include "DesktopNotificationsController.h"
#include "MessageEventsHandler.h"
#include "TrayItem.h"
#include "UpdateChecks.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogCommands.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"
#include "CoreLogic/NetworkReachability.h"
#include "CoreLogic/SoundManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/Bundle.h"
#include "Platform/DBusNotifications.h"
#include "Platform/DBusSystemEvents.h"
#include "Platform/StringFormat.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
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

QString loc(const char* key)
{
    return Zorq::loc(QString::fromLatin1(key));
}

// The controller's view of the application.
class DelegateNotificationsHost final : public DesktopNotificationsHost {
public:
    explicit DelegateNotificationsHost(KelvorMacOSAppDelegate& delegate) : _d(delegate) {}

    AgentDataHolder& preferences() override { return _d.dataHolder(); }
    bool waitForAllOfflineMessages() const override { return _d.waitForAllOfflineMessages(); }
    int64_t numberOfContactUnreadChatMessages(const Zorq::AgentContact& contact) const override
    {
        return _d.numberOfContactUnreadChatMessages(contact);
    }
    const Zorq::AgentContact* findContact(const QString& fullId) const override
    {
        return _d.composite().findContact(ContactIdFromContactFullId(fullId), AccountIdFromContactFullId(fullId));
    }
    void openChatForContact(const Zorq::AgentContact& contact) override
    {
        HeadlessApplicationDelegate::log(QStringLiteral("chat opened from a notification"));
        _d.chats().openChatForContact(contact, 1, false);
    }
    bool performZorqCommand(const QUrl& url, const QString& connectionId, const QString& contactId) override
    {
        return _d.checkUrlAndPerformZorqCommand(url, connectionId, contactId, QString());
    }
    void openUrlForAccount(const QUrl& url, const QString& connectionId) override
    {
        _d.confirmAndOpenUrl(url, ApplicationManager::kOpenUrlWithAuth, connectionId);
    }
    void activateApplication() override
    {
        if (QWidget* window = _d.mainWindow().window())
            _d.mainWindow().showAndActivateWindow(window, true);
    }
    AvatarManager* avatarManager() override { return _d.avatarManager(); }

private:
    KelvorMacOSAppDelegate& _d;
};

// What the message events need of the application.
class DelegateMessageEventsHost final : public MessageEventsHost {
public:
    explicit DelegateMessageEventsHost(KelvorMacOSAppDelegate& delegate) : _d(delegate) {}

    AgentDataHolder& preferences() override { return _d.dataHolder(); }
    void playSound(int type) override { _d.playSound(type); }
    void openChat(const Zorq::AgentContact& contact, bool isAuthRequest) override
    {
        _d.chats().openChatForContact(contact, 0, isAuthRequest);
    }
    bool chatsInSight() const override
    {
        QWidget* window = _d.mainWindow().window();
        return !_d.mainWindow().chatManagerViewController() || !window || (window->isVisible() && !window->isMinimized());
    }
    DesktopNotificationsController* notifications() override { return _d.notificationsController(); }
    int64_t unreadChatMessages(const Zorq::AgentContact& contact) const override
    {
        return _d.numberOfContactUnreadChatMessages(contact);
    }
    int64_t unreadBlogMessages(const Zorq::AgentContact& contact) const override
    {
        return _d.numberOfContactUnreadBlogMessages(contact);
    }
    int64_t unreadAuthRequests(const Zorq::AgentContact& contact) const override
    {
        return _d.numberOfContactUnreadAuthRequests(contact);
    }

private:
    KelvorMacOSAppDelegate& _d;
};

}  // namespace

// ---- sources ----

void KelvorMacOSAppDelegate::setNotificationBridge(std::unique_ptr<Platform::DesktopNotificationBridge> bridge)
{
    _notificationBridge = std::move(bridge);
}

void KelvorMacOSAppDelegate::setSystemEventsSource(std::unique_ptr<Platform::SystemEventsSource> source)
{
    _systemEvents = std::move(source);
}

void KelvorMacOSAppDelegate::startEventSources()
{
    if (!_notificationsController) {
        _notificationsHost = std::make_unique<DelegateNotificationsHost>(*this);
        std::unique_ptr<Platform::DesktopNotificationBridge> bridge = std::move(_notificationBridge);
        if (!bridge) {
            Platform::DBusNotificationSettings settings;
            // The notices carry the application's own icon beside the contact's picture.
            settings.applicationIcon = Platform::Bundle::mainBundle().pathForImageResource(
                QStringLiteral("ApplicationIcon"), QStringLiteral("Images"));
            settings.desktopEntry = QGuiApplication::desktopFileName();
            bridge = Platform::makeDBusNotificationBridge(settings);
        }
        _notificationsController = std::make_unique<DesktopNotificationsController>(*_notificationsHost, std::move(bridge));
    }
    if (!_systemEvents)
        _systemEvents = Platform::makeDBusSystemEventsSource();
    SystemEventsHandler& handler = *_systemEventsHandler;
    _systemEvents->screenSaverStarted = [&handler] { handler.screenSaverDidStart(); };
    _systemEvents->screenSaverStopped = [&handler] { handler.screenSaverDidStop(); };
    _systemEvents->screenLocked = [&handler] { handler.screenIsLocked(); };
    _systemEvents->screenUnlocked = [&handler] { handler.screenIsUnlocked(); };
    _systemEvents->willSleep = [&handler] { handler.systemWillSleep(); };
    _systemEvents->didWake = [&handler] { handler.systemDidWake(); };
}

void KelvorMacOSAppDelegate::stopEventSources()
{
    _systemEventsHandler->stop();
    _activityResetTimer.reset();
    if (_systemEvents) {
        _systemEvents->releaseSleepDelay();
        _systemEvents.reset();
    }
    _notificationsController.reset();
    _notificationsHost.reset();
}

void KelvorMacOSAppDelegate::playSound(int type)
{
    if (_soundHook)
        _soundHook(type);
    else if (SoundManager* sounds = soundManager())
        sounds->playSoundOfType(type, false);
}

void KelvorMacOSAppDelegate::fireUnseenNoticesAboutMessages()
{
    if (_notificationsController)
        _notificationsController->fireUnseenNoticesAboutMessages();
}

// ---- messages ----

std::unique_ptr<SystemEventsHandler> KelvorMacOSAppDelegate::makeSystemEventsHandler()
{
    return std::make_unique<SystemEventsHandler>(*this, _eventSettings, [this] {
        if (_systemEvents)
            _systemEvents->releaseSleepDelay();
    });
}

std::unique_ptr<MessageEventsHandler> KelvorMacOSAppDelegate::makeMessageEventsHandler()
{
    return std::make_unique<MessageEventsHandler>(std::make_unique<DelegateMessageEventsHost>(*this));
}

void KelvorMacOSAppDelegate::onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                                               Zorq::AgentChatMessage* message)
{
    _messageEvents->chatMessageCame(account, contact, message);
}

void KelvorMacOSAppDelegate::onChatMessageProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                                    Zorq::AgentChatMessage* message)
{
    _messageEvents->chatMessageProcessed(account, contact, message);
}

void KelvorMacOSAppDelegate::onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact,
                                               Zorq::AgentChatMessage* message)
{
    _messageEvents->authRequestCame(account, contact, message);
}

void KelvorMacOSAppDelegate::onAuthRequestProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                                    Zorq::AgentChatMessage* message)
{
    _messageEvents->authRequestProcessed(account, contact, message);
}

// ---- connection state and errors ----

void KelvorMacOSAppDelegate::accountEventOnConnectionState(CommunicationManager* client, ConnectionState state)
{
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    if (!account)
        return;
    if (_systemEventsHandler->isSleeping())
        _systemEventsHandler->releaseSleepWhenOffline();
    if (account != mainAccountConnection())
        return;
    switch (state) {
    case kStateOnline:
        updateUnreadChatMessagesIndicator();
        _updates->startAutomaticUpdateCheck();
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

void KelvorMacOSAppDelegate::onConnectionError(CommunicationManager* client, const QString& message, bool& handled)
{
    NetworkReachability* reachability = networkReachability();
    const bool hostReachable = reachability && reachability->IsReachable();
    const bool shownLater = isApplicationActive() && hostReachable;
    ApplicationManager::onConnectionError(client, message, handled);
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    // Another profile's servers are not the main host: that the main host
    // cannot be reached says nothing of them, so its failed sign-in is told.
    if (!shownLater && isApplicationActive() && account && account != mainAccountConnection() && !message.isEmpty())
        showErrorAlertMessage(Platform::StringWithFormat(QStringLiteral("%@: %@"), account->userAccount(), message), false);
    if (isApplicationActive() && hostReachable && reachability->FlagsKnown() && account == mainAccountConnection())
        hideActivityIndicator();
}

bool KelvorMacOSAppDelegate::shouldShowConnectionError(CommunicationManager* client)
{
    return ApplicationManager::shouldShowConnectionError(client) && client && client->connectionState() != kStateOnline;
}

QString KelvorMacOSAppDelegate::noInetErrorMessage() const
{
    return Platform::StringWithFormat(loc("ErrorConnectionError"), loc("ErrorNoInternetConnection"));
}

void KelvorMacOSAppDelegate::showPendingError(const QString& connectionId)
{
    const QString text = pendingErrorMessage();
    if (!text.isEmpty() && !connectionId.isEmpty()) {
        HeadlessApplicationDelegate::log(QStringLiteral("connection error on %1: %2").arg(connectionId, text));
        AccountConnection* account = findAccountConnectionById(connectionId);
        if (account && _windows->findWindowControllerForAccount(connectionId, QString::fromLatin1(AccountWindows::kLoginWindow)))
            processLoginRelatedError(account->communicationManager(), text);
        else
            showErrorAlertMessage(text, false);
    }
    ApplicationManager::showPendingError(connectionId);
}

void KelvorMacOSAppDelegate::processLoginRelatedError(CommunicationManager* client, const QString& errorMessage)
{
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    const auto loginWindow = [&]() -> AccountWindowController* {
        return account ? _windows->findWindowControllerForAccount(account->accountConnectionId(), QString::fromLatin1(AccountWindows::kLoginWindow))
                       : nullptr;
    };
    // The connections stop without an alert: the login window shows the error as a sheet.
    ApplicationManager::processLoginRelatedError(client, QString());
    if (!loginWindow())
        openLoginDialogForAccount(account, account && account->isMainConnection());
    if (errorMessage.isEmpty())
        return;
    if (AccountWindowController* login = loginWindow())
        login->processInvalidLogin(errorMessage, !wasNotifiedAboutNoInet());
    else
        showErrorAlertMessage(errorMessage, false);
}

void KelvorMacOSAppDelegate::showErrorAlertMessage(const QString& text, bool stopApplication)
{
    ApplicationManager::showErrorAlertMessage(text, stopApplication);
    HeadlessApplicationDelegate::log(QStringLiteral("alert: ") + text);
    if (isApplicationActive())
        playSound(SoundManager::kErrorSound);
    if (_notificationsController) {
        _notificationsController->checkInstalledState();
        if (_notificationsController->canNotify()) {
            _notificationsController->notifyWithError(text);
            return;
        }
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;  // no windows to show it in
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::NoButton, _mainWindow->window());
    box->addButton(loc("OkButtonTitle"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->open();
}

void KelvorMacOSAppDelegate::showErrorSheetForWindow(QWidget* window, const QString& message,
                                                     const QString& description, bool withSound)
{
    if (withSound) {
        if (isApplicationActive())
            playSound(SoundManager::kErrorSound);
        // The sheet says it where the user looks; a notice is for a window not in front.
        const bool inFront = window && window->isActiveWindow();
        if (window != _mainWindow->window() && !inFront && _notificationsController)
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
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

// ---- activity and badge ----

void KelvorMacOSAppDelegate::showActivityIndicator(bool preferSpinner)
{
    if (_activityCounter == 0)
        _activityTag = preferSpinner ? kTagActivity : kTagNone;
    ++_activityCounter;
    _activityResetTimer = CoreClock::current().schedule(_eventSettings.activityResetDelay, false, [this] {
        _activityResetTimer.reset();
        _activityCounter = 0;
        _activityTag = kTagNone;
    });
}

void KelvorMacOSAppDelegate::hideActivityIndicator()
{
    if (_activityCounter <= 0)
        return;
    if (--_activityCounter == 0)
        _activityTag = kTagNone;
}

void KelvorMacOSAppDelegate::updateUnreadChatMessagesIndicator()
{
    int64_t count = 0;
    for (AccountConnection* account : accountConnections())
        count += account->totalContactsWithUnreadChatMessagesCount() + account->totalContactsWithUnreadAuthRequestsCount();
    _unreadBadge = count >= 1 ? Platform::StringWithFormat(QStringLiteral("%i"), count) : QString();
    _mainWindow->showUnreadBadge(_unreadBadge);
    _trayItem->setUnreadBadge(_unreadBadge);
}

// ---- mail, wake-ups and other notices ----

void KelvorMacOSAppDelegate::setUnreadEmailsCount(int64_t count, const QString& connectionId, bool updateMailBoxStatus,
                                                  const QString& from, const QString& subject,
                                                  const QString& messageId)
{
    ApplicationManager::setUnreadEmailsCount(count, connectionId, updateMailBoxStatus, from, subject, messageId);
    AccountConnection* account = findAccountConnectionById(connectionId);
    if (!account || count < 1 || !dataHolder().notifyAboutNewEmailMsg() || !_notificationsController)
        return;
    if (!from.isEmpty()) {
        playSound(SoundManager::kLetterSound);
        _notificationsController->notifyOnNewEmail(*account->selfContact(), from, subject, messageId);
        return;
    }
    // The mailbox's state at sign-in is told once.
    if (account->wasNotifiedOnInboxState())
        return;
    if (isApplicationActive())
        playSound(SoundManager::kLetterSound);
    _notificationsController->notifyOnInboxState(*account->selfContact(), account->totalEmailCount(), count);
    account->setWasNotifiedOnInboxState(true);
}

void KelvorMacOSAppDelegate::wakeUp(const Zorq::AgentContact& contact)
{
    // The opened chat dialog sounds now and shakes once it is seen; a host's
    // page that is no chat dialog has no wake-up to show.
    if (ChatDialogCommands* dialog = ChatDialogCommandsOf(_chats->openChatForContact(contact, 0, false)))
        dialog->requestWakeUp();
}

void KelvorMacOSAppDelegate::notifyOnContactBecameOnline(const Zorq::AgentContact& contact)
{
    if (!ignoreStatusChangeNotifications() && _notificationsController)
        _notificationsController->notifyOnContactBecameOnline(contact);
}

void KelvorMacOSAppDelegate::notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact)
{
    if (!ignoreStatusChangeNotifications() && _notificationsController)
        _notificationsController->notifyOnContactChangedStatus(contact);
}

void KelvorMacOSAppDelegate::notifyOnContactBirthDay(const Zorq::AgentContact& contact)
{
    if (_notificationsController)
        _notificationsController->notifyOnContactBirthDay(contact);
    _contactWindows->openBirthdayReminderForContact(contact, findAccountConnectionById(contact.accountId()));
}

void KelvorMacOSAppDelegate::notifyOnAlertXml(const QByteArray& xml, const QString& connectionId)
{
    AccountConnection* account = findAccountConnectionById(connectionId);
    if (account && account->contactList() && _notificationsController)
        _notificationsController->notifyWithXml(xml, *account->contactList());
}

void KelvorMacOSAppDelegate::removeDeliveredNotificationsFromContact(const Zorq::AgentContact& contact)
{
    if (_notificationsController)
        _notificationsController->deleteNotificationsFromContact(contact);
}

void KelvorMacOSAppDelegate::openSelfBlogTextEditorWithParam(const QString&, const Zorq::AgentContact& originator,
                                                             AccountConnection* account)
{
    _contactWindows->openBlogEditorWindowInWindow(_mainWindow->window(), account, nullptr, originator);
}

void KelvorMacOSAppDelegate::accountEventOnContactListChanged()
{
    if (_activityTag == kTagWaitingForList)
        hideActivityIndicator();
}

void KelvorMacOSAppDelegate::accountEventOnContactChanged(const Zorq::AgentContact& contact, AccountProperty property)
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
