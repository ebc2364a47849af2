// The editing side of the contact list: the context menus, renaming in place,
// new and pending groups, deleting groups, and drag and drop of rows. Changes
// go to the server through the application manager; the rows change only
// when the account reports the new list.
#include "ContactListViewController.h"

#include "ContactMenuProcessor.h"
#include "MenuLayout.h"

#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/InPlaceRowEditor.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineListViewDataHolder.h"
#include "CoreLogic/DataModel/ZorqDictionary.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QLabel>
#include <QMenu>
#include <QMimeData>

#include <QTimer>

#include <algorithm>
#include <optional>

namespace {

// Name of the dynamic property writeItem() sets on the drag's QMimeData, holding this controller's
// address as a number. validateDrop() only compares that number with its own address and never
// follows it as a pointer.
const char* const kSourceProperty = "zorqContactListSource";
constexpr int kRenameNoteMs = 15000;

// Separators at positions 2 and 6.
constexpr MenuEntry kGroupMenuLayout[] = {
    {"ContextMenuItem1", ContactListViewController::kGroupExpandAll},
    {"ContextMenuItem2", ContactListViewController::kGroupCollapseAll},
    {"", 0},
    {"ContextMenuItem3", ContactListViewController::kGroupNew},
    {"ContextMenuItem4", ContactListViewController::kGroupRename},
    {"ContextMenuItem5", ContactListViewController::kGroupDelete},
    {"", 0},
    {"ContextMenuItem6", ContactListViewController::kGroupDivideByAccounts},
    {"ContextMenuItem7", ContactListViewController::kGroupUseGroups},
};

// The gate for everything that changes a group: renaming, deleting, moving it, and moving a
// contact into it. A group of any other type is refused on each of these paths.
bool isOrdinary(const Zorq::AgentContactGroup& group)
{
    return group.type() == Zorq::kGroupTypeOrdinary;
}

// Takes null, so results of row lookups can be passed straight in. A true answer is what allows
// the unchecked objectAs... dereferences that follow it.
bool isRowOfType(const ContactListViewDataItem* item, ContactListViewDataItemObjectType type)
{
    return item && item->objectType() == type;
}

// The packed id the drag carries, split; false when it carries none of ours.
bool readPackedId(const QMimeData* data, uint32_t& type, QString& id)
{
    const QString own = QString::fromLatin1(ContactListItemModel::kPasteboardType);
    if (!data || !data->hasFormat(own))
        return false;
    const QString packed = QString::fromUtf8(data->data(own));
    type = ContactListViewDataItem::objectTypeFromPackedObjectId(packed);
    id = ContactListViewDataItem::objectIdFromPackedObjectId(packed);
    // An empty id counts as a failure even though both outputs have been written by then, so
    // callers may read them only after a true answer.
    return !id.isEmpty();
}

}  // namespace

// ---- set-up ----

