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

// Counts the records of a body, so that the lists are sized once.
struct CountVisitor {
    std::size_t groups = 0;
    std::size_t contacts = 0;

    void header(std::uint32_t, std::string_view, std::string_view) {}
    void beginGroup() { ++groups; }
    void groupField(std::size_t, const std::uint8_t*, std::size_t) {}
    void endGroup(const std::uint8_t*, std::size_t) {}
    void beginContact() { ++contacts; }
    void contactField(std::size_t, const std::uint8_t*, std::size_t) {}
    void endContact(const std::uint8_t*, std::size_t) {}
};

// Fills groups and contacts field by field (the walk reports only positions
// that have a meaning and carry the expected letter).
struct DecodeVisitor {
    ContactList::Groups& groups;
    ContactList::Contacts& contacts;
    std::uint32_t status = 0;

    void header(std::uint32_t s, std::string_view, std::string_view) { status = s; }

    void beginGroup() { groups.emplace_back(); }
    void groupField(std::size_t pos, const std::uint8_t* f, std::size_t n)
    {
        if (pos == 0)
            groups.back().flags = loadU32(f);
        else
            takeString(groups.back().name, f, n);
    }
    void endGroup(const std::uint8_t*, std::size_t) {}

    void beginContact() { contacts.emplace_back(); }
    void contactField(std::size_t pos, const std::uint8_t* f, std::size_t n)
    {
        AgentContact& c = contacts.back();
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
    void endContact(const std::uint8_t*, std::size_t) {}
};

}  // namespace

void ContactList::clear()
{
    _status = 0;
    _groups.clear();
    _contacts.clear();
}

bool ContactList::decode(const std::uint8_t* data, std::size_t size, std::size_t* consumed)
{
    clear();
    // A first walk checks the body and counts its records: a damaged list
    // makes nothing, and a good one is built without moving records around.
    CountVisitor counter;
    std::size_t walked = 0;
    bool ok = contactlistbody::walkBody(data, size, counter, walked);
    if (ok) {
        _groups.reserve(counter.groups);
        _contacts.reserve(counter.contacts);
        DecodeVisitor visitor{_groups, _contacts};
        contactlistbody::walkBody(data, size, visitor, walked);
        _status = visitor.status;
    }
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
