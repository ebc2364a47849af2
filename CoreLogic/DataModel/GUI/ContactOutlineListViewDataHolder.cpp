/*
 * Builds the contact tree from sorted lists, hands it to an outline row by row and keeps it
 * current as single contacts change. rebuild fills _groups and _contacts and records the shape it
 * built; numberOfChildrenOfItem and child read that shape, and child makes row objects on demand
 * in a cache keyed by object address. checkChangedContact and insertContact then edit the stored
 * lists in place and tell the observer before and after. The tree is empty until updateData or
 * filterContacts has run, and a rebuild drops the rows handed out before it.
 */
#include "CoreLogic/DataModel/GUI/ContactOutlineListViewDataHolder.h"

#include "CoreLogic/DataModel/AgentContactSortComparator.h"
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/DataModel/GUI/ContactTreeServices.h"
#include "CoreLogic/DataModel/System/KeyboardLanguageUtils.h"

#include <algorithm>

using Zorq::AgentContact;
using Zorq::AgentContactGroup;
using Zorq::AgentContactGroups;
using Zorq::AgentContactList;
using Zorq::AgentContacts;

// One top-level pair of the grouped tree: an account list (null when not
// divided by accounts) and its groups.
struct ContactOutlineListViewDataHolder::GroupsPair {
    // Borrowed from the composite list, while the groups container beside it is owned here.
    const AgentContactList* list = nullptr;
    std::unique_ptr<AgentContactGroups> groups;
};

// The contacts under one parent: a group, an account list, or (null key) the
// root of the flat tree.
struct ContactOutlineListViewDataHolder::ContactsEntry {
    // Null is a real key: entryOf(nullptr) finds the flat tree's contacts.
    const void* key = nullptr;
    ContactListViewDataItemObjectType keyType = kContactListViewDataItemContactList;
    std::unique_ptr<AgentContacts> contacts;
};

// The entries in the order the tree shows their parents.
struct ContactOutlineListViewDataHolder::ContactMap {
    std::vector<ContactsEntry> entries;
    // Holds positions and not pointers, because the vector may move its elements as it grows.
    std::unordered_map<const void*, size_t> byKey;

    void add(const void* key, ContactListViewDataItemObjectType keyType, std::unique_ptr<AgentContacts> contacts)
    {
        // Taken before the push, so the size is the new entry's own position. For a repeated key
        // the map keeps the first entry.
        byKey.emplace(key, entries.size());
        entries.push_back({key, keyType, std::move(contacts)});
    }
};

namespace {

constexpr qsizetype kNoPosition = -1;
const QLatin1Char kFullIdSeparator('|');

QString fullIdOf(const AgentContact& c)
{
    // The same form as a contact row's objectId, so contactWithFullId can look up an id taken from
    // a row: account "a" and id "7" give "a|7".
    return c.accountId() + kFullIdSeparator + c.getId();
}

}  // namespace

// Defined here, where the private structs behind the unique pointers are complete; their deletion
// needs the full types.
ContactOutlineListViewDataHolder::ContactOutlineListViewDataHolder() = default;
ContactOutlineListViewDataHolder::~ContactOutlineListViewDataHolder() = default;

uint32_t ContactOutlineListViewDataHolder::contactsSortOrder() const
{
    // Sorting by nickname wins when both switches are on; without either, presence alone decides.
    if (_useAlphaSort)
        return Zorq::kContactSortByNickname;
    return _useLastMsgTimeSort ? Zorq::kContactSortByPresenceAndTime : Zorq::kContactSortByPresence;
}

// ---- building and filtering ----

void ContactOutlineListViewDataHolder::updateData()
{
    if (_observer)
        _observer->treeWillRebuild();
    // An empty filter drops no contact, so a search has to be applied again through
    // filterContacts.
    rebuild({});
    if (_observer)
        _observer->treeRebuilt();
}

// The contacts a search leaves are picked before the views copy them: the
// same tree as deleting the others from a full one, without copying them.
void ContactOutlineListViewDataHolder::filterContacts(const QString& text)
{
    if (_observer)
        _observer->treeWillRebuild();
    // An empty text is stored as null, so that null alone means that no search is on.
    _searchCriterion = text.isEmpty() ? QString() : text;
    Filter keep;
    if (!_searchCriterion.isNull()) {
        // The typed text comes first, then the alternatives the helper derives from it; matching
        // one of them is enough. Duplicates go, so no contact is tested twice with the same text.
        QStringList texts = KeyboardLanguageUtils::possibleStringsForString(_searchCriterion);
        texts.prepend(_searchCriterion);
        texts.removeDuplicates();
        keep = [texts](const AgentContact& c) {
            return std::any_of(texts.cbegin(), texts.cend(),
                               [&c](const QString& t) { return isContactValidForSearchCriterion(c, t); });
        };
    }
    rebuild(keep);
    if (_observer)
        _observer->treeRebuilt();
}

