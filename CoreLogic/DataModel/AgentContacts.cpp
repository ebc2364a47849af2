#include "CoreLogic/DataModel/AgentContacts.h"

namespace Zorq {
namespace {

template <class Change>
void forEachValue(std::map<QByteArray, std::map<QByteArray, quint64>>& index, Change change)
{
    for (auto& [account, keys] : index) {
        for (auto it = keys.begin(); it != keys.end();) {
            if (change(it->second))
                it = keys.erase(it);
            else
                ++it;
        }
    }
}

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

void AgentContacts::enter(const AgentContact& contact, qsizetype position)
{
    const QByteArray account = LowercaseUtf8String(contact.accountId());
    m_contactIds[account].try_emplace(LowercaseUtf8String(contact.getId()), quint64(position));
    m_groupContactIds[account].try_emplace(LowercaseUtf8String(contact.contactNumber()), quint64(position));
}

void AgentContacts::add(AgentContact* contact)
{
    if (!contact)
        return;
    enter(*contact, count());
    m_list.push_back(contact);
}

void AgentContacts::insertAt(AgentContact* contact, qsizetype position)
{
    if (!contact)
        return;
    position = std::clamp<qsizetype>(position, 0, count());
    const auto shiftUp = [position](quint64& value) {
        if (value >= quint64(position))
            ++value;
        return false;
    };
    forEachValue(m_contactIds, shiftUp);
    forEachValue(m_groupContactIds, shiftUp);
    m_list.insert(m_list.begin() + position, contact);
    enter(*contact, position);
}

AgentContact* AgentContacts::takeAt(qsizetype position)
{
    if (position < 0 || position >= count())
        return nullptr;
    AgentContact* contact = m_list[size_t(position)];
    m_list.erase(m_list.begin() + position);
    const auto shiftDown = [position](quint64& value) {
        if (value == quint64(position))
            return true;
        if (value > quint64(position))
            --value;
        return false;
    };
    forEachValue(m_contactIds, shiftDown);
    forEachValue(m_groupContactIds, shiftDown);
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
    m_contactIds.clear();
    m_groupContactIds.clear();
    for (qsizetype i = 0; i < count(); ++i) {
        if (m_list[size_t(i)])
            enter(*m_list[size_t(i)], i);
    }
}

void AgentContacts::clear()
{
    m_contactIds.clear();
    m_groupContactIds.clear();
    ManagedListT::clear();
}

qsizetype AgentContacts::find(const Index& index, const QString& key, const QString& accountId)
{
    const auto account = index.find(LowercaseUtf8String(accountId));
    if (account == index.end())
        return -1;
    const auto entry = account->second.find(LowercaseUtf8String(key));
    return entry == account->second.end() ? -1 : qsizetype(entry->second);
}

qsizetype AgentContacts::indexOfId(const QString& contactId, const QString& accountId) const
{
    return find(m_contactIds, contactId, accountId);
}

qsizetype AgentContacts::indexOfContactNumber(const QString& contactNumber, const QString& accountId) const
{
    return find(m_groupContactIds, contactNumber, accountId);
}

qsizetype AgentContacts::indexOf(const AgentContact& contact) const
{
    return indexOfId(contact.getId(), contact.accountId());
}

}  // namespace Zorq
