/*
 * Adds in-place renaming and drag and drop to the outline model without changing a row itself.
 * Each request becomes a call on ContactListEditing with the item behind the index, so the rules
 * stay with the list. setData and dropMimeData therefore return false even after handing a request
 * on.
 */
#include "ContactListItemModel.h"

#include "CoreLogic/DataModel/GUI/ContactListViewDataItem.h"

#include <QMimeData>

ContactListItemModel::ContactListItemModel(ContactListEditing& editing, QObject* parent)
    : ContactOutlineItemModel(parent), _editing(editing)
{
}

Qt::ItemFlags ContactListItemModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = ContactOutlineItemModel::flags(index);
    // The invalid index is the root: it takes drops at the top level but can be neither dragged
    // nor renamed.
    if (!index.isValid())
        return flags | Qt::ItemIsDropEnabled;
    flags |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (_editing.shouldEditItem(itemForIndex(index)))
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant ContactListItemModel::data(const QModelIndex& index, int role) const
{
    // The in-place editor asks for EditRole and so opens with the text the row displays.
    return ContactOutlineItemModel::data(index, role == Qt::EditRole ? int(Qt::DisplayRole) : role);
}

bool ContactListItemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    // The row keeps its text until the account reports the change.
    _editing.setObjectValue(value, itemForIndex(index));
    return false;
}

QStringList ContactListItemModel::mimeTypes() const
{
    return {QString::fromLatin1(kPasteboardType), QStringLiteral("text/plain")};
}

QMimeData* ContactListItemModel::mimeData(const QModelIndexList& indexes) const
{
    // Only a single row is dragged.
    if (indexes.size() != 1)
        return nullptr;
    return _editing.writeItem(itemForIndex(indexes.first()));
}

Qt::DropActions ContactListItemModel::supportedDragActions() const
{
    // Copy is offered for other drop targets; this model itself accepts moves only.
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions ContactListItemModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

bool ContactListItemModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                           const QModelIndex& parent) const
{
    // Qt passes row -1 for a drop on the parent itself rather than between its children, and it
    // reaches validateDrop unchanged as childIndex.
    return action == Qt::MoveAction && _editing.validateDrop(data, itemForIndex(parent), row) == Qt::MoveAction;
}

bool ContactListItemModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                        const QModelIndex& parent)
{
    // Validated again at the moment of the drop, so acceptDrop isn't reached with one that
    // validateDrop refuses.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // The list changes when the account reports it: nothing for the view to remove.
    _editing.acceptDrop(data, itemForIndex(parent), row);
    return false;
}
