#pragma once
// The accounts (and their protocol clients) a view listens to, left again
// only while the application still holds them: a main-account change frees
// the old connections first.
#include <QList>

class AccountConnection;
class AgentAccountConnectionDelegate;
class CommunicationManager;
class CommunicationManagerDelegate;

class AccountListening final {
public:
    AccountListening(AgentAccountConnectionDelegate& accountListener, CommunicationManagerDelegate& clientListener)
        : _accountListener(accountListener), _clientListener(clientListener)
    {
    }
    ~AccountListening() { stopAll(); }
    AccountListening(const AccountListening&) = delete;
    AccountListening& operator=(const AccountListening&) = delete;

    // Once per account.
    void listen(AccountConnection* account);
    void stopAll();

private:
    AgentAccountConnectionDelegate& _accountListener;
    CommunicationManagerDelegate& _clientListener;
    QList<AccountConnection*> _accounts;
    QList<CommunicationManager*> _clients;
};
