#include "CoreLogic/DataModel/CompositeContactList.h"

#include "CoreLogic/DataModel/AgentContactSortComparator.h"

#include <algorithm>
#include <type_traits>

namespace Zorq {
namespace {

// Temporary conference contacts alone do not make a list worth merging.
bool hasEntries(const AgentContactList& list)
{
    return !list.groups().isEmpty() || !list.users().isEmpty() || !list.ignoredUsers().isEmpty();
}

// A stable two-way merge of the merged entries so far with the next
// account's part: a part entry goes first only when it is ordered before.
template <class Item, class List, class Before>
void mergeInto(std::vector<Item*>& merged, const List& part, const Before& before)
{
    std::vector<Item*> out;
    out.reserve(merged.size() + size_t(part.count()));
    auto r = merged.begin();
    auto p = part.begin();
    while (r != merged.end() && p != part.end())
        out.push_back(before(**p, **r) ? *p++ : *r++);
    out.insert(out.end(), r, merged.end());
    out.insert(out.end(), p, part.end());
    merged.swap(out);
}

// The parts hand their entries over to one new list, filled in merged order.
template <class Result, class Item, class Part>
std::unique_ptr<Result> adopt(const std::vector<Item*>& merged, std::vector<std::unique_ptr<Part>>& parts)
{
    for (auto& part : parts)
        part->setOwner(false);
    auto result = std::make_unique<Result>();
    result->reserve(qsizetype(merged.size()));
    for (Item* item : merged) {
        if constexpr (std::is_same_v<Result, AgentContacts>)
            result->add(item);
        else
            result->append(item);
    }
    return result;
}

}  // namespace

AgentContactList* CompositeContactList::findContactList(const QString& accountId) const
{
    for (AgentContactList* list : *this) {
        if (list->accountId() == accountId)
            return list;
    }
    return nullptr;
}

bool CompositeContactList::isEmpty() const
{
    return std::none_of(begin(), end(), [](const AgentContactList* list) { return hasEntries(*list); });
}

// ---- merged sorted lists ----

template <class Part>
std::unique_ptr<AgentContacts> CompositeContactList::mergedContacts(Part part, bool groupedView,
                                                                    uint32_t sortMode) const
{
    const AgentContactSortComparator before(sortMode, groupedView);
    std::vector<std::unique_ptr<AgentContacts>> parts;
    std::vector<AgentContact*> merged;
    for (const AgentContactList* list : *this) {
        if (!hasEntries(*list))
            continue;
        std::unique_ptr<AgentContacts> sorted = part(*list);
        if (sorted->isEmpty())
            continue;
        mergeInto(merged, *sorted, before);
        parts.push_back(std::move(sorted));
    }
    return adopt<AgentContacts>(merged, parts);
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
        if (sorted->isEmpty())
            continue;
        mergeInto(merged, *sorted, before);
        parts.push_back(std::move(sorted));
    }
    return adopt<AgentContactGroups>(merged, parts);
}

std::unique_ptr<AgentContacts> CompositeContactList::createSortedContacts(const AgentContactGroup* group,
                                                                          uint32_t sortMode, bool onlyOnline) const
{
    if (group) {
        const AgentContactList* list = findContactList(group->accountId());
        return list ? list->createSortedContacts(group, sortMode, onlyOnline) : std::make_unique<AgentContacts>();
    }
    // The parts are in grouped-view order, and a changed contact is put back
    // by bisection in that order: the merge keeps to it as well.
    return mergedContacts(
        [&](const AgentContactList& list) { return list.createSortedContacts(nullptr, sortMode, onlyOnline); }, true,
        sortMode);
}

std::unique_ptr<AgentContacts> CompositeContactList::createSortedContactsOfGroups(
    const std::vector<const AgentContactGroup*>* groups, uint32_t sortMode, bool onlyOnline) const
{
    if (!groups)
        return createSortedContacts(nullptr, sortMode, onlyOnline);
    auto result = std::make_unique<AgentContacts>();
    const AgentContactList* list = groups->empty() ? nullptr : findContactList(groups->front()->accountId());
    if (!list)
        return result;
    for (const AgentContactGroup* group : *groups) {
        std::unique_ptr<AgentContacts> part = list->createSortedContacts(group, sortMode, onlyOnline);
        part->setOwner(false);
        for (AgentContact* c : *part)
            result->add(c);
    }
    return result;
}

