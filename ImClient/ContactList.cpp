#include "ImClient/ContactList.h"

#include <istream>
#include <stdexcept>
#include <string>

namespace Qeb {

namespace {

using contactlistbody::loadU32;

void takeString(IMC::StringData& out, const std::uint8_t* field, std::size_t size)
{
    if (size > 4)
        out.assign(field + 4, static_cast<std::uint32_t>(size - 4));
}

// Keeps the records whole, with the plans that read them later. A plan is
// made with the first record of its kind, once the walk knows that record
// fits: never larger than the bytes it reads.
struct RecordsVisitor {
    ByteRecords& groups;
    ByteRecords& contacts;
    contactlistbody::RecordPlan& groupPlan;
    contactlistbody::RecordPlan& contactPlan;
    std::uint32_t status = 0;
    std::string_view groupMask{};
    std::string_view contactMask{};

    void header(std::uint32_t s, std::string_view groupMask_, std::string_view contactMask_)
    {
        status = s;
        groupMask = groupMask_;
        contactMask = contactMask_;
    }
    void beginGroup()
    {
        if (groups.empty())
            groupPlan = contactlistbody::RecordPlan(groupMask, kGroupMaskLetters);
    }
    void groupField(std::size_t, const std::uint8_t*, std::size_t) {}
    void endGroup(const std::uint8_t* bytes, std::size_t n) { groups.append(bytes, n); }
    void beginContact()
    {
        if (contacts.empty())
            contactPlan = contactlistbody::RecordPlan(contactMask, kContactMaskLetters);
    }
    void contactField(std::size_t, const std::uint8_t*, std::size_t) {}
    void endContact(const std::uint8_t* bytes, std::size_t n) { contacts.append(bytes, n); }
};

void takeGroupField(ContactGroup& g, std::size_t pos, const std::uint8_t* f, std::size_t n)
{
    if (pos == 0)
        g.flags = loadU32(f);
    else
        takeString(g.name, f, n);
}

void takeContactField(AgentContact& c, std::size_t pos, const std::uint8_t* f, std::size_t n)
{
    switch (pos) {
    case 0: c.flags = loadU32(f); break;
    case 1: c.group = loadU32(f); break;
    case 2: takeString(c.address, f, n); break;
    case 3: takeString(c.nickname, f, n); break;
    case 4: c.server_flags = loadU32(f); break;
    case 5: c.status = loadU32(f); break;
    case 6: takeString(c.phones, f, n); break;
    case 7: takeString(c.status_uri, f, n); break;
    case 8: takeString(c.status_title, f, n); break;
    case 9: takeString(c.status_desc, f, n); break;
    case 10: c.features = loadU32(f); break;
    case 11: takeString(c.user_agent, f, n); break;
    case 12: c.post_id = (c.post_id & 0xFFFFFFFF00000000ull) | loadU32(f); break;
    case 13: c.post_id = (c.post_id & 0xFFFFFFFFull) | std::uint64_t(loadU32(f)) << 32; break;
    case 14: c.post_time = loadU32(f); break;
    case 15: takeString(c.post_text, f, n); break;
    case 16: takeString(c.music_track, f, n); break;
    case 17: takeString(c.post_extra, f, n); break;
    case 18:
        // A nested set that does not parse is left empty; the contact stays.
        c.string_set.setHasLength(false);
        if (n > 4 && !c.string_set.parse(f + 4, n - 4))
            c.string_set.items().clear();
        break;
    default: break;
    }
}

// The records were walked whole when the list was decoded: reading one again
// with its plan stays inside it.
template <typename Entry>
Entry readEntry(const contactlistbody::RecordPlan& plan, ByteRecords::Record r,
                void (*take)(Entry&, std::size_t, const std::uint8_t*, std::size_t))
{
    Entry entry;
    plan.read(r.bytes, r.bytes + r.size,
              [&](std::size_t pos, const std::uint8_t* f, std::size_t n) { take(entry, pos, f, n); });
    return entry;
}

}  // namespace

template <>
ContactGroup ContactListEntries<ContactGroup>::operator[](std::size_t i) const
{
    return readEntry(_plan, _records[i], takeGroupField);
}

template <>
AgentContact ContactListEntries<AgentContact>::operator[](std::size_t i) const
{
    return readEntry(_plan, _records[i], takeContactField);
}

void ContactList::clear()
{
    _status = 0;
    _groups = Groups{};
    _contacts = Contacts{};
}

bool ContactList::decode(const std::uint8_t* data, std::size_t size, std::size_t* consumed)
{
    clear();
    RecordsVisitor visitor{_groups._records, _contacts._records, _groups._plan, _contacts._plan};
    std::size_t walked = 0;
    const bool ok = contactlistbody::walkBody(data, size, visitor, walked);
    if (ok)
        _status = visitor.status;
    else
        clear();  // a damaged list makes nothing
    if (consumed)
        *consumed = walked;
    return ok;
}

void ContactList::write(std::ostream&) const
{
    throw std::logic_error("ContactList::write() still not implemented.");
}

std::uint32_t ContactList::serializedSize() const
{
    throw std::logic_error("ContactList::serializedSize() still not implemented.");
}

// The list is the last field of its message: it takes the bytes left in its
// budget (all of the input for an unlimited one), after the status tells
// whether anything follows.
std::uint32_t ContactList::read(std::istream& in)
{
    clear();
    std::string bytes(4, '\0');
    in.read(bytes.data(), 4);
    if (in.gcount() == 4 && contactlistbody::loadU32(reinterpret_cast<const std::uint8_t*>(bytes.data())) == 0) {
        constexpr std::size_t kChunk = 64 * 1024;
        std::size_t left = _budget > 4 ? _budget - 4 : 0;
        while (left && in) {
            const std::size_t at = bytes.size();
            const std::size_t want = left < kChunk ? left : kChunk;
            bytes.resize(at + want);
            in.read(bytes.data() + at, static_cast<std::streamsize>(want));
            bytes.resize(at + static_cast<std::size_t>(in.gcount()));
            left -= static_cast<std::size_t>(in.gcount());
        }
    } else {
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    std::size_t consumed = 0;
    if (!decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &consumed))
        throw std::runtime_error("contact list body of " + std::to_string(bytes.size()) + " bytes is damaged");
    return static_cast<std::uint32_t>(consumed);
}

}  // namespace Qeb
