#pragma once
// What the data model asks of the application core above it. The core
// registers its implementation at start-up; until then (and in tests) the
// defaults answer as if there were no accounts and no preferences.
#include <QString>

namespace Zorq {

class AgentContactGroup;
class AgentContactInfoBase;

class DataModelServices {
public:
    virtual ~DataModelServices() = default;

    // The protocol name ("oscar" for the second service) of the account whose
    // self contact is this very record; null when the record is no account's
    // self contact or that account has no protocol name.
    virtual QString selfContactProtocol(const AgentContactInfoBase& record) const;

    // The preferences store's image path of the extended status with this
    // URI; empty when it has none.
    virtual QString extendedStatusImagePath(const QString& uri, bool large) const;

    struct GroupCounts {
        int contacts = 0;  // live contacts of the group
        int online = 0;    // of those: online, phone contacts and conferences
    };
    // The group's counts in the merged contact list of all accounts.
    virtual GroupCounts groupContactCounts(const AgentContactGroup& group) const;
};

// The registered services, else the defaults. Main thread only.
DataModelServices& dataModelServices();
// Not owned: the registrant keeps it alive until it registers null.
void setDataModelServices(DataModelServices* services);

}  // namespace Zorq
