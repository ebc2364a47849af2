#pragma once
// The model behind every contact-list outline: the main list of all accounts,
// the contact picker of one account and the member picker of a conference.
// It builds a tree of at most three levels (accounts, groups, contacts) of
// sorted copies, filters it by an online switch and a search text, answers
// the outline's data-source questions with one row object per shown thing
// (so the outline keeps selection and expansion), and re-files one changed
// contact without a rebuild.
//
// Every rebuild (updateData, filterContacts) deletes the copies and the row
// objects: rows handed out before are stale and must not be passed back.
// Between rebuilds only checkChangedContact and insertContact change the
// contact lists; an Observer hears of every such change. Main thread only.
#include "CoreLogic/DataModel/GUI/ContactListViewDataItem.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Zorq {
class AgentContacts;
class AgentContactGroups;
}  // namespace Zorq

class ContactOutlineListViewDataHolder final {
public:
    // Hears of the changes between rebuilds, for an item-model adaptor. A key
    // is the object of the parent row (group or account list); null is the root.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void treeWillRebuild() {}
        virtual void treeRebuilt() {}
        virtual void contactWillBeInserted(const void* key, qsizetype position) {}
        virtual void contactInserted() {}
        virtual void contactWillBeRemoved(const void* key, qsizetype position) {}
        virtual void contactRemoved() {}
        // `to` counts positions after the contact has left `from`.
        virtual void contactWillMove(const void* fromKey, qsizetype from, const void* toKey, qsizetype to) {}
        virtual void contactMoved() {}
        // A contact changed in place.
        virtual void contactChanged(const void* key, qsizetype position) {}
    };

    ContactOutlineListViewDataHolder();
    ~ContactOutlineListViewDataHolder();
    ContactOutlineListViewDataHolder(const ContactOutlineListViewDataHolder&) = delete;
    ContactOutlineListViewDataHolder& operator=(const ContactOutlineListViewDataHolder&) = delete;

    // Not owned; null for none.
    void setObserver(Observer* observer) { _observer = observer; }

    // ---- switches and parents: stored; the tree follows at the next rebuild ----
    bool useContactGroups() const { return _useContactGroups; }
    void setUseContactGroups(bool v) { _useContactGroups = v; }
    bool divideByAccounts() const { return _divideByAccounts; }
    void setDivideByAccounts(bool v) { _divideByAccounts = v; }
    bool onlyOnlineContacts() const { return _onlyOnlineContacts; }
    void setOnlyOnlineContacts(bool v) { _onlyOnlineContacts = v; }
    bool useAlphaSort() const { return _useAlphaSort; }
    void setUseAlphaSort(bool v) { _useAlphaSort = v; }
    bool useLastMsgTimeSort() const { return _useLastMsgTimeSort; }
    void setUseLastMsgTimeSort(bool v) { _useLastMsgTimeSort = v; }
    // Null when the tree is not filtered.
    const QString& searchCriterion() const { return _searchCriterion; }
    void setSearchCriterion(const QString& text) { _searchCriterion = text; }
    // The one account shown (contact picker), by its account connection id;
    // null for all accounts.
    const QString& parentAccountConnection() const { return _parentAccountConnection; }
    void setParentAccountConnection(const QString& accountConnectionId)
    {
        _parentAccountConnection = accountConnectionId;
    }
    // The conference whose members are shown (member picker); borrowed.
    const Zorq::AgentContact* parentConference() const { return _parentConference; }
    void setParentConference(const Zorq::AgentContact* conference) { _parentConference = conference; }
    // Members added and removed in the member picker; made by the first rebuild
    // with a parent conference, kept across rebuilds.
    Zorq::AgentContacts* addedConferenceMembers() const { return _addedConferenceMembers.get(); }
    Zorq::AgentContacts* removedConferenceMembers() const { return _removedConferenceMembers.get(); }
    // 1 by nickname with alphabetical sorting, else 3 by last message time
    // when asked, else 2 by presence.
    uint32_t contactsSortOrder() const;

    // ---- building and filtering ----
    void updateData();
    // Rebuilds, then keeps the contacts matching the text or one of its
    // re-typings through the other keyboard layouts; an empty text clears the
    // filter. Groups stay even when empty.
    void filterContacts(const QString& text);
    // Nickname, then (not for a conference) phones or id contain the text,
    // ignoring case; an empty text matches.
    static bool isContactValidForSearchCriterion(const Zorq::AgentContact& contact, const QString& text);
    bool isFiltered() const { return !_searchCriterion.isNull(); }
    // False while filtered; else no group (with groups) or no contact shown.
    bool isEmpty() const;

    // ---- data source; null item for the root ----
    int numberOfChildrenOfItem(const ContactListViewDataItem* item) const;
    // The cached or a new row; null past the end and below a contact.
    ContactListViewDataItem* child(qsizetype index, const ContactListViewDataItem* item);
    bool isItemExpandable(const ContactListViewDataItem* item) const { return item && item->isExpandable(); }

    // ---- incremental change ----
    struct ChangeResult {
        ContactListViewDataItem* parent = nullptr;  // the parent row to reload, null for none or the root
        bool moved = false;                         // the contact's place changed (or it came or went)
    };
    // Re-files a live contact of an account after a change: updates, inserts
    // or removes its shown copy.
    ChangeResult checkChangedContact(const Zorq::AgentContact& contact);
    // Files a copy at its sorted place in the list that shows its kind; -1
    // (and the copy is deleted) when no shown list takes it.
    qsizetype insertContact(std::unique_ptr<Zorq::AgentContact> copy);

    // ---- look-ups ----
    struct ContactPosition {
        Zorq::AgentContacts* contacts = nullptr;
        qsizetype position = -1;
    };
    // The shown list a contact belongs in: with groups the first group that
    // contains it, divided its account's list, else the one flat list.
    Zorq::AgentContacts* findContactContacts(const Zorq::AgentContact& contact) const;
    // That list's parent object: a group, an account list, or null.
    const void* findContactParent(const Zorq::AgentContact& contact) const;
    // The row of the contact's parent: the parent of its row when given.
    ContactListViewDataItem* getContactParentViewItem(const Zorq::AgentContact& contact,
                                                      const ContactListViewDataItem* contactItem) const;
    // The list and the position of the contact's shown copy in it.
    ContactPosition findCachedContact(const Zorq::AgentContact& contact) const;
    static bool isValidContactPos(const ContactPosition& p) { return p.contacts && p.position >= 0; }
    ContactListViewDataItem* findViewItem(const void* object) const;
    // Of that very object, else of the shown copy of the same contact.
    ContactListViewDataItem* findContactViewItem(const Zorq::AgentContact& contact) const;
    // Of that very group, else of a shown group with the same account, name and index.
    ContactListViewDataItem* findContactGroupViewItem(const Zorq::AgentContactGroup& group) const;
    // The first live group of the first top-level pair that has a row.
    ContactListViewDataItem* firstGroupViewItem() const;
    const Zorq::AgentContactGroups* findContactListGroups(const Zorq::AgentContactList* list) const;
    // Only while divided by accounts.
    const Zorq::AgentContactList* contactListWithAccountId(const QString& accountConnectionId) const;
    // "<account>|<group id>", only while groups are used.
    const Zorq::AgentContactGroup* contactGroupWithFullId(const QString& fullId) const;
    // "<account>|<contact id>".
    const Zorq::AgentContact* contactWithFullId(const QString& fullId) const;
    // The row is one of the cached rows (compared without reading it).
    bool isValidItemObject(const ContactListViewDataItem* item) const;
    // (type, UTF-8 object id) of every cached expandable row, in cache order.
    void fillParentItemsList(std::vector<std::pair<ContactListViewDataItemObjectType, std::string>>& items) const;
    // Every cached row with the same parent object as the given one, itself included.
    QList<ContactListViewDataItem*> siblingItemsForItem(const ContactListViewDataItem* item) const;

    // ---- row cache ----
    // Replaces a row cached for the same object; replaced and removed rows
    // stay readable until the next rebuild.
    void addViewItemToCache(std::shared_ptr<ContactListViewDataItem> item);
    void removeViewItemFromCache(const ContactListViewDataItem* item);
    void clearViewItemsCache();
    void clearGroups();
    void clearContacts();

