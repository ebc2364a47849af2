/*
 * Shows contacts as an outline with search, hover cards and avatars, for the main list, one
 * conference's members or one account. The holder behind the item model owns the rows; account,
 * preference and avatar notices arrive here and end in a redraw of one row, a changed row or a
 * full rebuild. Rebuilds save selection, scroll and expansion first and put them back after. One
 * contact cell and one grouping cell are refilled for each row they serve. Configure the
 * controller before awakeFromNib, which reads that set-up, fills the holder and registers the
 * delegates that the destructor removes.
 */
#include "ContactListViewController.h"

#include "ContactInfoToolTipWindowController.h"
#include "ContactMenuProcessor.h"

#include "Classes/Desktop/Views/ContactListCell.h"
#include "Classes/Desktop/Views/InPlaceRowEditor.h"
#include "Classes/Desktop/Views/SplashTimerManager.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/AccountViewSettings.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContacts.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"
#include "CoreLogic/DataModel/GUI/ContactTreeServices.h"
#include "Platform/Localized.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Paints every row through the controller's two cells.
class RowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    RowDelegate(ContactListViewController& controller, QObject* parent)
        : QStyledItemDelegate(parent), _controller(controller)
    {
    }
    // Nothing of the base class's painting is used: the controller looks up the item and fills one
    // of its shared cells.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        _controller.paintRow(*painter, option, index);
    }
    // The width is just passed through from the option; only the height depends on the row, so a
    // change in the avatar setting needs a new layout, not just a repaint.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {option.rect.width(), _controller.rowHeightForItem(_controller.model()->itemForIndex(index))};
    }

private:
    ContactListViewController& _controller;
};

}  // namespace

// Only builds the widgets. The list has no model and no delegates are registered until
// awakeFromNib, which leaves room to set the conference or account first.
ContactListViewController::ContactListViewController(const Desktop::PaneContext& context, ContactListViewHost* host,
                                                     QObject* parent)
    : QObject(parent), _context(context), _app(context.application), _host(host)
{
    buildView();
}

ContactListViewController::~ContactListViewController()
{
    // The view goes below: its widgets' last events must not reach a controller half torn down.
    if (_view) {
        _searchField->removeEventFilter(this);
        _listView->removeEventFilter(this);
        _listViewport->removeEventFilter(this);
    }
    tearDownEditing();
    closeTooltipWindow();
    _releaseTimers.clear();
    _avatarTimer.reset();
    if (_blinkRegistered && _host && _host->splashTimerManager())
        _host->splashTimerManager()->removeSplashDelegate(this);
    // The delegates are added in awakeFromNib, so a controller that was never awakened has none to
    // take back.
    if (_awake) {
        _app.dataHolder().removeDelegate(this);
        if (AvatarManager* avatars = _app.avatarManager())
            avatars->removeEventDelegate(this);
        // Goes over the application's full account list instead of observedAccounts(), whose
        // answer depends on the conference and may differ from what it was at registration.
        for (AccountConnection* account : _app.accountConnections())
            account->removeDelegate(this);
    }
    // The list is cut loose before the model is deleted: the tracking delegate and the
    // double-click action both lead back to this object, and the view must not keep a pointer to a
    // dead model.
    if (_listView) {
        _listView->setTrackingDelegate(nullptr);
        _listView->setDoubleAction({});
        _listView->setModel(nullptr);
    }
    // The view may live on in a pane; its model and delegate go with the controller.
    delete _model;
    _view.reset();
}

QWidget* ContactListViewController::view() const
{
    return _view;
}

ContactOutlineListViewDataHolder& ContactListViewController::dataHolder() const
{
    return _model->holder();
}

// Keeps a private copy of the conference. A later conference is assigned into the same object, so
// the address that initializeDataSourse handed to the holder stays valid across the change.
void ContactListViewController::setParentConference(const Zorq::AgentContact* conference)
{
    if (!conference)
        _parentConference.reset();
    else if (_parentConference)
        *_parentConference = *conference;
    else
        _parentConference = std::make_unique<Zorq::AgentContact>(*conference);
}

// Both callbacks need a non-null target to run. With a target and a double-click callback set, a
// double click on a contact goes to the callback in place of opening a chat; otherwise
// doubleClickAction does its own work.
void ContactListViewController::setDidSelectTarget(QObject* target, std::function<void()> select,
                                                   std::function<void(ContactListViewController*)> doubleClick)
{
    _selectTarget = target;
    _selectItemAction = std::move(select);
    _dblClickItemAction = std::move(doubleClick);
}

// A set provider takes the place of the real screen query in visibleFrameAt, and so decides the
// area in which hover cards are placed.
void ContactListViewController::setScreenGeometryProvider(std::function<QRect(const QPoint&)> provider)
{
    _screenGeometry = std::move(provider);
}

// When set, it receives the avatar requests in place of the AvatarManager, and every hover card
// opened afterwards gets it too.
void ContactListViewController::setAvatarRequester(std::function<void(const QString&, int)> requester)
{
    _avatarRequester = std::move(requester);
}

// ---- set-up ----

