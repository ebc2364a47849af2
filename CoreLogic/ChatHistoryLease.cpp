/*
 * Pairs a history taken from the account's histories with one release in the destructor; a null
 * history is not released, and the histories object must outlive the lease.
 */
#include "CoreLogic/ChatHistoryLease.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountHistory.h"

ChatHistoryLease::ChatHistoryLease(AccountHistory& histories, const QString& contactId)
    : _histories(histories), _contactId(contactId), _history(histories.getUserChatHistory(contactId))
{
}

ChatHistoryLease::ChatHistoryLease(AccountConnection& account, const QString& contactId)
    : ChatHistoryLease(account.history(), contactId)
{
}

ChatHistoryLease::~ChatHistoryLease()
{
    if (_history)
        _histories.releaseUserChatHistory(_contactId);
}
