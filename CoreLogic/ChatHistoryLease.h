#pragma once
// A recent chat history borrowed from its account for one scope: taken when
// the lease is made, given back when it ends, also on an exception.
#include <QString>

class AccountConnection;
class AccountHistory;

namespace Zorq {
class AgentChatMessagesList;
}

class ChatHistoryLease final {
public:
    ChatHistoryLease(AccountHistory& histories, const QString& contactId);
    ChatHistoryLease(AccountConnection& account, const QString& contactId);
    ~ChatHistoryLease();
    ChatHistoryLease(const ChatHistoryLease&) = delete;
    ChatHistoryLease& operator=(const ChatHistoryLease&) = delete;

    // Null for an empty contact id.
    Zorq::AgentChatMessagesList* get() const { return _history; }
    Zorq::AgentChatMessagesList* operator->() const { return _history; }
    Zorq::AgentChatMessagesList& operator*() const { return *_history; }
    explicit operator bool() const { return _history != nullptr; }

private:
    AccountHistory& _histories;
    const QString _contactId;
    Zorq::AgentChatMessagesList* _history = nullptr;
};