void ContactOutlineListViewDataHolder::rebuild(const Filter& keep)
{
    // Rows go first, because they borrow the groups and contacts that the next two calls free.
    clearViewItemsCache();
    clearGroups();
    clearContacts();
    // createConferenceMembers reads both picker lists without a null check, so they have to exist
    // before it runs.
    if (_parentConference) {
        if (!_addedConferenceMembers)
            _addedConferenceMembers = std::make_unique<AgentContacts>();
        if (!_removedConferenceMembers)
            _removedConferenceMembers = std::make_unique<AgentContacts>();
    }
    const bool oneAccount = !_parentAccountConnection.isEmpty();
    // A single account or conference leaves nothing to divide. The switch itself is changed, so it
    // stays off until it is set again.
    if (oneAccount || _parentConference)
        _divideByAccounts = false;
    // The switches may change before the next rebuild. Reading methods go by these copies, which
    // describe the tree that really stands.
    _builtWithGroups = _useContactGroups;
    _builtDivided = _divideByAccounts;

    const ContactTreeServices& services = contactTreeServices();
    const Zorq::CompositeContactList* merged = services.compositeContactList();
    const AgentContactList* parentList = oneAccount ? services.accountContactList(_parentAccountConnection) : nullptr;
    const uint32_t order = contactsSortOrder();
    _contacts = std::make_unique<ContactMap>();

    if (_builtWithGroups) {
        _groups = std::make_unique<std::vector<GroupsPair>>();
        if (_builtDivided) {
            // Without a composite list the vector stays empty and the root has no rows.
            if (merged) {
                for (const AgentContactList* list : *merged)
                    _groups->push_back({list, list->createSortedGroups(Zorq::kGroupSortByIndex)});
            }
        } else {
            std::unique_ptr<AgentContactGroups> groups;
            if (oneAccount)
                groups = parentList ? parentList->createSortedGroups(Zorq::kGroupSortByIndex) : nullptr;
            else if (merged)
                groups = merged->createSortedGroups(Zorq::kGroupSortByIndex);
            // The undivided tree gets exactly one pair, with an empty set of groups when there is
            // no list to take them from. Its groups, not the pair, are the top rows.
            _groups->push_back({nullptr, groups ? std::move(groups) : std::make_unique<AgentContactGroups>()});
        }
        for (const GroupsPair& pair : *_groups) {
            for (const AgentContactGroup* group : *pair.groups) {
                // The group's address is the key, so a group row finds its contacts without
                // comparing ids. Without a composite list the group still gets an entry, with no
                // contacts.
                _contacts->add(group, kContactListViewDataItemGroup,
                               merged ? merged->createSortedContacts(group, order, _onlyOnlineContacts, keep)
                                      : std::make_unique<AgentContacts>());
            }
        }
    } else if (_builtDivided) {
        if (merged) {
            for (const AgentContactList* list : *merged)
                _contacts->add(list, kContactListViewDataItemContactList,
                               list->createSortedContacts(nullptr, order, _onlyOnlineContacts, keep));
        }
    } else {
        std::unique_ptr<AgentContacts> flat;
        // The conference comes first, so with both a conference and an account set the members are
        // shown. belongsInTree keeps the same precedence.
        if (_parentConference)
            flat = createConferenceMembers(keep);
        else if (oneAccount)
            flat = parentList ? parentList->createSortedOrdinaryContacts(nullptr, order, _onlyOnlineContacts, keep)
                              : nullptr;
        else if (merged)
            flat = merged->createSortedContacts(nullptr, order, _onlyOnlineContacts, keep);
        // The entry is added even when no list was found, so the flat tree always has its one
        // entry.
        _contacts->add(nullptr, kContactListViewDataItemContactList,
                       flat ? std::move(flat) : std::make_unique<AgentContacts>());
    }
}

