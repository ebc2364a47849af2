#pragma once
// The main menu as the application runs it: builds and localizes
// the menu, keeps the close shortcuts in step with the key window, answers
// the commands no window handles (tabs, the contact list, preferences, the
// portal's pages, help, updates, editing) and says which are enabled. Ctrl+Tab
// and Ctrl+Shift+Tab step through the tabs from any control of the
// application. The application hands it out as its part; what the handler
// needs of the application comes through its host. Main thread only.
#include <QList>

#include <cstdint>
#include <memory>

class AccountConnection;
class AccountWindowController;
class IndependentContactListViewController;
class MainMenu;
class QAction;
class QMenu;
class QString;
class QUrl;
class QVariant;
class QWidget;
class SingleWindowController;

class MenuCommandsHost {
public:
    virtual ~MenuCommandsHost() = default;
    // The main window; null while there is none.
    virtual QWidget* mainWindow() const = 0;
    virtual SingleWindowController* singleWindow() const = 0;
    // The account windows' controllers, account by account.
    virtual QList<AccountWindowController*> accountWindowControllers() const = 0;
    // The windows of the window table.
    virtual QList<QWidget*> accountWindows() const = 0;
    virtual bool isSettingsWindow(const AccountWindowController& controller) const = 0;
    virtual AccountConnection* mainAccount() const = 0;
    virtual AccountConnection* accountById(const QString& connectionId) const = 0;
    virtual IndependentContactListViewController* contactList() const = 0;
    // Fills the View menu's display switches and sort orders, before the menu bar is made.
    virtual void prepareViewModesMenu(QMenu& menu) = 0;
    // Shown and brought forward even while the application is hidden.
    virtual void showAndActivateWindow(QWidget* window) = 0;
    virtual void activateAllWindows() = 0;
    // Every window goes; the tray item stays, to bring them back.
    virtual void hideApplication() = 0;
    virtual void openSettings() = 0;
    virtual void openSearchContact(AccountConnection* account) = 0;
    virtual void openCustomStatuses(AccountConnection* account) = 0;
    virtual void checkForUpdates() = 0;
    virtual void openUrl(const QUrl& url, int32_t method, const QString& connectionId) = 0;
    virtual void quit() = 0;
};

class MenuCommandsHandler final {
public:
    explicit MenuCommandsHandler(std::unique_ptr<MenuCommandsHost> host);
    ~MenuCommandsHandler();

    // Builds the menu, puts it on the main window and starts following the key window; once.
    void awake();
    // Null before awake().
    MainMenu* mainMenu() const { return _mainMenu.get(); }
    // Runs the command of an item of the main menu when it is enabled.
    void performMenuCommand(QAction* item);
    bool validateMenuItem(QAction* item);
    // Ctrl+W closes the key window's chat tab while it has chats, else the
    // window; the commands are enabled again for the key window.
    void setClosingShortcuts();
    void closeDialogTabAction();
    void nextPrevDialogTabAction(bool next);
    void showContactListAction();
    void performClose();
    void showHelp();
    // The account a portal command is for: the sender's connection id, else the main account.
    AccountConnection* accountConnectionForAction(const QVariant& sender) const;
    void openDruvo(const QVariant& sender, const QString& command);
    // A command asked for by a pane, by its action name with or without the colon.
    void performApplicationAction(const QString& action, const QString& connectionId);
    AccountWindowController* keyWindowController() const;

private:
    class KeyFilter;
    struct KeyChats;
    KeyChats keyChatsOf(QWidget* key) const;
    void keyWindowChanged();
    bool keyWindowHasController() const;
    void menuNeedsUpdate(QMenu* menu);
    void performWindowCommand(const QString& command);
    void performEditCommand(const QString& command);

    std::unique_ptr<MenuCommandsHost> _host;
    std::unique_ptr<MainMenu> _mainMenu;
    std::unique_ptr<KeyFilter> _keyFilter;
};
