#pragma once
// The application delegate of the windowed client, and at the same time its
// one application manager: it lays out the windows (one window with the
// contact list and the chats side by side, or a separate contact-list
// window, as the layout preference says), launches the core, starts the main
// account or asks for a login, and at termination saves the open chats, has
// the windows save their state and stops every connection at once.
//
// The application object's events arrive through the operations named after
// them (the executable connects them): awakeFromNib, then
// applicationDidFinishLaunching, then applicationWillTerminate. Main thread only.
//
// Every window of an account (login, profiles, the chat window, ...) is opened
// through the window table: connection id -> the controllers open for it, at
// most one per kind. Kinds are registered by name with a factory as their
// windows are built; opening a kind nobody registered only logs.
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/ApplicationShell.h"
#include "Classes/Desktop/WindowControllers/SystemEventsHandler.h"
#include "Platform/Date.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AccountWindowController;
class AccountWindows;
class ChatWindows;
class DesktopCalls;
class ContactWindows;
class ChatManagerWindowController;
class CoreTimer;
class DesktopShell;
class TrayItem;
class UpdateChecks;
class DesktopIncomingCallViewHelper;
class DesktopNotificationsController;
class DesktopNotificationsHost;
class IndependentChatManagerViewController;
class MainMenu;
class MainWindowLayout;
class MenuCommandsHandler;
class MessageEventsHandler;
class SettingsMenuProcessor;
class QTranslator;
class QWidget;

namespace Zorq {
class AgentContactInfo;
class AgentContactList;
}

namespace Desktop {
class ChatDialogViewController;
}

namespace Platform {
class DesktopNotificationBridge;
class SystemEventsSource;
}

// Where the crash-report service would be configured; nothing is started.
struct CrashReportSettings {
    QString applicationIdentifier = QStringLiteral("5f0c2a9e7d41b3c68e2f90a4d1b7c35e");
    QString companyName = QStringLiteral("Tolvane");
};

class KelvorMacOSAppDelegate final : public ApplicationManager, public ApplicationShell {
public:
    // Posted at termination, the delegate as sender: windows save their frames.
    static constexpr const char* kSaveCurrentUiStateNotification = "kSaveCurrentUiStateNotification";
    // A reopen click this soon after activation is the click that activated the application.
    static constexpr double kReopenActivationWindow = 0.5;

    explicit KelvorMacOSAppDelegate(ApplicationManagerSettings settings = {});
    ~KelvorMacOSAppDelegate() override;

    // The preferences store to use instead of one over the standard user
    // defaults; before awakeFromNib.
    void setPreferencesStore(std::unique_ptr<AgentDataHolder> store);

    // ---- the application's parts ----
    MainWindowLayout& mainWindow() const { return *_mainWindow; }
    AccountWindows& windows() const { return *_windows; }
    ContactWindows& contactWindows() const { return *_contactWindows; }
    ChatWindows& chats() const { return *_chats; }
    DesktopCalls& calls() const { return *_calls; }
    MenuCommandsHandler& menuCommands() const { return *_menuCommands; }
    SystemEventsHandler& systemEvents() const { return *_systemEventsHandler; }
    UpdateChecks& updates() const { return *_updates; }
    TrayItem& trayItem() const { return *_trayItem; }

    // ---- application events ----
    // The windowed client's start up to the stored login, as the executable
    // runs it: the chat windows, the layout and the core's members.
    void prepareWindowedLaunch();
    // The full chat dialog in the tab hosts, the chat windows' services
    // (archive, profile, anti-spam page, calls), the file-sharing manager
    // with the chat its picker opens; before the core's members. Without it
    // (tests of the shell alone) the hosts show plain dialogs.
    void installChatWindows();
    // Makes the preferences store and lays out the windows.
    void awakeFromNib();
    // Builds the core, marks the user present and begins work.
    void applicationDidFinishLaunching();
    // Saves the open chats, posts the save-state notice and tears the core down; once.
    void applicationWillTerminate();
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    // A second start of the program, or a click on the launcher: brings up
    // the chats of everything unread, else the main window. Answers false.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // ---- hooks of the core ----
    void initializeMembers() override;
    void deallocMembers() override;
    AccountConnection* createNewMainAccount() override;
    AccountConnection* switchToMainAccount(const QString& accountId) override;
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;