void ContactListViewController::buildView()
{
    // The child widgets are all parented below this one, so the plain pointers to them are good
    // only as long as it lives.
    _view.reset(new QWidget);
    _view->setObjectName(QStringLiteral("ContactListView"));
    auto* layout = new QVBoxLayout(_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _searchView = new QWidget(_view);
    _searchView->setAutoFillBackground(true);
    auto* searchLayout = new QVBoxLayout(_searchView);
    searchLayout->setContentsMargins(4, 4, 4, 4);
    _searchField = new QLineEdit(_searchView);
    _searchField->setClearButtonEnabled(true);
    _searchField->installEventFilter(this);
    searchLayout->addWidget(_searchField);
    layout->addWidget(_searchView);
    auto* divider = new QFrame(_view);
    divider->setFrameShape(QFrame::HLine);
    _searchViewBottomDivider = divider;
    layout->addWidget(divider);

    _listView = new TrackingOutlineView(_view);
    _listView->setObjectName(QStringLiteral("ContactListOutline"));
    _listViewport = _listView->viewport();
    // Mouse-related events of a scroll area, the tooltip event among them, arrive at its viewport
    // and not at the view, so the filter for the hover card has to sit here.
    _listViewport->installEventFilter(this);
    // The stretch factor gives all spare height to the list; the search strip, divider and button
    // keep their own.
    layout->addWidget(_listView, 1);

    _addFriendsButton = new QPushButton(_view);
    // Stays hidden in the main list; awakeFromNib shows it for a conference.
    _addFriendsButton->hide();
    layout->addWidget(_addFriendsButton);

    // Not yet attached to the view: awakeFromNib fills the holder first and then sets the model,
    // and the destructor deletes it by hand.
    _model = new ContactListItemModel(*this);
    _contactCell = std::make_unique<ContactListCell>();
    _groupingCell = std::make_unique<ContactListGroupingCell>();
}

void ContactListViewController::initializeDataSourse()
{
    // Copies the mode and the preferences into the holder without building rows; the caller
    // follows with updateData(). The conference goes in as a pointer to this controller's own
    // copy.
    ContactOutlineListViewDataHolder& holder = dataHolder();
    holder.setParentConference(_parentConference.get());
    holder.setParentAccountConnection(_accountConnectionToSelectContacts ? _accountConnectionToSelectContacts->accountConnectionId()
                                                                         : QString());
    const AgentDataHolder& prefs = _app.dataHolder();
    // Grouping, division by accounts and the online-only filter apply to the main list alone. A
    // conference or account list therefore stays flat and shows offline contacts whatever the
    // preferences say, while the two sort settings apply to every list.
    const bool main = isMainList();
    holder.setUseContactGroups(main && prefs.useContactGroups());
    holder.setDivideByAccounts(main && prefs.divideByAccounts());
    holder.setOnlyOnlineContacts(main && prefs.showOnlineContactsOnly());
    holder.setUseAlphaSort(prefs.useContactListSections());
    holder.setUseLastMsgTimeSort(prefs.useLastMsgTimeSort());
}

// The narrowest scope wins: the conference's account, then the account chosen for selection, then
// all accounts. A conference whose account can't be found gives an empty list, not all accounts.
QList<AccountConnection*> ContactListViewController::observedAccounts() const
{
    if (_parentConference) {
        AccountConnection* account = _app.findAccountConnectionById(_parentConference->accountId());
        return account ? QList<AccountConnection*>{account} : QList<AccountConnection*>{};
    }
    if (_accountConnectionToSelectContacts)
        return {_accountConnectionToSelectContacts};
    return _app.accountConnections();
}

void ContactListViewController::awakeFromNib()
{
    // A second call would connect the signals and add the delegates again, and each change would
    // then be handled twice.
    if (_awake)
        return;
    _awake = true;
    // The holder is configured and filled before the view gets the model, so the first layout
    // already sees the right rows.
    initializeDataSourse();
    dataHolder().updateData();
    _listView->setModel(_model);
    _listView->setItemDelegate(new RowDelegate(*this, _listView));
    _listView->setTrackingDelegate(this);
    _listView->setDoubleAction([this] { doubleClickAction(); });
    setUpEditing();
    // Both signals also fire for expansion done in code. recordExpansion tells the two apart
    // through _recordExpansion, which restoreGroupsExpandedState turns off while it works.
    connect(_listView, &QTreeView::expanded, this, [this](const QModelIndex& i) { recordExpansion(i, false); });
    connect(_listView, &QTreeView::collapsed, this, [this](const QModelIndex& i) { recordExpansion(i, true); });
    connect(_listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionDidChange(); });
    // The model's selection model is replaced on every setModel; this one stays.

    _app.dataHolder().addDelegate(this);
    if (AvatarManager* avatars = _app.avatarManager())
        avatars->addEventDelegate(this);
    for (AccountConnection* account : observedAccounts()) {
        account->addDelegate(this);
        account->contacts().setDontClearUserChatHistoryOnDeletion(true);
    }

    _addFriendsButton->setText(Platform::LocalizedString(QStringLiteral("AddMemberCaption")));
    connect(_addFriendsButton, &QPushButton::clicked, this, [this] { addContactAction(); });
    // Text set from code is followed by an explicit filterContacts call, so the flag keeps this
    // handler from filtering a second time.
    connect(_searchField, &QLineEdit::textChanged, this, [this] {
        if (!_settingSearchText)
            updateFoundContacts(_searchField);
    });

    // All four conditions must hold: a conference, a host, fullscreen and a layout other than the
    // classic one. In the other cases the strip gets the normal base colour.
    setSearchFieldIsTransparent(_parentConference && _host && _host->isFullscreen() &&
                                !_app.dataHolder().classicLayout());
    _searchViewBottomDivider->setVisible(dataHolder().useContactGroups());
    if (_parentConference)
        _addFriendsButton->show();
    if (dataHolder().useContactGroups()) {
        reloadOutline();
        restoreGroupsExpandedState();
    }
    // The hover card goes when the list's window stops being the active one.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (_toolTipWindowController && _view && !_view->window()->isActiveWindow())
            _toolTipWindowController->forceClose();
    });
}

bool ContactListViewController::showAvatars() const
{
    return _app.dataHolder().showAvatars();
}

// A null item and anything that is not a contact get the group height. Contact rows have one of
// two heights, by the avatar setting, so switching it calls for reloadOutline.
int ContactListViewController::rowHeightForItem(const ContactListViewDataItem* item) const
{
    if (!item || item->objectType() != kContactListViewDataItemContact)
        return kGroupRowHeight;
    return showAvatars() ? kAvatarRowHeight : kPlainRowHeight;
}

// ---- rows ----

