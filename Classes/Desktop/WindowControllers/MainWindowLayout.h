#pragma once
// The main window as the layout preference lays it out: one window with the
// contact list and the chats side by side, or a separate contact-list window;
// its toolbar, the pane's strip of per-account status buttons and the one
// blink clock; and how the application brings any of its windows forward.
// Main thread only.
#include "Classes/Desktop/Views/WindowShowing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class AccountWindowController;
class ContactListToolbarViewController;
class ContactListViewHost;
class ContactListWindowController;
class IndependentChatManagerViewController;
class IndependentContactListViewController;
class KelvorMacOSAppDelegate;
class OnlineStatusToolbarViewController;
class QWidget;
class SingleWindowController;
class SplashTimerManager;

namespace Desktop {
class WindowPlacement;
}

class MainWindowLayout final {
public:
    static constexpr const char* kSingleWindowAutosaveName = "SingleWindow";
    static constexpr const char* kContactListWindowAutosaveName = "ContactListWindow";
    static constexpr const char* kSplitViewAutosaveName = "ContactListAndDialogsAutosaveName";

    explicit MainWindowLayout(KelvorMacOSAppDelegate& app);
    ~MainWindowLayout();
    MainWindowLayout(const MainWindowLayout&) = delete;
    MainWindowLayout& operator=(const MainWindowLayout&) = delete;

    // Lays out the main window once, as the layout preference says, with its
    // title, icon and remembered frame.
    void layOut();
    // The toolbar (switches, settings menu, search) and the status strip, once the menu is there.
    void placeToolbarAndStrip();
    // The strip's buttons follow the accounts; only once the core's members exist.
    void layOutStatusStrip();
    // A main-account change: the pane and the strip let go of the old accounts
    // first, and follow the new ones after.
    void releaseMainAccount();
    void followMainAccount();
    // The blink clock lives with the core's members; the strip goes with them.
    void startSplashTimer();
    void stopSplashTimer();
    void dropStatusStrip();
    // The window's frame, kept in the defaults under its autosave name + "_WinFrame".
    void saveFrame();

    bool isSingleWindowMode() const { return _isSingleWindowMode; }
    // The single window or the contact-list window; null before layOut().
    QWidget* window() const { return _window; }
    SingleWindowController* singleWindowController() const { return _singleWindowController.get(); }
    ContactListWindowController* contactListWindowController() const { return _contactListWindowController.get(); }
    IndependentContactListViewController* contactListViewController() const { return _contactListViewController.get(); }
    // Null in the classic layout.
    IndependentChatManagerViewController* chatManagerViewController() const { return _chatManagerViewController.get(); }
    // Null before placeToolbarAndStrip().
    ContactListToolbarViewController* contactListToolbar() const { return _contactListToolbar.get(); }
    OnlineStatusToolbarViewController* statusStrip() const { return _statusStrip.get(); }
    // Exists from startSplashTimer() to stopSplashTimer().
    SplashTimerManager* splashTimerManager() const { return _splashTimerManager.get(); }
    bool isFullscreen() const;
    // The single window's chat pane has `tabs` tabs after one came (increase) or went:
    // in full screen its strip moves down with the second tab and back with the last but one.
    void processFullscreenIncreaseTabsNumber(int tabs, bool increase);
    // The unread count before the window's caption; empty: the caption alone.
    void showUnreadBadge(const QString& badge);

    // ---- any window ----
    // A window the user asked for: shown, brought forward and given the
    // keyboard (Desktop::ShowWindow); nothing while the application is hidden
    // unless told to ignore that. The main window shown ends the hiding.
    void showAndActivateWindow(QWidget* window, bool ignoreAppHiddenStatus);
    void showAndActivateWindow(AccountWindowController* controller, bool ignoreAppHiddenStatus);
    // A window the application opens on its own (a reminder, an offer):
    // in front but without the keyboard, and only while the user has the
    // application in view, else once the user brings it back; until the user
    // picks one of its controls, the window itself holds its focus, so no
    // button of it answers Space or Enter. True when it is up afterwards.
    bool showWindowForEvent(QWidget* window);
    // The application as the user left it, for Desktop::ShowWindow.
    Desktop::ApplicationView applicationView() const;
    // The keyboard of the main window to the editor of the chat in front,
    // else to the contact filter (once the list shows); activates nothing.
    void giveKeyboardToFront();
    // Every account window, then the main window, shown and brought forward.
    void activateAllWindows();
    // Every window goes, the main window and the account windows alike, and
    // nothing comes forward on its own until the application is shown again;
    // the tray item stays.
    void hideApplication();
    // The product colour scheme or the plain one, with the scheme's alpha.
    void prepareWindowBackground(QWidget* window);
    void useZorqColorSchemeAction();
    void changeZorqColorSchemeAlphaAction(double percent);

private:
    class ContactListHost;
    void layOutSingleWindow();
    void layOutContactListWindow();
    QString frameKey() const;
    // The main window and the table's windows.
    QList<QWidget*> allWindows() const;

    KelvorMacOSAppDelegate& _app;
    bool _isSingleWindowMode = false;
    QWidget* _window = nullptr;
    // Outlives the panes: their contact lists hold it.
    std::unique_ptr<ContactListHost> _contactListHost;
    std::unique_ptr<SingleWindowController> _singleWindowController;
    std::unique_ptr<ContactListWindowController> _contactListWindowController;
    std::unique_ptr<IndependentContactListViewController> _contactListViewController;
    std::unique_ptr<IndependentChatManagerViewController> _chatManagerViewController;
    std::unique_ptr<ContactListToolbarViewController> _contactListToolbar;
    std::unique_ptr<OnlineStatusToolbarViewController> _statusStrip;
    // The accounts the strip's buttons were laid out for; null: none yet.
    QStringList _statusStripAccounts;
    std::unique_ptr<SplashTimerManager> _splashTimerManager;
    // Every window the application shows opens on the main window's screen.
    std::unique_ptr<Desktop::WindowPlacement> _placement;
};
