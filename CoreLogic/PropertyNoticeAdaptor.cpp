/*
 * Turns an untyped change notice (sender pointer, number, value pointer) into one of four typed
 * calls. A process-wide table maps a registered sender's address to its kind, and
 * onPropertyChanged looks there first, because the kind decides which class the pointer is cast to
 * and how the number is read. A sender has to be added before its first notice, which is dropped
 * otherwise, and removed when it dies, since its address may then belong to something else.
 */
#include "CoreLogic/PropertyNoticeAdaptor.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"

#include <QString>

#include <mutex>
#include <unordered_map>

namespace {

enum class SenderKind { Store, Account };

// Stores and accounts are made on the main thread in the application, but
// tests and tools make them where they run: the table has its own lock.
struct Senders {
    std::mutex lock;
    std::unordered_map<const void*, SenderKind> kinds;
};

// Built on first use, so a sender made during static initialization already finds the table.
Senders& senders()
{
    static Senders table;
    return table;
}

void addSenderOfKind(const void* sender, SenderKind kind)
{
    Senders& table = senders();
    const std::lock_guard<std::mutex> hold(table.lock);
    // Assignment, not insertion: an address used again takes its new kind.
    table.kinds[sender] = kind;
}

std::optional<SenderKind> kindOf(const void* sender)
{
    Senders& table = senders();
    const std::lock_guard<std::mutex> hold(table.lock);
    // The kind is returned by value and the lock ends with this function, so a listener called
    // afterwards can add or remove senders without blocking on the mutex.
    const auto it = table.kinds.find(sender);
    return it == table.kinds.end() ? std::nullopt : std::optional<SenderKind>(it->second);
}

}  // namespace

PreferenceValue PreferenceValue::ofFlag(bool flag)
{
    PreferenceValue value;
    value._flag = flag;
    return value;
}

PreferenceValue PreferenceValue::ofNumber(int32_t number)
{
    PreferenceValue value;
    value._number = number;
    return value;
}

const QString* AccountNotice::text() const
{
    switch (_property) {
    case kAccountPropUserAccount:
    case kAccountPropPassword:
    case kAccountPropAuthKey:
        return static_cast<const QString*>(_value);
    default:
        return nullptr;
    }
}

const Zorq::AgentContactInfos* AccountNotice::contactInfos() const
{
    return _property == kAccountPropContactInfos ? static_cast<const Zorq::AgentContactInfos*>(_value) : nullptr;
}

void PropertyNoticeAdaptor::addSender(const AgentDataHolder* store)
{
    addSenderOfKind(store, SenderKind::Store);
}

void PropertyNoticeAdaptor::addSender(const AccountConnection* account)
{
    addSenderOfKind(account, SenderKind::Account);
}

void PropertyNoticeAdaptor::removeSender(const void* sender)
{
    Senders& table = senders();
    const std::lock_guard<std::mutex> hold(table.lock);
    table.kinds.erase(sender);
}

void PropertyNoticeAdaptor::onPropertyChanged(void* sender, int32_t propertyIndex, const void* value)
{
    const std::optional<SenderKind> kind = sender ? kindOf(sender) : std::nullopt;
    if (!kind)
        return;
    if (*kind == SenderKind::Store) {
        auto& store = *static_cast<AgentDataHolder*>(sender);
        const auto property = AgentDataHolder::Property(propertyIndex);
        PreferenceValue typed;
        // Without a value the call still goes out, with an empty PreferenceValue.
        if (value && property != AgentDataHolder::kPropMergedContactList) {
            typed = AgentDataHolder::carriesNumber(propertyIndex)
                        ? PreferenceValue::ofNumber(*static_cast<const int32_t*>(value))
                        : PreferenceValue::ofFlag(*static_cast<const bool*>(value));
        }
        onPreferenceChanged(store, property, typed);
        return;
    }
    auto& account = *static_cast<AccountConnection*>(sender);
    const auto property = AccountProperty(propertyIndex);
    // These calls take a reference, so a notice with a null value is dropped.
    if (IsContactChange(property) || property == kAccountPropContactLocation) {
        if (value)
            onContactChanged(account, *static_cast<const Zorq::AgentContact*>(value), property);
    } else if (property == kAccountPropContactList) {
        if (value)
            onContactListChanged(account, *static_cast<const Zorq::AgentContactList*>(value));
    } else {
        // The notice keeps the bare pointer, so a listener copies what it needs beyond this call.
        onAccountChanged(account, AccountNotice(property, value));
    }
}
