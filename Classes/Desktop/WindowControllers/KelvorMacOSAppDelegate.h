#pragma once
// The application delegate of the windowed client: it owns the application
// core (DesktopApplicationManager, the process's one application manager) and
// the parts the application is made of, and hands those parts out: the main
// window's layout, the account windows, the contact windows, the chats, the
// calls, the account, message and system events, the main menu's commands, the
// update checks and the tray item. It launches the core, starts the main
// account or asks for a login, and at termination saves the open chats, has
// the windows save their state and stops every connection at once.
//
// The application object's events arrive through the operations named after
// them (the executable connects them): awakeFromNib, then
// applicationDidFinishLaunching, then applicationWillTerminate. Main thread only.
#include "Platform/Date.h"

#include <QString>

#include <memory>
#include <optional>

class AccountConnection;
class AccountEvents;
class AccountWindows;
class AgentDataHolder;
class ApplicationManager;
class ChatWindows;
class ContactWindows;
class DesktopApplicationManager;
class DesktopCalls;
class DesktopShell;
class MainWindowLayout;
class MenuCommandsHandler;
class MessageEventsHandler;
class QObject;
class QTranslator;
class SettingsMenuProcessor;
class SystemEventsHandler;
class TrayItem;
class UpdateChecks;
struct ApplicationManagerSettings;

namespace Desktop {
struct PaneContext;
}

// Where the crash-report service would be configured; nothing is started.
struct CrashReportSettings {
    QString applicationIdentifier = QStringLiteral("5f0c2a9e7d41b3c68e2f90a4d1b7c35e");
    QString companyName = QStringLiteral("Tolvane");
};

class KelvorMacOSAppDelegate final {
public:
    // Posted at termination, the delegate as sender: windows save their frames.
    static constexpr const char* kSaveCurrentUiStateNotification = "kSaveCurrentUiStateNotification";
    // A reopen click this soon after activation is the click that activated the application.
    static constexpr double kReopenActivationWindow = 0.5;

    KelvorMacOSAppDelegate();
    explicit KelvorMacOSAppDelegate(ApplicationManagerSettings settings);
    ~KelvorMacOSAppDelegate();
    KelvorMacOSAppDelegate(const KelvorMacOSAppDelegate&) = delete;
    KelvorMacOSAppDelegate& operator=(const KelvorMacOSAppDelegate&) = delete;

    // The preferences store to use instead of one over the standard user
    // defaults; before awakeFromNib.
    void setPreferencesStore(std::unique_ptr<AgentDataHolder> store);

    // ---- the application's parts ----
    ApplicationManager& manager() const;
    // What the panes ask of the application.
    DesktopShell& shell() const { return *_desktopShell; }
    // What the panes, the contact list and their menus may use of the application.
    Desktop::PaneContext paneContext() const;
    MainWindowLayout& mainWindow() const { return *_mainWindow; }
    AccountWindows& windows() const { return *_windows; }
    ContactWindows& contactWindows() const { return *_contactWindows; }
    ChatWindows& chats() const { return *_chats; }
    DesktopCalls& calls() const { return *_calls; }
    AccountEvents& events() const { return *_events; }
    MessageEventsHandler& messageEvents() const { return *_messageEvents; }
    SystemEventsHandler& systemEvents() const { return *_systemEvents; }
    MenuCommandsHandler& menuCommands() const { return *_menuCommands; }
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
    // Makes the preferences store and lays out the windows; the
    // application's activation (the toolkit's application state) is followed
    // from here on.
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

    // ---- the core's members ----
    // The core's members, then the blink clock, the event sources, the tray
    // item and the status strip; once.
    void initializeMembers();
    // The reverse, the core's members last.
    void deallocMembers();
    // From initializeMembers to deallocMembers.
    bool membersInitialized() const { return _membersInitialized; }
    // The windows let go of the old main account's connections first; the
    // main connection's login window, if open, serves the new one.
    AccountConnection* createNewMainAccount();
    AccountConnection* switchToMainAccount(const QString& accountId);
    // The main connection's id; empty without a main account.
    QString mainConnectionId() const;

    // ---- work control ----
    // Connects the main account when it has stored credentials, else asks for a login.
    void beginWork();
    // Closes the chats and stops every connection.
    void stopWork();
    void startAccountCommunication(AccountConnection* account);
    void stopAccountCommunication(AccountConnection* account);
    bool isStopingWork() const { return _isStopingWork; }
    bool isDeallocating() const { return _isDeallocating; }

    // ---- state ----
    bool isApplicationFocused() const { return _activationTime.has_value(); }
    std::optional<Platform::Date> applicationFocusedTime() const { return _activationTime; }
    // Seconds since the application became active; the smallest positive double while inactive.
    double timeIntervalSinceFocusing() const;
    const CrashReportSettings& crashReportSettings() const { return _crashReportSettings; }
    bool openLinksInBackground() const { return _openLinksInBackground; }
    void setOpenLinksInBackground(bool v) { _openLinksInBackground = v; }

private:
    void installToolkitTranslation();
    void afterMainAccountChange(AccountConnection* main, class AccountWindowController* login, bool loginShown);

    // Declared in the order they are made; they go in the reverse order.
    std::unique_ptr<DesktopApplicationManager> _manager;
    bool _hasPreferencesStore = false;
    std::unique_ptr<QTranslator> _toolkitTranslator;
    bool _membersInitialized = false;
    // What the panes ask of the application, answered by its parts.
    std::unique_ptr<DesktopShell> _desktopShell;
    std::unique_ptr<AccountWindows> _windows;
    std::unique_ptr<ContactWindows> _contactWindows;
    std::unique_ptr<ChatWindows> _chats;
    std::unique_ptr<DesktopCalls> _calls;
    // Its panes were given the parts above: it goes before them.
    std::unique_ptr<MainWindowLayout> _mainWindow;
    // The main menu and its commands; the View menu's processor goes first,
    // while the menu it fills is still there.
    std::unique_ptr<MenuCommandsHandler> _menuCommands;
    std::unique_ptr<SettingsMenuProcessor> _viewModesProcessor;
    std::optional<Platform::Date> _activationTime;
    CrashReportSettings _crashReportSettings;
    bool _openLinksInBackground = false;
    bool _isStopingWork = false;
    bool _isDeallocating = false;
    bool _terminated = false;
    std::unique_ptr<AccountEvents> _events;
    std::unique_ptr<MessageEventsHandler> _messageEvents;
    std::unique_ptr<SystemEventsHandler> _systemEvents;
    std::unique_ptr<UpdateChecks> _updates;
    std::unique_ptr<TrayItem> _trayItem;
    // The toolkit's application state as activation (last: it goes first).
    std::unique_ptr<QObject> _applicationStateWatch;
};