// The conference's members but the account's own contact, less the members
// removed in the picker, plus those added there at their sorted places.
std::unique_ptr<AgentContacts> ContactOutlineListViewDataHolder::createConferenceMembers(const Filter& keep) const
{
    const ContactTreeServices& services = contactTreeServices();
    const QString account = _parentConference->accountId();
    const AgentContactList* list = services.accountContactList(account);
    // Members are looked up through the account's list; without it the answer is an empty list,
    // not null.
    if (!list)
        return std::make_unique<AgentContacts>();
    const uint32_t order = contactsSortOrder();
    std::unique_ptr<AgentContacts> members =
        list->createSortedConferenceMembers(*_parentConference, services.ownContactId(account), order,
                                            _onlyOnlineContacts);
    for (const AgentContact* removed : *_removedConferenceMembers) {
        const qsizetype at = members->indexOf(*removed);
        // Taking a contact out passes its ownership on, so the copy is deleted here.
        if (at >= 0)
            delete members->takeAt(at);
    }
    for (const AgentContact* added : *_addedConferenceMembers) {
        // A contact already among the members is not doubled. The picker's list keeps its own
        // object, and the members get a copy they can own.
        if (members->indexOf(*added) < 0)
            members->insertAt(new AgentContact(*added), AgentContactList::sortedInsertIndex(*members, *added, order));
    }
    if (!keep)
        return members;
    // The filter runs last, so it covers the contacts added in the picker as well.
    auto matching = std::make_unique<AgentContacts>();
    // From here members no longer deletes its contacts: a match passes to the new list, the others
    // are deleted in the loop. With ownership left on, the matches would be freed twice.
    members->setOwner(false);
    for (AgentContact* c : *members) {
        if (keep(*c))
            matching->add(c);
        else
            delete c;
    }
    return matching;
}

// Tries the nickname first, then the phone numbers of a phone contact or the id of an ordinary
// one; a conference is matched by nickname alone. Case is ignored, so "AN" finds "Ivan", and an
// empty text matches any contact.
bool ContactOutlineListViewDataHolder::isContactValidForSearchCriterion(const AgentContact& contact,
                                                                        const QString& text)
{
    if (text.isEmpty() || contact.nickname().contains(text, Qt::CaseInsensitive))
        return true;
    if (contact.isConference())
        return false;
    const QString id = contact.isPhoneContact() ? contact.getPhonesString() : contact.getId();
    return id.contains(text, Qt::CaseInsensitive);
}

bool ContactOutlineListViewDataHolder::isEmpty() const
{
    // A search without hits is not an empty tree, so the answer is false while a filter is on.
    if (isFiltered())
        return false;
    if (_builtWithGroups) {
        // In the grouped tree the groups count as content even without contacts. all_of is true
        // for no pairs at all, which makes that tree empty too.
        return !_groups || std::all_of(_groups->begin(), _groups->end(),
                                       [](const GroupsPair& pair) { return pair.groups->isEmpty(); });
    }
    return !_contacts || std::all_of(_contacts->entries.begin(), _contacts->entries.end(),
                                     [](const ContactsEntry& e) { return e.contacts->isEmpty(); });
}

// ---- data source ----

const ContactOutlineListViewDataHolder::ContactsEntry* ContactOutlineListViewDataHolder::entryOf(const void* key) const
{
    if (!_contacts)
        return nullptr;
    const auto it = _contacts->byKey.find(key);
    // Points into the entries vector. It holds until the next rebuild, as entries are added
    // nowhere else.
    return it == _contacts->byKey.end() ? nullptr : &_contacts->entries[it->second];
}

const AgentContactGroups* ContactOutlineListViewDataHolder::findContactListGroups(const AgentContactList* list) const
{
    if (!_groups)
        return nullptr;
    // Addresses are compared, so the list must be the very object the tree was built from; the
    // undivided pair answers to null.
    for (const GroupsPair& pair : *_groups) {
        if (pair.list == list)
            return pair.groups.get();
    }
    return nullptr;
}

int ContactOutlineListViewDataHolder::numberOfChildrenOfItem(const ContactListViewDataItem* item) const
{
    // Null means that nothing is built. Whenever rebuild makes a grouped tree it sets _groups as
    // well, which is why the lines below use it unchecked.
    if (!_contacts)
        return 0;
    if (!item) {
        // Divided, each pair is a top row. Undivided, the single pair is no row, and its groups
        // move up to the top level.
        if (_builtWithGroups)
            return _builtDivided ? int(_groups->size()) : (_groups->empty() ? 0 : int(_groups->front().groups->count()));
        if (_builtDivided)
            return int(_contacts->entries.size());
        const ContactsEntry* flat = entryOf(nullptr);
        return flat ? int(flat->contacts->count()) : 0;
    }
    switch (item->objectType()) {
    case kContactListViewDataItemContactList:
        if (_builtWithGroups) {
            const AgentContactGroups* groups =
                findContactListGroups(static_cast<const AgentContactList*>(item->object()));
            return groups ? int(groups->count()) : 0;
        }
        // Without groups the account list is itself a key of _contacts, so it is answered in the
        // same way as a group.
        [[fallthrough]];
    case kContactListViewDataItemGroup: {
        const ContactsEntry* entry = entryOf(item->object());
        return entry ? int(entry->contacts->count()) : 0;
    }
    case kContactListViewDataItemContact:
        break;
    }
    return 0;
}