QModelIndex ContactListViewController::indexForItem(const ContactListViewDataItem* item) const
{
    if (!item)
        return {};
    // Expandable rows are found directly by the object they stand for. A contact row is searched
    // for among its parent's rows by item pointer, which takes time in proportion to the size of
    // the group; an invalid result means the item has no row now.
    if (item->isExpandable())
        return _model->indexForObject(item->object());
    const QModelIndex parent = _model->indexForObject(item->parentObject());
    const int rows = _model->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = _model->index(row, 0, parent);
        if (_model->itemForIndex(index) == item)
            return index;
    }
    return {};
}

void ContactListViewController::reloadOutline()
{
    // Same rows, new sizes or contents: expansion stays.
    _listView->doItemsLayout();
    _listView->viewport()->update();
}

// Returns the one shared contact cell, refilled for this item. The reference is good only until
// the next call, which overwrites it, so use it before asking for another row.
ContactListCell& ContactListViewController::dataCellForContactItem(const ContactListViewDataItem& item)
{
    ContactListCell& cell = *_contactCell;
    const Zorq::AgentContact* contact = item.objectAsContact();
    AccountConnection* account = contact ? _app.findAccountConnectionById(contact->accountId()) : nullptr;
    cell.setOutlineViewItem(&item);
    cell.setContact(contact, account);
    // Without a contact the cell keeps the message, blog, request and typing marks of the row it
    // served before; only the item, contact and account have been replaced.
    if (!contact)
        return cell;
    cell.setLastChatMessageFlags(account ? account->counters().read(contact->getId()).lastMessageFlags : 0);
    // Within a conference the unread marks are switched off, and typing is looked up by conference
    // and member together, so a member typing in a private chat isn't marked here.
    if (_parentConference) {
        cell.setHasNewMessages(false);
        cell.setHasNewBlogs(false);
        cell.setIsAuthRequest(false);
        cell.setIsTypingMessage(account && account->typing().isContactTypingMessage(_parentConference->getId(),
                                                                             contact->getId()));
    } else {
        cell.setHasNewMessages(_app.numberOfContactUnreadChatMessages(*contact) > 0);
        cell.setHasNewBlogs(_app.numberOfContactUnreadBlogMessages(*contact) > 0);
        cell.setIsAuthRequest(_app.numberOfContactUnreadAuthRequests(*contact) > 0);
        cell.setIsTypingMessage(account && account->typing().isContactTypingMessage(contact->getId()));
    }
    SplashTimerManager* splash = _host ? _host->splashTimerManager() : nullptr;
    // Registers for the blink timer from the drawing path: a row that needs blinking starts it by
    // being filled, and indicationTimerFired ends it once no visible row needs it. The flag tells
    // the destructor whether there is something to take back.
    if (cell.needStatusImageAlpha() && splash) {
        splash->addSplashDelegate(this, [this](SplashTimerManager* m) { indicationTimerFired(m); });
        _blinkRegistered = true;
        cell.setStatusImageAlpha(splash->indicationAlpha());
    }
    return cell;
}

void ContactListViewController::paintRow(QPainter& painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index)
{
    const ContactListViewDataItem* item = _model->itemForIndex(index);
    // The view can still ask for a row whose object has left the holder. Such a row is left blank
    // so that the cells never read it.
    if (!item || !dataHolder().isValidItemObject(item))
        return;
    ContactListRowContext context;
    context.useColorScheme = _host && _host->useColorScheme();
    context.isPointed = _listView->pointedItem() == index;
    context.isDragStarting = _listView->isDragStarting();
    const QModelIndex selected = _listView->selectedItem();
    if (item->objectType() == kContactListViewDataItemContact) {
        ContactListCell& cell = dataCellForContactItem(*item);
        cell.setIsSelected(selected == index);
        cell.drawWithFrame(painter, option.rect, context);
        // Every painted contact row pushes the avatar requests back, so they go out only after
        // painting has settled.
        restartAvatarTimer();
        return;
    }
    _groupingCell->setOutlineViewItem(item);
    _groupingCell->setStringValue(_model->data(index).toString());
    const ContactListViewDataItem* selectedItem = _model->itemForIndex(selected);
    // Group and account rows count as selected when the selected item stands for the same object;
    // contact rows above compare the index itself.
    _groupingCell->drawWithFrame(painter, option.rect, selectedItem && selectedItem->object() == item->object(),
                                 context);
}

// Gives the place for the in-place editor as the cell lays it out, widened to whole pixels. This
// refills the shared contact cell, like any other use of it. A row without a valid item gets its
// full rectangle.
QRect ContactListViewController::editorRectForRow(const QRect& row, const QModelIndex& index, int editorHeight)
{
    const ContactListViewDataItem* item = _model->itemForIndex(index);
    if (!item || !dataHolder().isValidItemObject(item))
        return row;
    if (item->objectType() == kContactListViewDataItemContact)
        return dataCellForContactItem(*item).editorFrame(row, editorHeight).toAlignedRect();
    return ContactListGroupingCell::editorFrame(row).toAlignedRect();
}

// Redraws one row without touching the model. False means the contact has no row at present, for
// example because a filter hides it, and lets the caller fall back to a wider redraw.
bool ContactListViewController::updateContactViewItem(const Zorq::AgentContact& contact)
{
    const QModelIndex index = indexForItem(dataHolder().findContactViewItem(contact));
    if (!index.isValid())
        return false;
    _listView->requestItemRedraw(index);
    return true;
}

void ContactListViewController::updateVisibleContactListCells()
{
    for (const QModelIndex& index : _listView->visibleItems())
        _listView->requestItemRedraw(index);
}

// ---- avatars ----

void ContactListViewController::restartAvatarTimer()
{
    // Dropping the old timer on each painted row makes this a delay after the last one: while the
    // list scrolls, the wait starts anew and no requests go out for rows that only pass by.
    _avatarTimer.reset();
    if (!showAvatars())
        return;
    // The handle identifies the timer: a replaced one never acts.
    auto* slot = &_avatarTimer;
    _avatarTimer = CoreClock::current().schedule(kAvatarRequestDelay, false, [this, slot] {
        requestAvatars(slot->get());
    });
}

