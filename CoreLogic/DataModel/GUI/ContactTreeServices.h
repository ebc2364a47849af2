#pragma once
// What the contact-list tree asks of the application core: the merged list
// of all accounts and three facts about one account, named by its account
// connection id. The core registers its implementation at start-up; until
// then (and in tests) the defaults answer as if there were no accounts.
#include <QString>

namespace Zorq {
class AgentContactList;
class CompositeContactList;
}  // namespace Zorq

class ContactTreeServices {
public:
    virtual ~ContactTreeServices() = default;

    // The merged list of every loaded account; null shows an empty tree.
    virtual const Zorq::CompositeContactList* compositeContactList() const;
    // The contact list of the loaded account; null when there is no such account.
    virtual const Zorq::AgentContactList* accountContactList(const QString& accountConnectionId) const;
    // The id of the account's own contact; null when unknown.
    virtual QString ownContactId(const QString& accountConnectionId) const;
    // What an account row shows: the account's login; null when the account is gone.
    virtual QString accountTitle(const QString& accountConnectionId) const;
};

// The registered services, else the defaults. Main thread only.
ContactTreeServices& contactTreeServices();
// Not owned: the registrant keeps it alive until it registers null.
void setContactTreeServices(ContactTreeServices* services);
