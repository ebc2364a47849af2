#pragma once
// The contact-list pane: the left side of the single window, or the content
// of the contact-list window. The main account's header sits on top; below
// it the signed-out panel gives way to the contact list (a push slide) once
// the main account has been online, and back after a main-account change.
// It holds the options menu with the account switch menu, the add-friends
// button, the window level and the zoom that docks the window to an edge.
//
// The list itself is the list view's widget, made through the list factory;
// until one is set a plain outline of the contact tree stands in. Main thread only.
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"

#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Platform/QObjectOwner.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

enum class CallState : int;
class AccountConnection;
class ContactListHeaderViewController;
class ContactListNonAuthorizedViewController;
class ContactListViewController;
class QAction;
class QEvent;
class QHBoxLayout;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVariantAnimation;
class QWidget;
class SettingsMenuProcessor;

class IndependentContactListViewController final : public QObject,
                                                   public PropertyNoticeAdaptor,
                                                   public CommunicationManagerDelegate,
                                                   public OnlineStatusButtonManagerDelegate {
    Q_OBJECT
public:
    // Makes the list view's widget in the parent.
    using ContactListFactory = std::function<QWidget*(QWidget* parent)>;
    static void setContactListFactory(ContactListFactory factory);

    static constexpr int kViewModesMenuTag = 777;
    static constexpr double kExchangeDelay = 0.1;
    static constexpr int kExchangeDurationMs = 300;
    static constexpr int kZoomWidth = 290;
    static constexpr double kCollapsedHeaderDy = 60.0;

    // The view is made in the window and belongs to it.
    IndependentContactListViewController(QWidget& window, const Desktop::PaneContext& context);
    ~IndependentContactListViewController() override;

    // Out of line: the guarded pointers need the whole QWidget.
    QWidget* view() const;
    QWidget* window() const;
    QWidget* mainView() const;
    ContactListHeaderViewController* headerViewController() const { return _headerViewController.get(); }
    ContactListNonAuthorizedViewController* nonAuthViewController() const { return _nonAuthViewController.get(); }
    // The list's widget while the list is shown; null otherwise.
    QWidget* contactListView() const;
    // The list's controller while the list is shown (made by the list factory); null otherwise.
    ContactListViewController* listController() const;
    QMenu* popupMenu() const { return _popupMenu; }
    QMenu* changeAccountMenu() const { return _changeAccountMenu; }
    SettingsMenuProcessor* modesMenuProcessor() const { return _modesMenuProcessor.get(); }
    QPushButton* addFriendsButton() const { return _addFriendsButton; }

    // The window's own bars around the pane: the search field of the window's
    // toolbar filters this list (the list's own field follows it, and it the
    // list's), the toolbar is enabled only while the list can be shown, and
    // the per-account status strip sits in the pane's bottom bar. Not owned.
    void setWindowSearchField(QLineEdit* field);
    void setWindowToolbar(QWidget* toolbar);
    void setStatusStripView(QWidget* strip);

    // Builds what needs the window; nothing without one.
    void initMembers();
    // Start-up registration; a repeated call changes nothing.
    void initOnApplicationStart();
    // Before a main-account change frees the old connections: the pane and its
    // header leave them (a new connection may even take the old one's address).
    void releaseMainAccount();
    void resetOnMainAccountChange();
    // The main account signed in here before (its list can be shown).
    bool wasAuthorized() const;
    bool isContactListShown() const;
    bool isStarted() const { return _started; }
    const QString& lastAuthorizedAccountId() const { return _lastAuthorizedAccountId; }
    // A panel-list exchange is scheduled or sliding.
    bool isExchanging() const;

    void checkVisibleViews();
    void resetChangeAccountMenu();
    void updateWindowLevel();
    // Zoom: a full-height column at the left or right edge of the default
    // frame, at least 290 wide, on the side of the window's centre.
    static QRect standardFrame(const QRect& windowFrame, int minimumWidth, const QRect& defaultFrame);
    void zoom();

    // ---- actions ----
    void changeAccountAction(const QString& accountId);
    void finishChangeAccount();
    const QString& accountToSwitchTo() const { return _accountToSwitchTo; }
    void addAccountAction();
    void addContactAction();
    void addSmsContactAction();
    void addConferenceAction();
    void addGroupAction();
    void visibilityAction();
    void showOnlyOnlineContactsAction();
    void showAvatarsAction();
    void soundOnOffAction();
    void searchContactAction();
    // Enables the menu's tagless items as the list and the main account allow.
    void menuNeedsUpdate(QMenu* menu);

    // ---- listeners ----
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    void onAccountChanged(AccountConnection& account, const AccountNotice& notice) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;
    // A status chosen on the header's button is applied to its account.
    bool buttonManager(OnlineStatusButtonManager* manager, const std::shared_ptr<AgentContactStatus>& status,
                       const QString& statusUri, int statusIndex, AccountConnection* account) override;
    void buttonManagerEditOnlineStatuses(OnlineStatusButtonManager* manager, AccountConnection* account) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildView();
    void buildPopupMenu();
    void registerWithMainAccount();
    void scheduleExchange(bool towardsList);
    void exchangeMainViews(bool towardsList);
    void exchangeFinished();
    void placeShownView();
    void callStateChanged(CallState newState);
    void didChangeHeaderHeight(double dy);
    QWidget* makeContactList();
    void refreshStandInList();

    Desktop::PaneContext _context;
    QPointer<QWidget> _window;
    QPointer<QWidget> _view;
    QPointer<QWidget> _mainView;
    QObjectOwner<QWidget> _contactList;
    QPointer<QWidget> _outgoing;
    std::unique_ptr<ContactListHeaderViewController> _headerViewController;
    std::unique_ptr<ContactListNonAuthorizedViewController> _nonAuthViewController;
    std::unique_ptr<SettingsMenuProcessor> _modesMenuProcessor;
    void followListSearchField();

    QPointer<QLineEdit> _windowSearchField;
    QPointer<QLineEdit> _followedListField;
    QPointer<QWidget> _windowToolbar;
    QHBoxLayout* _bottomBar = nullptr;
    QToolButton* _menuButton = nullptr;
    QPushButton* _addFriendsButton = nullptr;
    QMenu* _popupMenu = nullptr;
    QMenu* _changeAccountMenu = nullptr;
    QAction* _viewModesItem = nullptr;
    QVariantAnimation* _exchange = nullptr;
    bool _exchangePending = false;
    QString _lastAuthorizedAccountId;
    QString _accountToSwitchTo;
    AccountConnection* _registeredAccount = nullptr;
    CommunicationManager* _registeredClient = nullptr;
    bool _membersInitialized = false;
    bool _started = false;
};