void ContactListViewController::requestAvatars(const CoreTimer* timer)
{
    // Acts only for the timer that is still the current one; a null or replaced handle ends here.
    if (!timer || timer != _avatarTimer.get())
        return;
    // Forgotten after this call: destroying the handle inside its own operation is allowed.
    std::unique_ptr<CoreTimer> firing = std::move(_avatarTimer);
    if (!showAvatars())
        return;
    for (const QModelIndex& index : _listView->visibleItems()) {
        ContactListViewDataItem* item = _model->itemForIndex(index);
        // The item's flag marks rows already asked for. It is set before the request goes out, so
        // later paints and timer rounds don't request the same avatar again for that item.
        if (!item || item->objectType() != kContactListViewDataItemContact || item->flag())
            continue;
        ContactListCell& cell = dataCellForContactItem(*item);
        if (!cell.needsAvatarPhoto() || !cell.contact())
            continue;
        item->setFlag(true);
        const QString id = cell.contact()->getId();
        if (_avatarRequester)
            _avatarRequester(id, kAvatarTypeSmall);
        else if (AvatarManager* avatars = _app.avatarManager())
            avatars->retrieveAvatarById(id, kAvatarTypeSmall);
    }
}

void ContactListViewController::amDidFinishRequest(bool, const QString& email, int avatarType)
{
    // The success value is ignored, so a failed request also leads to a redraw. Other avatar sizes
    // don't concern the rows.
    if (avatarType != kAvatarTypeSmall || !showAvatars())
        return;
    // The same address can be in the lists of several accounts, so the search goes on after the
    // first hit.
    for (AccountConnection* account : _app.accountConnections()) {
        const Zorq::AgentContactList* list = account->contactList();
        if (!list)
            continue;
        const Zorq::AgentContact* contact = list->findContact(email);
        // Members known only through the conference are not in the account's normal list. They are
        // looked up with a probe that carries just the address and the account id.
        if (!contact && _parentConference) {
            Zorq::AgentContact probe;
            probe.setEmail(email);
            probe.setAccountId(account->accountConnectionId());
            contact = list->findTmpConferenceContactOf(probe);
        }
        if (!contact)
            continue;
        if (!updateContactViewItem(*contact))
            updateVisibleContactListCells();
        _listView->viewport()->update();
    }
}

// ---- blinking ----

void ContactListViewController::indicationTimerFired(SplashTimerManager* manager)
{
    // Ignores ticks from a manager that is no longer the host's.
    if (!manager || !_host || manager != _host->splashTimerManager())
        return;
    bool blinking = false;
    for (const QModelIndex& index : _listView->visibleItems()) {
        const ContactListViewDataItem* item = _model->itemForIndex(index);
        if (!item || item->objectType() != kContactListViewDataItemContact)
            continue;
        // Filling the cell also gives it the current alpha, but the row is only queued for redraw
        // here and is filled again when it is painted.
        if (!dataCellForContactItem(*item).needStatusImageAlpha())
            continue;
        blinking = true;
        _listView->requestItemRedraw(index);
    }
    // Once no visible row blinks, the timer is given back. A blinking row that scrolls into view
    // registers again when it is painted.
    if (!blinking) {
        manager->removeSplashDelegate(this);
        _blinkRegistered = false;
    }
}

// ---- expansion ----

void ContactListViewController::recordExpansion(const QModelIndex& index, bool collapsed)
{
    const ContactListViewDataItem* item = _model->itemForIndex(index);
    // Only group rows are remembered, in the view settings of the group's own account. Account
    // rows and changes made while _recordExpansion is off are not stored.
    if (!_recordExpansion || !item || item->objectType() != kContactListViewDataItemGroup)
        return;
    const Zorq::AgentContactGroup* group = item->objectAsContactGroup();
    if (AccountConnection* account = group ? _app.findAccountConnectionById(group->accountId()) : nullptr)
        account->viewSettings().setContactGroupViewItemCollapsedState(*group, collapsed);
}

void ContactListViewController::expandOrCollapseAllGroups(bool expand, const ContactListViewDataItem* item)
{
    if (!item)
        return;
    // Works on the given item's siblings, not on the whole tree; siblings without a row or without
    // children are passed over.
    for (const ContactListViewDataItem* sibling : dataHolder().siblingItemsForItem(item)) {
        const QModelIndex index = indexForItem(sibling);
        if (index.isValid() && sibling->isExpandable())
            _listView->setExpanded(index, expand);
    }
}

void ContactListViewController::restoreGroupsExpandedState()
{
    const ContactListViewDataItem* first = dataHolder().firstGroupViewItem();
    if (!first && _model->rowCount() > 0) {
        // After a reset the holder builds its rows only as they are asked for:
        // ask for the account and group levels, then look again.
        for (int row = 0; row < _model->rowCount(); ++row) {
            const QModelIndex top = _model->index(row, 0);
            for (int child = 0; child < _model->rowCount(top); ++child)
                (void)_model->index(child, 0, top);
        }
        first = dataHolder().firstGroupViewItem();
    }
    if (!first)
        return;
    // Expanding everything would otherwise be stored as the user's choice and wipe out the
    // collapsed states read just below. With groups A, B and C and only B stored as collapsed, all
    // three open first, then B closes, and the settings still say the same.
    _recordExpansion = false;
    expandOrCollapseAllGroups(true, first);
    for (AccountConnection* account : _app.accountConnections()) {
        const Zorq::AgentContactList* list = account->contactList();
        if (!list)
            continue;
        for (const Zorq::AgentContactGroup* group : list->groups()) {
            // Removed groups can still be in the account's list but are not to be touched here.
            if (group->flags() & Zorq::kContactFlagRemoved)
                continue;
            const QModelIndex index = indexForItem(dataHolder().findContactGroupViewItem(*group));
            if (index.isValid() && account->viewSettings().isContactGroupViewItemCollapsed(*group))
                _listView->collapse(index);
        }
    }
    _recordExpansion = true;
}

