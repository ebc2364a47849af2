#pragma once
// A group of an account's contact list, with its stored form and the rule
// that decides which contacts it shows.
#include "CoreLogic/DataModel/ManagedList.h"

#include <QString>

#include <cstdint>

namespace Platform {
class PlistDictionary;
}

namespace Zorq {

class AgentContact;

// Group types; the special groups exist only on the client.
enum AgentContactGroupType : int32_t {
    kGroupTypeOrdinary = 0,
    kGroupTypeWaitAuthorization = 1,
    kGroupTypePhoneContacts = 2,
    kGroupTypeTemporary = 3,
    kGroupTypeConferences = 4,
};

// Ids of the special groups; every id above 0xFFFE is special.
enum : int32_t {
    kWaitAuthorizationGroupId = 65535,
    kTemporaryGroupId = 65536,
    kPhoneContactsGroupId = 65537,
    kConferencesGroupId = 65538,
};

// Group flags: bit 0x1 removed (deleted locally); the top byte is the index
// that orders ordinary groups.
inline constexpr uint32_t kGroupFlagRemoved = 0x1;
inline constexpr uint32_t kSpecialGroupFlags = 2;

class AgentContactGroup final {
public:
    AgentContactGroup() = default;
    AgentContactGroup(const AgentContactGroup&) = default;
    AgentContactGroup& operator=(const AgentContactGroup&) = default;

    void assign(const AgentContactGroup& other) { *this = other; }

    const QString& accountId() const { return _accountId; }
    void setAccountId(const QString& v) { _accountId = v; }
    uint32_t flags() const { return _flags; }
    void setFlags(uint32_t v) { _flags = v; }
    const QString& id() const { return _id; }
    void setId(const QString& v) { _id = v; }
    const QString& name() const { return _name; }
    void setName(const QString& v) { _name = v; }
    int32_t type() const { return _type; }
    void setType(int32_t v) { _type = v; }

    bool isRemoved() const { return _flags & kGroupFlagRemoved; }
    // The top byte of the flags.
    uint8_t index() const { return uint8_t(_flags >> 24); }
    void setIndex(uint8_t index) { _flags = (_flags & 0x00FFFFFF) | (uint32_t(index) << 24); }

    // "status" (flags) and "type" always, "id" and "name" when set.
    Platform::PlistDictionary toDictionary() const;
    // Zeroes the group (account id too) and loads it; false without "id" or
    // without "name" (what was read stays loaded).
    bool fromDictionary(const Platform::PlistDictionary& d);

    // Same account; an ordinary group never holds a special-group contact;
    // the special groups hold their kind of contact; others match group ids.
    bool containsContact(const AgentContact& contact) const;

private:
    QString _accountId;
    uint32_t _flags = 0;
    QString _id;
    QString _name;
    int32_t _type = kGroupTypeOrdinary;
};

class AgentContactGroups final : public IMC::ManagedListT<AgentContactGroup> {
};

}  // namespace Zorq