void ContactListViewController::setUpEditing()
{
    // The menu processor is shared by the context menus and by the delete path, so each use sets
    // its account, contact, conference and window again before relying on it.
    _menuProcessor = std::make_unique<ContactMenuProcessor>(_context);
    _menuProcessor->setIsConferenceMembersMode(_isConferenceMembersMode);
    // The command gets the packed id, not a row pointer. The tree may have been rebuilt while the
    // menu was open, so the contact and its row are looked up again when the command runs; a
    // contact that is gone ends it quietly.
    _menuProcessor->setRenameCommand([this](const QVariant& context) {
        const QString packed = context.toString();
        const QString fullId = ContactListViewDataItem::objectIdFromPackedObjectId(packed);
        if (const Zorq::AgentContact* contact = dataHolder().contactWithFullId(fullId))
            renameContactAction(dataHolder().findContactViewItem(*contact));
    });

    _contextMenuGroup = std::make_unique<QMenu>();
    FillMenu(*_contextMenuGroup, kGroupMenuLayout);
    for (QAction* item : _contextMenuGroup->actions())
        item->setCheckable(item->data().toInt() == kGroupDivideByAccounts || item->data().toInt() == kGroupUseGroups);
    connect(_contextMenuGroup.get(), &QMenu::triggered, this, [this](QAction* item) {
        // Qt flips a checkable item before it reports the choice; the action reads the mark it had.
        if (item->isCheckable())
            item->setChecked(!item->isChecked());
        groupContextMenuAction(item);
    });

    _listView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_listView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { showContextMenu(pos); });
    // The view must not open editors of its own on a click or key; renames start only through
    // startEditing(), which uses the row editor below.
    _listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The row is known to the editor by its packed id rather than by its index, since indexes do
    // not outlive a rebuild of the list. The same id comes back as the key in the callbacks below.
    _rowEditor = std::make_unique<InPlaceRowEditor>(*_listView, ContactOutlineItemModel::PackedObjectIdRole);
    _rowEditor->setPlacement([this](const QRect& row, const QModelIndex& index, int height) {
        return editorRectForRow(row, index, height);
    });
    _rowEditor->setCommit([this](const QModelIndex& row, const QVariant& key, const QString& text) {
        commitRename(row, key.toString(), text);
    });
    // Offline, the name waits in the editor for the account to come back.
    _rowEditor->setMayCommit([this](const QVariant& key) {
        const QString fullId = ContactListViewDataItem::objectIdFromPackedObjectId(key.toString());
        // A full id is the account id, a bar, then the object's own id: for "a1|bob", section 0 to
        // 0 gives "a1", the account whose connection decides.
        if (isAccountOnline(fullId.section(u'|', 0, 0)))
            return true;
        showRenameNote(Platform::LocalizedString(QStringLiteral("RenameWaitsForConnectionNote")));
        return false;
    });
    _renameNote = ControlUtils::noteLabel(_listView, QStringLiteral("renameNote"));
    // A rename whose contact or group went stays for the user to leave; its
    // note stays with it, and says again why a key did nothing. Once the user
    // has left it, or the edit waiting for the account has ended, what the
    // note asked is done.
    _rowEditor->setHeldKey([this] { showRenameNote(_renameNote->text()); });
    _rowEditor->setEnded([this](bool wasHeld) {
        if (wasHeld || isOfflineRenameNoteShown())
            showRenameNote(QString(), false);
    });
    _listView->setDragEnabled(true);
    _listView->setAcceptDrops(true);
    _listView->setDropIndicatorShown(true);
    _listView->setDragDropMode(QAbstractItemView::DragDrop);
    // Matches validateDrop(), whose only accepting answer is a move.
    _listView->setDefaultDropAction(Qt::MoveAction);
    _listView->installEventFilter(this);

    // Each client joined here is remembered, so that tearDownEditing() leaves exactly those.
    // Accounts without a client are passed over.
    for (AccountConnection* account : observedAccounts()) {
        if (CommunicationManager* client = account->communicationManager()) {
            client->addDelegate(this);
            _observedClients << client;
        }
    }
}

// Undoes the delegate registrations of setUpEditing() and ends any edit. After it the row editor
// is null, which is why endRenameOfUnlisted() tests for that first.
void ContactListViewController::tearDownEditing()
{
    // A main-account change may have freed a client already.
    for (AccountConnection* account : _app.accountConnections()) {
        CommunicationManager* client = account->communicationManager();
        // The remembered pointers are only compared with the clients of accounts that still exist;
        // calling through the remembered list itself could reach a freed client.
        if (client && _observedClients.contains(client))
            client->removeDelegate(this);
    }
    _observedClients.clear();
    _pendingContactGroup.reset();
    _rowEditor.reset();
}

// False also for an unknown account id and for an account that has no client yet, so callers need
// no check of their own before asking.
bool ContactListViewController::isAccountOnline(const QString& accountId) const
{
    AccountConnection* account = _app.findAccountConnectionById(accountId);
    return account && account->communicationManager() && account->communicationManager()->isConnected();
}

// ---- context menus ----

void ContactListViewController::showContextMenu(const QPoint& pos)
{
    // The position is in viewport coordinates, which both indexAt() and the mapping to the screen
    // expect. popup() returns at once, so the menu has to belong to something that outlives this
    // call, here the controller or its menu processor.
    if (QMenu* menu = contextMenuForItem(_listView->indexAt(pos)))
        menu->popup(_listView->viewport()->mapToGlobal(pos));
}

// Picks the menu by the kind of row and prepares it for that row. A contact row is selected first;
// a group row is only remembered, leaving the selection as it was. Rows that are neither, such as
// account rows, get no menu.
QMenu* ContactListViewController::contextMenuForItem(const QModelIndex& index)
{
    const ContactListViewDataItem* item = _model->itemForIndex(index);
    if (!item || !dataHolder().isValidItemObject(item))
        return nullptr;
    if (item->objectType() == kContactListViewDataItemGroup) {
        // Kept as a persistent index: it follows the row while the menu is open and turns invalid
        // if the model drops it, which groupContextMenuAction() checks before acting.
        _clickedGroupRow = index;
        prepareGroupMenu(index);
        return _contextMenuGroup.get();
    }
    const Zorq::AgentContact* contact = item->objectAsContact();
    if (!contact)
        return nullptr;
    _listView->setSelectedItem(index);
    ContactMenuProcessor& processor = *_menuProcessor;
    processor.setAccountConnection(_app.findAccountConnectionById(contact->accountId()));
    processor.setContactId(contact->getId());
    processor.setParentConferenceId(_parentConference ? _parentConference->getId() : QString());
    // Questions asked from the menu attach to the conference window when one was set, otherwise to
    // the window the list is in.
    processor.setWindow(_conferenceWindow ? _conferenceWindow.data() : _listView->window());
    // Inside the member list of a conference, even a contact that is itself a conference gets the
    // contact menu, because the actions there concern its membership.
    if (contact->isConference() && !_parentConference) {
        processor.prepareConferenceMenu(*processor.conferenceMenu(), item->packedObjectId());
        return processor.conferenceMenu();
    }
    processor.prepareContactMenu(*processor.contactMenu(), item->packedObjectId());
    return processor.contactMenu();
}

