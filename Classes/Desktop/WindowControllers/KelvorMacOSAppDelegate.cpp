#include "KelvorMacOSAppDelegate.h"

#include "AccountWindowController.h"
#include "AccountWindows.h"
#include "ApplicationHosts.h"
#include "ChatManagerWindowController.h"
#include "ContactListWindowController.h"
#include "ChatWindows.h"
#include "ContactWindows.h"
#include "DesktopCalls.h"
#include "LoginWindowController.h"
#include "MenuCommandsHandler.h"
#include "MessageEventsHandler.h"
#include "MainMenu.h"
#include "MainWindowLayout.h"
#include "DesktopNotificationsController.h"
#include "SingleWindowController.h"
#include "TrayItem.h"
#include "UpdateChecks.h"
#include "Statuses/OnlineStatusToolbarViewController.h"
#include "WindowColorScheme.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatWebEngineSetup.h"
#include "Classes/Desktop/ViewControllers/ContactListToolbarViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/ConferenceMembersRequestorViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/SettingsMenuProcessor.h"
#include "Classes/Desktop/ViewControllers/WindowFullScreen.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "Classes/Desktop/Views/PendingWindows.h"
#include "Classes/Desktop/Views/SplashTimerManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"
#include "CoreLogic/NetworkReachability.h"
#include "CoreLogic/SoundManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/Bundle.h"
#include "Platform/DBusNotifications.h"
#include "Platform/DBusSystemEvents.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QSet>
#include <QSplitter>
#include <QTranslator>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

void logLine(const QString& line)
{
    HeadlessApplicationDelegate::log(line);
}

// A temporary contact, whose messages the server has not confirmed, has a negative number.
bool isTemporaryContact(const Zorq::AgentContact& contact)
{
    bool ok = false;
    const qlonglong number = contact.contactNumber().toLongLong(&ok);
    return ok && number < 0;
}

}  // namespace

KelvorMacOSAppDelegate::KelvorMacOSAppDelegate(ApplicationManagerSettings settings)
    : ApplicationManager(std::move(settings)),
      _mainWindow(std::make_unique<MainWindowLayout>(*this)),
      _desktopShell(MakeDesktopShell(*this)),
      _windows(std::make_unique<AccountWindows>(*this)),
      _chats(std::make_unique<ChatWindows>(*this)),
      _calls(std::make_unique<DesktopCalls>(*this)),
      _menuCommands(std::make_unique<MenuCommandsHandler>(MakeMenuCommandsHost(*this, _viewModesProcessor))),
      _messageEvents(makeMessageEventsHandler()),
      _updates(std::make_unique<UpdateChecks>(*this)),
      _trayItem(std::make_unique<TrayItem>(*this))
{
    ApplicationShell::setShared(this);
    DesktopShell::setShared(_desktopShell.get());
    _contactWindows = std::make_unique<ContactWindows>(*this);
}

KelvorMacOSAppDelegate::~KelvorMacOSAppDelegate()
{
    if (_toolkitTranslator)
        QCoreApplication::removeTranslator(_toolkitTranslator.get());
    if (&DesktopShell::shared() == _desktopShell.get())
        DesktopShell::setShared(nullptr);
    if (&ApplicationShell::shared() == this)
        ApplicationShell::setShared(nullptr);
    HyperLinkLabel::setUrlOpener(nullptr);
    _contactWindows.reset();
    _calls->uninstall();
    _chats->uninstall();
    _updates.reset();
    _windows->deleteAll();
}

void KelvorMacOSAppDelegate::setPreferencesStore(std::unique_ptr<AgentDataHolder> store)
{
    setDataHolder(std::move(store));
    _hasPreferencesStore = true;
}

// ---- application events ----

// The toolkit's own texts (standard buttons, the colour and file panels, edit
// menus of text fields) in the interface's language, where Qt ships them.
void KelvorMacOSAppDelegate::installToolkitTranslation()
{
    const QString language = Platform::Bundle::mainBundle().language();
    if (_toolkitTranslator || language == QLatin1String(Platform::Bundle::kDevelopmentLanguage))
        return;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    QCoreApplication::installTranslator(translator.get());
    _toolkitTranslator = std::move(translator);
}