std::unique_ptr<AgentContacts> CompositeContactList::createSortedIgnoredContacts(uint32_t sortMode) const
{
    return mergedContacts([&](const AgentContactList& list) { return list.createSortedIgnoredContacts(sortMode); },
                          false, sortMode);
}

std::unique_ptr<AgentContacts> CompositeContactList::createSortedContactsWithIgnored(uint32_t sortMode,
                                                                                     bool onlyOnline) const
{
    std::vector<std::unique_ptr<AgentContacts>> parts;
    parts.push_back(createSortedContacts(nullptr, sortMode, onlyOnline));
    parts.push_back(createSortedIgnoredContacts(sortMode));
    std::vector<AgentContact*> merged(parts[0]->begin(), parts[0]->end());
    mergeInto(merged, *parts[1], AgentContactSortComparator(sortMode, false));
    // Phone contacts have no place where these lists are shown.
    for (auto& part : parts)
        part->setOwner(false);
    std::vector<AgentContact*> kept;
    kept.reserve(merged.size());
    for (AgentContact* c : merged) {
        if (c->isPhoneContact())
            delete c;
        else
            kept.push_back(c);
    }
    return adopt<AgentContacts>(kept, parts);
}

std::unique_ptr<AgentContacts> CompositeContactList::createSortedVisibilityListContacts(uint32_t sortMode,
                                                                                        bool onlyOnline,
                                                                                        bool visibleList) const
{
    return mergedContacts(
        [&](const AgentContactList& list) {
            return list.createSortedVisibilityListContacts(sortMode, onlyOnline, visibleList);
        },
        false, sortMode);
}

qsizetype CompositeContactList::sortedInsertIndex(const AgentContacts& sorted, const AgentContact& contact,
                                                  uint32_t sortMode)
{
    return SortedInsertIndex(sorted, contact, AgentContactSortComparator(sortMode, true));
}

// ---- counts ----

int CompositeContactList::groupContactCount(const AgentContactGroup& group) const
{
    const AgentContactList* list = findContactList(group.accountId());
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
    return list ? list->countExactlyOnlineContacts(&group) : 0;
}

int CompositeContactList::countServerContacts() const
{
    int n = 0;
    for (const AgentContactList* list : *this)
        n += list->countServerContacts();
    return n;
}

// ---- look-ups ----

AgentContact* CompositeContactList::findContact(const QString& contactId, const QString& accountId) const
{
    const AgentContactList* list = findContactList(accountId);
    return list ? list->findContact(contactId) : nullptr;
}

AgentContact* CompositeContactList::findStoredContact(const AgentContact& contact) const
{
    return findContact(contact.getId(), contact.accountId());
}

AgentContact* CompositeContactList::findRemovedContact(const QString& contactId, const QString& accountId) const
{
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
    return list ? list->findContactsByPhone(phone) : QList<AgentContact*>();
}

AgentContactGroup* CompositeContactList::findGroup(const QString& groupId, const QString& accountId) const
{
    const AgentContactList* list = findContactList(accountId);
    return list ? list->findGroup(groupId) : nullptr;
}

AgentContactGroup* CompositeContactList::findStoredGroup(const AgentContactGroup& group) const
{
    return findGroup(group.id(), group.accountId());
}

AgentContactGroup* CompositeContactList::findGroupOfContact(const AgentContact& contact) const
{
    return findGroup(contact.groupId(), contact.accountId());
}

AgentContactGroup* CompositeContactList::getDefaultGroup(const QString& accountId) const
{
    const AgentContactList* list = findContactList(accountId);
    return list ? list->getDefaultGroup() : nullptr;
}

bool CompositeContactList::isSpecialGroupId(const QString& groupId, const QString& accountId) const
{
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
    const AgentContact* c = findContact(contactId, accountId);
    return c && AgentContactList::isTemporaryGroupId(c->groupId());
}

bool CompositeContactList::isContactInTemporaryGroup(const AgentContact& contact) const
{
    return isContactIdInTemporaryGroup(contact.getId(), contact.accountId());
}

}  // namespace Zorq