// Sets the enabling and the check marks afresh each time the menu opens, as the connection, the
// pending group and the preferences may have changed since. The expand and collapse items need no
// state and stay enabled.
void ContactListViewController::prepareGroupMenu(const QModelIndex& index)
{
    const ContactListViewDataItem* row = _model->itemForIndex(index);
    if (!isRowOfType(row, kContactListViewDataItemGroup))
        return;
    const Zorq::AgentContactGroup& group = *row->objectAsContactGroup();
    const bool online = isAccountOnline(group.accountId());
    const AgentDataHolder& prefs = _app.dataHolder();
    for (QAction* item : _contextMenuGroup->actions()) {
        switch (item->data().toInt()) {
        case kGroupNew:
            // Only one new group can wait for the server at a time, so the item stays disabled
            // until the pending one has shown up or been dropped.
            item->setEnabled(online && !isPendingContactGroup());
            break;
        case kGroupRename:
        case kGroupDelete:
            item->setEnabled(online && isOrdinary(group));
            break;
        case kGroupDivideByAccounts:
            item->setChecked(prefs.divideByAccounts());
            break;
        case kGroupUseGroups:
            item->setChecked(prefs.useContactGroups());
            break;
        default:
            break;
        }
    }
}

// Acts on the group row the menu was opened for, not on the selected row. If that row has gone in
// the meantime, nothing happens.
void ContactListViewController::groupContextMenuAction(QAction* item)
{
    const ContactListViewDataItem* row = _model->itemForIndex(_clickedGroupRow);
    if (!item || !_clickedGroupRow.isValid() || !isRowOfType(row, kContactListViewDataItemGroup))
        return;
    // A copy, because the actions below may lead to a rebuild of the tree that owns the row's
    // group.
    const Zorq::AgentContactGroup group(*row->objectAsContactGroup());
    AgentDataHolder& prefs = _app.dataHolder();
    switch (item->data().toInt()) {
    case kGroupExpandAll:
    case kGroupCollapseAll:
        expandOrCollapseAllGroups(item->data().toInt() == kGroupExpandAll, row);
        return;
    case kGroupNew:
        addNewGroup(group.accountId());
        return;
    case kGroupRename:
        renameContactAction(row);
        return;
    case kGroupDelete:
        deleteContactGroup(group);
        return;
    case kGroupDivideByAccounts:
        // The mark still shows the old setting here, so its opposite is the new one. With the
        // division on, Qt clears the mark, the triggered handler sets it again, and this line
        // stores false.
        prefs.setDivideByAccounts(!item->isChecked());
        return;
    case kGroupUseGroups:
        prefs.setUseContactGroups(!item->isChecked());
        return;
    default:
        return;
    }
}

// ---- renaming in place ----

void ContactListViewController::renameContactAction(const ContactListViewDataItem* item)
{
    // An item without a row in the outline, for instance one in a list that is filtered at the
    // moment, gives an invalid index and no edit.
    const QModelIndex index = indexForItem(item);
    if (!index.isValid())
        return;
    // The row is selected even when the edit is then refused, as it is for an offline account.
    _listView->setSelectedItem(index);
    if (shouldEditItem(item))
        startEditing(index);
}

// Opens the editor without asking whether the row may be renamed; callers settle that first.
// checkForPendingContactGroup() comes here directly for a group that was just created.
void ContactListViewController::startEditing(const QModelIndex& index)
{
    _renameNote->hide();
    // Kept because endRenameOfUnlisted() names the contact or group in its note after the object
    // itself has left the list.
    _renamedName = index.data(Qt::EditRole).toString();
    _listView->setCurrentIndex(index);
    _rowEditor->edit(index);  // the editor comes with its text selected
}

