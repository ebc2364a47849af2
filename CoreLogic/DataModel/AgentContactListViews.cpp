// The sorted views and counts of one account's contact list.
#include "CoreLogic/DataModel/AgentContactList.h"

#include "CoreLogic/DataModel/AgentContactSortComparator.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace Zorq {
namespace {

using Picked = std::vector<const AgentContact*>;

// The picked contacts in the comparator's order; equal ones keep the order
// they were picked in.
Picked sorted(Picked picked, const AgentContactSortComparator& before)
{
    // In mode 0 this leaves the vector untouched, so the picked order survives into every view.
    SortContacts(picked, before);
    return picked;
}


// Collects pointers to the contacts that pass `keep`, in collection order. Contacts marked removed
// are dropped before `keep` runs, so no predicate passed here has to test for them. The pointers
// go stale once the collection changes.
template <class Keep>
Picked pick(const AgentContacts& collection, Keep keep)
{
    Picked picked;
    // The whole count is an upper bound, so the vector does not regrow while picking.
    picked.reserve(size_t(collection.count()));
    for (const AgentContact* c : collection) {
        if (!c->isRemoved() && keep(*c))
            picked.push_back(c);
    }
    return picked;
}

template <class Keep>
int countLive(const AgentContacts& collection, Keep keep)
{
    // `keep` is captured by reference because count_if may copy its predicate, and `keep` can
    // carry a whole group test with it.
    return int(std::count_if(collection.begin(), collection.end(),
                             [&keep](const AgentContact* c) { return !c->isRemoved() && keep(*c); }));
}

// Compares status codes, not status objects. A contact without a status does not count as online
// here, nor does any contact when the catalogue yields no plain online status.
bool isExactlyOnline(const AgentContact& c)
{
    if (!c.status())
        return false;
    const auto online = AgentContactStatus::standardStatusForZorqCode(1, c.oscarFlag() ? 1 : 0);
    return online && c.status()->zorqcode() == online->zorqcode();
}

}  // namespace

// Builds the membership test once so that a caller can run it over many contacts. The returned
// function holds the bare `group` pointer, so the group must outlive it, and its set of group ids
// is a snapshot that later changes to the list do not reach.
std::function<bool(const AgentContact&)> AgentContactList::shownInGroup(const AgentContactGroup* group) const
{
    if (!group)
        return [](const AgentContact&) { return true; };
    const AgentContactGroup* host = getDefaultGroup();
    // Only the default group takes in contacts whose group is missing; any other group needs plain
    // containment. The ids and the account are compared, not the pointers, because `group` may be
    // a copy.
    if (group->type() != kGroupTypeOrdinary || !host || host->id() != group->id() || group->accountId() != _accountId)
        return [group](const AgentContact& c) { return group->containsContact(c); };
    // Groups marked removed stay out of the set, so their contacts count as having no group. With
    // live groups 1 and 2 and group 3 marked removed, a contact of group 3 is shown under group 1,
    // the default.
    QSet<QString> groupIds;
    for (const AgentContactGroup* g : _groups) {
        if (!g->isRemoved())
            groupIds.insert(g->id());
    }
    return [group, groupIds = std::move(groupIds)](const AgentContact& c) {
        if (group->containsContact(c))
            return true;
        return c.accountId() == group->accountId() && !IsSpecialGroupContact(c) && !groupIds.contains(c.groupId());
    };
}

// Builds the complete test for a single contact, including the id set for the default group; loops
// should call shownInGroup once instead.
bool AgentContactList::isShownInGroup(const AgentContactGroup& group, const AgentContact& contact) const
{
    return shownInGroup(&group)(contact);
}

// Copying comes last, after filtering and sorting, so contacts left out of a view are never
// copied.
std::unique_ptr<AgentContacts> AgentContactList::copiesOf(const ContactPointers& contacts)
{
    auto copies = std::make_unique<AgentContacts>();
    copies->reserve(qsizetype(contacts.size()));
    for (const AgentContact* c : contacts)
        copies->add(new AgentContact(*c));
    return copies;
}

std::unique_ptr<AgentContactGroups> AgentContactList::createSortedGroups(uint32_t sortMode) const
{
    std::vector<const AgentContactGroup*> picked;
    for (const AgentContactGroup* g : _groups) {
        if (!g->isRemoved())
            picked.push_back(g);
    }
    const AgentContactGroupSortComparator before(sortMode);
    // The stable sort keeps groups that compare equal, such as two with the same name, in list
    // order.
    if (before.sorts())
        std::stable_sort(picked.begin(), picked.end(), before);
    auto groups = std::make_unique<AgentContactGroups>();
    groups->reserve(qsizetype(picked.size()));
    for (const AgentContactGroup* g : picked)
        groups->append(new AgentContactGroup(*g));
    return groups;
}

AgentContactList::ContactPointers AgentContactList::sortedContacts(const AgentContactGroup* group, uint32_t sortMode,
                                                                  bool onlyOnline, const ContactFilter& keep) const
{
    // Made once, outside the predicate; otherwise the default group's id set would be rebuilt for
    // each contact.
    const auto inGroup = shownInGroup(group);
    return sorted(pick(_users,
                       [&](const AgentContact& c) {
                           if (onlyOnline &&
                               !(c.isOnline() || c.isPhoneContact() || c.isConference() || c.isTemporary()))
                               return false;
                           // An empty `keep` must be tested first, since calling an empty
                           // std::function throws. It sees only contacts already found to be in
                           // the group.
                           return inGroup(c) && (!keep || keep(c));
                       }),
                  AgentContactSortComparator(sortMode, true));
}