// Turns a saved type and id back into a present row. An id that no longer exists, or a type other
// than group or contact list, gives an invalid index.
QModelIndex ContactListViewController::indexForParentEntry(ContactListViewDataItemObjectType type,
                                                          const std::string& utf8Id) const
{
    const QString id = QString::fromStdString(utf8Id);
    const void* object = nullptr;
    if (type == kContactListViewDataItemGroup)
        object = dataHolder().contactGroupWithFullId(id);
    else if (type == kContactListViewDataItemContactList)
        object = dataHolder().contactListWithAccountId(id);
    return object ? indexForItem(dataHolder().findViewItem(object)) : QModelIndex();
}

// Remembers open rows by type and id, because model indexes do not survive a rebuild. It starts
// from all parent rows and drops those that are missing or closed.
ContactListViewController::ExpandedItems ContactListViewController::fillExpandedItemsList() const
{
    ExpandedItems items;
    dataHolder().fillParentItemsList(items);
    std::erase_if(items, [this](const auto& entry) {
        const QModelIndex index = indexForParentEntry(entry.first, entry.second);
        return !index.isValid() || !_listView->isExpanded(index);
    });
    return items;
}

// Only opens rows and never closes any, so a row opened by the rebuild stays open. Recording is
// left on here: a group opened by this call is also stored as open.
void ContactListViewController::restoreExpandedItems(const ExpandedItems& items)
{
    for (const auto& [type, id] : items) {
        const QModelIndex index = indexForParentEntry(type, id);
        if (index.isValid() && !_listView->isExpanded(index))
            _listView->expand(index);
    }
}

// ---- selection and rebuilds ----

QString ContactListViewController::selectedContactFullId(bool onlyVisible) const
{
    // Empty when nothing or a group is selected. With onlyVisible it is also empty for a contact
    // scrolled out of sight, which makes the callers keep the scroll position instead of jumping
    // to that contact.
    const QModelIndex selected = _listView->selectedItem();
    const ContactListViewDataItem* item = _model->itemForIndex(selected);
    if (!item || item->objectType() != kContactListViewDataItemContact)
        return {};
    if (onlyVisible && !_listView->visibleItems().contains(selected))
        return {};
    return item->objectId();
}

bool ContactListViewController::selectContactWithFullId(const QString& fullId)
{
    const Zorq::AgentContact* contact = fullId.isEmpty() ? nullptr : dataHolder().contactWithFullId(fullId);
    const QModelIndex index = contact ? indexForItem(dataHolder().findContactViewItem(*contact)) : QModelIndex();
    if (!index.isValid())
        return false;
    _listView->setSelectedItem(index);
    // Asks the view again instead of assuming success, so that callers can fall back when the
    // selection did not take.
    return _listView->selectedItem().isValid();
}

void ContactListViewController::reloadDataPreservingState()
{
    // All three are read before the rebuild, since it replaces the rows they refer to. The
    // selection is kept as an id for the same reason.
    const int scroll = _listView->scrollPosition();
    const QString selected = selectedContactFullId(true);
    const ExpandedItems expanded = fillExpandedItemsList();
    // An active search is run again with its own text; a plain update would show contacts that
    // don't match it.
    if (dataHolder().isFiltered())
        dataHolder().filterContacts(dataHolder().searchCriterion());
    else
        dataHolder().updateData();
    restoreExpandedItems(expanded);
    // Selection and scroll position are alternatives: if the contact could be selected again the
    // old offset is dropped, as the rows above it may have changed in number.
    if (selectContactWithFullId(selected))
        return;
    _listView->setScrollPosition(scroll);
}

// Handles one changed contact without a rebuild. The holder reports whether a parent row was
// affected, the contact moved, or neither, and the work grows accordingly: a repaint, a new
// expansion state, or one redrawn row.
void ContactListViewController::updateContact(const Zorq::AgentContact& contact)
{
    const int scroll = _listView->scrollPosition();
    const QString selected = selectedContactFullId(true);
    const ContactOutlineListViewDataHolder::ChangeResult result = dataHolder().checkChangedContact(contact);
    // The model turned the change into row signals; only the drawing is left.
    if (result.parent)
        _listView->viewport()->update();
    else if (result.moved)
        restoreGroupsExpandedState();
    else
        updateContactViewItem(contact);
    if (selected.isEmpty())
        return;
    // If the selection survived the row changes there is nothing to repair. The scroll position is
    // set only when the selected contact is gone from the list.
    if (_listView->selectedItem().isValid() || selectContactWithFullId(selected))
        return;
    _listView->setScrollPosition(scroll);
}

void ContactListViewController::selectionDidChange()
{
    performSelectAction();
}

void ContactListViewController::performSelectAction()
{
    if (_selectTarget && _selectItemAction)
        _selectItemAction();
}

// Returns a list with at most one contact, empty but not null for a group or no selection. The
// contact is copied, so it outlives the next rebuild of the tree.
std::unique_ptr<Zorq::AgentContacts> ContactListViewController::selectedContacts() const
{
    auto contacts = std::make_unique<Zorq::AgentContacts>();
    const ContactListViewDataItem* item = _model->itemForIndex(_listView->selectedItem());
    if (item && item->objectType() == kContactListViewDataItemContact && item->objectAsContact())
        contacts->add(new Zorq::AgentContact(*item->objectAsContact()));
    return contacts;
}

// ---- property changes ----

