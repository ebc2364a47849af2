#pragma once
// The tab host of the chats: a tab strip over a tabless tab view with one page
// per open chat dialog, keyed by the chat's full id ("<account connection
// id>|<contact id>"). The single window shows it on its right; the chat
// window of the classic layout holds one as its content and may show every
// dialog in a standalone window of its own instead of a page.
//
// The host owns its dialogs, keeps their tabs' icons, counters and blinking
// current, refreshes tabs at most once per 0.1 s burst, asks before closing
// unsent text or several tabs, and shows the strip only with two or more
// tabs. Main thread only.
#include "Classes/Desktop/Views/WindowShowing.h"
#include "ChatTabDialog.h"

#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class ApplicationManager;
class QStackedWidget;
class ChatTabBar;
class ChatTabStrip;
class QTimer;
class QWidget;
class TabBarItemContactData;

namespace Zorq {
class AgentContactList;
}

class IndependentChatManagerViewController final : public QObject,
                                                   public PropertyNoticeAdaptor,
                                                   public ChatDialogViewControllerDelegate {
    Q_OBJECT
public:
    enum class HostKind { SingleWindow, ChatWindow };

    static constexpr int kTabStripHeight = 24;
    static constexpr int kRefreshDelayMs = 100;
    static constexpr int kTitleDelayMs = 100;
    static constexpr int kUnreadResetDelayMs = 200;
    static constexpr int kCascadeStep = 50;
    static constexpr int kCascadeMargin = 10;
    // Set on a dialog's own window that is closed as a command: it asks nothing.
    static constexpr const char* kForcedCloseProperty = "zorqForcedClose";
    // The closing question's first button.
    static constexpr int kAlertFirstButtonReturn = 1000;

    // What the chat window adds to the pane: the dialogs' own windows, its
    // closing, and the screen its cascade is laid on.
    struct WindowHooks {
        // A standalone window for the dialog (its view moved into it); null: none.
        std::function<QWidget*(ChatTabDialog& dialog, Desktop::ShowCause cause)> createWindowWithDialog;
        // The last tab went: the window closes (0.1 s later).
        std::function<void()> closeHostWindow;
        // The visible frame of the window's screen.
        std::function<QRect(const QWidget& window)> availableGeometry;
    };

    // The view is made in the window and belongs to it.
    IndependentChatManagerViewController(QWidget& window, const Desktop::PaneContext& context,
                                         HostKind kind = HostKind::SingleWindow);
    ~IndependentChatManagerViewController() override;

    void setWindowHooks(WindowHooks hooks) { _hooks = std::move(hooks); }
    HostKind hostKind() const { return _kind; }

    // Out of line: the guarded pointers need the whole QWidget.
    QWidget* view() const;
    QWidget* window() const;
    // The strip of tabs, the line shown instead of it, and the pages under it.
    ChatTabBar* tabView() const { return _tabBar; }
    // The strip above the pages that holds the tabs, shown from the second chat on.
    ChatTabStrip* tabStrip() const { return _tabStrip; }
    QWidget* borderView() const { return _borderView; }
    QStackedWidget* tablessTabView() const { return _tablessTabView; }

    // ---- what the application asks ----
    // Finds the contact's chat or adds it; ShowCause::UserAsked also selects it
    // and brings its window forward, other causes order a hidden window in behind
    // the main one (none while the application is hidden) and leave the
    // keyboard where it is, also when the chat is the first and so selected.
    // Null for a contact without an account connection id.
    ChatTabDialog* addUserChat(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest);
    ChatTabDialog* openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause)
    {
        return addUserChat(contact, cause, false);
    }
    // Null: the selected tab's dialog. With closeDialogWindow and a dialog in
    // a window of its own, that window closes (and closes the tab); otherwise
    // the tab goes without a question.
    void closeTabViewItemForDialog(ChatTabDialog* dialog, bool closeDialogWindow);
    // The chats of the accounts `going` answers true for close, without a
    // question, while those accounts still stand (removed, or their login
    // about to change).
    void closeChatsOfAccounts(const std::function<bool(const AccountConnection*)>& going);
    // A standalone window became key: its tab is selected (again).
    void activateTabViewItemForDialog(ChatTabDialog* dialog);
    void selectNextOrPrevTab(bool next);
    ChatTabDialog* selectedDialog() const;
    ChatTabDialog* chatDialogAtIndex(int index) const;
    ChatTabDialog* dialogForFullId(const QString& fullId) const;
    int numberOfTabItems() const;
    int numberOfChats() const { return numberOfTabItems(); }
    // Contact ids of the open chats in tab order, of every account or of one.
    QStringList openedChatsContactIds() const;
    QStringList openedChatsContactIds(const QString& accountConnectionId) const;
    static QString accountConnectionIdOfDialog(const ChatTabDialog& dialog);
    static QString contactIdOfDialog(const ChatTabDialog& dialog);
    // Every standalone window forward, the most relevant last.
    void showAndActivateDialodWindows();
    // The key standalone window is told it became key.
    void notifyKeyDialogWindowOnActivation();
    // Asks about unsent text (and, for null, several tabs) when the preferences
    // say so; true to close.
    bool confirmDialogClose(ChatTabDialog* dialog);
    bool isChatDialogVisible(const ChatTabDialog* dialog) const override;

    // ---- the host window ----
    // The window became key: the selected tab counts as shown again. The
    // keyboard stays where the user left it in the window; left in no field,
    // or in the chats, it goes to the selected chat's editor.
    void windowDidBecomeKey();
    // The window closes only when the question allows.
    bool windowShouldClose();
    // The chat window closes: the dialogs and the accounts are left.
    void windowWillClose();
    // The window a dialog is shown in: the host's, or its standalone one.
    QWidget* dialogWindow(const ChatTabDialog* dialog) const;
    QString dialogTitle(const ChatTabDialog& dialog) const;

    // ---- tabs ----
    TabBarItemContactData* tabItem(int index) const;
    int indexOfFullId(const QString& fullId) const;
    void updateTabBar();
    void updateTabItem(TabBarItemContactData* item, bool redisplayTabBar);
    void addPendingTabItem(TabBarItemContactData* item);
    void removePendingTabItem(TabBarItemContactData* item);
    int pendingTabItemCount() const { return int(_pendingTabItems.size()); }
    // How often pending tabs were refreshed (each timer firing counts once).
    int tabRefreshCount() const { return _tabRefreshCount; }
    void indicationTimerFired();

    // ---- notices ----
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    void onUserDidStartTypingMessage(AccountConnection* account, const Zorq::AgentContact& contact,
                                     const Zorq::AgentContact* childContact) override;
    void onUserDidStopTypingMessage(AccountConnection* account, const Zorq::AgentContact& contact,
                                    const Zorq::AgentContact* childContact) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tab;

    ChatTabDialog* chatDialogForTabViewItem(const TabBarItemContactData* item) const;
    int indexOfDialog(const ChatTabDialog* dialog) const;
    void typingChanged(const Zorq::AgentContact& contact);
    // `giveKeyboard`: the selected chat's editor takes the keyboard.
    void didSelectTabViewItem(int index, bool giveKeyboard = true);
    void endSheets();
    void didCloseTabViewItem(TabBarItemContactData* item);
    void removeTabAt(int index);
    void closeChatDialog(const QString& fullId);
    void updateWindowTitle(const QString& fullId);
    void updateContactInfo(const Zorq::AgentContact& contact);
    void standaloneModeChanged(bool on);
    void stopTabItemsUpdationTimer();
    void tabItemsUpdationTimerFired();
    void leaveAccountUnlessUsed(AccountConnection* account, const ChatTabDialog* closing);
    void leaveEverything();
    void layoutViews();
    void updateSplashRegistration();
    QRect availableGeometry(const QWidget& window) const;

    Desktop::PaneContext _context;
    ApplicationManager& _app;
    HostKind _kind;
    WindowHooks _hooks;
    QPointer<QWidget> _window;
    QPointer<QWidget> _view;
    ChatTabStrip* _tabStrip = nullptr;
    ChatTabBar* _tabBar = nullptr;
    QWidget* _borderView = nullptr;
    QStackedWidget* _tablessTabView = nullptr;
    // In tab order: the strip's tabs, the pages and these move together.
    std::vector<std::unique_ptr<Tab>> _tabs;
    // Full id -> dialog; the host owns the dialogs.
    std::map<QString, std::unique_ptr<ChatTabDialog>> _chatViews;
    std::vector<TabBarItemContactData*> _pendingTabItems;
    QTimer* _tabItemsUpdationTimer = nullptr;
    int _tabRefreshCount = 0;
    bool _registeredWithSplash = false;
    bool _closingWindow = false;
    // A chat is being added that the user did not open: selecting it moves
    // no keyboard.
    bool _addingInBackground = false;
};