// Works in two steps: find the object at this index for the shape that was built, then return its
// cached row or make one. The same object gives the same row as long as that row stays cached, so
// an outline can compare rows by pointer.
ContactListViewDataItem* ContactOutlineListViewDataHolder::child(qsizetype index, const ContactListViewDataItem* item)
{
    if (!_contacts)
        return nullptr;
    const void* object = nullptr;
    ContactListViewDataItemObjectType type = kContactListViewDataItemContact;
    const auto contactOf = [&](const void* key) {
        const ContactsEntry* entry = entryOf(key);
        object = entry ? entry->contacts->at(index) : nullptr;
        type = kContactListViewDataItemContact;
    };
    const auto groupOf = [&](const AgentContactGroups* groups) {
        object = groups ? groups->at(index) : nullptr;
        type = kContactListViewDataItemGroup;
    };
    if (!item) {
        // Clamped for the unsigned comparison below; a negative index still fails the test index
        // >= 0 beside it.
        const size_t at = size_t(std::max<qsizetype>(index, 0));
        if (_builtWithGroups && _builtDivided) {
            object = index >= 0 && at < _groups->size() ? (*_groups)[at].list : nullptr;
            type = kContactListViewDataItemContactList;
        } else if (_builtWithGroups) {
            groupOf(_groups->empty() ? nullptr : _groups->front().groups.get());
        } else if (_builtDivided) {
            object = index >= 0 && at < _contacts->entries.size() ? _contacts->entries[at].key : nullptr;
            type = kContactListViewDataItemContactList;
        } else {
            contactOf(nullptr);
        }
    } else {
        switch (item->objectType()) {
        case kContactListViewDataItemContactList:
            if (_builtWithGroups)
                groupOf(findContactListGroups(static_cast<const AgentContactList*>(item->object())));
            else
                contactOf(item->object());
            break;
        case kContactListViewDataItemGroup:
            contactOf(item->object());
            break;
        case kContactListViewDataItemContact:
            qCritical("ContactOutlineListViewDataHolder::child:ofItem: - requesting child item of contact");
            return nullptr;
        }
    }
    if (!object)
        return nullptr;

    const void* parentObject = item ? item->object() : nullptr;
    // The root has no type of its own, so a null parent goes with the list type.
    const ContactListViewDataItemObjectType parentType = item ? item->objectType() : kContactListViewDataItemContactList;
    if (ContactListViewDataItem* cached = findViewItem(object)) {
        // The object may have come under another parent since its row was made, so the parent is
        // set anew at each request.
        cached->setParentObject(parentObject, parentType);
        return cached;
    }
    auto row = std::make_shared<ContactListViewDataItem>(object, type, parentObject, parentType);
    addViewItemToCache(row);
    // The cache is the owner. The pointer lasts until the next clearing, even if the row is taken
    // out of the cache before that.
    return row.get();
}

// ---- incremental change ----

bool ContactOutlineListViewDataHolder::belongsInTree(const AgentContact& contact) const
{
    const ContactTreeServices& services = contactTreeServices();
    if (_parentConference) {
        const QString account = _parentConference->accountId();
        if (contact.accountId() != account)
            return false;
        const QString ownId = services.ownContactId(account);
        const QString id = contact.getId();
        // A null id equals an empty one in Qt, so a missing own id is ruled out first and can't
        // match a contact whose id is empty.
        const bool own = !ownId.isNull() && id == ownId;
        // A member shows unless the picker removed it. The account's own contact and those who are
        // no members show only if the picker added them.
        if (!own && _parentConference->conferenceMembers().contains(id))
            return !_removedConferenceMembers || _removedConferenceMembers->indexOf(contact) < 0;
        return _addedConferenceMembers && _addedConferenceMembers->indexOf(contact) >= 0;
    }
    if (!_parentAccountConnection.isEmpty()) {
        if (contact.accountId() != _parentAccountConnection)
            return false;
        const QString ownId = services.ownContactId(_parentAccountConnection);
        if (!ownId.isNull() && contact.getId() == ownId)
            return false;
        // Here isOnline alone passes the online switch; the merged tree below also lets phone
        // contacts and conferences through, whatever their presence.
        return (contact.isOnline() || !_onlyOnlineContacts) && !Zorq::IsSpecialGroupContact(contact);
    }
    if (_onlyOnlineContacts && !(contact.isOnline() || contact.isPhoneContact() || contact.isConference()))
        return false;
    if (contact.isTemporary()) {
        // A temporary contact that stands for a conference member stays out.
        const Zorq::CompositeContactList* merged = services.compositeContactList();
        const AgentContactList* list = merged ? merged->findContactList(contact.accountId()) : nullptr;
        if (list && list->findTmpConferenceContactOf(contact))
            return false;
    }
    return true;
}

