/*
 * Presents the holder's tree to Qt, with the holder's row objects as the indexes' internal
 * pointers. Reads go down through the holder's child and up through its findViewItem, so a parent
 * is found only while its row is cached. Changes of structure arrive as pairs of calls: the first
 * opens the Qt change while the old tree stands, the second closes it when the holder is done.
 */
#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/GUI/ContactTreeServices.h"

ContactOutlineItemModel::ContactOutlineItemModel(QObject* parent) : QAbstractItemModel(parent)
{
    _holder.setObserver(this);
}

ContactOutlineItemModel::~ContactOutlineItemModel()
{
    // As a member, the holder outlives this body; detaching it first keeps it from calling a
    // half-destroyed model.
    _holder.setObserver(nullptr);
}

ContactListViewDataItem* ContactOutlineItemModel::itemForIndex(const QModelIndex& index) const
{
    // Another model's index, such as a proxy's, carries a pointer that is no row of ours.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<ContactListViewDataItem*>(index.internalPointer());
}

QModelIndex ContactOutlineItemModel::indexOfChild(qsizetype row, const QModelIndex& parent) const
{
    // The holder makes the row object on first request, so asking for an index can fill its cache.
    ContactListViewDataItem* item = _holder.child(row, itemForIndex(parent));
    return item ? createIndex(int(row), 0, item) : QModelIndex();
}

QModelIndex ContactOutlineItemModel::indexForObject(const void* object) const
{
    if (!object)
        return {};
    // Parents are account lists and groups: the first two levels.
    const int top = _holder.numberOfChildrenOfItem(nullptr);
    for (int i = 0; i < top; ++i) {
        ContactListViewDataItem* item = _holder.child(i, nullptr);
        // The top rows are all of one kind, so a contact here means a flat tree, which has no
        // parent rows to find.
        if (!item || !item->isExpandable())
            break;
        if (item->object() == object)
            return createIndex(i, 0, item);
        const int below = _holder.numberOfChildrenOfItem(item);
        for (int j = 0; j < below; ++j) {
            ContactListViewDataItem* group = _holder.child(j, item);
            // Without groups an account's children are contacts; the first one ends the scan of
            // this account.
            if (!group || group->objectType() != kContactListViewDataItemGroup)
                break;
            if (group->object() == object)
                return createIndex(j, 0, group);
        }
    }
    return {};
}

int ContactOutlineItemModel::rowInParent(const ContactListViewDataItem& item) const
{
    // A null parent object finds no row, and a null row stands for the root, so top-level rows are
    // searched among the root's children.
    ContactListViewDataItem* parent = _holder.findViewItem(item.parentObject());
    const int rows = _holder.numberOfChildrenOfItem(parent);
    for (int i = 0; i < rows; ++i) {
        if (_holder.child(i, parent) == &item)
            return i;
    }
    return -1;
}

QModelIndex ContactOutlineItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || row >= rowCount(parent))
        return {};
    return indexOfChild(row, parent);
}

QModelIndex ContactOutlineItemModel::parent(const QModelIndex& child) const
{
    const ContactListViewDataItem* item = itemForIndex(child);
    ContactListViewDataItem* parent = item ? _holder.findViewItem(item->parentObject()) : nullptr;
    if (!parent)
        return {};
    // An index needs the parent's own row among its siblings, not the child's.
    const int row = rowInParent(*parent);
    return row < 0 ? QModelIndex() : createIndex(row, 0, parent);
}

int ContactOutlineItemModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    return _holder.numberOfChildrenOfItem(itemForIndex(parent));
}

int ContactOutlineItemModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant ContactOutlineItemModel::data(const QModelIndex& index, int role) const
{
    const ContactListViewDataItem* item = itemForIndex(index);
    // A view may still hold an index from before a removal or rebuild. The holder checks the
    // address before the row is read, as the row may be gone.
    if (!item || !_holder.isValidItemObject(item))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        switch (item->objectType()) {
        case kContactListViewDataItemContact:
            return item->objectAsContact()->nickname();
        case kContactListViewDataItemGroup:
            return item->objectAsContactGroup()->name();
        case kContactListViewDataItemContactList: {
            const QString title = contactTreeServices().accountTitle(item->objectAsContactList()->accountId());
            return title.isNull() ? QVariant() : QVariant(title);
        }
        }
        return {};
    case ObjectTypeRole:
        return uint(item->objectType());
    case PackedObjectIdRole:
        return item->packedObjectId();
    default:
        return {};
    }
}

// ---- changes of the tree ----

void ContactOutlineItemModel::treeWillRebuild()
{
    // Must come while the old rows still exist, since the holder frees them in its rebuild.
    beginResetModel();
}

void ContactOutlineItemModel::treeRebuilt()
{
    endResetModel();
}

void ContactOutlineItemModel::contactWillBeInserted(const void* key, qsizetype position)
{
    // The flat tree's null key gives the root index, which is the right parent there.
    beginInsertRows(indexForObject(key), int(position), int(position));
}

void ContactOutlineItemModel::contactInserted()
{
    endInsertRows();
}

void ContactOutlineItemModel::contactWillBeRemoved(const void* key, qsizetype position)
{
    beginRemoveRows(indexForObject(key), int(position), int(position));
}

void ContactOutlineItemModel::contactRemoved()
{
    endRemoveRows();
}

void ContactOutlineItemModel::contactWillMove(const void* fromKey, qsizetype from, const void* toKey, qsizetype to)
{
    const QModelIndex source = indexForObject(fromKey);
    const QModelIndex destination = indexForObject(toKey);
    // The model counts the destination row before the move.
    const qsizetype destinationRow = fromKey == toKey && to > from ? to + 1 : to;
    // Kept for contactMoved, which needs the final row. Moving from 1 to 3 under one parent gives
    // Qt the destination 4, but the contact ends at 3.
    _movedParent = destination;
    _movedTo = to;
    // Qt answers false for a move it can't carry out. A reset then wraps the change, and _moving
    // tells contactMoved which end call matches.
    _moving = beginMoveRows(source, int(from), int(from), destination, int(destinationRow));
    if (!_moving)
        beginResetModel();
}

void ContactOutlineItemModel::contactMoved()
{
    if (!_moving) {
        endResetModel();
        return;
    }
    endMoveRows();
    _moving = false;
    const QModelIndex moved = indexOfChild(_movedTo, _movedParent);
    // The contact's data may have changed along with its place, and a move alone doesn't make
    // views read it again.
    emit dataChanged(moved, moved);
}

void ContactOutlineItemModel::contactChanged(const void* key, qsizetype position)
{
    // The holder keeps the same row object for an in-place change, so existing indexes hold and a
    // redraw is enough.
    const QModelIndex changed = indexOfChild(position, indexForObject(key));
    emit dataChanged(changed, changed);
}
