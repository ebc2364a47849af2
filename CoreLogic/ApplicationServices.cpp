/*
 * Answers the contact tree, the avatar checks and the data model by looking up accounts, the
 * merged list or preferences through the callbacks in _uses. Each call asks the callbacks afresh
 * and keeps no result, so answers follow the application's current accounts. A missing account,
 * list or preferences store gives an empty or null answer instead of an error.
 */
#include "CoreLogic/ApplicationServices.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/CompositeContactList.h"

AccountConnection* ApplicationServices::mainAccount() const
{
    const QList<AccountConnection*> accounts = _uses.accounts();
    // Null with no accounts; lastAvatarsCheckTime then answers nullopt and setLastAvatarsCheckTime
    // drops the date.
    return accounts.isEmpty() ? nullptr : accounts.first();
}

// ---- the contact tree ----

const Zorq::AgentContactList* ApplicationServices::accountContactList(const QString& connectionId) const
{
    AccountConnection* account = _uses.account(connectionId);
    return account ? account->contactList() : nullptr;
}

QString ApplicationServices::ownContactId(const QString& connectionId) const
{
    AccountConnection* account = _uses.account(connectionId);
    return account ? account->selfContact()->getId() : QString();
}

QString ApplicationServices::accountTitle(const QString& connectionId) const
{
    AccountConnection* account = _uses.account(connectionId);
    return account ? account->description() : QString();
}

// ---- the avatars ----

QList<AvatarAccountsSource::Account> ApplicationServices::avatarAccounts() const
{
    QList<Account> accounts;
    for (AccountConnection* connection : _uses.accounts()) {
        Account account;
        const Zorq::AgentContactList* list = connection->contactList();
        for (const Zorq::AgentContact* contact : list->users())
            account.contacts.append({contact->getId(), contact->flags()});
        const QString own = connection->selfContact()->getId();
        // The own id is passed on only when the list lacks it, so the same contact is not reported
        // twice for one account.
        if (!own.isEmpty() && !list->findContact(own))
            account.ownContactId = own;
        accounts.append(account);
    }
    return accounts;
}

std::optional<Platform::Date> ApplicationServices::lastAvatarsCheckTime() const
{
    AccountConnection* main = mainAccount();
    if (!main)
        return std::nullopt;
    return main->lastAvatarsCheckTime();
}

void ApplicationServices::setLastAvatarsCheckTime(Platform::Date date)
{
    if (AccountConnection* main = mainAccount())
        main->setLastAvatarsCheckTime(date);
}

// ---- the data model ----

QString ApplicationServices::selfContactProtocol(const Zorq::AgentContactInfoBase& record) const
{
    for (AccountConnection* account : _uses.accounts()) {
        // Matches by address, not by contact id: a copy of the self contact finds no account and
        // gives an empty protocol. The cast makes both sides pointers to the same base type before
        // they are compared.
        if (static_cast<const Zorq::AgentContactInfoBase*>(account->selfContact()) == &record)
            return account->protocol();
    }
    return {};
}

QString ApplicationServices::extendedStatusImagePath(const QString& uri, bool large) const
{
    AgentDataHolder* preferences = _uses.preferences();
    if (!preferences || uri.isEmpty())
        return {};
    // The URI is first turned into its status item, and the image path is then looked up for that
    // item in the requested size.
    return preferences->imagePathForOnlineStatus(preferences->getOnlineStatusItem(uri), large);
}

Zorq::DataModelServices::GroupCounts ApplicationServices::groupContactCounts(const Zorq::AgentContactGroup& group) const
{
    const Zorq::CompositeContactList* merged = _uses.mergedList();
    if (!merged)
        return {};
    // Total first, online second: the braces fill GroupCounts by position, so the order must match
    // its fields.
    return {merged->groupContactCount(group), merged->groupOnlineContactCount(group)};
}