// Member lists are sorted outside the grouped view; the others in it.
bool ContactOutlineListViewDataHolder::groupedViewOrder() const
{
    return !_parentConference;
}

qsizetype ContactOutlineListViewDataHolder::insertPosition(const AgentContacts& contacts, const AgentContact& contact,
                                                           qsizetype skip) const
{
    // The order comes from the current switches. The list must have been sorted under the same
    // ones, or the search below doesn't hold; changing them calls for a rebuild.
    const Zorq::AgentContactSortComparator before(contactsSortOrder(), groupedViewOrder());
    // A lower bound over the list as if the entry at `skip` were not there.
    qsizetype low = 0;
    // The entry at skip is the contact's old copy, whose place may no longer fit its data. Left
    // in, it could break the order that the search relies on.
    qsizetype high = contacts.count() - (skip >= 0 ? 1 : 0);
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        // Turns a position in the shortened list into one in the real list: with skip at 2,
        // positions 0 and 1 stay and 2 reads entry 3.
        const qsizetype at = skip >= 0 && middle >= skip ? middle + 1 : middle;
        if (before(*contacts.at(at), contact))
            low = middle + 1;
        else
            high = middle;
    }
    // Counts without the old copy, so it fits once that copy is out. In A, B, C, D by nickname, B
    // renamed to E skips 1: C and D are found to be before E, and the result is 3, the last place.
    return low;
}

// Brings the tree in line with one contact's new data: finds the shown copy and the list it now
// belongs to, then removes, inserts, moves or refreshes it. The result gives the parent row to
// reload, null for the root, and whether the rows under it changed. The passed contact may be the
// shown copy itself.
ContactOutlineListViewDataHolder::ChangeResult ContactOutlineListViewDataHolder::checkChangedContact(
    const AgentContact& contact)
{
    if (!_contacts)
        return {};
    // The shown copy: where the contact's data files it, else in any list (its
    // group may have changed).
    const ContactsEntry* shownIn = findContactEntry(contact);
    qsizetype shownAt = shownIn ? shownIn->contacts->indexOf(contact) : kNoPosition;
    // The list chosen by the contact's data doesn't hold it, so it is either new or still filed
    // under its former parent.
    if (shownAt < 0) {
        shownIn = nullptr;
        for (const ContactsEntry& entry : _contacts->entries) {
            shownAt = entry.contacts->indexOf(contact);
            if (shownAt >= 0) {
                shownIn = &entry;
                break;
            }
        }
    }

    // A contact that left the tree takes its shown copy along; one that was never shown changes
    // nothing.
    if (!belongsInTree(contact))
        return shownIn ? removeShownCopy(*shownIn, shownAt) : ChangeResult{};
    // A contact that fails the search is neither added nor taken away here; the next
    // filterContacts settles it.
    if (isFiltered() && !isContactValidForSearchCriterion(contact, _searchCriterion))
        return {};
    // Asked again because shownIn may by now be the former list, found by the scan, while this is
    // the one the contact belongs to.
    const ContactsEntry* target = findContactEntry(contact);
    if (!target)  // its group is not shown
        return shownIn ? removeShownCopy(*shownIn, shownAt) : ChangeResult{};

    AgentContact* copy = shownIn ? shownIn->contacts->at(shownAt) : nullptr;
    // There is a row only if an outline has asked for one; without it the target's own row serves
    // as the parent.
    ContactListViewDataItem* row = copy ? findViewItem(copy) : nullptr;
    ContactListViewDataItem* parent = findViewItem(row ? row->parentObject() : target->key);
    // The old copy is skipped only when it sits in the target list; in another list there is
    // nothing to leave out.
    const qsizetype position = insertPosition(*target->contacts, contact, shownIn == target ? shownAt : kNoPosition);

    if (!copy) {
        // The observer hears of the position while the list is still unchanged and again when the
        // contact is in, as the Qt model opens and closes its change around the insertion.
        if (_observer)
            _observer->contactWillBeInserted(target->key, position);
        // The list gets a copy of its own, so the caller's contact may go away afterwards.
        target->contacts->insertAt(new AgentContact(contact), position);
        if (_observer)
            _observer->contactInserted();
        return {parent, true};
    }
    const bool inPlace = shownIn == target && position == shownAt;
    // Announced before the list is touched. A contact that keeps its place has no structural
    // change to open and is reported through contactChanged below.
    if (!inPlace && _observer)
        _observer->contactWillMove(shownIn->key, shownAt, target->key, position);
    // Out and back in, so that the list's index follows a changed id or number.
    std::unique_ptr<AgentContact> taken(shownIn->contacts->takeAt(shownAt));
    // Skips assigning the contact to itself. The shown object is kept and filled with the new
    // data, so the row cached under its address stays valid.
    if (taken.get() != &contact)
        taken->assign(contact);
    target->contacts->insertAt(taken.release(), position);
    // Done before the observer is told, because the model finds a row's parent through this
    // pointer.
    if (row)
        row->setParentObject(target->key, target->keyType);
    if (_observer) {
        if (inPlace)
            _observer->contactChanged(target->key, position);
        else
            _observer->contactMoved();
    }
    // Two parents changed: the whole outline reloads.
    if (shownIn != target)
        return {nullptr, true};
    // Within one parent the rows changed only if the contact moved: from 1 to 3 gives true, a new
    // presence at the same place false.
    return {parent, position != shownAt};
}