void KelvorMacOSAppDelegate::prepareWindowedLaunch()
{
    installChatWindows();
    awakeFromNib();
    initializeMembers();
}

void KelvorMacOSAppDelegate::installChatWindows()
{
    _chats->install();
    _calls->install();
}

void KelvorMacOSAppDelegate::awakeFromNib()
{
    // The layout is a preference, so the store comes before everything else.
    if (!_hasPreferencesStore)
        setPreferencesStore(std::make_unique<AgentDataHolder>());
    dataHolder().setNeedReboot(false);
    installToolkitTranslation();
    // Links no label delegate takes open through the manager's checks.
    HyperLinkLabel::setUrlOpener([this](const QUrl& url, int32_t method, const QString& connectionId) {
        confirmAndOpenUrl(url, method, connectionId);
    });
    _mainWindow->layOut();
    _openLinksInBackground = false;
    _windows->registerApplicationWindows();
    _chats->registerArchiveWindow();
    _menuCommands->awake();
    _mainWindow->placeToolbarAndStrip();
}

void KelvorMacOSAppDelegate::applicationDidFinishLaunching()
{
    // Closing the last window leaves the client running, signed in; it quits
    // through its Quit command or a signal.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    initializeMembers();
    didActivate();  // the user is present
    if (_mainWindow->contactListViewController())
        _mainWindow->contactListViewController()->initOnApplicationStart();
    _calls->installIncomingCalls();
    if (_mainWindow->window()) {
        _mainWindow->showAndActivateWindow(_mainWindow->window(), true);
        // Once the window is up: the first chat then finds the web engine running.
        QTimer::singleShot(0, _mainWindow->window(), &Desktop::warmChatWebEngine);
    }
    beginWork();
    setIgnoreStatusChangeNotifications(true);
    setWaitForAllOfflineMessages(true);
}

void KelvorMacOSAppDelegate::applicationWillTerminate()
{
    if (_terminated)
        return;
    _terminated = true;
    _chats->saveOpenedDialogs();
    // Before the call window hears of the end: its own hang-up would only be queued.
    endCallForQuit();
    Platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kSaveCurrentUiStateNotification), this);
    _mainWindow->saveFrame();
    _isDeallocating = true;
    _systemEventsHandler->stopIdleTimer();
    // The stops first, then one flush of everything: what a stop still
    // reads is written with the rest, and the files are written once.
    deallocMembers();
    _isDeallocating = false;
}

void KelvorMacOSAppDelegate::applicationDidBecomeActive()
{
    _activationTime = CoreClock::current().now();
    _chats->scheduleActivationCheck();
}

void KelvorMacOSAppDelegate::applicationDidResignActive()
{
    _chats->cancelActivationCheck();
    _activationTime.reset();
}

bool KelvorMacOSAppDelegate::applicationShouldHandleReopen(bool)
{
    _chats->cancelActivationCheck();
    const double sinceFocusing = timeIntervalSinceFocusing();
    // In the single window the chats are tabs of the main window's pane.
    const int tabsBefore = _chats->numberOfChats();
    int64_t unread = 0;
    if (sinceFocusing > kReopenActivationWindow) {
        for (AccountConnection* account : accountConnections())
            unread += account->totalContactsWithUnreadChatMessagesCount() + account->totalContactsWithUnreadAuthRequestsCount();
    }
    const std::optional<Platform::Date> activation = _activationTime;
    _activationTime.reset();
    _chats->openChatsForAllUnreadMessages();
    _activationTime = activation;

    if (ChatManagerWindowController* chat = _windows->mainChatWindowController()) {
        if (dataHolder().useStandaloneChatDialogs()) {
            chat->showAndActivateDialodWindows();
            chat->notifyKeyDialogWindowOnActivation();
        } else if (chat->window()->isActiveWindow()) {
            chat->windowDidBecomeKey();
        } else {
            _mainWindow->showAndActivateWindow(chat, true);
        }
    } else if (_mainWindow->chatManagerViewController() && unread > 0) {
        // The single window is the chat window: the click must show the chats it opened.
        _mainWindow->showAndActivateWindow(_mainWindow->window(), true);
    }
    if (_chats->numberOfChats() == tabsBefore && unread == 0)
        _mainWindow->showAndActivateWindow(_mainWindow->window(), true);
    return false;
}