    // ---- work control ----
    // Connects the main account when it has stored credentials, else asks for a login.
    void beginWork();
    // Closes the chats and stops every connection.
    void stopWork();
    void startAccountCommunication(AccountConnection* account);
    void stopAccountCommunication(AccountConnection* account);

    // ---- state ----
    bool isApplicationFocused() const { return _activationTime.has_value(); }
    std::optional<Platform::Date> applicationFocusedTime() const { return _activationTime; }
    const CrashReportSettings& crashReportSettings() const { return _crashReportSettings; }
    // Seconds since the application became active; the smallest positive double while inactive.
    double timeIntervalSinceFocusing() const;
    bool openLinksInBackground() const { return _openLinksInBackground; }
    void setOpenLinksInBackground(bool v) { _openLinksInBackground = v; }
    bool ignoreStatusChangeNotifications() const { return _ignoreStatusChangeNotifications; }
    bool waitForAllOfflineMessages() const { return _waitForAllOfflineMessages; }
    bool isStopingWork() const { return _isStopingWork; }
    bool isDeallocating() const { return _isDeallocating; }
    // From initializeMembers to deallocMembers.
    bool membersInitialized() const { return _membersInitialized; }
    // The main connection's id; empty without a main account.
    QString mainConnectionId() const;

    // ---- account events and alerts (KelvorMacOSAppDelegateEvents.cpp) ----
    // Before applicationDidFinishLaunching: the notification server and the
    // system's events to use instead of the session's (tests).
    void setNotificationBridge(std::unique_ptr<Platform::DesktopNotificationBridge> bridge);
    void setSystemEventsSource(std::unique_ptr<Platform::SystemEventsSource> source);
    void setShellEventSettings(const ShellEventSettings& settings) { _eventSettings = settings; }
    // Sounds go here instead of the sound manager when set (tests).
    void setSoundHook(std::function<void(int)> hook) { _soundHook = std::move(hook); }
    void playSound(int type);
    // Exists from initializeMembers to deallocMembers.
    DesktopNotificationsController* notificationsController() const { return _notificationsController.get(); }

    void onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onChatMessageProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                Zorq::AgentChatMessage* message) override;
    void onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onAuthRequestProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                Zorq::AgentChatMessage* message) override;
    void onConnectionError(CommunicationManager* client, const QString& message, bool& handled) override;
    bool shouldShowConnectionError(CommunicationManager* client) override;
    QString noInetErrorMessage() const override;
    void showErrorAlertMessage(const QString& text, bool stopApplication) override;
    void showPendingError(const QString& connectionId) override;
    // Also shows the error on the account's login window.
    void processLoginRelatedError(CommunicationManager* client, const QString& errorMessage) override;
    // A warning sheet on the window; with the sound, also a notification unless it is the main window.
    void showErrorSheetForWindow(QWidget* window, const QString& message, const QString& description,
                                 bool playSound = true);
    void showActivityIndicator(bool preferSpinner) override;
    void hideActivityIndicator() override;
    int activityCounter() const { return _activityCounter; }
    int activityTag() const { return _activityTag; }
    // Contacts with unread messages or requests over every account, in the
    // main window's title (the tray shows it too); empty when none.
    void updateUnreadChatMessagesIndicator() override;
    // A profile added in the running application gets its status button at once.
    void accountConnectionsChanged() override;
    const QString& unreadBadge() const { return _unreadBadge; }
    void setUnreadEmailsCount(int64_t count, const QString& connectionId, bool updateMailBoxStatus,
                              const QString& from, const QString& subject, const QString& messageId) override;
    void wakeUp(const Zorq::AgentContact& contact) override;
    void notifyOnContactBecameOnline(const Zorq::AgentContact& contact) override;
    void notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact) override;
    void notifyOnContactBirthDay(const Zorq::AgentContact& contact) override;
    void notifyOnAlertXml(const QByteArray& xml, const QString& connectionId) override;
    void removeDeliveredNotificationsFromContact(const Zorq::AgentContact& contact) override;
    void openSelfBlogTextEditorWithParam(const QString& param, const Zorq::AgentContact& originator,
                                         AccountConnection* account) override;

    // ---- activation ----
    void didActivate() override;
    void didInactivate() override;
    using ApplicationManager::confirmAndOpenUrl;
    // Links opened as they stand go to the browser when their scheme may leave the application.
    void confirmAndOpenUrl(const QUrl& url, int32_t method, int32_t oldMethod, const QString& connectionId) override;

    // ---- shell ----
    void setIgnoreStatusChangeNotifications(bool ignore) override { _ignoreStatusChangeNotifications = ignore; }
    void setWaitForAllOfflineMessages(bool wait) override { _waitForAllOfflineMessages = wait; }
    void fireUnseenNoticesAboutMessages() override;
    void openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts) override;

