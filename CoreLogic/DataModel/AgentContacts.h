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
    // Room for n contacts, in the list and in the indexes.
    void reserve(qsizetype n);

    // -1 when the account or the key is absent.
    qsizetype indexOfId(const QString& contactId, const QString& accountId) const;
    qsizetype indexOfContactNumber(const QString& contactNumber, const QString& accountId) const;
    qsizetype indexOf(const AgentContact& contact) const;

    // Only the indexed operations above change the collection.
    void append(AgentContact*) = delete;
    void insert(qsizetype, AgentContact*) = delete;

private:
    struct Indexes;

    void enter(const AgentContact& contact, qsizetype position);

    std::unique_ptr<Indexes> m_indexes;
};

// The text's UTF-8 bytes with every ASCII capital lower-cased; letters beyond
// ASCII stay as they are.
QByteArray LowercaseUtf8String(const QString& text);

}  // namespace Zorq
