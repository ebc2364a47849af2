/*
 * Gives a row its text ids and typed views of its untyped object and parent pointers. The casts
 * rest on the type tags alone, so a pointer and its tag have to be set together. Ids are built
 * from the object at each call, which needs the object alive; packedObjectId puts the type in
 * front, and the two static readers take the text apart again.
 */
#include "CoreLogic/DataModel/GUI/ContactListViewDataItem.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqDictionary.h"

#include <QtGlobal>

namespace {

const QLatin1Char kSeparator('|');

bool allowed(bool ok, const char* message)
{
    if (!ok)
        qCritical("%s", message);
    return ok;
}

}  // namespace

QString ContactListViewDataItem::objectId() const
{
    if (!_object)
        return {};
    switch (_objType) {
    case kContactListViewDataItemContactList:
        return static_cast<const Zorq::AgentContactList*>(_object)->accountId();
    case kContactListViewDataItemGroup: {
        const auto group = static_cast<const Zorq::AgentContactGroup*>(_object);
        return group->accountId() + kSeparator + group->id();
    }
    case kContactListViewDataItemContact: {
        const auto contact = static_cast<const Zorq::AgentContact*>(_object);
        return contact->accountId() + kSeparator + contact->getId();
    }
    }
    return {};
}

QString ContactListViewDataItem::packedObjectId() const
{
    // Group 7 of account "a" packs to "1|a|7"; a contact row without an object packs to "2|".
    return QString::number(uint32_t(_objType)) + kSeparator + objectId();
}

uint32_t ContactListViewDataItem::objectTypeFromPackedObjectId(const QString& packedId)
{
    const qsizetype bar = packedId.indexOf(kSeparator);
    // The first bar splits, so those inside the object id survive: "1|a|7" gives 1 here and "a|7"
    // in objectIdFromPackedObjectId.
    return bar < 0 ? kContactListViewDataItemContact : uint32_t(Zorq::intValue(packedId.left(bar)));
}

QString ContactListViewDataItem::objectIdFromPackedObjectId(const QString& packedId)
{
    const qsizetype bar = packedId.indexOf(kSeparator);
    return bar < 0 ? QString() : packedId.mid(bar + 1);
}

const Zorq::AgentContactList* ContactListViewDataItem::objectAsContactList() const
{
    // A row of the right type whose object is null answers null too, but without a report.
    return allowed(_objType == kContactListViewDataItemContactList,
                   "ContactListViewDataItem doesn't present a contact list but objectAsContactList called.")
               ? static_cast<const Zorq::AgentContactList*>(_object)
               : nullptr;
}

const Zorq::AgentContactGroup* ContactListViewDataItem::objectAsContactGroup() const
{
    return allowed(_objType == kContactListViewDataItemGroup,
                   "ContactListViewDataItem doesn't present a contact group but objectAsContactGroup called.")
               ? static_cast<const Zorq::AgentContactGroup*>(_object)
               : nullptr;
}

const Zorq::AgentContact* ContactListViewDataItem::objectAsContact() const
{
    return allowed(_objType == kContactListViewDataItemContact,
                   "ContactListViewDataItem doesn't present a contact but objectAsContact called.")
               ? static_cast<const Zorq::AgentContact*>(_object)
               : nullptr;
}

const Zorq::AgentContactList* ContactListViewDataItem::parentAsContactList() const
{
    // A list has no parent row, so the question itself is an error. A contact may sit under a list
    // or a group, so a parent of the other kind is an ordinary null, without a report.
    if (!allowed(_objType != kContactListViewDataItemContactList,
                 "ContactListViewDataItem doesn't present a contact group or contact but parentAsContactList called."))
        return nullptr;
    // The holder gives top-level rows the list type with a null parent, so the cast yields null
    // for them.
    return _parentType == kContactListViewDataItemContactList ? static_cast<const Zorq::AgentContactList*>(_parentObject)
                                                              : nullptr;
}

const Zorq::AgentContactGroup* ContactListViewDataItem::parentAsContactGroup() const
{
    // Groups sit under a list or the root, never under a group, so they are refused here as well.
    if (!allowed(_objType == kContactListViewDataItemContact,
                 "ContactListViewDataItem doesn't present a contact but parentAsContactGroup called."))
        return nullptr;
    return _parentType == kContactListViewDataItemGroup ? static_cast<const Zorq::AgentContactGroup*>(_parentObject)
                                                        : nullptr;
}
