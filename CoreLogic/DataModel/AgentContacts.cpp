#include "CoreLogic/DataModel/AgentContacts.h"

#include <QHash>

#include <unordered_map>
#include <vector>

namespace Zorq {
namespace {

// The key a text is indexed under: two texts get equal keys exactly when
// their LowercaseUtf8String bytes are equal. Texts without ASCII capitals and
// without surrogates (nearly all ids, numbers and account ids) are their own
// key, shared rather than converted.
QString indexKey(const QString& text)
{
    bool capitals = false;
    for (const QChar c : text) {
        if (c.isSurrogate()) {
            // UTF-8 turns a stray surrogate into "?": decoding the bytes back
            // gives a text that is equal exactly when the bytes are.
            return QString::fromUtf8(LowercaseUtf8String(text));
        }
        capitals = capitals || (c >= u'A' && c <= u'Z');
    }
    if (!capitals)
        return text;
    QString lower = text;
    for (QChar& c : lower) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() - u'A' + u'a');
    }
    return lower;
}

struct KeyHash {
    size_t operator()(const QString& key) const { return qHash(key); }
};

}  // namespace

QByteArray LowercaseUtf8String(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    for (char& c : bytes) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return bytes;
}

// Per account (by key): id and contact number (by key) to position.
struct AgentContacts::Indexes {
    using Positions = QHash<QString, quint64>;
    struct Account {
        Positions ids;
        Positions numbers;
    };

    // Node-based, so that `last` stays valid while accounts are added.
    std::unordered_map<QString, Account, KeyHash> accounts;
    // The account of the latest entry: a collection mostly holds one.
    QString lastAccountId;
    Account* last = nullptr;
    qsizetype expected = 0;  // reserved room per new account

    Account& accountOf(const QString& accountId)
    {
        if (last && accountId == lastAccountId)
            return *last;
        Account& account = accounts[indexKey(accountId)];
        if (account.ids.isEmpty() && expected > 0) {
            account.ids.reserve(expected);
            account.numbers.reserve(expected);
        }
        lastAccountId = accountId;
        last = &account;
        return account;
    }

    qsizetype find(const QString& accountId, Positions Account::*index, const QString& text) const
    {
        const auto account = accounts.find(indexKey(accountId));
        if (account == accounts.end())
            return -1;
        const Positions& positions = account->second.*index;
        const auto it = positions.constFind(indexKey(text));
        return it == positions.cend() ? -1 : qsizetype(it.value());
    }

    // Every position from `position` on moves one up.
    void shiftUp(qsizetype position)
    {
        forEachPositions([position](Positions& p) {
            for (quint64& value : p) {
                if (value >= quint64(position))
                    ++value;
            }
        });
    }

    // The entries at `position` go, the ones after it move one down.
    void removeAt(qsizetype position)
    {
        forEachPositions([position](Positions& p) {
            // Keys first, then removal: erasing while iterating could revisit
            // an entry the hash moves back.
            std::vector<QString> gone;
            for (auto it = p.cbegin(); it != p.cend(); ++it) {
                if (it.value() == quint64(position))
                    gone.push_back(it.key());
            }
            for (const QString& key : gone)
                p.remove(key);
            for (quint64& value : p) {
                if (value > quint64(position))
                    --value;
            }
        });
    }

    template <class Change>
    void forEachPositions(Change change)
    {
        for (auto& [key, account] : accounts) {
            change(account.ids);
            change(account.numbers);
        }
    }
};

namespace {

// The first entry of a key stays: later ones with the same key are not found.
void enterFirst(QHash<QString, quint64>& positions, const QString& text, qsizetype position)
{
    const qsizetype before = positions.size();
    quint64& slot = positions[indexKey(text)];
    if (positions.size() != before)
        slot = quint64(position);
}

}  // namespace

AgentContacts::AgentContacts(bool isOwner) : ManagedListT(isOwner) {}

AgentContacts::~AgentContacts() = default;

void AgentContacts::enter(Indexes& indexes, const AgentContact& contact, qsizetype position)
{
    Indexes::Account& account = indexes.accountOf(contact.accountId());
    enterFirst(account.ids, contact.getId(), position);
    enterFirst(account.numbers, contact.contactNumber(), position);
}

AgentContacts::Indexes& AgentContacts::indexes() const
{
    if (_indexes)
        return *_indexes;
    _indexes = std::make_unique<Indexes>();
    _indexes->expected = count();
    for (qsizetype i = 0; i < count(); ++i) {
        if (_list[size_t(i)])
            enter(*_indexes, *_list[size_t(i)], i);
    }
    return *_indexes;
}

void AgentContacts::add(AgentContact* contact)
{
    if (!contact)
        return;
    if (_indexes)
        enter(*_indexes, *contact, count());
    _list.push_back(contact);
}

void AgentContacts::insertAt(AgentContact* contact, qsizetype position)
{
    if (!contact)
        return;
    position = std::clamp<qsizetype>(position, 0, count());
    Indexes& current = indexes();
    current.shiftUp(position);
    _list.insert(_list.begin() + position, contact);
    enter(current, *contact, position);
}

AgentContact* AgentContacts::takeAt(qsizetype position)
{
    if (position < 0 || position >= count())
        return nullptr;
    Indexes& current = indexes();
    AgentContact* contact = _list[size_t(position)];
    _list.erase(_list.begin() + position);
    current.removeAt(position);
    return contact;
}

AgentContact* AgentContacts::removeItem(const AgentContact* contact)
{
    AgentContact* taken = ManagedListT::takeItem(contact);
    if (taken)
        rebuildIndexes();
    return taken;
}

void AgentContacts::rebuildIndexes()
{
    _indexes.reset();
}

void AgentContacts::clear()
{
    _indexes.reset();
    ManagedListT::clear();
}

qsizetype AgentContacts::indexOfId(const QString& contactId, const QString& accountId) const
{
    return isEmpty() ? -1 : indexes().find(accountId, &Indexes::Account::ids, contactId);
}

qsizetype AgentContacts::indexOfContactNumber(const QString& contactNumber, const QString& accountId) const
{
    return isEmpty() ? -1 : indexes().find(accountId, &Indexes::Account::numbers, contactNumber);
}

qsizetype AgentContacts::indexOf(const AgentContact& contact) const
{
    return indexOfId(contact.getId(), contact.accountId());
}

}  // namespace Zorq
