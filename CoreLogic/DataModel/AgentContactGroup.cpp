/*
 * Writes a contact group to its stored dictionary, reads it back, and decides whether a contact
 * belongs in it. The account id is not stored, so a loaded group needs setAccountId before
 * containsContact can match contacts that carry one.
 */
#include "CoreLogic/DataModel/AgentContactGroup.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/StoredForm.h"

#include "Platform/PlistValue.h"

namespace Zorq {

Platform::PlistDictionary AgentContactGroup::toDictionary() const
{
    Platform::PlistDictionary d;
    d.reserve(3);
    d.insert(QStringLiteral("status"), _flags);
    d.insert(QStringLiteral("type"), uint32_t(_type));
    Stored::insertText(d, "id", _id);
    Stored::insertText(d, "name", _name);
    return d;
}

bool AgentContactGroup::fromDictionary(const Platform::PlistDictionary& d)
{
    *this = AgentContactGroup();
    _flags = Stored::uint32(d.value(QStringLiteral("status")));
    _type = int32_t(Stored::uint32(d.value(QStringLiteral("type"))));
    _id = Stored::text(d.value(QStringLiteral("id")));
    if (_id.isNull())
        return false;
    _name = Stored::text(d.value(QStringLiteral("name")));
    return !_name.isNull();
}

bool AgentContactGroup::containsContact(const AgentContact& contact) const
{
    // Null and empty differ here: an unstamped record matches no stamped group.
    if (_accountId != contact.accountId() || _accountId.isNull() != contact.accountId().isNull())
        return false;
    // Without this test a contact that is not authorized and has group id "3" would match ordinary
    // group "3" in the default case as well as the wait-authorization group. The special groups
    // can still overlap: a phone contact that is not authorized matches both of those.
    if (_type == kGroupTypeOrdinary && IsSpecialGroupContact(contact))
        return false;
    switch (_type) {
    case kGroupTypeWaitAuthorization:
        return contact.isNotAuthorized() && !contact.isConference();
    case kGroupTypePhoneContacts:
        return contact.isPhoneContact();
    case kGroupTypeTemporary:
        return contact.isTemporary() && !contact.isConference();
    case kGroupTypeConferences:
        return contact.isConference();
    default:
        return !_id.isNull() && !contact.groupId().isNull() && contact.groupId() == _id;
    }
}

}  // namespace Zorq
