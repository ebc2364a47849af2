#pragma once
// The application's tray item: an icon showing the main account's status, a
// tool tip with the unread count, and a menu with the status chooser, show
// and hide, the unread chats and quit. The status chooser is an
// OnlineStatusButtonManager over a button of the controller's own that is
// never shown: the header's status button keeps its own menu. A choice at the
// top of the status menu is for every account, one in an account's submenu
// for that account only; a status chosen for idle accounts is stored as their
// own and work begins. Main thread only.
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "AccountListening.h"
#include "StatusTray.h"

#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/CommunicationManagerDelegate.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class QMenu;
class QToolButton;

// What the tray asks of the application delegate.
class StatusBarItemHost {
public:
    virtual ~StatusBarItemHost() = default;
    // Connects the main account (or asks for a login).
    virtual void beginWork() = 0;
    // Shows the main window and brings it forward.
    virtual void showApplication() = 0;
    // Hides every window of the application.
    virtual void hideApplication() = 0;
    virtual void flushDataHolders() = 0;
    virtual void openChatsForAllUnreadMessages() = 0;
    // The custom statuses editor of the account ("My statuses…" in a status menu).
    virtual void openCustomStatusWindowForAccount(AccountConnection* account) = 0;
    virtual void quit() = 0;
};

class StatusBarItemController final : public QObject,
                                      public OnlineStatusButtonManagerDelegate,
                                      public PropertyNoticeAdaptor,
                                      public CommunicationManagerDelegate {
    Q_OBJECT
public:
    // Positions in the item's menu.
    static constexpr int kOnlineStatusItemIndex = 0;
    static constexpr int kShowAppItemIndex = 1;
    static constexpr int kHideAppItemIndex = 3;
    static constexpr int kUnreadChatsItemIndex = 5;
    static constexpr int kQuitItemIndex = 7;

    explicit StatusBarItemController(StatusBarItemHost& host, StatusTrayFactory trayFactory = makeSystemStatusTray);
    ~StatusBarItemController() override;

    // Shows or hides the item; nothing without a main account, and a second
    // show keeps the first item.
    void showStatusItem(bool show);
    bool isShown() const { return _statusBarItem != nullptr; }
    // The main account changed: the chooser and the icon follow the new one.
    void reinitConnection();
    void updateStatusImage();
    // The unread count as the main window's title shows it; empty for none.
    void setUnreadBadge(const QString& badge);
    static QString statusImageName(int zorqcode);

    void showAppAction();
    void hideAppAction();
    // The status menu is about to open: rebuilt.
    void menuNeedsUpdate();
    // Either menu is about to open: the current status is shown and checked.
    void menuWillOpen(QMenu* menu);

    QMenu* statusBarMenu() const { return _statusBarMenu.get(); }
    QAction* onlineStatusMenuItem() const { return _onlineStatusMenuItem; }
    QAction* showAppMenuItem() const { return _showAppMenuItem; }
    QAction* hideAppMenuItem() const { return _hideAppMenuItem; }
    OnlineStatusButtonManager* onlineStatusButtonManager() const { return _onlineStatusButtonManager; }
    // The item while shown; null otherwise.
    StatusTray* statusBarItem() const { return _statusBarItem.get(); }

    bool buttonManager(OnlineStatusButtonManager* manager, const std::shared_ptr<AgentContactStatus>& status,
                       const QString& statusUri, int statusIndex, AccountConnection* account) override;
    void buttonManagerEditOnlineStatuses(OnlineStatusButtonManager* manager, AccountConnection* account) override;
    void onAccountChanged(AccountConnection& account, const AccountNotice& notice) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;

private:
    AccountConnection* mainAccount() const;
    void updateToolTip();
    void checkCurrentStatuses(QMenu& menu);

    StatusBarItemHost& _host;
    StatusTrayFactory _trayFactory;
    std::unique_ptr<QMenu> _statusBarMenu;
    QAction* _onlineStatusMenuItem = nullptr;
    QAction* _showAppMenuItem = nullptr;
    QAction* _hideAppMenuItem = nullptr;
    std::unique_ptr<StatusTray> _statusBarItem;
    // Never shown; it owns the manager and the status menu.
    std::unique_ptr<QToolButton> _onlineStatusButton;
    OnlineStatusButtonManager* _onlineStatusButtonManager = nullptr;
    AccountListening _listening{*this, *this};
    QString _unreadBadge;
};