void ContactListViewController::onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property,
                                                    PreferenceValue value)
{
    ContactOutlineListViewDataHolder& holder = dataHolder();
    const AgentDataHolder& prefs = _app.dataHolder();
    // May be empty when the notice carries no boolean; the stored preference is then used instead.
    const std::optional<bool> flag = value.flag();
    switch (property) {
    case AgentDataHolder::kPropDivideByAccounts:
    case AgentDataHolder::kPropUseContactGroups:
        // A search works on a flat list, so grouping changes are ignored while it runs. Nothing is
        // lost: filterContacts reads both preferences again when the search ends.
        if (!isMainList() || holder.isFiltered())
            return;
        holder.setUseContactGroups(prefs.useContactGroups());
        holder.setDivideByAccounts(prefs.divideByAccounts());
        holder.updateData();
        restoreGroupsExpandedState();
        if (property == AgentDataHolder::kPropUseContactGroups && flag) {
            _searchViewBottomDivider->setVisible(*flag);
            if (*flag)
                restoreGroupsExpandedState();
        }
        return;
    case AgentDataHolder::kPropShowOnlineContactsOnly:
        if (!isMainList())
            return;
        holder.setOnlyOnlineContacts(flag.value_or(prefs.showOnlineContactsOnly()));
        reloadDataPreservingState();
        return;
    case AgentDataHolder::kPropShowAvatars:
        // Avatars change the row height, so the rows must be laid out again; the data stays the
        // same.
        reloadOutline();
        restoreGroupsExpandedState();
        return;
    case AgentDataHolder::kPropUseContactListSections:
        // Sorting applies to every kind of list, which is why this case has no check for the main
        // list, unlike the cases above.
        holder.setUseAlphaSort(flag.value_or(prefs.useContactListSections()));
        holder.setUseLastMsgTimeSort(prefs.useLastMsgTimeSort());
        reloadDataPreservingState();
        return;
    case AgentDataHolder::kPropMergedContactList:
        contactListChanged();
        return;
    default:
        return;
    }
}

void ContactListViewController::onContactListChanged(AccountConnection&, const Zorq::AgentContactList& list)
{
    contactListChanged();
    checkForPendingContactGroup(_app.findAccountConnectionById(list.accountId()));
}

void ContactListViewController::contactListChanged()
{
    endRenameOfUnlisted();
    ContactOutlineListViewDataHolder& holder = dataHolder();
    // Read before the rebuild. A list that was empty had no open rows to save, so its groups take
    // their state from the account settings.
    const bool wasEmpty = holder.isEmpty();
    reloadDataPreservingState();
    if (wasEmpty && holder.useContactGroups())
        restoreGroupsExpandedState();
    // A search keeps its filter and the selection just restored: a plain
    // rebuild here would show the whole list under the search text.
    if (holder.isFiltered())
        return;
    // The second pass takes the selected contact even if it is out of sight, unlike the first, and
    // sets the groups to their stored state before selecting it again.
    const QString selected = selectedContactFullId(false);
    holder.updateData();
    restoreGroupsExpandedState();
    selectContactWithFullId(selected);
}

void ContactListViewController::onContactChanged(AccountConnection&, const Zorq::AgentContact& contact,
                                                 AccountProperty property)
{
    // The notice covers many account properties; only those that IsContactChange accepts can alter
    // a row.
    if (!IsContactChange(property))
        return;
    // The conference itself is not a row in its own member list. A change to it refreshes the copy
    // in place, which keeps the holder's pointer good, and rebuilds the members; other properties
    // of it are ignored.
    if (_parentConference && _parentConference->isSameContact(contact)) {
        if (property == kAccountPropContact) {
            *_parentConference = contact;
            reloadDataPreservingState();
        }
        return;
    }
    updateContact(contact);
}

// ---- account events ----

void ContactListViewController::onChatMessageCame(AccountConnection*, Zorq::AgentContact* contact,
                                                  Zorq::AgentChatMessage*)
{
    // A redraw is enough, because the unread counts are read afresh each time the cell is filled.
    if (contact)
        updateContactViewItem(*contact);
}

void ContactListViewController::onAuthRequestCame(AccountConnection*, Zorq::AgentContact* contact,
                                                  Zorq::AgentChatMessage*)
{
    if (contact)
        updateContactViewItem(*contact);
}

void ContactListViewController::onUserDidStartTypingMessage(AccountConnection*, const Zorq::AgentContact& contact,
                                                            const Zorq::AgentContact* childContact)
{
    contactTypingChanged(contact, childContact);
}

void ContactListViewController::onUserDidStopTypingMessage(AccountConnection*, const Zorq::AgentContact& contact,
                                                           const Zorq::AgentContact* childContact)
{
    contactTypingChanged(contact, childContact);
}

void ContactListViewController::contactTypingChanged(const Zorq::AgentContact& contact,
                                                     const Zorq::AgentContact* childContact)
{
    // In a conference the typist is the child contact, and a notice without one has no row to
    // mark. Elsewhere the row belongs to the contact itself, even if the typing is by a member of
    // it.
    if (_parentConference) {
        if (childContact)
            updateContactViewItem(*childContact);
        return;
    }
    updateContactViewItem(contact);
}

// ---- double click and Enter ----

