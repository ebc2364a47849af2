#pragma once
// Rows of a contact-list model found the way a user scans the list: breadth
// first, asking for the rows builds them.
#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"

#include <QModelIndex>
#include <QString>

#include <functional>

class ContactListViewDataItem;

namespace listtest {

// The first row whose item passes.
QModelIndex findRow(const ContactOutlineItemModel& model, const std::function<bool(const ContactListViewDataItem&)>& wanted);
// The first row showing the contact id.
QModelIndex findContactRow(const ContactOutlineItemModel& model, const QString& contactId);

}  // namespace listtest
