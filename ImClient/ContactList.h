#pragma once
// The body of the contact-list message: a status, a group count, a group mask
// and a contact mask, then the records laid out by the masks' letters
// ("u" u32, "s" LPS, "z" bytes up to and including a zero byte, any other
// letter nothing). Fields take their meaning from their position in the mask.
#include "ImClient/ContactListBody.h"
#include "ImClient/QebWireValues.h"
#include "Platform/StringData.h"

#include <vector>

namespace Qeb {

struct ContactGroup {
    std::uint32_t flags = 0;
    IMC::StringData name;  // UTF-16LE
};

// One contact as the server lists it; encodings as noted.
struct AgentContact {
    std::uint32_t flags = 0;
    std::uint32_t group = 0;           // number of the group record, from 0
    IMC::StringData address;           // Windows-1251
    IMC::StringData nickname;          // UTF-16LE
    std::uint32_t server_flags = 0;
    std::uint32_t status = 0;
    IMC::StringData phones;            // ASCII, comma-separated
    IMC::StringData status_uri;        // Windows-1251
    IMC::StringData status_title;      // UTF-16LE
    IMC::StringData status_desc;       // UTF-16LE
    std::uint32_t features = 0;
    IMC::StringData user_agent;        // Windows-1251
    std::uint64_t post_id = 0;         // low word at position 12, high word at 13
    std::uint32_t post_time = 0;       // seconds since 1970
    IMC::StringData post_text;         // UTF-16LE
    IMC::StringData music_track;       // UTF-16LE
    IMC::StringData post_extra;        // UTF-16LE
    ComplexLpsStringSet string_set;    // count prefix, no length prefix
};

// A list's groups or contacts: the records' bytes laid end to end, each
// entry decoded when it is asked for, so that the list costs its body's bytes
// and one offset per entry however small the records are.
template <typename Entry>
class ContactListEntries {
public:
    std::size_t size() const { return _records.size(); }
    bool empty() const { return _records.empty(); }
    Entry operator[](std::size_t i) const;

    class Iterator {
    public:
        Iterator(const ContactListEntries* entries, std::size_t i) : _entries(entries), _i(i) {}
        Entry operator*() const { return (*_entries)[_i]; }
        Iterator& operator++()
        {
            ++_i;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return _i != other._i; }

    private:
        const ContactListEntries* _entries;
        std::size_t _i;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    friend class ContactList;
    ByteRecords _records;
    contactlistbody::RecordPlan _plan{{}, {}};
};

template <>
ContactGroup ContactListEntries<ContactGroup>::operator[](std::size_t i) const;
template <>
AgentContact ContactListEntries<AgentContact>::operator[](std::size_t i) const;

class ContactList final : public IMC::ISerializable {
public:
    using Groups = ContactListEntries<ContactGroup>;
    using Contacts = ContactListEntries<AgentContact>;

    explicit ContactList(std::uint32_t budget = 0xFFFFFFFF) : _budget(budget) {}

    std::uint32_t status() const { return _status; }
    const Groups& groups() const { return _groups; }
    const Contacts& contacts() const { return _contacts; }
    std::uint32_t budget() const { return _budget; }
    void setBudget(std::uint32_t budget) { _budget = budget; }

    // Decodes a whole body. A damaged body (a field past its end, a count its
    // bytes cannot hold) gives false and an empty list. Records are read until
    // the body ends or a record would consume nothing.
    bool decode(const std::uint8_t* data, std::size_t size, std::size_t* consumed = nullptr);

    // The client never writes a contact list: both throw std::logic_error.
    void write(std::ostream& out) const override;
    std::uint32_t serializedSize() const override;
    // Takes the rest of the budget; throws std::runtime_error for a damaged body.
    std::uint32_t read(std::istream& in) override;

private:
    void clear();

    std::uint32_t _status = 0;
    Groups _groups;
    Contacts _contacts;
    std::uint32_t _budget = 0xFFFFFFFF;
};

}  // namespace Qeb
