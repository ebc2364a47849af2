#pragma once
// The accounts calls run on, as the call session reaches them: a handle for
// each call an account hands over. The main thread clears an account's
// handles when it goes, so that nothing reaches a deleted account, and ends
// them when it goes, signs off or changes its login, so that no call begins on
// it from then on (the call that ends still tells its peer and its chat
// through it). Handles are made, ended and cleared on the main thread; any
// thread may read them, and the account is reached on the main thread only.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class AccountConnection;

struct CallAccountHandle {
    explicit CallAccountHandle(AccountConnection* a) : account(a) {}
    std::atomic<AccountConnection*> account;
    std::atomic<bool> ended{false};
};
using CallAccount = std::shared_ptr<CallAccountHandle>;

// The account a handle reaches; null once it went.
inline AccountConnection* liveAccount(const CallAccount& account)
{
    return account ? account->account.load() : nullptr;
}

// The same, unless the account also ended since the call was handed over.
inline AccountConnection* unendedAccount(const CallAccount& account)
{
    return account && !account->ended ? liveAccount(account) : nullptr;
}

class CallAccounts final {
public:
    // A handle for a call handed over from `account`.
    CallAccount handOver(AccountConnection* account);
    // No call begins on the account's handles from here on.
    void end(const AccountConnection* account);
    // The account goes: its handles reach nothing from here on.
    void forget(AccountConnection* account);

private:
    std::mutex _lock;
    std::vector<std::weak_ptr<CallAccountHandle>> _handles;
};