std::unique_ptr<AgentContacts> AgentContactList::createSortedContacts(const AgentContactGroup* group,
                                                                      uint32_t sortMode, bool onlyOnline,
                                                                      const ContactFilter& keep) const
{
    return copiesOf(sortedContacts(group, sortMode, onlyOnline, keep));
}

std::unique_ptr<AgentContacts> AgentContactList::createSortedOrdinaryContacts(const AgentContactGroup* group,
                                                                              uint32_t sortMode, bool onlyOnline,
                                                                              const ContactFilter& keep) const
{
    const auto inGroup = shownInGroup(group);
    return copiesOf(sorted(pick(_users,
                                [&](const AgentContact& c) {
                                    // Unlike the grouped view, online here has no exceptions: a
                                    // contact must itself be online.
                                    return !IsSpecialGroupContact(c) && (!onlyOnline || c.isOnline()) &&
                                           inGroup(c) && (!keep || keep(c));
                                }),
                           AgentContactSortComparator(sortMode, false)));
}

AgentContactList::ContactPointers AgentContactList::sortedIgnoredContacts(uint32_t sortMode) const
{
    return sorted(pick(_ignoredUsers, [](const AgentContact&) { return true; }),
                  AgentContactSortComparator(sortMode, false));
}

std::unique_ptr<AgentContacts> AgentContactList::createSortedIgnoredContacts(uint32_t sortMode) const
{
    return copiesOf(sortedIgnoredContacts(sortMode));
}

AgentContactList::ContactPointers AgentContactList::sortedVisibilityListContacts(uint32_t sortMode, bool onlyOnline,
                                                                                bool visibleList) const
{
    // The two flags are tested separately, so a contact carrying both appears in both views.
    const uint32_t listFlag = visibleList ? kContactFlagVisibleList : kContactFlagInvisibleList;
    return sorted(pick(_users,
                       [&](const AgentContact& c) {
                           if (onlyOnline && !(c.isOnline() || c.isConference()))
                               return false;
                           // Conferences pass this test but still need the list flag below.
                           if (IsSpecialGroupContact(c) && !c.isConference())
                               return false;
                           return (c.flags() & listFlag) != 0;
                       }),
                  AgentContactSortComparator(sortMode, false));
}

std::unique_ptr<AgentContacts> AgentContactList::createSortedVisibilityListContacts(uint32_t sortMode,
                                                                                    bool onlyOnline,
                                                                                    bool visibleList) const
{
    return copiesOf(sortedVisibilityListContacts(sortMode, onlyOnline, visibleList));
}

std::unique_ptr<AgentContacts> AgentContactList::createSortedConferenceMembers(const AgentContact& conference,
                                                                               const QString& skipId,
                                                                               uint32_t sortMode,
                                                                               bool onlyOnline) const
{
    Picked picked;
    for (const QString& id : conference.conferenceMembers()) {
        // A null `skipId` skips nobody. The explicit test matters because Qt treats null and empty
        // strings as equal, so a member with an empty id would otherwise be skipped.
        if (!skipId.isNull() && id == skipId)
            continue;
        const AgentContact* member = findContact(id);
        if (!member)
            member = findTmpConferenceContact(id);
        // Members found in neither collection are left out, so the result can be shorter than the
        // member list.
        if (!member || member->isRemoved())
            continue;
        // A temporary member gets no exception here, unlike in sortedContacts.
        if (onlyOnline && !(member->isOnline() || member->isPhoneContact() || member->isConference()))
            continue;
        picked.push_back(member);
    }
    return copiesOf(sorted(std::move(picked), AgentContactSortComparator(sortMode, false)));
}

int AgentContactList::countOnlineContacts(const AgentContactGroup* group) const
{
    // The group test is built once, in the capture. An offline temporary contact that is neither
    // phone contact nor conference appears in the online-only grouped view but is not counted
    // here.
    return countLive(_users, [inGroup = shownInGroup(group)](const AgentContact& c) {
        return (c.isOnline() || c.isPhoneContact() || c.isConference()) && inGroup(c);
    });
}

int AgentContactList::countExactlyOnlineContacts(const AgentContactGroup* group) const
{
    return countLive(_users, [inGroup = shownInGroup(group)](const AgentContact& c) {
        return (isExactlyOnline(c) || c.isPhoneContact() || c.isConference()) && inGroup(c);
    });
}

qsizetype AgentContactList::sortedInsertIndex(const AgentContacts& sorted, const AgentContact& contact,
                                              uint32_t sortMode)
{
    // A binary search, so `sorted` must already be in this same mode and outside the grouped view.
    // The place is before any equal entries: by nickname, a new "Bob" among "Ann", "Bob", "Cid"
    // gets index 1. In mode 0 nothing is ordered before anything else, so the result is 0.
    return SortedInsertIndex(sorted, contact, AgentContactSortComparator(sortMode, false));
}

}  // namespace Zorq