void ContactListViewController::doubleClickAction()
{
    const ContactListViewDataItem* item = _model->itemForIndex(_listView->selectedItem());
    if (!item)
        return;
    // Rows with children only open or close; the callback and the chat are for contacts.
    if (item->isExpandable()) {
        const QModelIndex index = _listView->selectedItem();
        _listView->setExpanded(index, !_listView->isExpanded(index));
        return;
    }
    const Zorq::AgentContact* contact = item->objectAsContact();
    if (!contact)
        return;
    if (_selectTarget && _dblClickItemAction) {
        _dblClickItemAction(this);
        return;
    }
    AccountConnection* account = _app.findAccountConnectionById(contact->accountId());
    const Zorq::AgentContactList* list = account ? account->contactList() : nullptr;
    // Copied: opening a chat may rebuild the tree that owns the row's contact.
    const Zorq::AgentContact chosen(*contact);
    // Applies only when the contact is temporary, a conference is set and the account's list finds
    // it among its temporary conference contacts. If one of these fails, a chat is opened instead.
    if (chosen.isTemporary() && _parentConference && list && list->findTmpConferenceContactOf(chosen)) {
        // A member the server knows only through the conference: offer to add it.
        ContactMenuProcessor& processor = *_menuProcessor;
        processor.setAccountConnection(account);
        processor.setContactId(chosen.getId());
        processor.setParentConferenceId(_parentConference->getId());
        processor.setWindow(_conferenceWindow ? _conferenceWindow.data() : _listView->window());
        processor.requestContactAddition();
    } else if (_host) {
        _host->openChatForContact(chosen, Desktop::ShowCause::UserAsked, false);
    }
    // Opening a contact ends the search. The field is cleared with its handler muted, and the one
    // filterContacts call restores the full list. The path through the callback returns earlier
    // and leaves the search as it is.
    if (!_searchField->text().isEmpty()) {
        _settingSearchText = true;
        _searchField->clear();
        _settingSearchText = false;
        filterContacts(QString());
    }
}

// ---- search ----

void ContactListViewController::filterContacts(const QString& text)
{
    ContactOutlineListViewDataHolder& holder = dataHolder();
    // Tells the start of a search from a further key. Typing "a" and then "an" saves the expansion
    // and flattens the list only for "a"; for "an" the saved state must stay, as the flat list has
    // no open groups to read.
    const bool wasActive = holder.isFiltered();
    if (!text.isEmpty()) {
        if (!wasActive) {
            if (holder.divideByAccounts() || holder.useContactGroups())
                _expandedItems = std::make_unique<ExpandedItems>(fillExpandedItemsList());
            else
                _expandedItems.reset();
            // The old offset has no meaning in the shorter flat list, so the matches are shown
            // from the top.
            _listView->setScrollPosition(0);
            holder.setUseContactGroups(false);
            holder.setDivideByAccounts(false);
        }
        holder.filterContacts(text);
        restoreGroupsExpandedState();
        // Gives Return, passed on from the search field, a row to act on. An existing selection is
        // kept, and no match means no selection.
        if (!_listView->selectedItem().isValid() && _model->rowCount() > 0)
            _listView->setSelectedItem(_model->index(0, 0));
    } else {
        if (wasActive) {
            // Grouping comes back from the preferences, not from saved values, so changes made
            // during the search take effect now. Other lists were flat before and stay so.
            if (isMainList()) {
                holder.setUseContactGroups(_app.dataHolder().useContactGroups());
                holder.setDivideByAccounts(_app.dataHolder().divideByAccounts());
            }
            holder.filterContacts(QString());
        } else {
            // The text was empty already, so the data is left alone and only the layout is
            // renewed.
            reloadOutline();
        }
        restoreGroupsExpandedState();
        if (holder.divideByAccounts() || holder.useContactGroups()) {
            // The rows that were open before the search are opened on top of the stored group
            // states just applied. The saved list is used once and then dropped, so the next
            // search saves its own.
            if (_expandedItems) {
                restoreExpandedItems(*_expandedItems);
                _expandedItems.reset();
            } else if (holder.useContactGroups()) {
                restoreGroupsExpandedState();
            }
        }
    }
    // Reported even if the selection is the same as before, so a select callback can run more than
    // once for one change of text.
    performSelectAction();
}

void ContactListViewController::updateFoundContacts(const QLineEdit* control)
{
    filterContacts(control ? control->text() : QString());
}

void ContactListViewController::startSearchWithSearchCriteria(const QString& text)
{
    activateSearchField();
    // The explicit call at the end does the filtering. It also covers the case where the new text
    // equals the old one and the field would send no change signal.
    _settingSearchText = true;
    _searchField->setText(text);
    _settingSearchText = false;
    // The next key then follows the text: after "a" started the search from the list, typing "n"
    // gives "an".
    _searchField->setCursorPosition(int(text.size()));
    filterContacts(text);
}

void ContactListViewController::activateSearchField()
{
    _searchField->setFocus(Qt::OtherFocusReason);
}

// Typing in the list starts a search with those characters, replacing any text in the field, and
// moves the focus there for the keys that follow.
bool ContactListViewController::didAlphaNumericKeyPressed(TrackingOutlineView* view, const QString& characters)
{
    if (view != _listView)
        return false;
    startSearchWithSearchCriteria(characters);
    return true;
}

void ContactListViewController::sendKeyToOutline(int key, bool focusOutline)
{
    if (focusOutline)
        _listView->setFocus(Qt::OtherFocusReason);
    // sendEvent delivers before it returns, so the event may live on the stack.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(_listView, &press);
}

// Returning true stops the event at this filter. Keys typed in the search field that are not
// listed here go on to the field as ordinary editing.
bool ContactListViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _searchField && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            _listView->setFocus(Qt::TabFocusReason);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Return acts on the list's selected row, and the focus goes along with it; the arrow
            // and page keys below leave it in the field.
            sendKeyToOutline(Qt::Key_Return, true);
            return true;
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_PageDown:
        case Qt::Key_PageUp:
            // The focus stays in the field, so the user moves through the list while typing.
            sendKeyToOutline(key->key(), false);
            return true;
        default:
            return false;
        }
    }
    if (_listView && watched == _listView && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        // An editor open on a row takes its keys itself.
        deleteSelectedItem();
        return true;
    }
    if (watched == _listViewport && event->type() == QEvent::ToolTip) {
        toolTipForItem(_listView->indexAt(static_cast<QHelpEvent*>(event)->pos()));
        return true;  // the card instead of a tooltip text
    }
    return QObject::eventFilter(watched, event);
}

// ---- hover card ----

