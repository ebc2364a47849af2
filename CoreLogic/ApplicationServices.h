#pragma once
// What the contact tree, the avatars and the data model ask of the
// application's accounts: the merged list and one account's list, own contact
// and title; the accounts' contacts for the avatar checks and the main
// account's time of the last one; which account a self contact belongs to, an
// extended status's image and a group's counts over every account. The
// manager registers it as each of those services.
//
// Handed (Uses): the accounts in the application's order (the main one
// first), an account by connection id, the merged list and the preferences
// store (each null before the core is built). Main thread only.
#include "CoreLogic/AvatarSubsystem/AvatarAccountsSource.h"
#include "CoreLogic/DataModel/DataModelServices.h"
#include "CoreLogic/DataModel/GUI/ContactTreeServices.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class AccountConnection;
class AgentDataHolder;

namespace Zorq {
class CompositeContactList;
}  // namespace Zorq

class ApplicationServices final : public ContactTreeServices,
                                  public AvatarAccountsSource,
                                  public Zorq::DataModelServices {
public:
    struct Uses {
        std::function<QList<AccountConnection*>()> accounts;
        // Null for an unknown id.
        std::function<AccountConnection*(const QString& connectionId)> account;
        std::function<const Zorq::CompositeContactList*()> mergedList;
        std::function<AgentDataHolder*()> preferences;
    };

    explicit ApplicationServices(Uses uses) : _uses(std::move(uses)) {}
    ApplicationServices(const ApplicationServices&) = delete;
    ApplicationServices& operator=(const ApplicationServices&) = delete;

    // ---- the contact tree ----
    const Zorq::CompositeContactList* compositeContactList() const override { return _uses.mergedList(); }
    const Zorq::AgentContactList* accountContactList(const QString& connectionId) const override;
    QString ownContactId(const QString& connectionId) const override;
    QString accountTitle(const QString& connectionId) const override;

    // ---- the avatars ----
    QList<Account> avatarAccounts() const override;
    std::optional<Platform::Date> lastAvatarsCheckTime() const override;
    void setLastAvatarsCheckTime(Platform::Date date) override;

    // ---- the data model ----
    QString selfContactProtocol(const Zorq::AgentContactInfoBase& record) const override;
    QString extendedStatusImagePath(const QString& uri, bool large) const override;
    GroupCounts groupContactCounts(const Zorq::AgentContactGroup& group) const override;

private:
    AccountConnection* mainAccount() const;

    Uses _uses;
};
