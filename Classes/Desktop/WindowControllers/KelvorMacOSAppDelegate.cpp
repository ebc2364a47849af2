/*
 * Builds the windowed client out of its parts and drives them through launch, activation, account
 * changes and quit, leaving the detailed work to the parts. Launch installs the chat windows,
 * readies the preferences, lays out the windows, builds the core's members and then either
 * connects the main account or opens the login. The parts get a reference to the delegate and
 * reach one another through it, so construction and teardown order matter. The activation time is
 * the shared state behind the focus queries: activation sets it, deactivation and teardown clear
 * it, and a reopen click hides it for a moment.
 */
#include "KelvorMacOSAppDelegate.h"

#include "AccountEvents.h"
#include "AccountWindowController.h"
#include "AccountWindows.h"
#include "ApplicationHosts.h"
#include "ChatManagerWindowController.h"
#include "ChatWindows.h"
#include "ContactWindows.h"
#include "DesktopApplicationManager.h"
#include "DesktopCalls.h"
#include "MainWindowLayout.h"
#include "MenuCommandsHandler.h"
#include "MessageEventsHandler.h"
#include "SystemEventsHandler.h"
#include "TrayItem.h"
#include "UpdateChecks.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatWebEngineSetup.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Classes/Desktop/ViewControllers/SettingsMenuProcessor.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/HyperLinkLabel.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/NetworkReachability.h"

#include "Platform/Bundle.h"
#include "Platform/NotificationCenter.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QWidget>

#include <limits>

KelvorMacOSAppDelegate::KelvorMacOSAppDelegate() : KelvorMacOSAppDelegate(ApplicationManagerSettings{}) {}

// Each part receives the delegate while it is still being built, so a part's constructor must not
// reach for one made after it. The declaration order in the class decides this, not the order of
// this list. SystemEventsHandler needs both the manager and the account events, so it stands after
// them and is destroyed before them.
KelvorMacOSAppDelegate::KelvorMacOSAppDelegate(ApplicationManagerSettings settings)
    : _manager(std::make_unique<DesktopApplicationManager>(*this, std::move(settings))),
      _desktopShell(MakeDesktopShell(*this)),
      _windows(std::make_unique<AccountWindows>(*this)),
      _contactWindows(std::make_unique<ContactWindows>(*this)),
      _chats(std::make_unique<ChatWindows>(*this)),
      _calls(std::make_unique<DesktopCalls>(*this)),
      _mainWindow(std::make_unique<MainWindowLayout>(*this)),
      _menuCommands(std::make_unique<MenuCommandsHandler>(MakeMenuCommandsHost(*this, _viewModesProcessor))),
      _events(std::make_unique<AccountEvents>(*this)),
      _messageEvents(std::make_unique<MessageEventsHandler>(MakeMessageEventsHost(*this))),
      _systemEvents(std::make_unique<SystemEventsHandler>(*_manager, _events->settings(),
                                                          [this] { _events->releaseSleepDelay(); })),
      _updates(std::make_unique<UpdateChecks>(*this)),
      _trayItem(std::make_unique<TrayItem>(*this))
{
    DesktopShell::setShared(_desktopShell.get());
}

// Nothing outlives the application: the parts that others reach through a
// shared pointer let go of it first, and no window closes into it afterwards.
KelvorMacOSAppDelegate::~KelvorMacOSAppDelegate()
{
    // The application holds only a raw pointer to the translator, so it is taken out before the
    // member frees it.
    if (_toolkitTranslator)
        QCoreApplication::removeTranslator(_toolkitTranslator.get());
    // The shared pointer is cleared only if it still points at this delegate's own shell; one
    // installed since by somebody else stays. The manager below is treated the same way.
    if (&DesktopShell::shared() == _desktopShell.get())
        DesktopShell::setShared(nullptr);
    if (&ApplicationShell::shared() == _manager.get())
        ApplicationShell::setShared(nullptr);
    // The opener installed in awakeFromNib captures this delegate and would dangle after it.
    HyperLinkLabel::setUrlOpener(nullptr);
    _calls->uninstall();
    _chats->uninstall();
    _updates.reset();
    // Deleted here, not left to the member destructors, so that a closing window still finds the
    // layout, the chats and the manager alive.
    _windows->deleteAll();
}