// Finds what the confirmed name belongs to. The row is preferred; without one, a contact is still
// looked up in its account's list, while a group's new name is dropped.
void ContactListViewController::commitRename(const QModelIndex& row, const QString& packedId, const QString& text)
{
    if (const ContactListViewDataItem* item = _model->itemForIndex(row)) {
        setObjectValue(text, item);
        return;
    }
    // No row for it now (an online-only list hides a contact that went
    // offline meanwhile): the contact of the account's list.
    if (ContactListViewDataItem::objectTypeFromPackedObjectId(packedId) != kContactListViewDataItemContact)
        return;
    const QString fullId = ContactListViewDataItem::objectIdFromPackedObjectId(packedId);
    AccountConnection* account = _app.findAccountConnectionById(fullId.section(u'|', 0, 0));
    const Zorq::AgentContactList* list = account ? account->contactList() : nullptr;
    // For "a1|bob", section 1 onward gives "bob", the id within the account. Taking everything
    // after the first bar keeps an id whole that has a bar in it.
    if (const Zorq::AgentContact* contact = list ? list->findContact(fullId.section(u'|', 1)) : nullptr)
        renameContact(*contact, text);
}

// Looks in the account's own list rather than at the rows, since a row can also vanish through a
// filter or an online-only list, and such a rename must go on.
void ContactListViewController::endRenameOfUnlisted()
{
    if (!_rowEditor || !_rowEditor->isEditing())
        return;
    const QString packed = _rowEditor->key().toString();
    const uint32_t type = ContactListViewDataItem::objectTypeFromPackedObjectId(packed);
    const QString fullId = ContactListViewDataItem::objectIdFromPackedObjectId(packed);
    AccountConnection* account = _app.findAccountConnectionById(fullId.section(u'|', 0, 0));
    // Without a list (the account going away) nothing says the object left it.
    const Zorq::AgentContactList* list = account ? account->contactList() : nullptr;
    if (!list)
        return;
    const QString id = fullId.section(u'|', 1);
    // Only groups and contacts are looked up; an edit of any other type counts as listed and is
    // left alone.
    bool listed = true;
    if (type == kContactListViewDataItemGroup) {
        const Zorq::AgentContactGroup* group = list->findGroup(id);
        // A group can still be found in the list while marked as removed; for the rename that is
        // the same as gone.
        listed = group && !group->isRemoved();
    } else if (type == kContactListViewDataItemContact) {
        listed = list->findContact(id) != nullptr;
    }
    // An edit already held has had its note. Without this test each later list change would show
    // the note again and restart its time.
    if (listed || _rowEditor->isHeld())
        return;
    // The edit stays where the user typed it, the keyboard in it, until the
    // user leaves it: ended here, the next keys would filter or open the
    // list. Enter sends nothing, and the note says so.
    _rowEditor->hold();
    const char* key = type == kContactListViewDataItemGroup ? "RenameGroupLeftListNote" : "RenameContactLeftListNote";
    showRenameNote(Platform::StringWithFormat(Platform::LocalizedString(QString::fromLatin1(key)), _renamedName));
}

// Puts the note across the foot of the list, above the rows. Being placed by hand, it takes the
// list's size at the time of the call. With `shown` false the text is ignored and the old one
// stays in the label.
void ContactListViewController::showRenameNote(const QString& text, bool shown)
{
    if (!shown) {
        _renameNote->hide();
        return;
    }
    _renameNote->setText(text);
    // The width comes first: the height adjustSize() arrives at can depend on it, and the position
    // below is worked out from that height.
    _renameNote->setFixedWidth(_listView->width());
    _renameNote->adjustSize();
    // In a list 200 high a note of 30 starts at 170. In a list only 20 high the difference would
    // be -10, so it starts at 0 and its first line stays in view.
    _renameNote->move(0, std::max(0, _listView->height() - _renameNote->height()));
    _renameNote->show();
    _renameNote->raise();
    // Long enough to be read (a held edit's, until the user leaves it); a
    // later note or rename takes its place sooner.
    const auto serial = ++_renameNoteSerial;
    // The label is the timer's context object, so Qt drops the call if the label is destroyed
    // first.
    QTimer::singleShot(kRenameNoteMs, _renameNote, [this, serial] {
        // Each call takes a new serial, so an old timer cannot hide a newer note. Notes shown at 0
        // and 10 seconds have serials 1 and 2: the timer at 15 seconds finds 1 against 2 and does
        // nothing, the one at 25 seconds hides the note.
        if (serial == _renameNoteSerial && !_rowEditor->isHeld())
            _renameNote->hide();
    });
}

// The note is recognised by its text, so the string key here must stay the same as the one in the
// setMayCommit() callback. If they differ, the note would outlast the reconnection it waits for.
bool ContactListViewController::isOfflineRenameNoteShown() const
{
    return _renameNote->isVisible() &&
           _renameNote->text() == Platform::LocalizedString(QStringLiteral("RenameWaitsForConnectionNote"));
}

