#pragma once
// The contact list: an outline of account, group and contact rows over the
// contact-list tree, with a search field above it and, for conferences, an
// add-members button below. One class serves three modes, fixed before
// awakeFromNib(): the main list of all accounts, the members of one conference
// (setParentConference), and a picker of one account's contacts
// (setAccountConnectionToSelectContacts). It keeps expansion, selection and
// scroll position across rebuilds, filters as the user types, opens chats on
// double click or Enter, shows the hover card, blinks rows with unread events
// and asks for the avatars of rows on screen. Main thread only.
#include "Classes/Desktop/Views/WindowShowing.h"
#include "Classes/Desktop/ViewControllers/ContactListItemModel.h"
#include "Classes/Desktop/Views/TrackingOutlineView.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "CoreLogic/DataModel/GUI/ContactListViewDataItem.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Platform/QObjectOwner.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AccountConnection;
class ApplicationManager;
class ContactInfoToolTipWindowController;
class ContactListCell;
class ContactListGroupingCell;
class ContactMenuProcessor;
class ContactOutlineItemModel;
class ContactOutlineListViewDataHolder;
class CoreTimer;
class InPlaceRowEditor;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPainter;
class QPushButton;
class QStyleOptionViewItem;
class SplashTimerManager;

namespace Zorq {
class AgentContact;
class AgentContactGroup;
class AgentContacts;
}  // namespace Zorq

// What the list asks of the windows around it; every answer has a default.
class ContactListViewHost {
public:
    virtual ~ContactListViewHost() = default;
    virtual void openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest) {}
    virtual void openSearchContactParamsWindowForAccount(AccountConnection* account) {}
    // The member editor of a conference, modal for the window.
    virtual void openNewConferenceWindow(const Zorq::AgentContact& conference, AccountConnection* account,
                                         QWidget* window)
    {
    }
    virtual bool isFullscreen() const { return false; }
    // The application's blink clock; none: rows do not blink.
    virtual SplashTimerManager* splashTimerManager() const { return nullptr; }
    virtual bool useColorScheme() const { return false; }
};