// ---- hooks of the core ----

void KelvorMacOSAppDelegate::initializeMembers()
{
    ApplicationManager::initializeMembers();
    if (_membersInitialized)
        return;
    _membersInitialized = true;
    if (_mainWindow->contactListViewController())
        _mainWindow->contactListViewController()->initOnApplicationStart();
    _mainWindow->startSplashTimer();
    startEventSources();
    _trayItem->show(true);
    _mainWindow->layOutStatusStrip();
}

void KelvorMacOSAppDelegate::deallocMembers()
{
    stopEventSources();
    _chats->cancelActivationCheck();
    _mainWindow->stopSplashTimer();
    _activationTime.reset();
    _windows->deleteAll();
    _windows->clearLoginRequest();
    _trayItem->show(false);
    _mainWindow->dropStatusStrip();
    ApplicationManager::deallocMembers();
}

AccountConnection* KelvorMacOSAppDelegate::createNewMainAccount()
{
    const bool loginShown = !_windows->loginRequestedForAccountConnectionId().isEmpty();
    QPointer<AccountWindowController> login = _windows->closeAllAccountWindows();
    // The old connections go with the change: the windows leave them first.
    if (login)
        login->setAccountConnection(nullptr);
    _mainWindow->releaseMainAccount();
    AccountConnection* main = ApplicationManager::createNewMainAccount();
    afterMainAccountChange(main, login, loginShown);
    return main;
}

AccountConnection* KelvorMacOSAppDelegate::switchToMainAccount(const QString& accountId)
{
    const bool loginShown = !_windows->loginRequestedForAccountConnectionId().isEmpty();
    QPointer<AccountWindowController> login = _windows->closeAllAccountWindows();
    if (login)
        login->setAccountConnection(nullptr);
    _mainWindow->releaseMainAccount();
    AccountConnection* main = ApplicationManager::switchToMainAccount(accountId);
    afterMainAccountChange(main, login, loginShown);
    return main;
}

// The login window kept through the change serves the new main connection.
void KelvorMacOSAppDelegate::afterMainAccountChange(AccountConnection* main, AccountWindowController* login,
                                                    bool loginShown)
{
    if (login && main) {
        login->setAccountConnection(main);
        _windows->addAndShowWindowControllerForAccount(main->accountConnectionId(), login);
    } else if (login) {
        login->close();
    } else if (loginShown) {
        openLoginDialogForAccount(main, true);
    }
    _mainWindow->followMainAccount();
    _trayItem->reinit();
}

void KelvorMacOSAppDelegate::onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                                              AccountProperty property)
{
    ApplicationManager::onContactChanged(account, contact, property);
    accountEventOnContactChanged(contact, property);
}

void KelvorMacOSAppDelegate::onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list)
{
    ApplicationManager::onContactListChanged(account, list);
    accountEventOnContactListChanged();
    if (accountConnections().contains(&account)) {
        logLine(QStringLiteral("contact list of %1: %2 groups, %3 contacts")
                    .arg(account.accountConnectionId())
                    .arg(list.groups().count())
                    .arg(list.users().count()));
    }
    if (!_isStopingWork && !_isDeallocating)
        _chats->openSavedDialogsFromContactList(list);
}

void KelvorMacOSAppDelegate::onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                                                 PreferenceValue value)
{
    ApplicationManager::onPreferenceChanged(store, property, value);
    if (&store != &dataHolder())
        return;
    _systemEventsHandler->preferenceChanged(property, value);
}

