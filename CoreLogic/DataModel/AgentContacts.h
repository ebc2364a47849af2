#pragma once
// An owning collection of contacts with two lookup indexes, so that a contact
// is found by id or by contact number without a scan. Both indexes map the
// account id, then the id (or the contact number), to the position; keys
// compare as their UTF-8 bytes with ASCII letters lower-cased (see
// LowercaseUtf8String), and among contacts sharing a key the first one
// entered is found.
//
// The indexes follow the collection's own insertions and removals. A caller
// that changes a held contact's account id, id or contact number in place
// calls rebuildIndexes() afterwards (AgentContactList does).
//
// The indexes are made on first need (a lookup, or an insertion or removal
// at a position) from the contacts in order, the same as entering them one
// by one: a sorted view that is only shown never pays for them. A lookup may
// therefore write, so a collection is used from one thread at a time.
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/ManagedList.h"

#include <QByteArray>

#include <memory>

namespace Zorq {

class AgentContacts final : public IMC::ManagedListT<AgentContact> {
public:
    explicit AgentContacts(bool isOwner = true);
    ~AgentContacts() override;

    void add(AgentContact* contact);
    // The position is kept within 0..count().
    void insertAt(AgentContact* contact, qsizetype position);
    // Null (and nothing changes) for a position out of range.
    AgentContact* takeAt(qsizetype position);
    AgentContact* removeItem(const AgentContact* contact);
    AgentContact* takeItem(const AgentContact* contact) { return removeItem(contact); }
    void rebuildIndexes();
    void clear();

    // -1 when the account or the key is absent.
    qsizetype indexOfId(const QString& contactId, const QString& accountId) const;
    qsizetype indexOfContactNumber(const QString& contactNumber, const QString& accountId) const;
    qsizetype indexOf(const AgentContact& contact) const;

    // Only the indexed operations above change the collection.
    void append(AgentContact*) = delete;
    void insert(qsizetype, AgentContact*) = delete;

private:
    struct Indexes;

    static void enter(Indexes& indexes, const AgentContact& contact, qsizetype position);
    Indexes& indexes() const;

    mutable std::unique_ptr<Indexes> _indexes;  // null until needed
};

// The text's UTF-8 bytes with every ASCII capital lower-cased; letters beyond
// ASCII stay as they are.
QByteArray LowercaseUtf8String(const QString& text);

}  // namespace Zorq
