/*
 * Holds the fallback answers of the services and the one pointer that replaces them;
 * dataModelServices chooses between the two at each call.
 */
#include "CoreLogic/DataModel/DataModelServices.h"

namespace Zorq {
namespace {

DataModelServices* g_registered = nullptr;

}  // namespace

QString DataModelServices::selfContactProtocol(const AgentContactInfoBase&) const
{
    return {};
}

QString DataModelServices::extendedStatusImagePath(const QString&, bool) const
{
    return {};
}

DataModelServices::GroupCounts DataModelServices::groupContactCounts(const AgentContactGroup&) const
{
    return {};
}

DataModelServices& dataModelServices()
{
    static DataModelServices defaults;
    // A caller that keeps this reference stays with the old object after a later registration.
    return g_registered ? *g_registered : defaults;
}

void setDataModelServices(DataModelServices* services)
{
    g_registered = services;
}

}  // namespace Zorq
