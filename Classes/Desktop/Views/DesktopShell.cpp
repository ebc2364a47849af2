/*
 * Gives the panes one place to reach the application shell and lets a view move its listening
 * between accounts. setShared stores the shell that shared hands out, and the two liveness checks
 * look a pointer up among the accounts the application manager holds.
 */
#include "DesktopShell.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CommunicationManager.h"

#include <QCoreApplication>

namespace {

DesktopShell*& registered()
{
    static DesktopShell* shell = nullptr;
    return shell;
}

}  // namespace

DesktopShell& DesktopShell::shared()
{
    static DesktopShell standIn;
    DesktopShell* shell = registered();
    // Looked up on each call, so a reference kept across setShared may still name the former
    // shell.
    return shell ? *shell : standIn;
}

void DesktopShell::setShared(DesktopShell* shell)
{
    registered() = shell;
}

bool IsLiveAccountConnection(const AccountConnection* account)
{
    return account && SharedApplicationManager().accountConnections().contains(account);
}

void ListenToAccountConnection(AccountConnection*& current, AccountConnection* next,
                               AgentAccountConnectionDelegate* accountListener,
                               CommunicationManagerDelegate* clientListener)
{
    // The check compares addresses without reading through `current`, which may already be freed.
    if (current && IsLiveAccountConnection(current)) {
        current->removeDelegate(accountListener);
        if (CommunicationManager* client = current->communicationManager())
            client->removeDelegate(clientListener);
    }
    current = next;
    if (current) {
        current->addDelegate(accountListener);
        if (CommunicationManager* client = current->communicationManager())
            client->addDelegate(clientListener);
    }
}

bool IsLiveCommunicationManager(const CommunicationManager* client)
{
    if (!client)
        return false;
    for (AccountConnection* account : SharedApplicationManager().accountConnections()) {
        if (account->communicationManager() == client)
            return true;
    }
    return false;
}

void QuitApplication()
{
    QCoreApplication::exit(0);
}
