#include "KelvorMacOSAppDelegate.h"

#include "ContactListWindowController.h"
#include "SingleWindowController.h"

#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/WindowFullScreen.h"
#include "Classes/Desktop/Views/HyperLinkLabel.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"
#include "CoreLogic/NetworkReachability.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QAction>
#include <QGuiApplication>
#include <QMainWindow>
#include <QSet>
#include <QSplitter>

#include <limits>

namespace {

// A window's first size; the window keeps its own frame from then on.
constexpr int kSingleWindowInitialWidth = 1000;
constexpr int kSingleWindowInitialHeight = 650;

bool isIdleState(int state)
{
    return state == 0 || state == 6;
}

}  // namespace

KelvorMacOSAppDelegate::KelvorMacOSAppDelegate(ApplicationManagerSettings settings)
    : ApplicationManager(std::move(settings))
{
    ApplicationShell::setShared(this);
}

KelvorMacOSAppDelegate::~KelvorMacOSAppDelegate()
{
    if (&ApplicationShell::shared() == this)
        ApplicationShell::setShared(nullptr);
    HyperLinkLabel::setUrlOpener(nullptr);
}

void KelvorMacOSAppDelegate::setPreferencesStore(std::unique_ptr<AgentDataHolder> store)
{
    setDataHolder(std::move(store));
    _hasPreferencesStore = true;
}

// ---- application events ----

void KelvorMacOSAppDelegate::awakeFromNib()
{
    // The layout is a preference, so the store comes before everything else.
    if (!_hasPreferencesStore)
        setPreferencesStore(std::make_unique<AgentDataHolder>());
    dataHolder().setNeedReboot(false);
    // Links no label delegate takes open through the manager's checks.
    HyperLinkLabel::setUrlOpener([this](const QUrl& url, int32_t method, const QString& connectionId) {
        confirmAndOpenUrl(url, method, connectionId);
    });
    _isSingleWindowMode = !dataHolder().classicLayout();
    if (_isSingleWindowMode)
        dataHolder().setUseStandaloneChatDialogs(false);

    if (!_contactListViewController) {
        if (_isSingleWindowMode)
            layOutSingleWindow();
        else
            layOutContactListWindow();
        // Until the main menu exists its Quit command lives on the main window.
        auto* quit = new QAction(_window);
        quit->setShortcut(QKeySequence::Quit);
        quit->setShortcutContext(Qt::ApplicationShortcut);
        QObject::connect(quit, &QAction::triggered, QCoreApplication::instance(), &QCoreApplication::quit);
        _window->addAction(quit);
    }
    _window->setWindowTitle(Zorq::loc(QStringLiteral("TolvaneAgentCaption")));
    _openLinksInBackground = false;
}

void KelvorMacOSAppDelegate::layOutSingleWindow()
{
    _singleWindowController = std::make_unique<SingleWindowController>();
    _singleWindowController->awakeFromNib();
    QMainWindow* window = _singleWindowController->window();
    _contactListViewController = std::make_unique<IndependentContactListViewController>(window);
    _chatManagerViewController = std::make_unique<IndependentChatManagerViewController>(window);
    _singleWindowController->setContactListViewController(_contactListViewController.get());
    _singleWindowController->setChatManagerViewController(_chatManagerViewController.get());
    _singleWindowController->setLeftView(_contactListViewController->view());
    _singleWindowController->setRightView(_chatManagerViewController->view());
    window->resize(kSingleWindowInitialWidth, kSingleWindowInitialHeight);
    _singleWindowController->setSplitViewAutosaveName(QString::fromLatin1(kSplitViewAutosaveName),
                                                      dataHolder().userDefaults());
    _singleWindowController->setFrameAutosaveName(QString::fromLatin1(kSingleWindowAutosaveName));
    _window = window;
}

