#pragma once
// The contact lists of all accounts as one view, without owning them: merged
// sorted lists, counts, and look-ups that find the account's list by its
// account connection id and forward to it. The order of the accounts is the
// order they were appended in; it decides which account's entries come first
// among equals.
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ManagedList.h"

#include <memory>
#include <vector>

namespace Zorq {

class CompositeContactList final : public IMC::ManagedListT<AgentContactList> {
public:
    CompositeContactList() : ManagedListT(false) {}

    // The first account list whose account id equals the text exactly; null.
    AgentContactList* findContactList(const QString& accountId) const;
    // No account list holds a group, a contact or an ignored contact.
    bool isEmpty() const;

    // ---- merged sorted lists: new owning lists of copies ----
    std::unique_ptr<AgentContactGroups> createSortedGroups(uint32_t sortMode) const;
    // With a group: that group's account's sorted contacts of the group (empty
    // when the account is not here); without: every account's, merged.
    std::unique_ptr<AgentContacts> createSortedContacts(const AgentContactGroup* group, uint32_t sortMode,
                                                        bool onlyOnline, const ContactFilter& keep = {}) const;
    // The groups' sorted contacts one group after the other, all from the
    // first group's account; null groups behave as createSortedContacts
    // without a group.
    std::unique_ptr<AgentContacts> createSortedContactsOfGroups(const std::vector<const AgentContactGroup*>* groups,
                                                                uint32_t sortMode, bool onlyOnline) const;
    std::unique_ptr<AgentContacts> createSortedIgnoredContacts(uint32_t sortMode) const;
    // Contacts and ignored contacts merged, without phone contacts.
    std::unique_ptr<AgentContacts> createSortedContactsWithIgnored(uint32_t sortMode, bool onlyOnline) const;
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

    // Where a changed contact goes back into a merged list of
    // createSortedContacts (grouped-view order).
    static qsizetype sortedInsertIndex(const AgentContacts& sorted, const AgentContact& contact, uint32_t sortMode);

    // ---- counts ----
    int groupContactCount(const AgentContactGroup& group) const;
    int groupOnlineContactCount(const AgentContactGroup& group) const;
    int groupStatusOnlineContactCount(const AgentContactGroup& group) const;
    int countServerContacts() const;

    // ---- look-ups in the account's list; null, false or empty without it ----
    AgentContact* findContact(const QString& contactId, const QString& accountId) const;
    AgentContact* findStoredContact(const AgentContact& contact) const;
    AgentContact* findRemovedContact(const QString& contactId, const QString& accountId) const;
    AgentContact* findIgnoredContact(const QString& contactId, const QString& accountId) const;
    // In any account.
    bool containsContactWithId(const QString& contactId) const;
    bool containsContact(const AgentContact& contact) const { return containsContactWithId(contact.getId()); }
    AgentContact* findContactByPhone(const QString& phone, const QString& accountId) const;
    QList<AgentContact*> findContactsByPhone(const QString& phone, const QString& accountId) const;
    AgentContactGroup* findGroup(const QString& groupId, const QString& accountId) const;
    AgentContactGroup* findStoredGroup(const AgentContactGroup& group) const;
    AgentContactGroup* findGroupOfContact(const AgentContact& contact) const;
    AgentContactGroup* getDefaultGroup(const QString& accountId) const;
    bool isSpecialGroupId(const QString& groupId, const QString& accountId) const;
    bool isSpecialGroup(const AgentContactGroup& group) const;
    bool isWaitAuthorizationGroupId(const QString& groupId, const QString& accountId) const;
    bool isWaitAuthorizationGroup(const AgentContactGroup& group) const;
    bool isTemporaryGroupId(const QString& groupId, const QString& accountId) const;
    bool isTemporaryGroup(const AgentContactGroup& group) const;
    bool isPhoneContactsGroupId(const QString& groupId, const QString& accountId) const;
    bool isPhoneContactsGroup(const AgentContactGroup& group) const;
    // The live contact is filed under the temporary group's id.
    bool isContactIdInTemporaryGroup(const QString& contactId, const QString& accountId) const;
    bool isContactInTemporaryGroup(const AgentContact& contact) const;

private:
    // Every non-empty account's sorted part, merged: pointers into the accounts' lists.
    template <class Part>
    AgentContactList::ContactPointers merged(Part part, bool groupedView, uint32_t sortMode) const;
};

}  // namespace Zorq