void ContactListViewController::toolTipForItem(const QModelIndex& index)
{
    const ContactListViewDataItem* item = _model->itemForIndex(index);
    if (!item || item->objectType() != kContactListViewDataItemContact || !item->objectAsContact())
        return;
    const QRect row = _listView->visualRect(index);
    // The card points at the middle of the row, rounded up: a row at y 40 with height 31 gives 40
    // + 16 = 56.
    const QPoint anchor(int(std::ceil(_listView->viewport()->width() / 2.0)),
                        row.y() + int(std::ceil(row.height() / 2.0)));
    // A card for the same contact is left as it is. One for another contact closes before the
    // setting is checked, so it goes away even if cards have since been switched off.
    if (_toolTipWindowController) {
        const Zorq::AgentContact* shown = _toolTipWindowController->contact();
        if (shown && shown->isSameContact(*item->objectAsContact()))
            return;
        closeTooltipWindow();
    }
    if (_app.dataHolder().showContactInfoToolTipWindow())
        showToolTipWindowForDataItem(*item, anchor);
}

QRect ContactListViewController::visibleFrameAt(const QPoint& global) const
{
    if (_screenGeometry)
        return _screenGeometry(global);
    // No screen contains a point that lies off all of them; the primary screen stands in then, and
    // without any screen the rectangle is empty.
    QScreen* screen = QGuiApplication::screenAt(global);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void ContactListViewController::showToolTipWindowForDataItem(const ContactListViewDataItem& item,
                                                             const QPoint& anchor)
{
    closeTooltipWindow();
    auto* card = new ContactInfoToolTipWindowController(_context, this);
    card->setContact(item.objectAsContact());
    if (_avatarRequester)
        card->setAvatarRequester(_avatarRequester);
    // Needed for a card that closes by itself; closeTooltipWindow cuts this connection before it
    // closes one.
    connect(card, &ContactInfoToolTipWindowController::windowClosed, this,
            &ContactListViewController::toolTipWindowClosed);
    _toolTipWindowController = card;

    // Placement works in screen coordinates. The row anchor is relative to the viewport, while the
    // list's frame is taken from the whole list widget.
    const QPoint global = _listView->viewport()->mapToGlobal(anchor);
    const QRect listRect(_listView->mapToGlobal(QPoint(0, 0)), _listView->size());
    const ContactInfoToolTipPlacement place =
        PlaceContactInfoToolTip(global, card->window()->size(), listRect, visibleFrameAt(global));
    // Position and arrow are set before the card is shown, so it doesn't appear in one place and
    // jump to another.
    card->window()->move(place.origin.toPoint());
    card->setArrowY(place.arrowY);
    card->setArrowOrientation(place.orientation);
    card->showWindow();
}

void ContactListViewController::toolTipWindowClosed(ContactInfoToolTipWindowController* controller)
{
    // A late signal from an earlier card must not clear the pointer to the present one.
    if (controller != _toolTipWindowController)
        return;
    // Released a moment later: the close may still be on its way through the card.
    _toolTipWindowController = nullptr;
    // The card is a child of this controller and can be deleted before the timer fires; the
    // guarded pointer is then null and nothing happens.
    QPointer<ContactInfoToolTipWindowController> card = controller;
    _releaseTimers.push_back(CoreClock::current().schedule(0.1, false, [card] {
        if (card)
            card->deleteLater();
    }));
}

void ContactListViewController::closeTooltipWindow()
{
    // The member is cleared and the signal cut before close(), so toolTipWindowClosed doesn't run
    // for this card and schedule a second release of an object deleted here at once.
    ContactInfoToolTipWindowController* shown = std::exchange(_toolTipWindowController, nullptr);
    if (!shown)
        return;
    shown->disconnect(this);
    shown->close();
    delete shown;
}

void ContactListViewController::mouseEnteredToItem(TrackingOutlineView*, const QModelIndex& index)
{
    const ContactListViewDataItem* item = _model->itemForIndex(index);
    if (!_toolTipWindowController || !item || item->objectType() != kContactListViewDataItemContact)
        return;
    const Zorq::AgentContact* shown = _toolTipWindowController->contact();
    // Coming back to the row the card belongs to withdraws the close asked for in
    // mouseExitedFromItem. Entering another contact's row leaves that request standing.
    if (shown && item->objectAsContact() && shown->isSameContact(*item->objectAsContact()))
        _toolTipWindowController->cancelClose();
}

void ContactListViewController::mouseExitedFromItem(TrackingOutlineView*, const QModelIndex&)
{
    if (_toolTipWindowController)
        _toolTipWindowController->performClose();
}

// ---- bottom view and transparency ----

void ContactListViewController::hideBottomView()
{
    _addFriendsButton->hide();
}

void ContactListViewController::setAddButtonIsTransparent(bool v)
{
    _addButtonIsTransparent = v;
    _addFriendsButton->setFlat(v);
    _addFriendsButton->update();
}

void ContactListViewController::setSearchFieldIsTransparent(bool v)
{
    _searchFieldIsTransparent = v;
    QPalette palette = _searchView->palette();
    // The opaque colour is read from the application palette each time, so turning transparency
    // off doesn't depend on what this widget had before.
    palette.setColor(QPalette::Window, v ? QColor(Qt::transparent) : QGuiApplication::palette().color(QPalette::Base));
    _searchView->setPalette(palette);
    _searchView->update();
}

void ContactListViewController::addContactAction()
{
    // In a conference the button opens the conference window with the present conference and its
    // account; the account is null if it can't be found. Otherwise the contact search opens for
    // the main account. Without a host neither does anything.
    if (_parentConference) {
        AccountConnection* account = _app.findAccountConnectionById(_parentConference->accountId());
        QWidget* window = _conferenceWindow ? _conferenceWindow.data() : _listView->window();
        if (_host)
            _host->openNewConferenceWindow(*_parentConference, account, window);
        return;
    }
    if (_host)
        _host->openSearchContactParamsWindowForAccount(_app.mainAccountConnection());
}

#include "ContactListViewController.moc"
