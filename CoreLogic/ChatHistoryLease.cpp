#include "CoreLogic/ChatHistoryLease.h"

#include "CoreLogic/AccountConnection.h"

ChatHistoryLease::ChatHistoryLease(AccountConnection& account, const QString& contactId)
    : _account(account), _contactId(contactId), _history(account.getUserChatHistory(contactId))
{
}

ChatHistoryLease::~ChatHistoryLease()
{
    if (_history)
        _account.releaseUserChatHistory(_contactId);
}