// Takes a shown contact out, with its row. The order matters: the observer first, while the rows
// are unchanged, then the row and its parent are looked up while the contact still exists, and the
// contact is freed after its row has left the cache.
ContactOutlineListViewDataHolder::ChangeResult ContactOutlineListViewDataHolder::removeShownCopy(
    const ContactsEntry& entry, qsizetype position)
{
    if (_observer)
        _observer->contactWillBeRemoved(entry.key, position);
    std::unique_ptr<AgentContact> taken(entry.contacts->takeAt(position));
    ContactListViewDataItem* row = findViewItem(taken.get());
    // Worked out before the row leaves the cache, while the parent recorded in it is at hand.
    ContactListViewDataItem* parent = getContactParentViewItem(*taken, row);
    // From here isValidItemObject answers false for this row, so a view with an old index gets no
    // data instead of a freed contact.
    if (row)
        removeViewItemFromCache(row);
    taken.reset();
    if (_observer)
        _observer->contactRemoved();
    return {parent, true};
}

// Owns the copy in either case: it goes into the list, or is freed on return when no list fits and
// the answer is -1. Neither the filters nor a copy already shown are looked at, so those checks
// are up to the caller.
qsizetype ContactOutlineListViewDataHolder::insertContact(std::unique_ptr<AgentContact> copy)
{
    const ContactsEntry* entry = copy ? findContactEntry(*copy) : nullptr;
    if (!entry)
        return kNoPosition;
    const qsizetype position = insertPosition(*entry->contacts, *copy, kNoPosition);
    if (_observer)
        _observer->contactWillBeInserted(entry->key, position);
    entry->contacts->insertAt(copy.release(), position);
    if (_observer)
        _observer->contactInserted();
    return position;
}

// ---- look-ups ----

const ContactOutlineListViewDataHolder::ContactsEntry* ContactOutlineListViewDataHolder::findContactEntry(
    const AgentContact& contact) const
{
    if (!_contacts || _contacts->entries.empty())
        return nullptr;
    // Goes by the contact's data and not by what the lists hold, so the entry returned may not
    // contain the contact yet. The first fitting entry wins.
    for (const ContactsEntry& entry : _contacts->entries) {
        if (_builtWithGroups) {
            const auto* group = static_cast<const AgentContactGroup*>(entry.key);
            const AgentContactList* list = contactTreeServices().accountContactList(group->accountId());
            // The account's list decides where a contact is shown; the group's own record is asked
            // only when there is no such list.
            if (list ? list->isShownInGroup(*group, contact) : group->containsContact(contact))
                return &entry;
        } else if (_builtDivided) {
            if (static_cast<const AgentContactList*>(entry.key)->accountId() == contact.accountId())
                return &entry;
        } else {
            // The flat tree has one entry, and it takes any contact.
            return &entry;
        }
    }
    return nullptr;
}

