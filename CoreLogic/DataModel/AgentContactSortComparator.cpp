#include "CoreLogic/DataModel/AgentContactSortComparator.h"

#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/AgentContacts.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <tuple>

namespace Zorq {
namespace {

enum PresenceTier : int {
    kTierPresent = 0,
    kTierPresentUnauthorized = 1,  // not authorized or temporary, yet present
    kTierOffline = 2,
    kTierPhone = 3,
    kTierOfflineUnauthorized = 4,
};

// Where a contact stands in the presence order, short of its nickname.
struct PresenceKey {
    int tier = kTierOffline;
    bool temporary = false;   // only within the two unauthorized tiers
    bool conference = false;  // only outside the grouped view
    double lastMessage = 0;   // negated, so that the latest sorts first; 0 outside mode 3

    auto tie() const { return std::tie(tier, temporary, conference, lastMessage); }
};

PresenceKey presenceKey(const AgentContact& c, bool groupedView, bool byTime)
{
    PresenceKey key;
    if (c.isPhoneContact()) {
        key.tier = kTierPhone;
        return key;
    }
    const bool present = c.isOnline() || (c.isConference() && !groupedView);
    // Not authorized or temporary counts as the status code 4 of the catalogue.
    const bool unauthorized = c.isNotAuthorized() || c.isTemporary() || (c.status() && c.status()->zorqcode() == 4);
    key.tier = present ? (unauthorized ? kTierPresentUnauthorized : kTierPresent)
                       : (unauthorized ? kTierOfflineUnauthorized : kTierOffline);
    key.temporary = unauthorized && c.isTemporary();
    key.conference = !groupedView && c.isConference();
    if (byTime) {
        const auto& time = c.lastMessageTime();
        key.lastMessage = time ? -time->timeIntervalSinceReferenceDate() : std::numeric_limits<double>::infinity();
    }
    return key;
}

// A contact with what its place depends on, worked out once rather than at
// every comparison: its presence (modes 2 and 3) and the text compared last.
struct Keyed {
    const AgentContact* contact = nullptr;
    PresenceKey presence;
    QStringView text;
};

bool keyedBefore(const Keyed& a, const Keyed& b)
{
    if (a.presence.tie() != b.presence.tie())
        return a.presence.tie() < b.presence.tie();
    return a.text < b.text;
}

// Texts that keys view but no contact holds (a phone contact's id is made on
// request); a deque keeps them in place while it grows.
using MadeTexts = std::deque<QString>;

QStringView sortText(const AgentContact& c, uint32_t mode, MadeTexts& made)
{
    switch (mode) {
    case kContactSortById:
        return made.emplace_back(c.getId());
    case kContactSortByContactNumber:
        return c.contactNumber();
    default:
        return c.nickname();
    }
}

std::vector<Keyed> keyed(const std::vector<const AgentContact*>& contacts, const AgentContactSortComparator& order,
                         MadeTexts& made)
{
    const uint32_t mode = order.sortMode();
    const bool byPresence = mode == kContactSortByPresence || mode == kContactSortByPresenceAndTime;
    const bool byTime = mode == kContactSortByPresenceAndTime;
    std::vector<Keyed> entries;
    entries.reserve(contacts.size());
    for (const AgentContact* c : contacts) {
        entries.push_back({c, byPresence ? presenceKey(*c, order.groupedView(), byTime) : PresenceKey{},
                           sortText(*c, mode, made)});
    }
    return entries;
}

std::vector<const AgentContact*> unkeyed(const std::vector<Keyed>& entries)
{
    std::vector<const AgentContact*> contacts;
    contacts.reserve(entries.size());
    for (const Keyed& e : entries)
        contacts.push_back(e.contact);
    return contacts;
}

// Two-way merges, one part after the other: a part's entry goes first only
// when it is ordered before the entry merged so far.
template <class Entry, class Before>
std::vector<Entry> mergeParts(const std::vector<std::vector<Entry>>& parts, const Before& before)
{
    std::vector<Entry> merged;
    for (const std::vector<Entry>& part : parts) {
        std::vector<Entry> out;
        out.reserve(merged.size() + part.size());
        auto m = merged.begin();
        auto p = part.begin();
        while (m != merged.end() && p != part.end())
            out.push_back(before(*p, *m) ? *p++ : *m++);
        out.insert(out.end(), m, merged.end());
        out.insert(out.end(), p, part.end());
        merged.swap(out);
    }
    return merged;
}

// Special groups by type 1..4: waiting for authorization, phone contacts,
// temporary, conferences.
int specialGroupRank(int32_t type)
{
    static constexpr int kRanks[] = {2, 1, 4, 3};
    return type >= 1 && type <= 4 ? kRanks[type - 1] : 255;
}

}  // namespace

bool AgentContactSortComparator::operator()(const AgentContact& a, const AgentContact& b) const
{
    switch (_sortMode) {
    case kContactSortByNickname:
        return a.nickname() < b.nickname();
    case kContactSortById:
        return a.getId() < b.getId();
    case kContactSortByContactNumber:
        return a.contactNumber() < b.contactNumber();
    case kContactSortByPresence:
    case kContactSortByPresenceAndTime: {
        const bool byTime = _sortMode == kContactSortByPresenceAndTime;
        const PresenceKey ka = presenceKey(a, _groupedView, byTime);
        const PresenceKey kb = presenceKey(b, _groupedView, byTime);
        if (ka.tie() != kb.tie())
            return ka.tie() < kb.tie();
        return a.nickname() < b.nickname();
    }
    default:
        return false;
    }
}

bool AgentContactGroupSortComparator::operator()(const AgentContactGroup& a, const AgentContactGroup& b) const
{
    if (_sortMode == 0)
        return false;
    if (_sortMode != kGroupSortByIndex)
        return a.name() > b.name();
    const bool aOrdinary = a.type() == kGroupTypeOrdinary;
    const bool bOrdinary = b.type() == kGroupTypeOrdinary;
    if (aOrdinary != bOrdinary)
        return aOrdinary;
    if (aOrdinary)
        return a.index() < b.index();
    return specialGroupRank(a.type()) < specialGroupRank(b.type());
}

void SortContacts(std::vector<const AgentContact*>& contacts, const AgentContactSortComparator& before)
{
    if (!before.sorts())
        return;
    MadeTexts made;
    std::vector<Keyed> entries = keyed(contacts, before, made);
    std::stable_sort(entries.begin(), entries.end(), keyedBefore);
    contacts = unkeyed(entries);
}

std::vector<const AgentContact*> MergeSortedContacts(const std::vector<std::vector<const AgentContact*>>& parts,
                                                     const AgentContactSortComparator& before)
{
    if (!before.sorts())
        return mergeParts(parts, [](const AgentContact*, const AgentContact*) { return false; });
    MadeTexts made;
    std::vector<std::vector<Keyed>> keyedParts;
    keyedParts.reserve(parts.size());
    for (const auto& part : parts)
        keyedParts.push_back(keyed(part, before, made));
    return unkeyed(mergeParts(keyedParts, keyedBefore));
}

qsizetype SortedInsertIndex(const AgentContacts& sorted, const AgentContact& contact,
                            const AgentContactSortComparator& before)
{
    const auto& items = sorted.items();
    const auto it = std::lower_bound(items.begin(), items.end(), &contact,
                                     [&before](const AgentContact* entry, const AgentContact* c) {
                                         return before(*entry, *c);
                                     });
    return qsizetype(it - items.begin());
}

}  // namespace Zorq