// Sends a changed copy and leaves the list's own contact as it is. The comparison uses the
// nickname read back from the copy, so a text that leaves the nickname unchanged sends nothing;
// neither does an empty text.
void ContactListViewController::renameContact(const Zorq::AgentContact& contact, const QString& text)
{
    Zorq::AgentContact copy(contact);
    copy.setNickname(text);
    if (!text.isEmpty() && copy.nickname() != contact.nickname())
        _app.modifyContact(copy);
}

// Allows ordinary groups and contacts, each only while its account is online. Account rows cannot
// be renamed. The item is checked against the data holder before its object is read, as it may
// come from a tree that has been replaced.
bool ContactListViewController::shouldEditItem(const ContactListViewDataItem* item) const
{
    if (!item || !dataHolder().isValidItemObject(item))
        return false;
    if (item->objectType() == kContactListViewDataItemGroup) {
        const Zorq::AgentContactGroup& group = *item->objectAsContactGroup();
        return isOrdinary(group) && isAccountOnline(group.accountId());
    }
    if (item->objectType() == kContactListViewDataItemContact)
        return isAccountOnline(item->objectAsContact()->accountId());
    return false;
}

// The model's way in for an edited name, also used by commitRename(). An empty name is ignored
// rather than sent, for groups and contacts alike.
void ContactListViewController::setObjectValue(const QVariant& value, const ContactListViewDataItem* item)
{
    const QString text = value.toString();
    if (text.isEmpty() || !item || !dataHolder().isValidItemObject(item))
        return;
    if (item->objectType() == kContactListViewDataItemGroup) {
        const Zorq::AgentContactGroup& group = *item->objectAsContactGroup();
        // Exact comparison: a change of letter case is a rename too.
        if (group.name() == text)
            return;
        // The tree's group keeps its old name until the server's list comes back; writing to it
        // directly would show a name the server may refuse.
        Zorq::AgentContactGroup copy(group);
        copy.setName(text);
        _app.modifyContactGroup(copy);
    } else if (item->objectType() == kContactListViewDataItemContact) {
        renameContact(*item->objectAsContact(), text);
    }
}

// ---- new, pending and deleted groups ----

void ContactListViewController::addNewGroup(const QString& accountId)
{
    // An earlier group still waiting is forgotten before anything else, even when the account
    // turns out to be offline and no new one is made.
    dropPendingContactGroup();
    AccountConnection* account = _app.findAccountConnectionById(accountId);
    if (!account || !isAccountOnline(accountId) || !account->contactList())
        return;
    const Zorq::AgentContactList& list = *account->contactList();
    const QString title = Platform::LocalizedString(QStringLiteral("NewContactGroupTitle"));
    // Highest number in use among the account's groups named after the title. With title T and
    // groups "T" and "T 3", the first counts as 1 and the second as 3, so the new group is "T 4";
    // the gap at 2 is not filled. With no match the plain title is used.
    int64_t count = 0;
    for (const Zorq::AgentContactGroup* group : list.groups()) {
        if (group->isRemoved() || !isOrdinary(*group))
            continue;
        // The title is found anywhere in the name and in either letter case, and what follows it
        // is read as the number. A name that ends with the title counts as 1.
        const qsizetype at = group->name().indexOf(title, 0, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        const QString rest = group->name().mid(at + title.size());
        count = std::max<int64_t>(count, rest.isEmpty() ? 1 : Zorq::intValue(rest));
    }
    QString name = title;
    if (count > 0)
        name += Platform::StringWithFormat(QStringLiteral(" %lu"), uint64_t(count + 1));
    // Filled in completely before the request goes out, so that an answer, however early, finds
    // it. The wait ends in checkForPendingContactGroup(), in a failed operation or in a lost
    // connection.
    _pendingContactGroup = std::make_unique<Zorq::AgentContactGroup>();
    _pendingContactGroup->setAccountId(accountId);
    // The flags come from the current list, so the group takes the next index after those the
    // account already has.
    _pendingContactGroup->setFlags(list.getNextGroupIndexFlags());
    _pendingContactGroup->setName(name);
    _app.addContactGroup(*_pendingContactGroup);
}

void ContactListViewController::dropPendingContactGroup()
{
    _pendingContactGroup.reset();
}

// Once the account has reported its list, selects the new group's row and opens its name for
// editing.
void ContactListViewController::checkForPendingContactGroup(AccountConnection* account)
{
    if (!_pendingContactGroup || !account || account->accountConnectionId() != _pendingContactGroup->accountId())
        return;
    const QModelIndex index = indexForItem(dataHolder().findContactGroupViewItem(*_pendingContactGroup));
    if (index.isValid()) {
        _listView->setSelectedItem(index);
        startEditing(index);
    }
    // There is a single attempt: the group is forgotten even when it has no row, so a later list
    // change cannot suddenly open an editor on it.
    dropPendingContactGroup();
}

// The contact id is not looked at: any failed operation on the pending group's account ends the
// wait. Success changes nothing here, as the row is only looked for when the list arrives.
void ContactListViewController::onContactOperationResult(CommunicationManager* client, const QString&,
                                                         bool succeeded, const QString&)
{
    if (!succeeded && _pendingContactGroup && client && client->accountConnection() &&
        client->accountConnection()->accountConnectionId() == _pendingContactGroup->accountId())
        dropPendingContactGroup();
}

void ContactListViewController::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    // Back online, Enter sends the name: the note saying it waits is over.
    if (state == CommunicationManager::kStateOnline && isOfflineRenameNoteShown())
        showRenameNote(QString(), false);
    // Every state but online, connecting included, ends the wait for a new group of that client's
    // account. Its answer may never come, and the menu's New item would stay disabled.
    if (state != CommunicationManager::kStateOnline && _pendingContactGroup && client &&
        client->accountConnection() &&
        client->accountConnection()->accountConnectionId() == _pendingContactGroup->accountId())
        dropPendingContactGroup();
}

