/*
 * Walks the model level by level with a queue of parent rows, and the search by contact id is the
 * same walk with its own test.
 */
#include "ContactRows.h"

#include "CoreLogic/DataModel/GUI/ContactListViewDataItem.h"
#include "CoreLogic/DataModel/AgentContact.h"

namespace listtest {

QModelIndex findRow(const ContactOutlineItemModel& model, const std::function<bool(const ContactListViewDataItem&)>& wanted)
{
    // The invalid index stands for the root, so the top rows come first.
    QList<QModelIndex> pending{QModelIndex()};
    while (!pending.isEmpty()) {
        const QModelIndex parent = pending.takeFirst();
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            const ContactListViewDataItem* item = model.itemForIndex(index);
            if (wanted(*item))
                return index;
            // Queued behind its siblings, so the row nearest the root wins.
            if (item->isExpandable())
                pending << index;
        }
    }
    return {};
}

QModelIndex findContactRow(const ContactOutlineItemModel& model, const QString& contactId)
{
    return findRow(model, [&](const ContactListViewDataItem& item) {
        // The type is tested first, so a group is never read as a contact.
        return item.objectType() == kContactListViewDataItemContact && item.objectAsContact()->getId() == contactId;
    });
}

}  // namespace listtest
