#pragma once
// The orders of the contact-list views: contacts by one of five sort modes,
// groups by their index byte with the special groups after the ordinary ones.
// Both are strict weak orderings, so std::stable_sort keeps the collection
// order of equal entries and bisection finds insertion points.
#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace Zorq {

class AgentContact;
class AgentContactGroup;
class AgentContacts;

enum AgentContactSortMode : uint32_t {
    kContactSortNone = 0,
    kContactSortByNickname = 1,
    kContactSortByPresence = 2,
    kContactSortByPresenceAndTime = 3,  // then the latest last message first
    kContactSortById = 4,
    kContactSortByContactNumber = 5,
};

// Groups are sorted in this mode only (or not at all).
inline constexpr uint32_t kGroupSortByIndex = 5;

// Presence order (modes 2 and 3), first tier first:
//   online contacts (and, outside the grouped view, conferences);
//   such contacts that are not authorized or temporary;
//   offline contacts; phone contacts; offline contacts that are not
//   authorized, then offline temporary ones.
// Inside a tier: outside the grouped view conferences after the others,
// in mode 3 the latest last message first, then by nickname; phone
// contacts by nickname only.
//
// Pairwise, the presence rules would also put a phone contact before a
// present contact that is not authorized or temporary, while that contact
// goes before an offline one and the offline one before the phone contact: a
// cycle no sort can honour. The tiers settle it by presence, so that pair
// is the only one ordered against the pairwise rule.
class AgentContactSortComparator final {
public:
    // In the grouped view a conference counts as present only by its status.
    AgentContactSortComparator(uint32_t sortMode, bool groupedView) : _sortMode(sortMode), _groupedView(groupedView) {}

    uint32_t sortMode() const { return _sortMode; }
    bool groupedView() const { return _groupedView; }
    // Modes 1..5 order; any other keeps the collection order.
    bool sorts() const { return _sortMode >= kContactSortByNickname && _sortMode <= kContactSortByContactNumber; }

    // Whether a goes before b. Texts compare by UTF-16 code units.
    bool operator()(const AgentContact& a, const AgentContact& b) const;
    bool operator()(const AgentContact* a, const AgentContact* b) const { return (*this)(*a, *b); }

private:
    uint32_t _sortMode = kContactSortNone;
    bool _groupedView = false;
};

class AgentContactGroupSortComparator final {
public:
    explicit AgentContactGroupSortComparator(uint32_t sortMode) : _sortMode(sortMode) {}

    uint32_t sortMode() const { return _sortMode; }
    bool sorts() const { return _sortMode != 0; }

    // Mode 5: ordinary groups by index byte, then phone contacts, waiting for
    // authorization, conferences, temporary, other types. Any other non-zero
    // mode: by name, descending.
    bool operator()(const AgentContactGroup& a, const AgentContactGroup& b) const;
    bool operator()(const AgentContactGroup* a, const AgentContactGroup* b) const { return (*this)(*a, *b); }

private:
    uint32_t _sortMode = 0;
};

// Sorts stably in the comparator's order, as std::stable_sort would, working
// out each contact's presence once instead of at every comparison.
void SortContacts(std::vector<const AgentContact*>& contacts, const AgentContactSortComparator& before);

// Merges sorted parts into one sorted sequence; among equal contacts the
// earlier part's come first.
std::vector<const AgentContact*> MergeSortedContacts(const std::vector<std::vector<const AgentContact*>>& parts,
                                                     const AgentContactSortComparator& before);

// The first position of a sorted collection whose contact does not go before
// `contact`; 0 for an empty collection.
qsizetype SortedInsertIndex(const AgentContacts& sorted, const AgentContact& contact,
                            const AgentContactSortComparator& before);

}  // namespace Zorq
