#pragma once
// Turns one tool button into the user's status chooser: a menu of the own
// protocol's standard statuses, then one submenu per account with its
// statuses, its enabled custom statuses and the entry of the custom-status
// editor. The button shows the current status (or a connecting state), keeps
// its right edge while its width follows the title, and the menu is rebuilt
// shortly after it closes. Every choice goes to the delegate, which applies it.
//
// Each item's tag is its action's data (an int): a top-level status carries
// its zorqcode, an account item k | 0xFF0000, an account's status its protocol
// code | k << 8 | 0xFF0000, a custom status k << 8 | 0xFF00FF, where k is the
// account's position in the application's account list. Main thread only.
#include "CoreLogic/ConnectionState.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AccountConnection;
class AgentContactStatus;
class CustomOnlineStatusItemInfo;
class OnlineStatusButtonManager;
class QAction;
class QImage;
class QMenu;
class QTimer;
class QToolButton;

class OnlineStatusButtonManagerDelegate {
public:
    virtual ~OnlineStatusButtonManagerDelegate() = default;
    // True lets the manager clear the check marks and refit the button.
    virtual bool buttonManager(OnlineStatusButtonManager* manager, const std::shared_ptr<AgentContactStatus>& status,
                               const QString& statusUri, int statusIndex, AccountConnection* account) = 0;
    // The menu's "my statuses" entry: the custom-status editor of the account.
    virtual void buttonManagerEditOnlineStatuses(OnlineStatusButtonManager* manager, AccountConnection* account) {}
};

class OnlineStatusButtonManager final : public QObject {
    Q_OBJECT
public:
    static constexpr int kPlaceholderTag = -1;
    static constexpr int kAccountTagMark = 0xFF0000;
    static constexpr int kCustomStatusTagMark = 0xFF00FF;
    static constexpr int kStatusIconSize = 16;
    // Seconds from the menu's closing to its rebuild.
    static constexpr double kRebuildDelay = 0.2;
    // Points beside the title's width.
    static constexpr int kButtonWidthExtra = 1 + 50;

    // The button's items are replaced by the status menu; the manager is a child of the button.
    OnlineStatusButtonManager(QToolButton& button, const std::shared_ptr<AgentContactStatus>& status,
                              int statusIndex, bool includeOfflineStatus, AccountConnection* forAccount);
    ~OnlineStatusButtonManager() override;

    QToolButton* onlineStatusButton() const;
    QMenu* menu() const { return _menu; }
    OnlineStatusButtonManagerDelegate* delegate() const { return _delegate; }
    void setDelegate(OnlineStatusButtonManagerDelegate* delegate) { _delegate = delegate; }
    AccountConnection* accountConnection() const { return _accountConnection; }
    void setAccountConnection(AccountConnection* account) { _accountConnection = account; }

    const std::shared_ptr<AgentContactStatus>& onlineStatus() const { return _currentStatus; }
    const QString& statusUri() const { return _currentStatusUri; }
    int statusIndex() const { return _currentStatusIndex; }
    // Shows a status: its top-level item (zorqcode 6 shows online), else only its URI is kept.
    void setOnlineStatus(const std::shared_ptr<AgentContactStatus>& status);
    // Takes the status as the current one and shows it: what the menu's
    // rebuild shows again must be what the account has, not the status the
    // manager started with.
    void setCurrentOnlineStatus(const std::shared_ptr<AgentContactStatus>& status);
    // Shows custom status n of the account; negative is ignored.
    void setStatusIndex(int index);
    bool adjustsButtonWidthToTitle() const { return _adjustsButtonWidthToTitle; }
    void setAdjustsButtonWidthToTitle(bool adjusts);

    // Rebuilds the menu with the offline status included.
    void update();
    // States 1 to 3 show the current status's title with the connecting image.
    void updateWithConnectionState(ConnectionState state);
    // What the owners do when their account's client changes state: the
    // connecting display, and at state 4 the account's own status.
    void refreshForConnectionState(ConnectionState state);
    // The custom statuses changed: the current one, when edited or disabled, is applied again.
    void updateCustomStatusesMenu();