AgentContacts* ContactOutlineListViewDataHolder::findContactContacts(const AgentContact& contact) const
{
    const ContactsEntry* entry = findContactEntry(contact);
    return entry ? entry->contacts.get() : nullptr;
}

const void* ContactOutlineListViewDataHolder::findContactParent(const AgentContact& contact) const
{
    const ContactsEntry* entry = findContactEntry(contact);
    // Null has two meanings: no list fits, or the contact belongs to the flat tree, whose key is
    // null.
    return entry ? entry->key : nullptr;
}

ContactListViewDataItem* ContactOutlineListViewDataHolder::getContactParentViewItem(
    const AgentContact& contact, const ContactListViewDataItem* contactItem) const
{
    // The row's recorded parent comes before the contact's data, which may already name another
    // group than the one shown.
    return findViewItem(contactItem ? contactItem->parentObject() : findContactParent(contact));
}

ContactOutlineListViewDataHolder::ContactPosition ContactOutlineListViewDataHolder::findCachedContact(
    const AgentContact& contact) const
{
    AgentContacts* contacts = findContactContacts(contact);
    // The list can be set while the position is -1: the contact belongs there but isn't shown.
    return {contacts, contacts ? contacts->indexOf(contact) : kNoPosition};
}

ContactListViewDataItem* ContactOutlineListViewDataHolder::findViewItem(const void* object) const
{
    // Null stands for the root, which has no row object.
    if (!object)
        return nullptr;
    const auto it = _viewItemsCache.find(object);
    return it == _viewItemsCache.end() ? nullptr : it->second.item.get();
}

ContactListViewDataItem* ContactOutlineListViewDataHolder::findContactViewItem(const AgentContact& contact) const
{
    // Succeeds at once when the caller passes the shown copy itself. Another copy has another
    // address, so its counterpart is then looked up in the lists.
    if (ContactListViewDataItem* item = findViewItem(&contact))
        return item;
    const ContactPosition shown = findCachedContact(contact);
    return isValidContactPos(shown) ? findViewItem(shown.contacts->at(shown.position)) : nullptr;
}

ContactListViewDataItem* ContactOutlineListViewDataHolder::findContactGroupViewItem(const AgentContactGroup& group) const
{
    if (ContactListViewDataItem* item = findViewItem(&group))
        return item;
    if (!_groups)
        return nullptr;
    for (const GroupsPair& pair : *_groups) {
        // Pairs of other accounts are skipped; the undivided pair has no list, so its groups are
        // compared one by one.
        if (pair.list && pair.list->accountId() != group.accountId())
            continue;
        for (const AgentContactGroup* shown : *pair.groups) {
            // Another copy of the group has another address, so account, name and index together
            // identify it.
            if (shown->accountId() == group.accountId() && shown->name() == group.name() &&
                shown->index() == group.index())
                return findViewItem(shown);
        }
    }
    return nullptr;
}

ContactListViewDataItem* ContactOutlineListViewDataHolder::firstGroupViewItem() const
{
    if (!_groups || _groups->empty())
        return nullptr;
    // Looks in the first pair alone. Groups that no outline has asked for have no row yet and are
    // passed over like removed ones.
    for (const AgentContactGroup* group : *_groups->front().groups) {
        if (group->isRemoved())
            continue;
        if (ContactListViewDataItem* item = findViewItem(group))
            return item;
    }
    return nullptr;
}

const AgentContactList* ContactOutlineListViewDataHolder::contactListWithAccountId(
    const QString& accountConnectionId) const
{
    // Below, the keys are read as account lists. In an undivided tree they are groups or null, and
    // the cast would be wrong.
    if (!_builtDivided)
        return nullptr;
    if (_builtWithGroups) {
        for (const GroupsPair& pair : *_groups) {
            if (pair.list && pair.list->accountId() == accountConnectionId)
                return pair.list;
        }
        return nullptr;
    }
    for (const ContactsEntry& entry : _contacts->entries) {
        const auto list = static_cast<const AgentContactList*>(entry.key);
        if (list->accountId() == accountConnectionId)
            return list;
    }
    return nullptr;
}

const AgentContactGroup* ContactOutlineListViewDataHolder::contactGroupWithFullId(const QString& fullId) const
{
    if (!_builtWithGroups || !_groups || fullId.isNull())
        return nullptr;
    for (const GroupsPair& pair : *_groups) {
        for (const AgentContactGroup* group : *pair.groups) {
            // The same text as a group row's objectId, so a stored id finds its group again after
            // a rebuild.
            if (group->accountId() + kFullIdSeparator + group->id() == fullId)
                return group;
        }
    }
    return nullptr;
}

