/*
 * Presents the contact lists of several accounts as one. Questions about one account find its list
 * by account id and pass the call on, answering null, 0, false or an empty collection when there
 * is no such list. Views across accounts take an already sorted part from each list and merge the
 * parts, so equal entries stay in account order. The sorted collections are returned as new
 * objects that belong to the caller, and findStoredContact and findStoredGroup lead from their
 * entries back to the ones held by the account's list.
 */
#include "CoreLogic/DataModel/CompositeContactList.h"

#include "CoreLogic/DataModel/AgentContactSortComparator.h"

#include <algorithm>

namespace Zorq {
namespace {

// Temporary conference contacts alone do not make a list worth merging.
bool hasEntries(const AgentContactList& list)
{
    return !list.groups().isEmpty() || !list.users().isEmpty() || !list.ignoredUsers().isEmpty();
}

// A stable two-way merge of the groups merged so far with the next
// account's part: a part's group goes first only when it is ordered before.
void mergeInto(std::vector<AgentContactGroup*>& merged, const AgentContactGroups& part,
               const AgentContactGroupSortComparator& before)
{
    // Both inputs must already be in the order of `before`, since only their heads are compared.
    // With index bytes 1, 3 merged so far and 1, 2 in the part, the result is 1 (merged), 1
    // (part), 2, 3.
    std::vector<AgentContactGroup*> out;
    out.reserve(merged.size() + size_t(part.count()));
    auto m = merged.begin();
    auto p = part.begin();
    while (m != merged.end() && p != part.end())
        out.push_back(before(**p, **m) ? *p++ : *m++);
    // At most one of the two ranges still has groups left, so the order of these two inserts does
    // not matter.
    out.insert(out.end(), m, merged.end());
    out.insert(out.end(), p, part.end());
    merged.swap(out);
}

}  // namespace

AgentContactList* CompositeContactList::findContactList(const QString& accountId) const
{
    // Account ids are compared exactly, and the first list with the id is taken.
    for (AgentContactList* list : *this) {
        if (list->accountId() == accountId)
            return list;
    }
    return nullptr;
}

bool CompositeContactList::isEmpty() const
{
    // With no lists at all the result is true as well.
    return std::none_of(begin(), end(), [](const AgentContactList* list) { return hasEntries(*list); });
}

// ---- merged sorted lists ----

template <class Part>
AgentContactList::ContactPointers CompositeContactList::merged(Part part, bool groupedView, uint32_t sortMode) const
{
    // Parts are gathered in account order, and the merge lets the earlier part win ties, so this
    // order decides between equal contacts of two accounts.
    std::vector<AgentContactList::ContactPointers> parts;
    for (const AgentContactList* list : *this) {
        if (!hasEntries(*list))
            continue;
        AgentContactList::ContactPointers sorted = part(*list);
        if (!sorted.empty())
            parts.push_back(std::move(sorted));
    }
    // The merge only interleaves the parts and never sorts within one, so `part` must have sorted
    // by this same mode.
    return MergeSortedContacts(parts, AgentContactSortComparator(sortMode, groupedView));
}

std::unique_ptr<AgentContactGroups> CompositeContactList::createSortedGroups(uint32_t sortMode) const
{
    const AgentContactGroupSortComparator before(sortMode);
    std::vector<std::unique_ptr<AgentContactGroups>> parts;
    std::vector<AgentContactGroup*> merged;
    for (const AgentContactList* list : *this) {
        if (!hasEntries(*list))
            continue;
        std::unique_ptr<AgentContactGroups> sorted = list->createSortedGroups(sortMode);
        mergeInto(merged, *sorted, before);
        // `merged` holds bare pointers into this part, so the part has to be kept until its groups
        // have a new owner.
        parts.push_back(std::move(sorted));
    }
    // The parts hand their groups over to the one merged list.
    auto result = std::make_unique<AgentContactGroups>();
    result->reserve(qsizetype(merged.size()));
    // Ownership is dropped before the parts are destroyed at the end of the function; otherwise
    // they would delete the groups that the result now holds.
    for (auto& part : parts)
        part->setOwner(false);
    for (AgentContactGroup* group : merged)
        result->append(group);
    return result;
}

std::unique_ptr<AgentContacts> CompositeContactList::createSortedContacts(const AgentContactGroup* group,
                                                                          uint32_t sortMode, bool onlyOnline,
                                                                          const ContactFilter& keep) const
{
    // A group limits the view to its own account, so no merge is needed. Callers get an empty
    // collection, not null, when that account has no list.
    if (group) {
        const AgentContactList* list = findContactList(group->accountId());
        return list ? list->createSortedContacts(group, sortMode, onlyOnline, keep)
                    : std::make_unique<AgentContacts>();
    }
    // The parts are in grouped-view order, and a changed contact is put back
    // by bisection in that order: the merge keeps to it as well.
    return AgentContactList::copiesOf(merged(
        [&](const AgentContactList& list) { return list.sortedContacts(nullptr, sortMode, onlyOnline, keep); }, true,
        sortMode));
}

std::unique_ptr<AgentContacts> CompositeContactList::createSortedContactsOfGroups(
    const std::vector<const AgentContactGroup*>* groups, uint32_t sortMode, bool onlyOnline) const
{
    // Null and empty differ: a null pointer asks for the contacts of all accounts, while an empty
    // vector gives an empty result.
    if (!groups)
        return createSortedContacts(nullptr, sortMode, onlyOnline);
    auto result = std::make_unique<AgentContacts>();
    // The first group's account serves for the whole vector, so callers pass groups of one account
    // only.
    const AgentContactList* list = groups->empty() ? nullptr : findContactList(groups->front()->accountId());
    if (!list)
        return result;
    // Contacts are sorted inside each group, but the groups follow one another in the given order:
    // a group with A and D followed by one with B gives A, D, B.
    for (const AgentContactGroup* group : *groups) {
        std::unique_ptr<AgentContacts> part = list->createSortedContacts(group, sortMode, onlyOnline);
        // The part is destroyed at the end of each round, so it must give up its contacts before
        // the result takes them.
        part->setOwner(false);
        for (AgentContact* c : *part)
            result->add(c);
    }
    return result;
}

std::unique_ptr<AgentContacts> CompositeContactList::createSortedIgnoredContacts(uint32_t sortMode) const
{
    // The merge runs with the grouped view off, so in the presence modes conferences come after
    // the other contacts of their tier.
    return AgentContactList::copiesOf(
        merged([&](const AgentContactList& list) { return list.sortedIgnoredContacts(sortMode); }, false, sortMode));
}

std::unique_ptr<AgentContacts> CompositeContactList::createSortedContactsWithIgnored(uint32_t sortMode,
                                                                                     bool onlyOnline) const
{
    // Contacts and ignored contacts are each merged across the accounts first, giving two
    // sequences for the final merge; onlyOnline limits just the first of them.
    const auto contacts =
        merged([&](const AgentContactList& list) { return list.sortedContacts(nullptr, sortMode, onlyOnline); }, true,
               sortMode);
    const auto ignored =
        merged([&](const AgentContactList& list) { return list.sortedIgnoredContacts(sortMode); }, false, sortMode);
    // The ordinary contacts are passed first, so they precede ignored ones that compare equal.
    AgentContactList::ContactPointers all =
        MergeSortedContacts({contacts, ignored}, AgentContactSortComparator(sortMode, false));
    // Phone contacts have no place where these lists are shown.
    all.erase(std::remove_if(all.begin(), all.end(), [](const AgentContact* c) { return c->isPhoneContact(); }),
              all.end());
    // The collection is built last, from the pointers that remain, so nothing is created for the
    // phone contacts dropped above.
    return AgentContactList::copiesOf(all);
}

std::unique_ptr<AgentContacts> CompositeContactList::createSortedVisibilityListContacts(uint32_t sortMode,
                                                                                        bool onlyOnline,
                                                                                        bool visibleList) const
{
    // Accounts without groups, users and ignored users are skipped by the merge before their
    // visibility list is asked for.
    return AgentContactList::copiesOf(merged(
        [&](const AgentContactList& list) {
            return list.sortedVisibilityListContacts(sortMode, onlyOnline, visibleList);
        },
        false, sortMode));
}

qsizetype CompositeContactList::sortedInsertIndex(const AgentContacts& sorted, const AgentContact& contact,
                                                  uint32_t sortMode)
{
    // The comparator has to match the one behind createSortedContacts, grouped view on and the
    // same sort mode, because bisection gives a meaningless position in a collection sorted
    // otherwise. Among equal entries the position is before the first: putting C into A, C, C
    // gives 1.
    return SortedInsertIndex(sorted, contact, AgentContactSortComparator(sortMode, true));
}

// ---- counts ----

int CompositeContactList::groupContactCount(const AgentContactGroup& group) const
{
    const AgentContactList* list = findContactList(group.accountId());
    // The list is chosen by the group's account id, so a copy of a group from a sorted view works
    // as well as the stored one.
    return list ? list->countContacts(&group) : 0;
}

int CompositeContactList::groupOnlineContactCount(const AgentContactGroup& group) const
{
    const AgentContactList* list = findContactList(group.accountId());
    return list ? list->countOnlineContacts(&group) : 0;
}

int CompositeContactList::groupStatusOnlineContactCount(const AgentContactGroup& group) const
{
    const AgentContactList* list = findContactList(group.accountId());
    // Separate from groupOnlineContactCount: this one asks the list for its exactly-online count,
    // so the two are not interchangeable.
    return list ? list->countExactlyOnlineContacts(&group) : 0;
}

int CompositeContactList::countServerContacts() const
{
    int n = 0;
    // Every list is counted, and a person present in two accounts counts once for each.
    for (const AgentContactList* list : *this)
        n += list->countServerContacts();
    return n;
}

// ---- look-ups ----

AgentContact* CompositeContactList::findContact(const QString& contactId, const QString& accountId) const
{
    // Null has two causes that the caller cannot tell apart: no list for the account, or no such
    // contact in it.
    const AgentContactList* list = findContactList(accountId);
    return list ? list->findContact(contactId) : nullptr;
}

// Goes by id and account id, not by address, so it leads from a copy to the contact the list
// holds. Both ids must still be those the contact is stored under.
AgentContact* CompositeContactList::findStoredContact(const AgentContact& contact) const
{
    return findContact(contact.getId(), contact.accountId());
}

AgentContact* CompositeContactList::findRemovedContact(const QString& contactId, const QString& accountId) const
{
    // Removed contacts have their own look-up; findContact is not consulted here.
    const AgentContactList* list = findContactList(accountId);
    return list ? list->findRemovedContact(contactId) : nullptr;
}

AgentContact* CompositeContactList::findIgnoredContact(const QString& contactId, const QString& accountId) const
{
    const AgentContactList* list = findContactList(accountId);
    return list ? list->findIgnoredContact(contactId) : nullptr;
}

bool CompositeContactList::containsContactWithId(const QString& contactId) const
{
    // Account ids play no part: the search goes through the lists in order and stops at the first
    // hit.
    return std::any_of(begin(), end(),
                       [&contactId](const AgentContactList* list) { return list->findContact(contactId); });
}

AgentContact* CompositeContactList::findContactByPhone(const QString& phone, const QString& accountId) const
{
    const AgentContactList* list = findContactList(accountId);
    return list ? list->findContactByPhone(phone) : nullptr;
}

QList<AgentContact*> CompositeContactList::findContactsByPhone(const QString& phone, const QString& accountId) const
{
    const AgentContactList* list = findContactList(accountId);
    // An unknown account gives an empty list, so the result can be iterated without a check.
    return list ? list->findContactsByPhone(phone) : QList<AgentContact*>();
}

AgentContactGroup* CompositeContactList::findGroup(const QString& groupId, const QString& accountId) const
{
    const AgentContactList* list = findContactList(accountId);
    return list ? list->findGroup(groupId) : nullptr;
}

AgentContactGroup* CompositeContactList::findStoredGroup(const AgentContactGroup& group) const
{
    // Like findStoredContact, this finds the held group by its ids, whichever copy is passed in.
    return findGroup(group.id(), group.accountId());
}

AgentContactGroup* CompositeContactList::findGroupOfContact(const AgentContact& contact) const
{
    // The group is looked up in the contact's own account, since a group id is only searched for
    // within one account. The contact's group id is read from the object passed in, which may be
    // older than the stored one.
    return findGroup(contact.groupId(), contact.accountId());
}

AgentContactGroup* CompositeContactList::getDefaultGroup(const QString& accountId) const
{
    const AgentContactList* list = findContactList(accountId);
    return list ? list->getDefaultGroup() : nullptr;
}

bool CompositeContactList::isSpecialGroupId(const QString& groupId, const QString& accountId) const
{
    // The test on the id itself is static and knows no account, so the look-up is what makes the
    // answer false for an account without a list. The wait-authorization, temporary and
    // phone-contacts tests below follow the same pattern.
    return findContactList(accountId) && AgentContactList::isSpecialGroupId(groupId);
}

bool CompositeContactList::isSpecialGroup(const AgentContactGroup& group) const
{
    return isSpecialGroupId(group.id(), group.accountId());
}

bool CompositeContactList::isWaitAuthorizationGroupId(const QString& groupId, const QString& accountId) const
{
    return findContactList(accountId) && AgentContactList::isWaitAuthorizationGroupId(groupId);
}

bool CompositeContactList::isWaitAuthorizationGroup(const AgentContactGroup& group) const
{
    return isWaitAuthorizationGroupId(group.id(), group.accountId());
}

bool CompositeContactList::isTemporaryGroupId(const QString& groupId, const QString& accountId) const
{
    return findContactList(accountId) && AgentContactList::isTemporaryGroupId(groupId);
}

bool CompositeContactList::isTemporaryGroup(const AgentContactGroup& group) const
{
    return isTemporaryGroupId(group.id(), group.accountId());
}

bool CompositeContactList::isPhoneContactsGroupId(const QString& groupId, const QString& accountId) const
{
    return findContactList(accountId) && AgentContactList::isPhoneContactsGroupId(groupId);
}

bool CompositeContactList::isPhoneContactsGroup(const AgentContactGroup& group) const
{
    return isPhoneContactsGroupId(group.id(), group.accountId());
}

bool CompositeContactList::isContactIdInTemporaryGroup(const QString& contactId, const QString& accountId) const
{
    // The group id is taken from the stored contact, so the answer reflects where the contact is
    // held now; an id that is not found gives false.
    const AgentContact* c = findContact(contactId, accountId);
    return c && AgentContactList::isTemporaryGroupId(c->groupId());
}

bool CompositeContactList::isContactInTemporaryGroup(const AgentContact& contact) const
{
    // Only the ids of the passed contact are used. A copy made before the contact moved to another
    // group therefore still gets the current answer, whatever its own group id says.
    return isContactIdInTemporaryGroup(contact.getId(), contact.accountId());
}

}  // namespace Zorq