    // While a choice is delivered: whether it is a standard status at the
    // top of the menu, which every status menu (the tray's, the pane
    // header's) applies to every account.
    bool isChoiceForEveryAccount() const { return _choiceTopLevelTag >= 0 && _choiceTopLevelTag <= 0xFF; }
    // Applies such a choice: each account takes its own status of the same
    // kind. Connected accounts are told at once; those idle or failed store
    // it and start (the main one through `beginWork`). True unless one was
    // stored: then the button stays as it was until they connect.
    static bool applyChoiceToEveryAccount(const std::shared_ptr<AgentContactStatus>& status,
                                          const std::function<void()>& beginWork);

    // An image not 16 wide redrawn into 16 x 16.
    static QImage preparedStatusImage(const QImage& image);
    // The own protocol's standard status of a menu position after the
    // placeholder: 0 online, 1 away, 2 do not disturb, 3 invisible, 4 offline; above 4 online.
    static std::shared_ptr<AgentContactStatus> menuItemIndexToStatus(int index);
    // Custom status n of the account; nothing for a negative or too large n.
    std::optional<CustomOnlineStatusItemInfo> statusInfoAtIndex(int index) const;

    // The action of a chosen item; null ends the choice.
    void onlineStatusMenuItemChanged(QAction* item);
    void reinitOnlineStatusesMenu();
    bool isRebuildPending() const;
    // The button's shown item, by its tag (-1 for the connecting display and the placeholder).
    int shownTag() const { return _shownTag; }
    // What an entry of the menu stands for: its status (null for a custom
    // status and the other entries), a custom status's URI, the account.
    std::shared_ptr<AgentContactStatus> representedStatus(QAction* item) const { return _represented.value(item).status; }
    QString representedCustomUri(QAction* item) const;
    AccountConnection* representedAccount(QAction* item) const { return _represented.value(item).account; }
    // While a choice is delivered: the tag of its top-level entry, an account
    // item's (above 255) for an entry of an account's submenu; -1 otherwise.
    int choiceTopLevelTag() const { return _choiceTopLevelTag; }

private:
    struct Represented {
        std::shared_ptr<AgentContactStatus> status;
        std::shared_ptr<CustomOnlineStatusItemInfo> custom;
        int customIndex = -1;
        AccountConnection* account = nullptr;
    };
    // The status a custom status is applied as: a copy of the extended status
    // of its URI with the user's title, which is what the server is told.
    std::shared_ptr<AgentContactStatus> customStatusObject(AccountConnection* account, const QString& uri,
                                                           const QString& title) const;
    void buildMenu();
    void addAccountItem(AccountConnection& account, int k);
    QAction* addItem(QMenu& menu, const QString& title, int tag, const QImage& image, Represented represented);
    QAction* topLevelItemWithTag(int tag) const;
    void showItem(QAction* item);
    void resetMenuItemsState();
    void adjustButtonWidth();
    void editOnlineStatuses(AccountConnection* account);

    QPointer<QToolButton> _button;
    QMenu* _menu = nullptr;
    QTimer* _rebuildTimer = nullptr;
    QHash<QAction*, Represented> _represented;
    AccountConnection* _accountConnection = nullptr;
    AccountConnection* _forAccount = nullptr;
    bool _includeOfflineStatus = false;
    std::shared_ptr<AgentContactStatus> _currentStatus;
    QString _currentStatusUri;
    int _currentStatusIndex = -1;
    // The current custom status as last shown, to notice edits.
    std::shared_ptr<CustomOnlineStatusItemInfo> _shownCustom;
    bool _adjustsButtonWidthToTitle = false;
    OnlineStatusButtonManagerDelegate* _delegate = nullptr;
    int _shownTag = kPlaceholderTag;
    int _choiceTopLevelTag = kPlaceholderTag;
};