// Until the contact list shows it, the connection's progress is in the log.
void KelvorMacOSAppDelegate::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    AccountConnection* account = client ? client->accountConnection() : nullptr;
    logLine(QStringLiteral("connection %1 state %2").arg(account ? account->accountConnectionId() : QStringLiteral("?")).arg(int(state)));
    ApplicationManager::onConnectionStateChanged(client, state);
    accountEventOnConnectionState(client, state);
}

void KelvorMacOSAppDelegate::accountConnectionsChanged()
{
    _mainWindow->layOutStatusStrip();
}

void KelvorMacOSAppDelegate::didActivate()
{
    ApplicationManager::didActivate();
    _systemEventsHandler->applicationDidActivate();
}

void KelvorMacOSAppDelegate::didInactivate()
{
    _systemEventsHandler->stopIdleTimer();
    ApplicationManager::didInactivate();
}

// ---- work control ----

void KelvorMacOSAppDelegate::beginWork()
{
    if (_mainWindow->contactListViewController() && _mainWindow->contactListViewController()->wasAuthorized())
        updateUnreadChatMessagesIndicator();
    AccountConnection* main = mainAccountConnection();
    if (main && main->isUserInfo()) {
        CommunicationManager* client = main->communicationManager();
        if (!client->isIdle())
            return;  // an attempt or a session is under way
        startCommunication();
        NetworkReachability* reachability = networkReachability();
        const bool watching = !client->isIdle() && reachability && reachability->IsScheduled();
        if (!watching && autoStartCommunication())
            recreateNetworkReachability();
    } else {
        openLoginDialogForAccount(main, true);
    }
}

void KelvorMacOSAppDelegate::stopWork()
{
    _isStopingWork = true;
    _systemEventsHandler->stopIdleTimer();
    _chats->saveOpenedDialogs();
    _chats->closeAll();
    if (QPointer<AccountWindowController> login = _windows->closeAllAccountWindows())
        login->close();
    _windows->clearLoginRequest();
    setAutoStartCommunication(false);
    stopAllCommunications(false, true);
    _isStopingWork = false;
}

void KelvorMacOSAppDelegate::startAccountCommunication(AccountConnection* account)
{
    if (!account)
        return;
    if (account->isMainConnection())
        beginWork();
    else
        account->communicationManager()->startCommunication();
}

void KelvorMacOSAppDelegate::stopAccountCommunication(AccountConnection* account)
{
    if (!account)
        return;
    if (account->isMainConnection()) {
        stopAllCommunications(false, false);
        setAutoStartCommunication(false);
    } else {
        account->communicationManager()->stopCommunication(false);
    }
}

// ---- chats ----

// ---- windows ----

// ---- account windows ----

QString KelvorMacOSAppDelegate::mainConnectionId() const
{
    AccountConnection* main = mainAccountConnection();
    return main ? main->accountConnectionId() : QString();
}

double KelvorMacOSAppDelegate::timeIntervalSinceFocusing() const
{
    if (!_activationTime)
        return std::numeric_limits<double>::min();
    return CoreClock::current().now().timeIntervalSince(*_activationTime);
}

// ---- shell ----

void KelvorMacOSAppDelegate::openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts)
{
    _windows->openLoginDialogForAccount(account, showAllAccounts);
}

// ---- links ----

void KelvorMacOSAppDelegate::confirmAndOpenUrl(const QUrl& url, int32_t method, int32_t oldMethod,
                                               const QString& connectionId)
{
    ApplicationManager::confirmAndOpenUrl(url, method, oldMethod, connectionId);
    if (method != kOpenUrlDirectly)
        return;
    if (!isOpenableExternalUrl(url)) {
        logLine(QStringLiteral("link not opened: ") + url.scheme());
        return;
    }
    // The query may hold a login key: only the place goes to the log.
    logLine(QStringLiteral("open link ") + url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
    QDesktopServices::openUrl(url);
}
