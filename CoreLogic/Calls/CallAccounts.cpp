/*
 * Keeps weak references to the handles given to calls, so ending or clearing one account reaches
 * all its handles while the calls decide how long each lives. The lock guards the list alone. A
 * handle's fields are atomic, so readers need no lock.
 */
#include "CoreLogic/Calls/CallAccounts.h"

#include <algorithm>

CallAccount CallAccounts::handOver(AccountConnection* account)
{
    auto handle = std::make_shared<CallAccountHandle>(account);
    const std::lock_guard lock(_lock);
    std::erase_if(_handles, [](const std::weak_ptr<CallAccountHandle>& weak) { return weak.expired(); });
    _handles.push_back(handle);
    return handle;
}

void CallAccounts::end(const AccountConnection* account)
{
    const std::lock_guard lock(_lock);
    for (const std::weak_ptr<CallAccountHandle>& weak : _handles) {
        if (const CallAccount handle = weak.lock(); handle && handle->account == account)
            handle->ended = true;
    }
}

void CallAccounts::forget(AccountConnection* account)
{
    const std::lock_guard lock(_lock);
    for (const std::weak_ptr<CallAccountHandle>& weak : _handles) {
        if (const CallAccount handle = weak.lock()) {
            // Set anew for each handle, because a failed exchange overwrites it.
            AccountConnection* expected = account;
            handle->account.compare_exchange_strong(expected, nullptr);
        }
    }
}
