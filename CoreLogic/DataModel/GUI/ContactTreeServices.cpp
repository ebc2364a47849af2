#include "CoreLogic/DataModel/GUI/ContactTreeServices.h"

namespace {

ContactTreeServices* g_registered = nullptr;

}  // namespace

const Zorq::CompositeContactList* ContactTreeServices::compositeContactList() const
{
    return nullptr;
}

const Zorq::AgentContactList* ContactTreeServices::accountContactList(const QString&) const
{
    return nullptr;
}

QString ContactTreeServices::ownContactId(const QString&) const
{
    return {};
}

QString ContactTreeServices::accountTitle(const QString&) const
{
    return {};
}

ContactTreeServices& contactTreeServices()
{
    static ContactTreeServices defaults;
    return g_registered ? *g_registered : defaults;
}

void setContactTreeServices(ContactTreeServices* services)
{
    g_registered = services;
}