const AgentContact* ContactOutlineListViewDataHolder::contactWithFullId(const QString& fullId) const
{
    const qsizetype bar = fullId.indexOf(kFullIdSeparator);
    if (!_contacts || bar < 0)
        return nullptr;
    // The first bar splits: "a|7" asks for id "7" in account "a". An id may hold further bars, an
    // account may not.
    const QString account = fullId.left(bar);
    const QString id = fullId.mid(bar + 1);
    for (const ContactsEntry& entry : _contacts->entries) {
        const AgentContact* c = entry.contacts->at(entry.contacts->indexOfId(id, account));
        // The candidate counts only if its own full id equals the whole text.
        if (c && fullIdOf(*c) == fullId)
            return c;
    }
    return nullptr;
}

bool ContactOutlineListViewDataHolder::isValidItemObject(const ContactListViewDataItem* item) const
{
    // Compares the address and never reads the item, so a pointer to a row that is already freed
    // may be asked about.
    return item && _cachedItems.count(item);
}

void ContactOutlineListViewDataHolder::fillParentItemsList(
    std::vector<std::pair<ContactListViewDataItemObjectType, std::string>>& items) const
{
    items.clear();
    // Rows that no outline has asked for are not cached and so not listed.
    for (const ContactListViewDataItem* item : cachedItemsInOrder()) {
        if (item->isExpandable())
            items.emplace_back(item->objectType(), item->objectId().toStdString());
    }
}

QList<ContactListViewDataItem*> ContactOutlineListViewDataHolder::siblingItemsForItem(
    const ContactListViewDataItem* item) const
{
    QList<ContactListViewDataItem*> siblings;
    if (!item)
        return siblings;
    for (ContactListViewDataItem* cached : cachedItemsInOrder()) {
        // Parents are compared by address, null for top-level rows. The item is its own sibling
        // here while it is cached.
        if (cached->parentObject() == item->parentObject())
            siblings.append(cached);
    }
    return siblings;
}

// ---- row cache ----

void ContactOutlineListViewDataHolder::addViewItemToCache(std::shared_ptr<ContactListViewDataItem> item)
{
    if (!item)
        return;
    CachedItem& slot = _viewItemsCache[item->object()];
    // A former row of the same object no longer counts as valid, but it is kept alive, as an
    // outline may still hold its pointer.
    if (slot.item) {
        _cachedItems.erase(slot.item.get());
        _releasedItems.push_back(std::move(slot.item));
    }
    _cachedItems.insert(item.get());
    // The number records when the row was cached, as the map keeps no such order;
    // cachedItemsInOrder sorts by it.
    slot = {std::move(item), _nextCacheOrder++};
}

void ContactOutlineListViewDataHolder::removeViewItemFromCache(const ContactListViewDataItem* item)
{
    if (!item)
        return;
    // Found through the object, so what leaves is the row cached for it, even if another row of
    // the same object was passed.
    const auto it = _viewItemsCache.find(item->object());
    if (it == _viewItemsCache.end())
        return;
    _cachedItems.erase(it->second.item.get());
    // Set aside and not freed, so that pointers an outline still holds stay readable until the
    // next clearing.
    _releasedItems.push_back(std::move(it->second.item));
    _viewItemsCache.erase(it);
}

void ContactOutlineListViewDataHolder::clearViewItemsCache()
{
    _viewItemsCache.clear();
    _cachedItems.clear();
    // Frees the rows set aside as well, after which pointers handed out earlier are dead; rebuild
    // runs this between the observer's two reset calls.
    _releasedItems.clear();
    _nextCacheOrder = 0;
}

void ContactOutlineListViewDataHolder::clearGroups()
{
    _groups.reset();
}

void ContactOutlineListViewDataHolder::clearContacts()
{
    _contacts.reset();
}

std::vector<ContactListViewDataItem*> ContactOutlineListViewDataHolder::cachedItemsInOrder() const
{
    std::vector<const CachedItem*> cached;
    cached.reserve(_viewItemsCache.size());
    for (const auto& [object, entry] : _viewItemsCache)
        cached.push_back(&entry);
    // Restores the order in which the rows were cached, oldest first, so callers get the same
    // sequence whatever the addresses.
    std::sort(cached.begin(), cached.end(),
              [](const CachedItem* a, const CachedItem* b) { return a->order < b->order; });
    std::vector<ContactListViewDataItem*> items;
    items.reserve(cached.size());
    for (const CachedItem* entry : cached)
        items.push_back(entry->item.get());
    return items;
}