ApplicationManager& KelvorMacOSAppDelegate::manager() const
{
    return *_manager;
}

Desktop::PaneContext KelvorMacOSAppDelegate::paneContext() const
{
    return {*_manager, *_desktopShell, _contactWindows->menuServices(), _calls->session()};
}

void KelvorMacOSAppDelegate::setPreferencesStore(std::unique_ptr<AgentDataHolder> store)
{
    // The flag tells awakeFromNib to keep this store instead of making the standard one over it.
    _manager->setDataHolder(std::move(store));
    _hasPreferencesStore = true;
}

// ---- application events ----

// The toolkit's own texts (standard buttons, the colour and file panels, edit
// menus of text fields) in the interface's language, where Qt ships them.
void KelvorMacOSAppDelegate::installToolkitTranslation()
{
    // Installs at most one translator, and none for the development language. Language "de", for
    // example, loads "qtbase_de"; if that file is not found, the translator is dropped and the
    // toolkit keeps its built-in texts.
    const QString language = Platform::Bundle::mainBundle().language();
    if (_toolkitTranslator || language == QLatin1String(Platform::Bundle::kDevelopmentLanguage))
        return;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    QCoreApplication::installTranslator(translator.get());
    // Moving the unique_ptr leaves the translator at the same address, so the pointer just
    // installed stays valid.
    _toolkitTranslator = std::move(translator);
}

void KelvorMacOSAppDelegate::prepareWindowedLaunch()
{
    installChatWindows();
    awakeFromNib();
    initializeMembers();
    // A plain QCoreApplication has no application state to follow, so without a GUI application
    // the activation time is not set from here.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The connection lives as long as this context object. Replacing it on a second call also
        // drops the earlier connection, so a state change is not handled twice.
        _applicationStateWatch = std::make_unique<QObject>();
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, _applicationStateWatch.get(),
                         [this](Qt::ApplicationState state) {
                             // Inactive, hidden and suspended all count as resigning; only the
                             // active state starts the clock.
                             if (state == Qt::ApplicationActive)
                                 applicationDidBecomeActive();
                             else
                                 applicationDidResignActive();
                         });
    }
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
    _manager->dataHolder().setNeedReboot(false);
    installToolkitTranslation();
    // Links no label delegate takes open through the manager's checks.
    HyperLinkLabel::setUrlOpener([this](const QUrl& url, int32_t method, const QString& connectionId) {
        _manager->confirmAndOpenUrl(url, method, connectionId);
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
    // After prepareWindowedLaunch this repeats only the core's own initialization, since the rest
    // is guarded. Launched without it, this call does the whole setup.
    initializeMembers();
    _manager->didActivate();  // the user is present
    if (IndependentContactListViewController* list = _mainWindow->contactListViewController())
        list->initOnApplicationStart();
    _calls->installIncomingCalls();
    if (QWidget* window = _mainWindow->window()) {
        // The zero timer runs from the event loop, after this method has returned, and is dropped
        // if the window is destroyed before then.
        _mainWindow->showAndActivateWindow(window, true);
        // Once the window is up: the first chat then finds the web engine running.
        QTimer::singleShot(0, window, &Desktop::warmChatWebEngine);
    }
    beginWork();
    // Both flags are set whichever way beginWork went, including its early return for a connection
    // already under way. While the second is set, message notices are held back.
    _events->setIgnoreStatusChangeNotifications(true);
    _events->setWaitForAllOfflineMessages(true);
}

void KelvorMacOSAppDelegate::applicationWillTerminate()
{
    if (_terminated)
        return;
    // Set before the work starts, so a second call is ignored even when it comes from inside one
    // of the steps below.
    _terminated = true;
    // The dialogs are saved while they are still open; deallocMembers deletes the windows later
    // on.
    _chats->saveOpenedDialogs();
    // Before the call window hears of the end: its own hang-up would only be queued.
    ApplicationManager::endCallForQuit();
    Platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kSaveCurrentUiStateNotification), this);
    _mainWindow->saveFrame();
    _isDeallocating = true;
    _systemEvents->stopIdleTimer();
    // The stops first, then one flush of everything: what a stop still
    // reads is written with the rest, and the files are written once.
    deallocMembers();
    _isDeallocating = false;
}

