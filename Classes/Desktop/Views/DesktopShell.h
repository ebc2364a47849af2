#pragma once
// What the panes ask of the application, which lies in a layer above them:
// work control, account switching, the account windows they open and the
// error sheet. The application registers its answer; without it (in tests of
// a single pane) the calls do nothing.
#include <QString>

class AccountConnection;
class AgentAccountConnectionDelegate;
class CommunicationManager;
class CommunicationManagerDelegate;
class QWidget;
class SplashTimerManager;

namespace Zorq {
class AgentContact;
}

// Whether the application still holds the account (or the client of one of
// its accounts): a main-account change frees the old connections, so a view
// leaves an account only while it lives.
bool IsLiveAccountConnection(const AccountConnection* account);
bool IsLiveCommunicationManager(const CommunicationManager* client);

// Moves a view's listening from `current` (the account and its protocol
// client) to `next`; an account the application no longer holds is left alone.
void ListenToAccountConnection(AccountConnection*& current, AccountConnection* next,
                               AgentAccountConnectionDelegate* accountListener,
                               CommunicationManagerDelegate* clientListener);

// Ends the application's event loop, so that the executable stops it and
// writes its files. Not a quit request: Qt refuses one while a window refuses
// to close, as the contact-list window does (it only hides).
void QuitApplication();

class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // The registered delegate, else a stand-in that does nothing. Not owned.
    static DesktopShell& shared();
    static void setShared(DesktopShell* shell);

    virtual void beginWork() {}
    virtual void stopWork() {}
    virtual AccountConnection* switchToMainAccount(const QString& accountId) { return nullptr; }
    virtual AccountConnection* createNewMainAccount() { return nullptr; }
    // A window-modal alert on the window, with the error sound.
    virtual void showErrorSheetForWindow(QWidget* window, const QString& message, const QString& description) {}
    virtual void showAndActivateWindow(QWidget* window, bool ignoreAppHiddenStatus) {}
    // The chats of everything unread, opened in the background: nothing
    // comes forward and the keyboard stays where the user types.
    virtual void openUnreadChatsInBackground() {}
    // The main window's keyboard to where the user types next: the editor of
    // the chat in front, else the contact filter. Whether the window is
    // active or not; it activates nothing.
    virtual void giveKeyboardToFront() {}
    virtual void openCustomStatusWindowForAccount(AccountConnection* account) {}
    virtual void openSearchContactParamsWindowForAccount(AccountConnection* account) {}
    virtual void openNewConferenceWindowForAccountConnection(AccountConnection* account) {}
    virtual void openVisibilityListWindow() {}
    virtual void openBlogEditorWindowInWindow(QWidget* window, AccountConnection* account, QWidget* baloonView,
                                              const Zorq::AgentContact& originator)
    {
    }
    // A command of the main menu by its action name ("preferencesAction", "myEmailAction", ...).
    virtual void performApplicationAction(const QString& action, const QString& connectionId) {}

    // ---- for the chat tab hosts ----
    // The one blink clock; none: tabs do not blink.
    virtual SplashTimerManager* splashTimerManager() const { return nullptr; }
    virtual bool isApplicationFocused() const { return false; }
    // The main window: the single window or the contact-list window.
    virtual QWidget* mainWindow() const { return nullptr; }
    // The single window's chat pane changed its number of tabs (full screen shifts its strip).
    virtual void processFullscreenIncreaseTabsNumber(int tabs, bool increase) {}
};