private:
    struct GroupsPair;
    struct ContactsEntry;
    struct ContactMap;
    struct CachedItem {
        std::shared_ptr<ContactListViewDataItem> item;
        quint64 order = 0;
    };

    // Zorq::ContactFilter: the contacts a search leaves; empty for all.
    using Filter = std::function<bool(const Zorq::AgentContact&)>;
    void rebuild(const Filter& keep);
    std::unique_ptr<Zorq::AgentContacts> createConferenceMembers(const Filter& keep) const;
    const ContactsEntry* entryOf(const void* key) const;
    const ContactsEntry* findContactEntry(const Zorq::AgentContact& contact) const;
    bool belongsInTree(const Zorq::AgentContact& contact) const;
    bool groupedViewOrder() const;
    qsizetype insertPosition(const Zorq::AgentContacts& contacts, const Zorq::AgentContact& contact,
                             qsizetype skip) const;
    ChangeResult removeShownCopy(const ContactsEntry& entry, qsizetype position);
    std::vector<ContactListViewDataItem*> cachedItemsInOrder() const;

    Observer* _observer = nullptr;
    QString _parentAccountConnection;
    const Zorq::AgentContact* _parentConference = nullptr;
    std::unique_ptr<Zorq::AgentContacts> _addedConferenceMembers;
    std::unique_ptr<Zorq::AgentContacts> _removedConferenceMembers;
    bool _useContactGroups = false;
    bool _divideByAccounts = false;
    bool _onlyOnlineContacts = false;
    bool _useAlphaSort = false;
    bool _useLastMsgTimeSort = false;
    QString _searchCriterion;

    // The shape the tree was last built in; the switches may have moved on.
    bool _builtWithGroups = false;
    bool _builtDivided = false;
    std::unique_ptr<std::vector<GroupsPair>> _groups;
    std::unique_ptr<ContactMap> _contacts;

    std::unordered_map<const void*, CachedItem> _viewItemsCache;
    std::unordered_set<const ContactListViewDataItem*> _cachedItems;
    std::vector<std::shared_ptr<ContactListViewDataItem>> _releasedItems;
    quint64 _nextCacheOrder = 0;
};