void KelvorMacOSAppDelegate::applicationDidBecomeActive()
{
    // Stamped before the check is scheduled; leaving the application cancels the check again.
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
    // Reopening opens the unread chats itself, so the pending activation check is called off.
    _chats->cancelActivationCheck();
    const double sinceFocusing = timeIntervalSinceFocusing();
    // In the single window the chats are tabs of the main window's pane.
    const int tabsBefore = _chats->numberOfChats();
    int64_t unread = 0;
    // Unread items are counted only when the application was active for more than half a second.
    // Active for 3 s with two unread chats and one authorization request gives 3; active for 0.1
    // s, or not at all, leaves 0.
    if (sinceFocusing > kReopenActivationWindow) {
        for (AccountConnection* account : _manager->accountConnections()) {
            const CounterTotals totals = account->counters().totals();
            unread += totals.contactsWithUnreadChat + totals.contactsWithUnreadAuth;
        }
    }
    // While the chats open, isApplicationFocused answers false, as if the user were elsewhere. The
    // saved time is put back afterwards, so the focus clock goes on from the real activation.
    const std::optional<Platform::Date> activation = _activationTime;
    _activationTime.reset();
    _chats->openChatsForAllUnreadMessages();
    _activationTime = activation;

    QWidget* main = _mainWindow->window();
    if (ChatManagerWindowController* chat = _windows->mainChatWindowController()) {
        if (_manager->dataHolder().useStandaloneChatDialogs()) {
            chat->showAndActivateDialodWindows();
            chat->notifyKeyDialogWindowOnActivation();
        } else if (chat->window()->isActiveWindow()) {
            // A window that is already active gets no new activation event, so its handler is
            // called by hand.
            chat->windowDidBecomeKey();
        } else {
            _mainWindow->showAndActivateWindow(chat, true);
        }
    } else if (_mainWindow->chatManagerViewController() && unread > 0) {
        // The single window is the chat window: the click must show the chats it opened.
        _mainWindow->showAndActivateWindow(main, true);
    }
    // Nothing was opened and nothing counted as unread, so the main window answers the click. With
    // a chat opened (say 2 tabs became 3) this is skipped and the chat keeps the front.
    if (_chats->numberOfChats() == tabsBefore && unread == 0)
        _mainWindow->showAndActivateWindow(main, true);
    return false;
}

// ---- the core's members ----

void KelvorMacOSAppDelegate::initializeMembers()
{
    // Called every time, outside the guard; only the steps below it run once.
    _manager->initializeMembers();
    if (_membersInitialized)
        return;
    _membersInitialized = true;
    if (IndependentContactListViewController* list = _mainWindow->contactListViewController())
        list->initOnApplicationStart();
    _mainWindow->startSplashTimer();
    _events->start();
    _trayItem->show(true);
    _mainWindow->layOutStatusStrip();
}

void KelvorMacOSAppDelegate::deallocMembers()
{
    // The event sources stop first, while the windows and the core they report to still exist.
    _events->stop();
    _chats->cancelActivationCheck();
    _mainWindow->stopSplashTimer();
    _activationTime.reset();
    _windows->deleteAll();
    _windows->clearLoginRequest();
    _trayItem->show(false);
    _mainWindow->dropStatusStrip();
    _manager->deallocMembers();
}

AccountConnection* KelvorMacOSAppDelegate::createNewMainAccount()
{
    // Whether a login was asked for is read before the windows are closed, and decides later if a
    // new dialog is opened.
    const bool loginShown = !_windows->loginRequestedForAccountConnectionId().isEmpty();
    // The QPointer turns null if the window is destroyed during the change, so the later tests of
    // it stay valid.
    QPointer<AccountWindowController> login = _windows->closeAllAccountWindows();
    // The old connections go with the change: the windows leave them first.
    if (login)
        login->setAccountConnection(nullptr);
    _mainWindow->releaseMainAccount();
    AccountConnection* main = _manager->createNewMainAccount();
    afterMainAccountChange(main, login, loginShown);
    return main;
}

// Takes the same steps in the same order as createNewMainAccount: windows and layout let go of the
// old connection before the manager replaces it.
AccountConnection* KelvorMacOSAppDelegate::switchToMainAccount(const QString& accountId)
{
    const bool loginShown = !_windows->loginRequestedForAccountConnectionId().isEmpty();
    QPointer<AccountWindowController> login = _windows->closeAllAccountWindows();
    if (login)
        login->setAccountConnection(nullptr);
    _mainWindow->releaseMainAccount();
    AccountConnection* main = _manager->switchToMainAccount(accountId);
    afterMainAccountChange(main, login, loginShown);
    return main;
}

