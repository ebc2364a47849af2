#pragma once
// The contact list of one account connection: its groups, its contacts
// (including those marked removed, which every lookup skips), the contacts the
// user ignores, and temporary contacts known only as conference members. Four
// special groups (waiting for authorization, temporary, phone contacts,
// conferences) are made on demand and dropped again when they empty.
//
// Lookups return the stored object (valid until the list changes) or null;
// they ignore the case of ASCII letters in ids.
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContacts.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace Platform {
class PlistDictionary;
}

namespace Zorq {

// Narrows a sorted view before its contacts are copied; an empty filter
// keeps every contact.
using ContactFilter = std::function<bool(const AgentContact&)>;

class AgentContactList final {
public:
    AgentContactList() = default;
    AgentContactList(const AgentContactList& other) { assign(other); }
    AgentContactList& operator=(const AgentContactList& other)
    {
        assign(other);
        return *this;
    }
    ~AgentContactList() { clear(); }

    // Deletes everything held and forgets the account id.
    void clear();
    const QString& accountId() const { return _accountId; }
    // Stamps the id on every group and contact held.
    void setAccountId(const QString& accountId);
    // Replaces the content by a copy of `source` (a fresh server list) while
    // keeping what was learned at run time about contacts whose id stays:
    // selected phone, profile, last message time, location, notification mask.
    void assign(const AgentContactList& source);

    const AgentContactGroups& groups() const { return _groups; }
    const AgentContacts& users() const { return _users; }
    const AgentContacts& ignoredUsers() const { return _ignoredUsers; }
    const AgentContacts& tmpConferenceUsers() const { return _tmpConferenceUsers; }

    // ---- contact lookups ----
    AgentContact* findContact(const QString& id) const;  // live, in the contacts
    AgentContact* getContact(const QString& id) const { return findContact(id); }
    AgentContact* findRemovedContact(const QString& id) const;
    AgentContact* findIgnoredContact(const QString& id) const;  // live, among the ignored
    AgentContact* getIgnoredContact(const QString& id) const { return findIgnoredContact(id); }
    AgentContact* findTmpConferenceContact(const QString& id) const;
    AgentContact* getTmpConferenceContact(const QString& id) const { return findTmpConferenceContact(id); }
    AgentContact* findTmpConferenceContactOf(const AgentContactInfoBase& record) const;
    AgentContact* getTmpConferenceContactOf(const AgentContactInfoBase& record) const
    {
        return findTmpConferenceContactOf(record);
    }
    // The stored counterpart of a contact object: by id, then (a phone
    // contact) by contact number; null when removed or of the other kind.
    AgentContact* findSameContact(const AgentContact& contact) const;
    AgentContact* findSameContactPtr(const AgentContact& contact) const { return findSameContact(contact); }
    // The first live phone contact with the phone among its own phones, else
    // the first live contact that has the phone.
    AgentContact* findContactByPhone(const QString& phone) const;
    // Every live contact, not a conference, that has the phone.
    QList<AgentContact*> findContactsByPhone(const QString& phone) const;
    static bool isTemporaryContact(const AgentContact& contact) { return contact.isTemporary(); }
    bool isTemporaryContactId(const QString& id) const;
    // Live contacts (shown in the group, when given).
    int countContacts(const AgentContactGroup* group = nullptr) const;
    // Contacts and ignored contacts whose id is not a temporary one.
    int countServerContacts() const;
    // The contact number of the last contact whose id is not temporary.
    QString lastContactNumber() const;

    // ---- groups ----
    // The first group not marked removed with exactly this id; -1 / null.
    qsizetype indexOfGroup(const QString& id) const;
    AgentContactGroup* findGroup(const QString& id) const;
    AgentContactGroup* findGroupOfContact(const AgentContact& contact) const;
    // Whether the views show the contact under the group (a copy will do):
    // the group holds it, or it is an ordinary contact whose group this list
    // lacks and the group is the list's default group, where such contacts
    // are shown rather than lost.
    bool isShownInGroup(const AgentContactGroup& group, const AgentContact& contact) const;
    static bool isSpecialGroupId(const QString& id);
    static bool isWaitAuthorizationGroupId(const QString& id);
    static bool isTemporaryGroupId(const QString& id);
    static bool isPhoneContactsGroupId(const QString& id);
    static bool isConferencesGroupId(const QString& id);
    AgentContactGroup* findTemporaryGroup() const;
    AgentContactGroup* findWaitAuthorizationGroup() const;
    AgentContactGroup* findPhoneContactsGroup() const;
    AgentContactGroup* findConferencesGroup() const;
    // The special group, made and appended when absent.
    AgentContactGroup* getTemporaryGroup();
    AgentContactGroup* getWaitAuthorizationGroup();
    AgentContactGroup* getPhoneContactsGroup();
    AgentContactGroup* getConferencesGroup();
    // The live ordinary group with the smallest id value; null when none.
    AgentContactGroup* getDefaultGroup() const;
    // (Largest index of the live ordinary groups + 1) << 24.
    uint32_t getNextGroupIndexFlags() const;
    uint32_t getNextGroupIndex() const { return getNextGroupIndexFlags() >> 24; }
    void removeGroupIfEmpty(const AgentContactGroup* group);
    void removeEmptySpecialGroups();
    void updateGroup(const AgentContactGroup& group);
    // A stamped copy filed by its index before the first special group;
    // null for a group without a name, unless `keepUnnamed` (a group the
    // server lists without one still holds its contacts).
    AgentContactGroup* addGroup(const AgentContactGroup* group, bool keepUnnamed = false);
    // An ordinary group is only marked removed; a special one is deleted.
    void removeGroup(const QString& id);

