/*
 * Holds the groups and contacts of one account and applies changes to them. Contacts live in three
 * collections, _users, _ignoredUsers and _tmpConferenceUsers, whose indexes combine the account id
 * with the contact id or number; entries are therefore stamped with _accountId before they are
 * added, and a changed key calls for rebuildIndexes(). Removing a contact or an ordinary group may
 * just set a flag, so lookups have to consider isRemoved(). removeContact, moveContactToIgnored
 * and updateContact also drop special groups left empty, and a conference that goes away releases
 * temporary members that are no longer needed.
 */
#include "CoreLogic/DataModel/AgentContactList.h"

#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/StoredForm.h"
#include "CoreLogic/DataModel/ZorqDictionary.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/PlistValue.h"

#include <QHash>

#include <memory>
#include <optional>

namespace Zorq {
namespace {

// Compared with the numeric value of a group id: 65534 is still ordinary, 65535 (0xFFFF) and above
// are special.
constexpr int32_t kLastOrdinaryGroupId = 0xFFFE;

// What a contact learned at run time, kept across a server list replacement.
struct RunTimeData {
    // Null when the contact had no phones; the number is kept instead of its index because the new
    // list may order the phones differently.
    QString selectedPhone;
    std::optional<Platform::PlistDictionary> profile;
    std::optional<Platform::Date> lastMessageTime;
    // A separate flag, since 0/0 is a valid pair of coordinates and cannot mean "none".
    bool hasLocation = false;
    double latitude = 0;
    double longitude = 0;
    QString locationDescription;
    std::optional<Platform::Date> locationTime;
    uint32_t allowedNotifications = 0;
};

// Copies values, the profile in its dictionary form, so that the result still holds after assign()
// has cleared the list the contact came from.
RunTimeData runTimeDataOf(const AgentContact& c)
{
    RunTimeData data;
    if (!c.phones().isEmpty())
        data.selectedPhone = c.getSelectedPhone();
    if (c.contactInfo())
        data.profile = c.contactInfo()->toDictionary();
    data.lastMessageTime = c.lastMessageTime();
    // A null description stands for "no location"; conferences are left out altogether.
    if (!c.isConference() && !c.locationDescription().isNull()) {
        data.hasLocation = true;
        data.latitude = c.latitude();
        data.longitude = c.longitude();
        data.locationDescription = c.locationDescription();
        data.locationTime = c.locationTime();
    }
    data.allowedNotifications = c.allowedNotifications();
    return data;
}

// Must run after the copy has its server data, because several steps look at what the server
// supplied before they overwrite it.
void restoreRunTimeData(AgentContact& c, const RunTimeData& data)
{
    // Selecting by number finds the new position: with "222" remembered and new phones "222",
    // "333" the index becomes 0. If the number is gone, selectPhone falls back to selection 0.
    if (!data.selectedPhone.isNull())
        c.selectPhone(data.selectedPhone);
    if (data.profile) {
        AgentContactInfo profile;
        // A stored profile without an e-mail is refused, and the contact then keeps what it got
        // from the source.
        if (profile.fromDictionary(*data.profile)) {
            // The server's flag stays: the stored profile does not carry one.
            const bool authorizationRequired = c.authorizationRequired();
            c.setContactInfo(&profile);
            c.setAuthorizationRequired(authorizationRequired);
        }
    }
    // Without a remembered time, the one copied from the source stays.
    if (data.lastMessageTime)
        c.setLastMessageTime(data.lastMessageTime);
    // A location that came with the new data wins over the remembered one.
    if (data.hasLocation && c.locationDescription().isNull()) {
        c.setLatitude(data.latitude);
        c.setLongitude(data.longitude);
        c.setLocationDescription(data.locationDescription);
        if (data.locationTime)
            c.setLocationTime(data.locationTime);
    }
    // Unlike the other values this one is written back unconditionally, so the remembered setting
    // replaces the source's even when it is 0.
    c.setAllowedNotifications(data.allowedNotifications);
}

// The differences updateContact reports as a change of what is shown.
bool shownDataDiffers(const AgentContact& stored, const AgentContact& update)
{
    if (stored.nickname() != update.nickname())
        return true;
    // Phones count as different when both sides have some: "123" against "123,456" is a change,
    // but gaining the first phone or losing the last is not one by itself, as getPhonesString() is
    // null without phones.
    const QString storedPhones = stored.getPhonesString();
    const QString newPhones = update.getPhonesString();
    if (!storedPhones.isNull() && !newPhones.isNull() && storedPhones != newPhones)
        return true;
    return stored.selectedPhoneIndex() != update.selectedPhoneIndex() || stored.flags() != update.flags() ||
           stored.serverFlags() != update.serverFlags();
}

// The second argument follows the contact's stored second-service flag, not isOscarContact(),
// which may derive its answer from the e-mail.
std::shared_ptr<AgentContactStatus> onlineStatusFor(const AgentContact& c)
{
    return AgentContactStatus::standardStatusForZorqCode(1, c.oscarFlag() ? 1 : 0);
}

// Placeholder members say nothing about who takes part, so callers treat such a conference as
// listing nobody.
bool hasKnownMembers(const AgentContact& c)
{
    return c.hasConferenceMembers() && !c.hasPlaceholderMembers();
}

}  // namespace

// ---- life cycle ----

void AgentContactList::clear()
{
    _users.clear();
    _ignoredUsers.clear();
    _groups.clear();
    _tmpConferenceUsers.clear();
    _accountId = QString();
}

// The index lookups pass _accountId along with the contact id, so the list and its entries have to
// change together; an entry left with the old account id would no longer be found.
void AgentContactList::setAccountId(const QString& accountId)
{
    _accountId = accountId;
    for (AgentContactGroup* group : _groups)
        group->setAccountId(accountId);
    // The indexes are keyed by account id: re-key them with the new one.
    for (AgentContacts* collection : {&_users, &_ignoredUsers, &_tmpConferenceUsers}) {
        for (AgentContact* contact : *collection)
            contact->setAccountId(accountId);
        collection->rebuildIndexes();
    }
}

// Replaces the content with deep copies of the source, then gives live contacts back what they had
// learned at run time, matched by id. The snapshot has to be taken before clear() discards the old
// entries. Ignored contacts and temporary conference members are copied without this step.
void AgentContactList::assign(const AgentContactList& source)
{
    // Without this test clear() would empty the source before it is copied.
    if (this == &source)
        return;
    QHash<QString, RunTimeData> remembered;
    for (const AgentContact* c : _users) {
        if (!c->isRemoved())
            remembered.insert(c->getId(), runTimeDataOf(*c));
    }

    clear();
    // Comes before the copying because stampedCopy() takes the account id from this list.
    setAccountId(source._accountId);
    for (const AgentContactGroup* group : source._groups) {
        auto copy = new AgentContactGroup(*group);
        copy->setAccountId(_accountId);
        _groups.append(copy);
    }
    for (const AgentContact* c : source._users) {
        AgentContact* copy = stampedCopy(*c);
        _users.add(copy);
        // A removed copy stays in the list but gets no run-time data, just as removed entries were
        // not remembered above.
        if (copy->isRemoved())
            continue;
        const auto it = remembered.constFind(copy->getId());
        if (it != remembered.constEnd())
            restoreRunTimeData(*copy, *it);
    }
    for (const AgentContact* c : source._ignoredUsers)
        _ignoredUsers.add(stampedCopy(*c));
    for (const AgentContact* c : source._tmpConferenceUsers)
        _tmpConferenceUsers.add(stampedCopy(*c));
}

// The caller receives ownership and normally hands it on to a collection; the stamp comes first
// because the collection's index uses the account id.
AgentContact* AgentContactList::stampedCopy(const AgentContact& contact) const
{
    auto copy = new AgentContact(contact);
    copy->setAccountId(_accountId);
    return copy;
}

// Overwrites an entry in place, so pointers to it stay valid. `held` must belong to `collection`:
// its three index keys are compared before and after, and the index is rebuilt when one differs,
// for example when a phone contact arrives with another number.
void AgentContactList::assignHeld(AgentContacts& collection, AgentContact* held, const AgentContact& source)
{
    const QString accountBefore = held->accountId();
    const QString idBefore = held->getId();
    const QString numberBefore = held->contactNumber();
    held->assign(source);
    // assign() brings the source's account id along, so this list's own is put back before the
    // keys are compared.
    held->setAccountId(_accountId);
    if (held->accountId() != accountBefore || held->getId() != idBefore || held->contactNumber() != numberBefore)
        collection.rebuildIndexes();
}

// ---- contact lookups ----

AgentContact* AgentContactList::liveIn(const AgentContacts& collection, const QString& id) const
{
    // A missing id gives a negative position, for which at() is expected to return null. A removed
    // entry returned by the index hides a later one with the same id; addOrUpdateContact clears
    // such entries away.
    AgentContact* c = collection.at(collection.indexOfId(id, _accountId));
    return c && !c->isRemoved() ? c : nullptr;
}

AgentContact* AgentContactList::findContact(const QString& id) const
{
    return liveIn(_users, id);
}

AgentContact* AgentContactList::findRemovedContact(const QString& id) const
{
    AgentContact* c = _users.at(_users.indexOfId(id, _accountId));
    return c && c->isRemoved() ? c : nullptr;
}

AgentContact* AgentContactList::findIgnoredContact(const QString& id) const
{
    return liveIn(_ignoredUsers, id);
}

AgentContact* AgentContactList::findTmpConferenceContact(const QString& id) const
{
    // Removed entries are not filtered out here, unlike in the lookups that go through liveIn().
    return _tmpConferenceUsers.at(_tmpConferenceUsers.indexOfId(id, _accountId));
}

AgentContact* AgentContactList::findTmpConferenceContactOf(const AgentContactInfoBase& record) const
{
    return findTmpConferenceContact(record.getId());
}

// Finds the stored counterpart of an incoming record, by id first. The number is tried just for
// phone contacts whose id is unknown; when the id is found but the kind differs, the answer is
// null without a second try by number.
AgentContact* AgentContactList::findSameContact(const AgentContact& contact) const
{
    qsizetype position = _users.indexOfId(contact.getId(), _accountId);
    if (position < 0 && contact.isPhoneContact())
        position = _users.indexOfContactNumber(contact.contactNumber(), _accountId);
    AgentContact* c = _users.at(position);
    if (!c || c->isRemoved() || c->isPhoneContact() != contact.isPhoneContact() ||
        c->isConference() != contact.isConference())
        return nullptr;
    return c;
}

AgentContact* AgentContactList::findContactByPhone(const QString& phone) const
{
    // Two passes let a phone contact win over another contact with the same number, wherever they
    // stand in the list. The qualified call uses the base record's own test of its phones, even if
    // AgentContact defines a hasPhone of its own.
    for (AgentContact* c : _users) {
        if (!c->isRemoved() && c->isPhoneContact() && c->AgentContactInfoBase::hasPhone(phone))
            return c;
    }
    for (AgentContact* c : _users) {
        if (!c->isRemoved() && !c->isPhoneContact() && c->hasPhone(phone))
            return c;
    }
    return nullptr;
}

QList<AgentContact*> AgentContactList::findContactsByPhone(const QString& phone) const
{
    QList<AgentContact*> found;
    for (AgentContact* c : _users) {
        // Conferences are skipped here, while the second pass of findContactByPhone can return
        // one.
        if (!c->isRemoved() && !c->isConference() && c->hasPhone(phone))
            found.append(c);
    }
    return found;
}

// A live entry in _users decides; the temporary conference members are asked when there is none.
// Ignored contacts are not consulted, so an id known just from there gives false.
bool AgentContactList::isTemporaryContactId(const QString& id) const
{
    if (const AgentContact* c = findContact(id))
        return c->isTemporary();
    if (const AgentContact* c = findTmpConferenceContact(id))
        return c->isTemporary();
    return false;
}

int AgentContactList::countContacts(const AgentContactGroup* group) const
{
    const auto inGroup = shownInGroup(group);
    int n = 0;
    for (const AgentContact* c : _users) {
        if (!c->isRemoved() && inGroup(*c))
            ++n;
    }
    return n;
}

// Entries marked removed are counted too. For these isTemporaryContactId() skips the _users entry,
// so a temporary conference copy with the same id, if there is one, decides.
int AgentContactList::countServerContacts() const
{
    int n = 0;
    for (const AgentContacts* collection : {&_users, &_ignoredUsers}) {
        for (const AgentContact* c : *collection) {
            if (!isTemporaryContactId(c->getId()))
                ++n;
        }
    }
    return n;
}

// Walks from the end and returns a null string when every entry is temporary or the list is empty.
QString AgentContactList::lastContactNumber() const
{
    for (auto it = _users.items().rbegin(); it != _users.items().rend(); ++it) {
        if (!isTemporaryContactId((*it)->getId()))
            return (*it)->contactNumber();
    }
    return {};
}

// ---- groups ----

qsizetype AgentContactList::indexOfGroup(const QString& id) const
{
    for (qsizetype i = 0; i < _groups.count(); ++i) {
        const AgentContactGroup* g = _groups.at(i);
        if (!g->isRemoved() && equals(g->id(), id))
            return i;
    }
    return -1;
}

AgentContactGroup* AgentContactList::findGroup(const QString& id) const
{
    return _groups.at(indexOfGroup(id));
}

// The contact need not be held by this list: updateContact passes an incoming record to learn
// which group it would belong to.
AgentContactGroup* AgentContactList::findGroupOfContact(const AgentContact& contact) const
{
    for (AgentContactGroup* g : _groups) {
        if (!g->isRemoved() && g->containsContact(contact))
            return g;
    }
    return nullptr;
}

bool AgentContactList::isSpecialGroupId(const QString& id)
{
    return intValue(id) > kLastOrdinaryGroupId;
}

bool AgentContactList::isWaitAuthorizationGroupId(const QString& id)
{
    return intValue(id) == kWaitAuthorizationGroupId;
}

bool AgentContactList::isTemporaryGroupId(const QString& id)
{
    return intValue(id) == kTemporaryGroupId;
}

bool AgentContactList::isPhoneContactsGroupId(const QString& id)
{
    return intValue(id) == kPhoneContactsGroupId;
}

bool AgentContactList::isConferencesGroupId(const QString& id)
{
    return intValue(id) == kConferencesGroupId;
}

// Goes by type and skips removed groups, whereas the other special groups are found by id; this is
// why fromDictionary sets the type again from the id.
AgentContactGroup* AgentContactList::findTemporaryGroup() const
{
    for (AgentContactGroup* g : _groups) {
        if (!g->isRemoved() && g->type() == kGroupTypeTemporary)
            return g;
    }
    return nullptr;
}

// Does not test the removed mark, since removeGroup deletes special groups instead of marking
// them.
AgentContactGroup* AgentContactList::findSpecialGroup(int32_t id) const
{
    for (AgentContactGroup* g : _groups) {
        if (intValue(g->id()) == id)
            return g;
    }
    return nullptr;
}

AgentContactGroup* AgentContactList::findWaitAuthorizationGroup() const
{
    return findSpecialGroup(kWaitAuthorizationGroupId);
}

AgentContactGroup* AgentContactList::findPhoneContactsGroup() const
{
    return findSpecialGroup(kPhoneContactsGroupId);
}

AgentContactGroup* AgentContactList::findConferencesGroup() const
{
    return findSpecialGroup(kConferencesGroupId);
}

// Returns `found`, or creates the group at the end, behind the ordinary ones. A new group is
// empty, so a contact has to be put into it before removeEmptySpecialGroups() runs, or it is
// deleted and the returned pointer dangles.
AgentContactGroup* AgentContactList::getSpecialGroup(AgentContactGroup* found, int32_t id, int32_t type,
                                                     const char* nameKey)
{
    if (found)
        return found;
    auto group = new AgentContactGroup;
    group->setAccountId(_accountId);
    group->setFlags(kSpecialGroupFlags);
    group->setId(QString::number(id));
    group->setName(loc(QLatin1String(nameKey)));
    group->setType(type);
    _groups.append(group);
    return group;
}

AgentContactGroup* AgentContactList::getTemporaryGroup()
{
    return getSpecialGroup(findTemporaryGroup(), kTemporaryGroupId, kGroupTypeTemporary, "TemporaryGroupTitle");
}

AgentContactGroup* AgentContactList::getWaitAuthorizationGroup()
{
    return getSpecialGroup(findWaitAuthorizationGroup(), kWaitAuthorizationGroupId, kGroupTypeWaitAuthorization,
                           "WaitAuthorizationGroupTitle");
}

AgentContactGroup* AgentContactList::getPhoneContactsGroup()
{
    return getSpecialGroup(findPhoneContactsGroup(), kPhoneContactsGroupId, kGroupTypePhoneContacts,
                           "PhoneContactsGroupTitle");
}

AgentContactGroup* AgentContactList::getConferencesGroup()
{
    return getSpecialGroup(findConferencesGroup(), kConferencesGroupId, kGroupTypeConferences,
                           "ConferencesContactsGroupTitle");
}

// Picks the live ordinary group with the lowest numeric id, whatever its position: of the ids 12,
// 3 and 65535 it returns 3. Null when there is no ordinary group.
AgentContactGroup* AgentContactList::getDefaultGroup() const
{
    AgentContactGroup* best = nullptr;
    int32_t bestId = 0;
    for (AgentContactGroup* g : _groups) {
        const int32_t id = intValue(g->id());
        if (g->isRemoved() || id > kLastOrdinaryGroupId)
            continue;
        // Testing `best` instead of a special value of bestId keeps 0 usable as a real id.
        if (!best || id < bestId) {
            best = g;
            bestId = id;
        }
    }
    return best;
}

// The top byte of a group's flags is its sort index, and the result is the largest one plus 1,
// back in that byte: with 0x01000000 and 0x03000010 it is 0x04000000, without ordinary groups
// 0x01000000.
uint32_t AgentContactList::getNextGroupIndexFlags() const
{
    int32_t largest = 0;
    for (const AgentContactGroup* g : _groups) {
        if (!g->isRemoved() && g->type() == kGroupTypeOrdinary)
            largest = std::max(largest, int32_t(g->flags()) >> 24);
    }
    return uint32_t(largest + 1) << 24;
}

// Accepts null, so lookups can be passed in directly. When the group is deleted, the caller's
// pointer to it becomes invalid.
void AgentContactList::removeGroupIfEmpty(const AgentContactGroup* group)
{
    const qsizetype at = group ? _groups.indexOfItem(group) : -1;
    if (at >= 0 && countContacts(group) == 0)
        delete _groups.takeAt(at);
}

// Each lookup runs after the previous deletion, so no stale group pointer is used.
void AgentContactList::removeEmptySpecialGroups()
{
    removeGroupIfEmpty(findTemporaryGroup());
    removeGroupIfEmpty(findPhoneContactsGroup());
    removeGroupIfEmpty(findWaitAuthorizationGroup());
    removeGroupIfEmpty(findConferencesGroup());
}

void AgentContactList::updateGroup(const AgentContactGroup& group)
{
    AgentContactGroup* stored = findGroup(group.id());
    if (!stored)
        return;
    stored->assign(group);
    // assign() also brings the source's account id, so it has to be stamped again.
    stored->setAccountId(_accountId);
    // Turns a null name into an empty one that is not null, as addGroup does.
    if (stored->name().isEmpty())
        stored->setName(QStringLiteral(""));
}

// Stores a copy and returns it, owned by the list; null means the group was refused. An unnamed
// group is accepted just with keepUnnamed.
AgentContactGroup* AgentContactList::addGroup(const AgentContactGroup* group, bool keepUnnamed)
{
    if (!group || (group->name().isEmpty() && !keepUnnamed))
        return nullptr;
    auto copy = new AgentContactGroup(*group);
    copy->setAccountId(_accountId);
    if (copy->name().isNull())
        copy->setName(QStringLiteral(""));
    // The index byte as the signed top byte, compared unsigned.
    const auto indexOf = [](const AgentContactGroup* g) { return uint32_t(int32_t(g->flags()) >> 24); };
    qsizetype position = _groups.count();
    for (qsizetype i = 0; i < _groups.count(); ++i) {
        const AgentContactGroup* g = _groups.at(i);
        // The copy goes before the first group with a larger index or a special id, so ordinary
        // groups stay sorted in front. With indexes 1, 3 and then a special group, a new 2 lands
        // at position 1, and a new 3 at position 2, behind its equal.
        if (indexOf(g) > indexOf(copy) || isSpecialGroupId(g->id())) {
            position = i;
            break;
        }
    }
    _groups.insert(position, copy);
    return copy;
}

void AgentContactList::removeGroup(const QString& id)
{
    const qsizetype at = indexOfGroup(id);
    if (at < 0)
        return;
    AgentContactGroup* g = _groups.at(at);
    // An ordinary group stays in _groups with the removed mark, which indexOfGroup skips, so a
    // second call for the same id does nothing. Special groups are deleted at once, and pointers
    // to them with it.
    if (intValue(g->id()) < 0xFFFF)
        g->setFlags(g->flags() | kGroupFlagRemoved);
    else
        delete _groups.takeAt(at);
}

// ---- contact changes ----

AgentContact* AgentContactList::addOrUpdateContact(const AgentContact* contact)
{
    if (!contact)
        return nullptr;
    const QString id = contact->getId();
    if (id.isEmpty())
        return nullptr;

    // A held entry marked removed gives way to the new data.
    const auto liveEntry = [this, &id](AgentContacts& collection) -> AgentContact* {
        // Several removed entries may share the id, hence the loop; it ends because each round
        // deletes one of them.
        for (;;) {
            const qsizetype at = collection.indexOfId(id, _accountId);
            AgentContact* c = collection.at(at);
            if (!c || !c->isRemoved())
                return c;
            delete collection.takeAt(at);
            collection.rebuildIndexes();  // a later entry with the id becomes visible
        }
    };

    // The updated entry may now belong in the other collection: the ignored flag of the incoming
    // record decides whether it stays.
    if (AgentContact* stored = liveEntry(_users)) {
        assignHeld(_users, stored, *contact);
        if (!(contact->flags() & kContactFlagIgnored))
            return stored;
        moveContactToIgnored(id);
        // Looked up again instead of returning `stored`, because moveContactToIgnored frees the
        // moved entry when the ignored list already has this id.
        return _ignoredUsers.at(_ignoredUsers.indexOfId(id, _accountId));
    }
    if (AgentContact* stored = liveEntry(_ignoredUsers)) {
        assignHeld(_ignoredUsers, stored, *contact);
        if (contact->flags() & kContactFlagIgnored)
            return stored;
        // Besides moving the entry, this picks a group for it, which can differ from the group id
        // in the incoming record.
        restoreIgnoredContact(id);
        return _users.at(_users.indexOfId(id, _accountId));
    }
    // The id becomes a contact in its own right, so its entry as a mere conference member is
    // dropped first.
    removeTemporaryConferenceContact(id);
    AgentContact* copy = stampedCopy(*contact);
    (copy->isIgnored() ? _ignoredUsers : _users).add(copy);
    return copy;
}

// Returns true when the contact changed group or number; a change of the nickname or phones alone
// is reported through `changed`. An unknown contact gives false in both.
bool AgentContactList::updateContact(const AgentContact& contact, bool* changed)
{
    if (changed)
        *changed = false;
    AgentContact* stored = findSameContact(contact);
    if (!stored)
        return false;
    // All comparisons have to come before assignHeld(), which overwrites the stored side.
    const AgentContactGroup* before = findGroupOfContact(*stored);
    const AgentContactGroup* after = findGroupOfContact(contact);
    bool moved = false;
    // Without a group on either side nothing moved; a group on just one side counts as a move, as
    // do two different ids.
    if (before || after)
        moved = !before || !after || before->id() != after->id();
    if (!moved)
        moved = stored->contactNumber() != contact.contactNumber();
    if (changed)
        *changed = moved || shownDataDiffers(*stored, contact);
    assignHeld(_users, stored, contact);
    if (!moved)
        return false;
    // The contact may have been the last one in a special group.
    removeEmptySpecialGroups();
    return true;
}

bool AgentContactList::isListedByLiveConference(const AgentContacts& collection, const QString& id,
                                                const QString& skipConferenceId) const
{
    for (const AgentContact* c : collection) {
        if (!c->isConference() || c->isRemoved() || !hasKnownMembers(*c))
            continue;
        // A null skip id leaves out no conference.
        if (!skipConferenceId.isNull() && c->getId().compare(skipConferenceId, Qt::CaseInsensitive) == 0)
            continue;
        if (c->conferenceMembers().contains(id))
            return true;
    }
    return false;
}

// The conference must already be out of _users or marked removed when this is called; otherwise it
// would itself still count as listing its members and nothing would be dropped.
void AgentContactList::dropTemporaryMembersOf(const AgentContact& conference)
{
    if (!hasKnownMembers(conference))
        return;
    for (const QString& member : conference.conferenceMembers())
        removeTemporaryConferenceContactIfUnused(member);
}

// A temporary contact is taken out of _users, any other one stays there marked as removed, and an
// ignored one is taken out entirely. In each case `removed` owns an object apart from the lists,
// which serves the conference handling below.
void AgentContactList::removeContact(const QString& id)
{
    std::unique_ptr<AgentContact> removed;
    const qsizetype at = _users.indexOfId(id, _accountId);
    if (AgentContact* c = _users.at(at)) {
        if (isTemporaryContactId(id)) {
            removed.reset(_users.takeAt(at));
        } else {
            c->setFlags(c->flags() | kContactFlagRemoved);
            // A copy, because the marked original still belongs to _users and must not be freed
            // with `removed`.
            removed = std::make_unique<AgentContact>(*c);
        }
        // Has to follow the marking or taking out, since countContacts() ignores removed entries
        // and would otherwise still count this one.
        removeEmptySpecialGroups();
    } else {
        removed.reset(_ignoredUsers.takeAt(_ignoredUsers.indexOfId(id, _accountId)));
    }
    if (!removed)
        return;

    if (removed->isConference()) {
        dropTemporaryMembersOf(*removed);
        return;
    }
    // A contact that a known conference lists stays on as its temporary member.
    if (findTmpConferenceContact(id))
        return;
    if (!isListedByLiveConference(_users, id) && !isListedByLiveConference(_ignoredUsers, id))
        return;
    AgentContact* member = stampedCopy(*removed);
    member->setStatus(onlineStatusFor(*member));
    // The copy may carry the removed mark set above; if it stayed, liveIn() would skip the new
    // member, for example in setMessagesConfirmed.
    member->setFlags(member->flags() & ~(kContactFlagRemoved | kContactFlagIgnored));
    member->setServerFlags((member->serverFlags() & ~kServerFlagNotAuthorized) | kServerFlagTemporary);
    _tmpConferenceUsers.add(member);
}

void AgentContactList::moveContactToIgnored(const QString& id)
{
    std::unique_ptr<AgentContact> taken(_users.takeAt(_users.indexOfId(id, _accountId)));
    if (!taken)
        return;
    // Runs after the contact has left _users, so that its former group can be seen as empty and
    // its conference no longer counts as listing its members.
    removeEmptySpecialGroups();
    if (taken->isConference())
        dropTemporaryMembersOf(*taken);
    // If the id is already ignored, that entry stays and the taken one is freed by the unique_ptr.
    if (_ignoredUsers.indexOfId(id, _accountId) < 0)
        _ignoredUsers.add(taken.release());
}

// Moves an ignored contact back and gives it a group: conferences and unauthorized contacts go to
// their special groups, the others return to their ordinary group or else the default one. If
// there is no ordinary group at all, the contact becomes temporary.
void AgentContactList::restoreIgnoredContact(const QString& id)
{
    std::unique_ptr<AgentContact> c(_ignoredUsers.takeAt(_ignoredUsers.indexOfId(id, _accountId)));
    if (!c)
        return;
    // Even an entry marked removed counts here; the ignored one has already been taken out and is
    // then discarded.
    if (_users.indexOfId(id, _accountId) >= 0)
        return;
    AgentContactGroup* group = nullptr;
    if (c->isConference()) {
        group = getConferencesGroup();
        c->setStatus(onlineStatusFor(*c));
    } else if (c->isNotAuthorized()) {
        group = getWaitAuthorizationGroup();
        c->setStatus(onlineStatusFor(*c));
    } else {
        group = findGroupOfContact(*c);
        // A special group is not restored: a contact from group 65535, with ordinary groups 3 and
        // 7 present, ends up in 3.
        if (!group || intValue(group->id()) >= 0xFFFF)
            group = getDefaultGroup();
    }
    if (!group) {
        group = getTemporaryGroup();
        c->setServerFlags(c->serverFlags() | kServerFlagTemporary);
    }
    c->setGroupId(group->id());
    _users.add(c.release());
}

AgentContact* AgentContactList::addTemporaryConferenceContact(const AgentContact& contact)
{
    AgentContact* stored = findTmpConferenceContact(contact.getId());
    if (stored) {
        assignHeld(_tmpConferenceUsers, stored, contact);
    } else {
        stored = stampedCopy(contact);
        _tmpConferenceUsers.add(stored);
    }
    // Cleared after the assignment, because the incoming record may bring the flag with it.
    stored->setServerFlags(stored->serverFlags() & ~kServerFlagNotAuthorized);
    return stored;
}

// The return value is false in every case, as members have no group to move between; a difference
// is reported just through `changed`, which is set before the stored data is overwritten.
bool AgentContactList::updateTemporaryConferenceContact(const AgentContact& contact, bool* changed)
{
    if (changed)
        *changed = false;
    AgentContact* stored = findTmpConferenceContact(contact.getId());
    if (!stored)
        return false;
    if (changed)
        *changed = shownDataDiffers(*stored, contact);
    assignHeld(_tmpConferenceUsers, stored, contact);
    return false;
}

void AgentContactList::removeTemporaryConferenceContact(const QString& id)
{
    // An unknown id is harmless as long as takeAt() gives null for a negative position, since
    // deleting null does nothing.
    delete _tmpConferenceUsers.takeAt(_tmpConferenceUsers.indexOfId(id, _accountId));
}

// True means the entry was deleted, so pointers to it are invalid. It stays while the id is also a
// live or ignored contact, or while a live conference in _users, other than the skipped one, lists
// it. Ignored conferences do not keep a member.
bool AgentContactList::removeTemporaryConferenceContactIfUnused(const QString& memberId,
                                                                const QString& skipConferenceId)
{
    if (!findTmpConferenceContact(memberId))
        return false;
    if (findContact(memberId) || findIgnoredContact(memberId))
        return false;
    for (const AgentContact* c : _users) {
        if (!c->isConference() || c->isRemoved())
            continue;
        if (!skipConferenceId.isNull() && c->getId().compare(skipConferenceId, Qt::CaseInsensitive) == 0)
            continue;
        if (c->conferenceMembers().contains(memberId))
            return false;
    }
    removeTemporaryConferenceContact(memberId);
    return true;
}

// Changes the first live entry found, in the order users, ignored, conference members, and leaves
// the other collections alone.
bool AgentContactList::setMessagesConfirmed(const QString& id, bool confirmed)
{
    for (AgentContacts* collection : {&_users, &_ignoredUsers, &_tmpConferenceUsers}) {
        AgentContact* c = liveIn(*collection, id);
        if (!c)
            continue;
        // The number is an index key and may change with the confirmation, so it is compared to
        // decide on a rebuild.
        const QString before = c->contactNumber();
        c->setMessagesConfirmed(confirmed);
        if (c->contactNumber() != before)
            collection->rebuildIndexes();
        return true;
    }
    return false;
}

// ---- stored form ----

Platform::PlistDictionary AgentContactList::toDictionary() const
{
    Platform::PlistArray groups;
    groups.reserve(_groups.count());
    // Groups and contacts marked removed are written too, and the order of the lists is kept.
    for (const AgentContactGroup* g : _groups)
        groups.append(g->toDictionary());
    const auto contacts = [](const AgentContacts& collection) {
        Platform::PlistArray array;
        array.reserve(collection.count());
        for (const AgentContact* c : collection)
            array.append(c->toDictionary());
        return array;
    };
    return Platform::PlistDictionary{{QStringLiteral("groups"), std::move(groups)},
                                     {QStringLiteral("contacts"), contacts(_users)},
                                     {QStringLiteral("ignoredContacts"), contacts(_ignoredUsers)},
                                     {QStringLiteral("tmpConferenceContacts"), contacts(_tmpConferenceUsers)}};
}

void AgentContactList::fromDictionary(const Platform::PlistDictionary& d)
{
    // clear() resets the account id, and the stored form written by toDictionary has no entry for
    // the list's own, so it is carried over by hand.
    const QString accountId = _accountId;
    clear();
    setAccountId(accountId);

    for (const Platform::PlistValue& entry : d.value(QStringLiteral("groups")).toArray()) {
        auto group = std::make_unique<AgentContactGroup>();
        // An entry that cannot be read is skipped and freed, and loading goes on with the next.
        if (!group->fromDictionary(entry.toDictionary()))
            continue;
        group->setAccountId(_accountId);
        // The type is derived again from the id, because findTemporaryGroup and the counting of
        // ordinary indexes rely on it.
        switch (intValue(group->id())) {
        case kTemporaryGroupId: group->setType(kGroupTypeTemporary); break;
        case kWaitAuthorizationGroupId: group->setType(kGroupTypeWaitAuthorization); break;
        case kPhoneContactsGroupId: group->setType(kGroupTypePhoneContacts); break;
        default: break;
        }
        _groups.append(group.release());
    }
    const auto load = [this, &d](const char* key, AgentContacts& collection, uint32_t serverFlags) {
        const Platform::PlistArray& entries = d.value(QLatin1String(key)).toArray();
        collection.reserve(entries.size());
        for (const Platform::PlistValue& entry : entries) {
            auto contact = std::make_unique<AgentContact>();
            if (!contact->fromDictionary(entry.toDictionary()))
                continue;
            // Stamped before add(), so that the entry is indexed under the right account.
            contact->setAccountId(_accountId);
            contact->setServerFlags(contact->serverFlags() | serverFlags);
            collection.add(contact.release());
        }
    };
    load("contacts", _users, 0);
    load("ignoredContacts", _ignoredUsers, 0);
    // Each loaded conference member is marked temporary, whatever flags were stored; the other two
    // lists keep theirs.
    load("tmpConferenceContacts", _tmpConferenceUsers, kServerFlagTemporary);
}

}  // namespace Zorq