// The login window kept through the change serves the new main connection.
void KelvorMacOSAppDelegate::afterMainAccountChange(AccountConnection* main, AccountWindowController* login,
                                                    bool loginShown)
{
    // Three cases: a kept window with a new main connection is registered under the new id and
    // shown; a kept window without one is closed; with no window but a login asked for earlier, a
    // fresh dialog opens, even if there is no main account. Otherwise no login appears.
    if (login && main) {
        login->setAccountConnection(main);
        _windows->addAndShowWindowControllerForAccount(main->accountConnectionId(), login);
    } else if (login) {
        login->close();
    } else if (loginShown) {
        _windows->openLoginDialogForAccount(main, true);
    }
    _mainWindow->followMainAccount();
    _trayItem->reinit();
}

QString KelvorMacOSAppDelegate::mainConnectionId() const
{
    AccountConnection* main = _manager->mainAccountConnection();
    return main ? main->accountConnectionId() : QString();
}

// ---- work control ----

void KelvorMacOSAppDelegate::beginWork()
{
    if (IndependentContactListViewController* list = _mainWindow->contactListViewController();
        list && list->wasAuthorized())
        _events->updateUnreadChatMessagesIndicator();
    AccountConnection* main = _manager->mainAccountConnection();
    if (main && main->isUserInfo()) {
        CommunicationManager* client = main->communicationManager();
        if (!client->isIdle())
            return;  // an attempt or a session is under way
        _manager->connecting().startCommunication();
        NetworkReachability* reachability = _manager->connecting().networkReachability();
        // The watch is left alone only if the start took hold and the watch is scheduled. If the
        // client is still idle after the start, the watch is rebuilt even when it was scheduled,
        // provided automatic start is on.
        const bool watching = !client->isIdle() && reachability && reachability->IsScheduled();
        if (!watching && _manager->connecting().autoStartCommunication())
            _manager->connecting().recreateNetworkReachability();
    } else {
        // Reached both without a main account, when null is passed on, and with one that has no
        // stored credentials.
        _windows->openLoginDialogForAccount(main, true);
    }
}

void KelvorMacOSAppDelegate::stopWork()
{
    _isStopingWork = true;
    _systemEvents->stopIdleTimer();
    // Saved before closeAll, which would leave no open chats to save.
    _chats->saveOpenedDialogs();
    _chats->closeAll();
    // closeAllAccountWindows hands back the login window for reuse; no account follows here, so it
    // is closed too.
    if (QPointer<AccountWindowController> login = _windows->closeAllAccountWindows())
        login->close();
    _windows->clearLoginRequest();
    _manager->connecting().setAutoStartCommunication(false);
    _manager->connecting().stopAllCommunications(false, true);
    _isStopingWork = false;
}

void KelvorMacOSAppDelegate::startAccountCommunication(AccountConnection* account)
{
    if (!account)
        return;
    // The main account goes through beginWork, so missing credentials lead to the login dialog and
    // a running attempt is not started twice. Other accounts are started directly, without those
    // checks.
    if (account->isMainConnection())
        beginWork();
    else
        account->communicationManager()->startCommunication();
}

void KelvorMacOSAppDelegate::stopAccountCommunication(AccountConnection* account)
{
    if (!account)
        return;
    // For the main account the stop covers all communications, not just its own, and turns
    // automatic start off; another account stops alone.
    if (account->isMainConnection()) {
        _manager->connecting().stopAllCommunications(false, false);
        _manager->connecting().setAutoStartCommunication(false);
    } else {
        account->communicationManager()->stopCommunication(false);
    }
}

// ---- state ----

double KelvorMacOSAppDelegate::timeIntervalSinceFocusing() const
{
    // This is the smallest normal positive double, about 2.2e-308, not a negative number. An
    // inactive application therefore reads as only just activated and fails tests such as "more
    // than 0.5 s".
    if (!_activationTime)
        return std::numeric_limits<double>::min();
    return CoreClock::current().now().timeIntervalSince(*_activationTime);
}