    // ---- contact changes ----
    // Stores a contact received from the server; returns the stored object.
    AgentContact* addOrUpdateContact(const AgentContact* contact);
    // Copies new data over the stored counterpart; true when its group or
    // contact number changed. `changed` (optional) tells whether anything shown did.
    bool updateContact(const AgentContact& contact, bool* changed = nullptr);
    void removeContact(const QString& id);
    void moveContactToIgnored(const QString& id);
    void restoreIgnoredContact(const QString& id);
    AgentContact* addTemporaryConferenceContact(const AgentContact& contact);
    bool updateTemporaryConferenceContact(const AgentContact& contact, bool* changed = nullptr);
    void removeTemporaryConferenceContact(const QString& id);
    bool removeTemporaryConferenceContactIfUnused(const QString& memberId, const QString& skipConferenceId = {});
    // Confirms or unconfirms the messages of the live contact with the id
    // (its contact number changes, so the lookups are re-keyed); false when absent.
    bool setMessagesConfirmed(const QString& id, bool confirmed);

    // ---- sorted views and counts (AgentContactListViews.cpp) ----
    // The views are new owning collections of copies, sorted in an
    // AgentContactSortMode (mode 0 keeps the list order); live means not
    // marked removed.

    // Live groups, in a group sort mode.
    std::unique_ptr<AgentContactGroups> createSortedGroups(uint32_t sortMode) const;
    // Live contacts (of the group); with only online, those online, phone
    // contacts, conferences and temporary ones. Grouped-view order.
    std::unique_ptr<AgentContacts> createSortedContacts(const AgentContactGroup* group, uint32_t sortMode,
                                                        bool onlyOnline, const ContactFilter& keep = {}) const;
    // Live contacts outside the special groups (of the group); with only
    // online, those online.
    std::unique_ptr<AgentContacts> createSortedOrdinaryContacts(const AgentContactGroup* group, uint32_t sortMode,
                                                                bool onlyOnline, const ContactFilter& keep = {}) const;
    std::unique_ptr<AgentContacts> createSortedIgnoredContacts(uint32_t sortMode) const;
    // Live contacts on the visible (or invisible) list, outside the special
    // groups unless conferences; with only online, online ones and conferences.
    std::unique_ptr<AgentContacts> createSortedVisibilityListContacts(uint32_t sortMode, bool onlyOnline,
                                                                      bool visibleList) const;
    std::unique_ptr<AgentContacts> createSortedVisibleListContacts(uint32_t sortMode, bool onlyOnline) const
    {
        return createSortedVisibilityListContacts(sortMode, onlyOnline, true);
    }
    std::unique_ptr<AgentContacts> createSortedInvisibleListContacts(uint32_t sortMode, bool onlyOnline) const
    {
        return createSortedVisibilityListContacts(sortMode, onlyOnline, false);
    }
    // The conference's members in member order but `skipId`: each the live
    // contact with its id, else the live temporary conference contact; with
    // only online, those online, phone contacts and conferences.
    std::unique_ptr<AgentContacts> createSortedConferenceMembers(const AgentContact& conference, const QString& skipId,
                                                                 uint32_t sortMode, bool onlyOnline) const;
    // Live contacts (of the group) online, phone contacts or conferences.
    int countOnlineContacts(const AgentContactGroup* group = nullptr) const;
    // The same with online meaning exactly the plain online status.
    int countExactlyOnlineContacts(const AgentContactGroup* group = nullptr) const;
    // Where a contact goes into a collection sorted outside the grouped view.
    static qsizetype sortedInsertIndex(const AgentContacts& sorted, const AgentContact& contact, uint32_t sortMode);

    // ---- stored form ----
    // "groups", "contacts", "ignoredContacts", "tmpConferenceContacts", in
    // list order with nothing left out.
    Platform::PlistDictionary toDictionary() const;
    // Keeps the account id; records that do not load are skipped.
    void fromDictionary(const Platform::PlistDictionary& d);

private:
    friend class CompositeContactList;
    // The views' contacts in order: pointers into this list, not copies.
    using ContactPointers = std::vector<const AgentContact*>;
    ContactPointers sortedContacts(const AgentContactGroup* group, uint32_t sortMode, bool onlyOnline,
                                   const ContactFilter& keep = {}) const;
    ContactPointers sortedIgnoredContacts(uint32_t sortMode) const;
    ContactPointers sortedVisibilityListContacts(uint32_t sortMode, bool onlyOnline, bool visibleList) const;
    // A new owning collection of copies, in order.
    static std::unique_ptr<AgentContacts> copiesOf(const ContactPointers& contacts);
    // isShownInGroup for many contacts (no group: every contact).
    std::function<bool(const AgentContact&)> shownInGroup(const AgentContactGroup* group) const;

    AgentContactGroup* findSpecialGroup(int32_t id) const;
    // `found`, else a new special group appended.
    AgentContactGroup* getSpecialGroup(AgentContactGroup* found, int32_t id, int32_t type, const char* nameKey);
    // A stamped copy.
    AgentContact* stampedCopy(const AgentContact& contact) const;
    // Copies `source` into the held contact and re-keys the collection when
    // its account id, id or contact number changed.
    void assignHeld(AgentContacts& collection, AgentContact* held, const AgentContact& source);
    AgentContact* liveIn(const AgentContacts& collection, const QString& id) const;
    bool isListedByLiveConference(const AgentContacts& collection, const QString& id,
                                  const QString& skipConferenceId = {}) const;
    void dropTemporaryMembersOf(const AgentContact& conference);

    QString _accountId;
    AgentContactGroups _groups;
    AgentContacts _users;
    AgentContacts _ignoredUsers;
    AgentContacts _tmpConferenceUsers;
};

}  // namespace Zorq