// Refuses while the composite list still counts contacts in the group; an empty group is deleted
// without a question. The result tells only that the request was made, not that the server carried
// it out.
bool ContactListViewController::deleteContactGroup(const Zorq::AgentContactGroup& group)
{
    if (_app.composite().groupContactCount(group) > 0) {
        _context.contactMenus.showErrorSheet(
            _listView->window(), Platform::LocalizedString(QStringLiteral("ErrorCannotDeleteNonEmptyGroup")),
            Platform::LocalizedString(QStringLiteral("ErrorCannotDeleteNonEmptyGroupDesc")), true);
        return false;
    }
    _app.deleteContactGroup(group);
    return true;
}

// ---- drag and drop ----

QMimeData* ContactListViewController::writeItem(const ContactListViewDataItem* item) const
{
    // Null means there is nothing to drag; deleteSelectedItem() relies on it when no row is
    // selected.
    if (!item || !dataHolder().isValidItemObject(item))
        return nullptr;
    // Plain text for targets that do not know the list's own format: an account's own id, a
    // group's name, or for a contact both names, as in "Ann <ann1>".
    QString text;
    switch (item->objectType()) {
    case kContactListViewDataItemContactList: {
        AccountConnection* account = _app.findAccountConnectionById(item->objectAsContactList()->accountId());
        if (!account)
            return nullptr;
        text = account->selfContact()->getId();
        break;
    }
    case kContactListViewDataItemGroup:
        text = item->objectAsContactGroup()->name();
        break;
    case kContactListViewDataItemContact: {
        const Zorq::AgentContact& contact = *item->objectAsContact();
        text = Platform::StringWithFormat(QStringLiteral("%@ <%@>"), contact.nickname(), contact.getId());
        break;
    }
    }
    // The caller owns the result. The packed id is what the drop reads back; the text plays no
    // part there.
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(ContactListItemModel::kPasteboardType), item->packedObjectId().toUtf8());
    data->setText(text);
    // A property stays on this object and is not part of the data carried to other programs, so a
    // drag that arrives from elsewhere lacks it and validateDrop() turns it down.
    data->setProperty(kSourceProperty, QVariant::fromValue(quintptr(this)));
    return data;
}

// A null parent stands for the top level, as it does in childItem() and in the drop methods.
int ContactListViewController::childCount(const ContactListViewDataItem* parent) const
{
    return _model->rowCount(parent ? indexForItem(parent) : QModelIndex());
}

const ContactListViewDataItem* ContactListViewController::childItem(const ContactListViewDataItem* parent,
                                                                     int index) const
{
    const QModelIndex parentIndex = parent ? indexForItem(parent) : QModelIndex();
    // To the model an invalid index is the top level. Without this test, a parent that has no row
    // would yield a top-level row instead of none.
    if (parent && !parentIndex.isValid())
        return nullptr;
    return _model->itemForIndex(_model->index(index, 0, parentIndex));
}

