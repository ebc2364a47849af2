/*
 * Adds one pair of listeners to accounts and their protocol clients, and remembers both so that
 * stopAll can remove them.
 */
#include "AccountListening.h"

#include "Classes/Desktop/Views/DesktopShell.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManager.h"

#include <utility>

void AccountListening::listen(AccountConnection* account)
{
    if (!account || _accounts.contains(account))
        return;
    account->addDelegate(&_accountListener);
    _accounts << account;
    // The client is remembered separately, so stopAll need not ask an account that may be gone.
    if (CommunicationManager* client = account->communicationManager()) {
        client->addDelegate(&_clientListener);
        _clients << client;
    }
}

void AccountListening::stopAll()
{
    // exchange empties the list first, so a second stopAll finds nothing.
    for (AccountConnection* account : std::exchange(_accounts, {})) {
        if (IsLiveAccountConnection(account))
            account->removeDelegate(&_accountListener);
    }
    for (CommunicationManager* client : std::exchange(_clients, {})) {
        if (IsLiveCommunicationManager(client))
            client->removeDelegate(&_clientListener);
    }
}