void KelvorMacOSAppDelegate::layOutContactListWindow()
{
    _contactListWindowController = std::make_unique<ContactListWindowController>();
    QMainWindow* window = _contactListWindowController->window();
    _contactListViewController = std::make_unique<IndependentContactListViewController>(window);
    _contactListWindowController->setContactListViewController(_contactListViewController.get());
    _contactListWindowController->setFrameAutosaveName(QString::fromLatin1(kContactListWindowAutosaveName));
    _window = window;
}

void KelvorMacOSAppDelegate::applicationDidFinishLaunching()
{
    // Closing the last window leaves the client running, signed in; it quits
    // through its Quit command or a signal.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    initializeMembers();
    didActivate();  // the user is present
    if (_contactListViewController)
        _contactListViewController->initOnApplicationStart();
    IncomingCallViewHelper::shared();
    if (_window)
        showAndActivateWindow(_window, true);
    beginWork();
    setIgnoreStatusChangeNotifications(true);
    setWaitForAllOfflineMessages(true);
    FileSharingManager::sharedManager();
}

void KelvorMacOSAppDelegate::applicationWillTerminate()
{
    if (_terminated)
        return;
    _terminated = true;
    saveOpenedDialogs();
    Platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kSaveCurrentUiStateNotification), this);
    _isDeallocating = true;
    didInactivate();
    deallocMembers();
    _isDeallocating = false;
}

void KelvorMacOSAppDelegate::applicationDidBecomeActive()
{
    _activationTime = QDateTime::currentDateTimeUtc();
}

void KelvorMacOSAppDelegate::applicationDidResignActive()
{
    _activationTime.reset();
}

// ---- hooks of the core ----

void KelvorMacOSAppDelegate::initializeMembers()
{
    ApplicationManager::initializeMembers();
    if (_membersInitialized)
        return;
    _membersInitialized = true;
    if (_contactListViewController)
        _contactListViewController->initOnApplicationStart();
}

void KelvorMacOSAppDelegate::deallocMembers()
{
    _loginRequestedFor.clear();
    ApplicationManager::deallocMembers();
}

AccountConnection* KelvorMacOSAppDelegate::createNewMainAccount()
{
    const bool loginShown = !_loginRequestedFor.isEmpty();
    AccountConnection* main = ApplicationManager::createNewMainAccount();
    if (loginShown)
        openLoginDialogForAccount(main, true);
    if (_contactListViewController)
        _contactListViewController->resetOnMainAccountChange();
    return main;
}

AccountConnection* KelvorMacOSAppDelegate::switchToMainAccount(const QString& accountId)
{
    const bool loginShown = !_loginRequestedFor.isEmpty();
    AccountConnection* main = ApplicationManager::switchToMainAccount(accountId);
    if (loginShown)
        openLoginDialogForAccount(main, true);
    if (_contactListViewController)
        _contactListViewController->resetOnMainAccountChange();
    return main;
}

void KelvorMacOSAppDelegate::onPropertyChanged(void* sender, int32_t propertyIndex, const void* value)
{
    ApplicationManager::onPropertyChanged(sender, propertyIndex, value);
    if (propertyIndex != kAccountPropContactList || !value || sender == static_cast<void*>(&dataHolder()))
        return;
    if (!_isStopingWork && !_isDeallocating)
        openSavedDialogsFromContactList(*static_cast<const Zorq::AgentContactList*>(value));
}

// ---- work control ----

void KelvorMacOSAppDelegate::beginWork()
{
    if (_contactListViewController && _contactListViewController->wasAuthorized())
        updateUnreadChatMessagesIndicator();
    AccountConnection* main = mainAccountConnection();
    if (main && main->isUserInfo()) {
        CommunicationManager* client = main->communicationManager();
        if (!isIdleState(client->connectionState()))
            return;  // an attempt or a session is under way
        startCommunication();
        NetworkReachability* reachability = networkReachability();
        const bool watching = !isIdleState(client->connectionState()) && reachability && reachability->IsScheduled();
        if (!watching && autoStartCommunication())
            recreateNetworkReachability();
    } else {
        openLoginDialogForAccount(main, true);
    }
}