// Decides whether a drop between rows would change anything, and is asked again by
// acceptDropOperation() when the drop happens. The id is looked up afresh each time, since the
// contact or group may have left the list during the drag.
Qt::DropAction ContactListViewController::validateDrop(const QMimeData* data, const ContactListViewDataItem* parent,
                                                       int childIndex) const
{
    // Only drags of this outline, and only between rows.
    if (!data || data->property(kSourceProperty).value<quintptr>() != quintptr(this) || childIndex < 0)
        return Qt::IgnoreAction;
    uint32_t type = 0;
    QString id;
    if (!readPackedId(data, type, id))
        return Qt::IgnoreAction;
    const ContactOutlineListViewDataHolder& holder = dataHolder();

    if (type == kContactListViewDataItemContact) {
        if (!isRowOfType(parent, kContactListViewDataItemGroup) && !isRowOfType(parent, kContactListViewDataItemContact))
            return Qt::IgnoreAction;
        const Zorq::AgentContact* contact = holder.contactWithFullId(id);
        if (!contact || Zorq::IsSpecialGroupContact(*contact))
            return Qt::IgnoreAction;
        const ContactListViewDataItem* groupRow = parent;
        if (parent->objectType() == kContactListViewDataItemContact) {
            // A contact row stands for its group.
            if (!holder.useContactGroups())
                return Qt::IgnoreAction;
            // Dropping among the contacts of a group makes one of them the parent, so the group is
            // taken from that contact's own parent. The test below covers a lookup that finds no
            // row or one that is not a group.
            groupRow = holder.findViewItem(parent->parentObject());
        }
        if (!isRowOfType(groupRow, kContactListViewDataItemGroup))
            return Qt::IgnoreAction;
        const Zorq::AgentContactGroup& target = *groupRow->objectAsContactGroup();
        // A contact moves only within its own account, only into an ordinary group, and not into
        // one it is already in, which would send a change that changes nothing.
        if (target.accountId() != contact->accountId() || !isOrdinary(target) || target.containsContact(*contact))
            return Qt::IgnoreAction;
        return Qt::MoveAction;
    }

    if (type == kContactListViewDataItemGroup) {
        const Zorq::AgentContactGroup* group = holder.contactGroupWithFullId(id);
        if (!group || !holder.findContactGroupViewItem(*group) || !isOrdinary(*group))
            return Qt::IgnoreAction;
        // Groups can be reordered under their own account's row, or at the top level when the list
        // is not divided by accounts. Any other parent would mean another account or a group
        // inside a group.
        const bool underOwnAccount = isRowOfType(parent, kContactListViewDataItemContactList) &&
                                     parent->objectAsContactList()->accountId() == group->accountId();
        if (!underOwnAccount && !(parent == nullptr && !holder.divideByAccounts()))
            return Qt::IgnoreAction;
        auto isOtherGroupOfAccount = [&](const ContactListViewDataItem* row) {
            if (!isRowOfType(row, kContactListViewDataItemGroup))
                return false;
            const Zorq::AgentContactGroup& g = *row->objectAsContactGroup();
            return g.accountId() == group->accountId() && !(g.id() == group->id());
        };
        // Refuses the two gaps beside the dragged group, where nothing would move. With rows G0,
        // G1, G2 and G0 dragged, index 0 has G0 after it and index 1 has G0 before it, so both
        // fail; index 2 and index 3, the end, pass. The row before must also be ordinary, so a
        // group cannot land behind a special one.
        if (childIndex > 0) {
            const ContactListViewDataItem* before = childItem(parent, childIndex - 1);
            if (!isOtherGroupOfAccount(before) || !isOrdinary(*before->objectAsContactGroup()))
                return Qt::IgnoreAction;
        }
        if (childIndex >= childCount(parent))
            return Qt::MoveAction;  // to the end
        return isOtherGroupOfAccount(childItem(parent, childIndex)) ? Qt::MoveAction : Qt::IgnoreAction;
    }
    return Qt::IgnoreAction;
}

bool ContactListViewController::acceptDrop(const QMimeData* data, const ContactListViewDataItem* parent,
                                           int childIndex)
{
    return acceptDropOperation(data, parent, childIndex, Qt::MoveAction);
}

// Calls the shared method with index -1, which together with the delete operation means removal;
// no parent is needed.
bool ContactListViewController::acceptDeleteDrop(const QMimeData* data)
{
    return acceptDropOperation(data, nullptr, -1, kDragOperationDelete);
}

// Builds the same data a drag would carry, so that deleting by key and dropping on the Trash take
// one path with the same questions and refusals.
void ContactListViewController::deleteSelectedItem()
{
    std::unique_ptr<QMimeData> data(writeItem(_model->itemForIndex(_listView->selectedItem())));
    if (data)
        acceptDeleteDrop(data.get());
}

