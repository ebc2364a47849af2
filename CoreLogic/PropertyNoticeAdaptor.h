#pragma once
// The one place where a property notice's untyped value is read. The store and
// the accounts report changes through onPropertyChanged(sender, number, value)
// with a value whose type depends on the sender and the number; a listener
// derived from this adaptor gets typed calls instead:
//   - one contact changed (the six contact notices of IsContactChange, and the
//     location notice), with the account and the number;
//   - an account's contact list changed as a whole;
//   - a value of the preferences store changed (the merged list among them);
//   - any other account notice (the own contact, counters, keys), with what it
//     carries by the table of AccountProperty.
// A notice from a sender that is neither a live store nor a live account, or
// without the value its number promises, reaches no typed call.
#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/AgentDataHolder.h"

#include <cstdint>
#include <optional>

class QString;

namespace Zorq {
class AgentContactInfos;
class AgentContactList;
}  // namespace Zorq

// The six notices about one contact of the list: status, selected phone, data,
// and the unread chat, authorization and micro-post counts. Their value is a
// copy (or the record) of the contact.
constexpr bool IsContactChange(AccountProperty property)
{
    switch (property) {
    case kAccountPropContactStatus:
    case kAccountPropContactSelectedPhone:
    case kAccountPropContact:
    case kAccountPropUnreadChat:
    case kAccountPropUnreadAuth:
    case kAccountPropUnreadBlog:
        return true;
    default:
        return false;
    }
}

// A preference notice's value: an option's new flag or number; none for the
// merged contact list, or when the notice came without one.
class PreferenceValue {
public:
    static PreferenceValue none() { return PreferenceValue(); }
    static PreferenceValue ofFlag(bool flag);
    static PreferenceValue ofNumber(int32_t number);

    std::optional<bool> flag() const { return _flag; }
    std::optional<int32_t> number() const { return _number; }

private:
    std::optional<bool> _flag;
    std::optional<int32_t> _number;
};

// An account notice that is neither about one contact nor the whole list.
class AccountNotice {
public:
    AccountNotice(AccountProperty property, const void* value) : _property(property), _value(value) {}
    AccountProperty property() const { return _property; }
    // The login, the password or the web session key; null for other numbers
    // and for a session key request that brought none.
    const QString* text() const;
    // The account's found profiles; null for other numbers.
    const Zorq::AgentContactInfos* contactInfos() const;

private:
    AccountProperty _property;
    const void* _value;
};

class PropertyNoticeAdaptor : public AgentAccountConnectionDelegate {
public:
    // Checks the sender, casts the value by the number and calls the typed
    // operation below.
    void onPropertyChanged(void* sender, int32_t propertyIndex, const void* value) final;

    // The senders the adaptor accepts: stores and accounts enter when they are
    // made and leave when they are destroyed.
    static void addSender(const AgentDataHolder* store);
    static void addSender(const AccountConnection* account);
    static void removeSender(const void* sender);

protected:
    // `property` is one of IsContactChange's, or kAccountPropContactLocation.
    virtual void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                                  AccountProperty property)
    {
    }
    virtual void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) {}
    // Also the sound switches and the merged list (kPropMergedContactList,
    // without a value), which the store carries for their owners.
    virtual void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                                     PreferenceValue value)
    {
    }
    virtual void onAccountChanged(AccountConnection& account, const AccountNotice& notice) {}
};