void KelvorMacOSAppDelegate::stopWork()
{
    _isStopingWork = true;
    saveOpenedDialogs();
    if (_chatManagerViewController) {
        while (_chatManagerViewController->selectedDialog())
            _chatManagerViewController->closeTabViewItemForDialog(nullptr, false);
    }
    _loginRequestedFor.clear();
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

bool KelvorMacOSAppDelegate::openChatForContact(const Zorq::AgentContact& contact, int activationType, bool)
{
    // The classic layout's chat window comes with the tabbed chat windows.
    if (!_chatManagerViewController || !_chatManagerViewController->openChatForContact(contact, activationType))
        return false;
    if (activationType == 1)
        showAndActivateWindow(_window, false);
    return true;
}

IndependentChatManagerViewController* KelvorMacOSAppDelegate::chatContainerFor(const AccountConnection&) const
{
    return _isSingleWindowMode ? _chatManagerViewController.get() : nullptr;
}

void KelvorMacOSAppDelegate::saveOpenedDialogs()
{
    QVariantMap saved = dataHolder().dictionaryForKey(QString::fromLatin1(kClosedDialogsKey));
    for (AccountConnection* account : accountConnections()) {
        IndependentChatManagerViewController* container = chatContainerFor(*account);
        if (!container || account->accountId().isEmpty())
            continue;
        // The single window holds every account's chats: each connection saves its own.
        const QStringList open = container->openedChatsContactIds(account->accountConnectionId());
        if (open.isEmpty())
            continue;
        QStringList ids = open;
        // An id saved before and open again is kept once, in front.
        for (const QString& id : saved.value(account->accountId()).toStringList()) {
            if (!ids.contains(id))
                ids << id;
        }
        saved.insert(account->accountId(), ids);
    }
    dataHolder().setObject(saved, QString::fromLatin1(kClosedDialogsKey));
}

void KelvorMacOSAppDelegate::openSavedDialogsFromContactList(const Zorq::AgentContactList& contactList)
{
    const QVariant stored = dataHolder().userDefaults().objectForKey(QString::fromLatin1(kClosedDialogsKey)).toVariant();
    if (stored.typeId() != QMetaType::QVariantMap)
        return;
    QVariantMap saved = stored.toMap();
    QSet<QString> seen;
    for (AccountConnection* account : accountConnections()) {
        const QString accountId = account->accountId();
        if (accountId.isEmpty() || seen.contains(accountId))
            continue;
        seen.insert(accountId);
        const QStringList ids = saved.value(accountId).toStringList();
        if (ids.isEmpty())
            continue;
        QStringList remaining;
        for (const QString& id : ids) {
            const Zorq::AgentContact* contact = contactList.findContact(id);
            if (!contact || !openChatForContact(*contact, 0, false))
                remaining << id;
        }
        if (remaining.isEmpty())
            saved.remove(accountId);
        else
            saved.insert(accountId, remaining);
    }
    dataHolder().setObject(saved, QString::fromLatin1(kClosedDialogsKey));
}

// ---- windows ----

void KelvorMacOSAppDelegate::showAndActivateWindow(QWidget* window, bool ignoreAppHiddenStatus)
{
    if (!window || (dataHolder().isApplicationHidden() && !ignoreAppHiddenStatus))
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

bool KelvorMacOSAppDelegate::isFullscreen() const
{
    return _window && WindowFullScreen::inFullScreen(*_window);
}

double KelvorMacOSAppDelegate::timeIntervalSinceFocusing() const
{
    if (!_activationTime)
        return std::numeric_limits<double>::min();
    return double(_activationTime->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
}

// ---- shell ----

void KelvorMacOSAppDelegate::openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts)
{
    // The login window comes with its own step; until then the request is kept and logged.
    _loginRequestedFor = account ? account->accountConnectionId() : QString();
    HeadlessApplicationDelegate::instance().openLoginDialogForAccount(account, showAllAccounts);
}