private:
    // ---- events ----
    void startEventSources();
    void stopEventSources();
    void accountEventOnContactChanged(const Zorq::AgentContact& contact, AccountProperty property);
    void accountEventOnContactListChanged();
    void accountEventOnConnectionState(CommunicationManager* client, ConnectionState state);

    void installToolkitTranslation();
    void afterMainAccountChange(AccountConnection* main, AccountWindowController* login, bool loginShown);

    bool _hasPreferencesStore = false;
    std::unique_ptr<QTranslator> _toolkitTranslator;
    bool _membersInitialized = false;
    std::unique_ptr<MainWindowLayout> _mainWindow;
    // What the panes ask of the application, answered by its parts.
    std::unique_ptr<DesktopShell> _desktopShell;
    std::unique_ptr<AccountWindows> _windows;
    std::unique_ptr<ChatWindows> _chats;
    std::unique_ptr<DesktopCalls> _calls;
    std::unique_ptr<ContactWindows> _contactWindows;
    // The main menu and its commands; the View menu's processor goes first,
    // while the menu it fills is still there.
    std::unique_ptr<MenuCommandsHandler> _menuCommands;
    std::unique_ptr<SettingsMenuProcessor> _viewModesProcessor;
    std::optional<Platform::Date> _activationTime;
    CrashReportSettings _crashReportSettings;
    bool _openLinksInBackground = false;
    bool _ignoreStatusChangeNotifications = false;
    bool _waitForAllOfflineMessages = false;
    bool _isStopingWork = false;
    bool _isDeallocating = false;
    bool _terminated = false;

    ShellEventSettings _eventSettings;
    std::function<void(int)> _soundHook;
    std::unique_ptr<Platform::DesktopNotificationBridge> _notificationBridge;
    std::unique_ptr<DesktopNotificationsHost> _notificationsHost;
    std::unique_ptr<DesktopNotificationsController> _notificationsController;
    // Sounds, chats opened and notices of new messages (KelvorMacOSAppDelegateEvents.cpp).
    std::unique_ptr<MessageEventsHandler> makeMessageEventsHandler();
    std::unique_ptr<MessageEventsHandler> _messageEvents;
    std::unique_ptr<Platform::SystemEventsSource> _systemEvents;
    int _activityCounter = 0;
    int _activityTag = 0;
    std::unique_ptr<CoreTimer> _activityResetTimer;
    QString _unreadBadge;
    // Screen saver, lock, sleep and idle as the accounts' presence (KelvorMacOSAppDelegateSystem.cpp).
    std::unique_ptr<SystemEventsHandler> makeSystemEventsHandler();
    std::unique_ptr<SystemEventsHandler> _systemEventsHandler = makeSystemEventsHandler();
    std::unique_ptr<UpdateChecks> _updates;
    std::unique_ptr<TrayItem> _trayItem;

};