// Carries out both moves and deletions. Moves are validated again first; deletions skip
// validateDrop(), which refuses every negative index, and have their own checks in each branch.
bool ContactListViewController::acceptDropOperation(const QMimeData* data, const ContactListViewDataItem* parent,
                                                    int childIndex, int operation)
{
    uint32_t type = 0;
    QString id;
    if (!readPackedId(data, type, id))
        return false;
    const bool remove = childIndex < 0;
    // A negative index with any other operation is a drop onto a row, not between rows, and must
    // not be taken for a deletion.
    if (remove && operation != kDragOperationDelete)
        return false;
    ContactOutlineListViewDataHolder& holder = dataHolder();

    if (type == kContactListViewDataItemContact) {
        const Zorq::AgentContact* found = holder.contactWithFullId(id);
        if (!found)
            return false;
        // A copy, so that a list change while the question is open cannot take the contact away
        // from under it.
        const Zorq::AgentContact contact(*found);
        if (remove) {
            ContactMenuProcessor& processor = *_menuProcessor;
            processor.setAccountConnection(_app.findAccountConnectionById(contact.accountId()));
            processor.setContactId(contact.getId());
            // In a conference's member list, deleting takes the contact out of that conference;
            // elsewhere it deletes the contact from the account's list.
            if (_parentConference) {
                processor.setParentConferenceId(_parentConference->getId());
                if (_conferenceWindow)
                    processor.setWindow(_conferenceWindow);
                processor.confirmContactConferenceRemoval(contact);
            } else {
                processor.setParentConferenceId(QString());
                processor.setWindow(_listView->window());
                processor.confirmContactDeletion(contact);
            }
            // True says the request was taken up, not that the contact is gone: the processor asks
            // the user first, and the answer is not seen here.
            return true;
        }
        // Past this point the parent is known to be non-null and to lead to a group row, which the
        // unchecked dereferences below depend on.
        if (validateDrop(data, parent, childIndex) != Qt::MoveAction)
            return false;
        const ContactListViewDataItem* groupRow =
            parent->objectType() == kContactListViewDataItemGroup ? parent : holder.findViewItem(parent->parentObject());
        const QModelIndex groupIndex = indexForItem(groupRow);
        if (groupIndex.isValid() && !_listView->isExpanded(groupIndex)) {
            _recordExpansion = false;  // the user did not ask for it
            _listView->expand(groupIndex);
            // Must be set back at once, or expansions the user makes later would no longer reach
            // the accounts.
            _recordExpansion = true;
        }
        // Only the copy gets the new group id. The row stays under its old group until the account
        // reports the changed list.
        Zorq::AgentContact copy(contact);
        copy.setGroupId(groupRow->objectAsContactGroup()->id());
        _app.modifyContact(copy);
        return true;
    }

    if (type == kContactListViewDataItemGroup) {
        const Zorq::AgentContactGroup* found = holder.contactGroupWithFullId(id);
        if (!found)
            return false;
        const Zorq::AgentContactGroup group(*found);
        // A group that is not ordinary is refused without a message; one that still has contacts
        // is refused by deleteContactGroup() with its sheet.
        if (remove)
            return isOrdinary(group) && deleteContactGroup(group);
        if (validateDrop(data, parent, childIndex) != Qt::MoveAction)
            return false;
        // The group the moved one is to stand before; null means the end. With rows G0, G1 and a
        // special group S, dropping G0 at index 2 finds S, which is not ordinary, so it stays null
        // and G0 goes last among the ordinary ones.
        const Zorq::AgentContactGroup* before = nullptr;
        if (childIndex < childCount(parent)) {
            const ContactListViewDataItem* row = childItem(parent, childIndex);
            if (!row)
                return false;
            if (isRowOfType(row, kContactListViewDataItemGroup) && isOrdinary(*row->objectAsContactGroup()))
                before = row->objectAsContactGroup();
        }
        // Copied by value because the pointer leads into the tree, which may be rebuilt while the
        // move is under way.
        const std::optional<Zorq::AgentContactGroup> beforeCopy =
            before ? std::optional<Zorq::AgentContactGroup>(*before) : std::nullopt;
        // The move brings a new list report, and a group still pending would then have its name
        // opened for editing in the middle of the reordering.
        dropPendingContactGroup();
        _app.moveContactGroup(group, beforeCopy ? &*beforeCopy : nullptr);
        return true;
    }

    if (type == kContactListViewDataItemContactList && remove) {
        AccountConnection* account = _app.findAccountConnectionById(id);
        if (!account || !holder.contactListWithAccountId(id) || account == _app.mainAccountConnection())
            return false;
        _context.contactMenus.showErrorSheet(_listView->window(), account->selfContact()->getId(),
                                                     QStringLiteral("Disabling of additional account still not implemented."),
                                                     true);
        return true;
    }
    // Reached by an account row dropped between rows, which has no move, and by any type not
    // handled above.
    return false;
}
