#pragma once
// What the periodic avatar checks need of the application's accounts; the
// application manager provides it.
#include "Platform/Date.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class AvatarAccountsSource {
public:
    struct Contact {
        QString id;
        std::uint32_t flags = 0;  // contact flags; 0x1 removed and 0x80 conference are skipped
    };
    struct Account {
        QList<Contact> contacts;  // the account's contact list, in list order
        // The account's own contact id when its contact list does not hold
        // the own contact (no live counterpart); empty otherwise.
        QString ownContactId;
    };

    virtual ~AvatarAccountsSource() = default;

    // Every account connection, in the application's order.
    virtual QList<Account> avatarAccounts() const = 0;
    // The main account's last avatar check; none without a main account.
    virtual std::optional<Platform::Date> lastAvatarsCheckTime() const = 0;
    // Stores it for the main account; nothing without one.
    virtual void setLastAvatarsCheckTime(Platform::Date date) = 0;
};

// No accounts, no main account.
class NullAvatarAccountsSource final : public AvatarAccountsSource {
public:
    QList<Account> avatarAccounts() const override { return {}; }
    std::optional<Platform::Date> lastAvatarsCheckTime() const override { return std::nullopt; }
    void setLastAvatarsCheckTime(Platform::Date) override {}
};