class ContactListViewController : public QObject,
                                  public PropertyNoticeAdaptor,
                                  public CommunicationManagerDelegate,
                                  public AvatarManagerEventDelegate,
                                  private ContactListEditing,
                                  private TrackingOutlineViewDelegate {
    Q_OBJECT
public:
    static constexpr int kGroupRowHeight = 17;
    static constexpr int kAvatarRowHeight = 53;
    static constexpr int kPlainRowHeight = 24;
    static constexpr double kAvatarRequestDelay = 0.5;
    static constexpr int kAvatarTypeSmall = 1;

    // `host` is not owned and may be null.
    ContactListViewController(const Desktop::PaneContext& context, ContactListViewHost* host, QObject* parent = nullptr);
    ~ContactListViewController() override;

    // The list's widget, for the pane that hosts it; it goes with the controller.
    QWidget* view() const;

    // ---- mode inputs, before awakeFromNib ----
    // Keeps a private copy; null deletes it.
    void setParentConference(const Zorq::AgentContact* conference);
    const Zorq::AgentContact* parentConference() const { return _parentConference.get(); }
    void setAccountConnectionToSelectContacts(AccountConnection* account) { _accountConnectionToSelectContacts = account; }
    AccountConnection* accountConnectionToSelectContacts() const { return _accountConnectionToSelectContacts; }
    void setConferenceWindow(QWidget* window) { _conferenceWindow = window; }
    // Hides the conference items of the contact menu.
    void setIsConferenceMembersMode(bool v) { _isConferenceMembersMode = v; }
    bool isConferenceMembersMode() const { return _isConferenceMembersMode; }
    // Pickers: `select` runs on every selection change and after every filter;
    // `doubleClick` runs on double click or Enter on a contact row instead of
    // opening a chat. The target guards both: they stop once it is destroyed.
    void setDidSelectTarget(QObject* target, std::function<void()> select,
                            std::function<void(ContactListViewController*)> doubleClick);

    // Set-up; once.
    void awakeFromNib();

    // ---- what other windows call ----
    // A copy of the selected contact; empty without a selected contact row.
    std::unique_ptr<Zorq::AgentContacts> selectedContacts() const;
    void filterContacts(const QString& text);
    // Filters by the control's text.
    void updateFoundContacts(const QLineEdit* control);
    void startSearchWithSearchCriteria(const QString& text);
    void activateSearchField();
    void reloadDataPreservingState();
    void updateContact(const Zorq::AgentContact& contact);
    // Redraws the contact's row; false when it has none.
    bool updateContactViewItem(const Zorq::AgentContact& contact);
    void updateVisibleContactListCells();
    void restoreGroupsExpandedState();
    // The item and every row with the same parent.
    void expandOrCollapseAllGroups(bool expand, const ContactListViewDataItem* item);
    void closeTooltipWindow();
    void hideBottomView();
    void setAddButtonIsTransparent(bool v);
    bool addButtonIsTransparent() const { return _addButtonIsTransparent; }
    void setSearchFieldIsTransparent(bool v);
    bool searchFieldIsTransparent() const { return _searchFieldIsTransparent; }
    void addContactAction();
    void doubleClickAction();
    void viewDidResize() {}

    TrackingOutlineView* listView() const { return _listView; }
    ContactOutlineListViewDataHolder& dataHolder() const;
    ContactListItemModel* model() const { return _model; }
    QLineEdit* searchField() const { return _searchField; }
    QPushButton* addFriendsButton() const { return _addFriendsButton; }
    ContactInfoToolTipWindowController* toolTipWindowController() const { return _toolTipWindowController; }
    bool isAvatarTimerPending() const { return _avatarTimer != nullptr; }
    // The row of a tree item; invalid when the outline does not show it.
    QModelIndex indexForItem(const ContactListViewDataItem* item) const;
    int rowHeightForItem(const ContactListViewDataItem* item) const;
    // The contact cell filled for a contact row.
    ContactListCell& dataCellForContactItem(const ContactListViewDataItem& item);

    // ---- seams ----
    // The visible frame of the screen holding a global point.
    void setScreenGeometryProvider(std::function<QRect(const QPoint&)> provider);
    // Where avatar requests go; the application's avatar manager unless set.
    void setAvatarRequester(std::function<void(const QString& contactId, int avatarType)> requester);

    // ---- hover card: the pointer rests on a row ----
    void toolTipForItem(const QModelIndex& index);

    // ---- listeners ----
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    void onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onUserDidStartTypingMessage(AccountConnection* account, const Zorq::AgentContact& contact,
                                     const Zorq::AgentContact* childContact) override;
    void onUserDidStopTypingMessage(AccountConnection* account, const Zorq::AgentContact& contact,
                                    const Zorq::AgentContact* childContact) override;
    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;
    void indicationTimerFired(SplashTimerManager* manager);

    // Paints one row through the cells (the outline's item delegate).
    void paintRow(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index);
    // Where the rename's editor of the row goes: its name line, the rest of the row in view.
    QRect editorRectForRow(const QRect& row, const QModelIndex& index, int editorHeight);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // ---- editing (ContactListViewControllerEditing.cpp) ----
    enum GroupMenuTag : int {
        kGroupExpandAll = 10, kGroupCollapseAll = 11, kGroupNew = 21, kGroupRename = 22, kGroupDelete = 23,
        kGroupDivideByAccounts = 31, kGroupUseGroups = 32,
    };
    // Drop answers, and the drag's delete (it ended on the Trash, or the Delete key).
    static constexpr int kDragOperationDelete = 32;

    ContactMenuProcessor& menuProcessor() const { return *_menuProcessor; }
    QMenu* groupMenu() const { return _contextMenuGroup.get(); }
    // The menu for the row, prepared as when it opens there; null for none.
    QMenu* contextMenuForItem(const QModelIndex& index);
    void addNewGroup(const QString& accountId);
    // Deletes an empty group; false with an error sheet when it still has contacts.
    bool deleteContactGroup(const Zorq::AgentContactGroup& group);
    bool isPendingContactGroup() const { return _pendingContactGroup != nullptr; }
    const Zorq::AgentContactGroup* pendingContactGroup() const { return _pendingContactGroup.get(); }
    void checkForPendingContactGroup(AccountConnection* account);
    // Selects the row and starts editing it in place when allowed. The edit
    // lives through every rebuild of the list; Enter alone sends the name.
    void renameContactAction(const ContactListViewDataItem* item);
    // The line under the list that says why a rename was not sent (hidden when there is nothing to say).
    QLabel* renameNote() const { return _renameNote; }
    void groupContextMenuAction(QAction* item);
    // The group menu's enabling for the clicked group row.
    void prepareGroupMenu(const QModelIndex& index);
    // The selected row down the Trash path: asks, then deletes.
    void deleteSelectedItem();

    bool shouldEditItem(const ContactListViewDataItem* item) const override;
    void setObjectValue(const QVariant& value, const ContactListViewDataItem* item) override;
    QMimeData* writeItem(const ContactListViewDataItem* item) const override;
    Qt::DropAction validateDrop(const QMimeData* data, const ContactListViewDataItem* parent,
                                int childIndex) const override;
    bool acceptDrop(const QMimeData* data, const ContactListViewDataItem* parent, int childIndex) override;
    // The Trash path: a negative child index with the delete operation.
    bool acceptDeleteDrop(const QMimeData* data);

    void onContactOperationResult(CommunicationManager* client, const QString& contactId, bool succeeded,
                                  const QString& errorMessage) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;

protected:
    ApplicationManager& app() const { return _app; }
    QWidget* searchView() const { return _searchView; }

private:
    void setUpEditing();
    void tearDownEditing();
    // A rename whose contact or group left the account's list ends, and the note says so.
    void endRenameOfUnlisted();
    // The note at the list's foot (shown false: hidden).
    void showRenameNote(const QString& text, bool shown = true);
    bool isOfflineRenameNoteShown() const;
    void showContextMenu(const QPoint& pos);
    bool isAccountOnline(const QString& accountId) const;
    void startEditing(const QModelIndex& index);
    // Enter confirmed the name of the row `packedId` names (`row`: where it is shown now).
    void commitRename(const QModelIndex& row, const QString& packedId, const QString& text);
    void renameContact(const Zorq::AgentContact& contact, const QString& text);
    void dropPendingContactGroup();
    bool acceptDropOperation(const QMimeData* data, const ContactListViewDataItem* parent, int childIndex,
                             int operation);
    const ContactListViewDataItem* childItem(const ContactListViewDataItem* parent, int index) const;
    int childCount(const ContactListViewDataItem* parent) const;

private:
    using ExpandedItems = std::vector<std::pair<ContactListViewDataItemObjectType, std::string>>;

    void initializeDataSourse();
    void buildView();
    QList<AccountConnection*> observedAccounts() const;
    bool isMainList() const { return !_parentConference && !_accountConnectionToSelectContacts; }
    bool showAvatars() const;
    void reloadOutline();
    // The row of a group or account entry the tree still shows; invalid otherwise.
    QModelIndex indexForParentEntry(ContactListViewDataItemObjectType type, const std::string& utf8Id) const;
    ExpandedItems fillExpandedItemsList() const;
    void restoreExpandedItems(const ExpandedItems& items);
    void recordExpansion(const QModelIndex& index, bool collapsed);
    QString selectedContactFullId(bool onlyVisible) const;
    bool selectContactWithFullId(const QString& fullId);
    void selectionDidChange();
    void performSelectAction();
    void contactListChanged();
    void restartAvatarTimer();
    void requestAvatars(const CoreTimer* timer);
    void contactTypingChanged(const Zorq::AgentContact& contact, const Zorq::AgentContact* childContact);
    void showToolTipWindowForDataItem(const ContactListViewDataItem& item, const QPoint& anchor);
    void toolTipWindowClosed(ContactInfoToolTipWindowController* controller);
    void sendKeyToOutline(int key, bool focusOutline);
    QRect visibleFrameAt(const QPoint& global) const;

    // TrackingOutlineViewDelegate
    void mouseEnteredToItem(TrackingOutlineView* view, const QModelIndex& item) override;
    void mouseExitedFromItem(TrackingOutlineView* view, const QModelIndex& item) override;
    bool didAlphaNumericKeyPressed(TrackingOutlineView* view, const QString& characters) override;

    Desktop::PaneContext _context;
    ApplicationManager& _app;
    ContactListViewHost* _host = nullptr;
    std::unique_ptr<Zorq::AgentContact> _parentConference;
    AccountConnection* _accountConnectionToSelectContacts = nullptr;
    QPointer<QWidget> _conferenceWindow;
    bool _isConferenceMembersMode = false;
    QPointer<QObject> _selectTarget;
    std::function<void()> _selectItemAction;
    std::function<void(ContactListViewController*)> _dblClickItemAction;
    bool _awake = false;

    QObjectOwner<QWidget> _view;
    TrackingOutlineView* _listView = nullptr;
    // Compared with, never called: its filter also sees its last events as it goes.
    QObject* _listViewport = nullptr;
    ContactListItemModel* _model = nullptr;
    QWidget* _searchView = nullptr;
    QLineEdit* _searchField = nullptr;
    QWidget* _searchViewBottomDivider = nullptr;
    QPushButton* _addFriendsButton = nullptr;
    bool _addButtonIsTransparent = false;
    bool _searchFieldIsTransparent = false;
    bool _settingSearchText = false;

    std::unique_ptr<ContactListCell> _contactCell;
    std::unique_ptr<ContactListGroupingCell> _groupingCell;
    std::unique_ptr<CoreTimer> _avatarTimer;
    std::unique_ptr<ExpandedItems> _expandedItems;
    // Expansion changes reach the accounts only while set.
    bool _recordExpansion = true;
    ContactInfoToolTipWindowController* _toolTipWindowController = nullptr;
    std::vector<std::unique_ptr<CoreTimer>> _releaseTimers;
    bool _blinkRegistered = false;
    std::function<QRect(const QPoint&)> _screenGeometry;
    std::function<void(const QString&, int)> _avatarRequester;

    std::unique_ptr<ContactMenuProcessor> _menuProcessor;
    std::unique_ptr<QMenu> _contextMenuGroup;
    QPersistentModelIndex _clickedGroupRow;
    std::unique_ptr<Zorq::AgentContactGroup> _pendingContactGroup;
    QList<CommunicationManager*> _observedClients;
    std::unique_ptr<InPlaceRowEditor> _rowEditor;
    // The name the edited row had when the rename began.
    QString _renamedName;
    QLabel* _renameNote = nullptr;
    quint64 _renameNoteSerial = 0;
};
