#include "ContactWindowsServices.h"

#include "CoreLogic/ApplicationManager.h"

namespace Desktop {

namespace {

ContactWindowsServices*& registered()
{
    static ContactWindowsServices* services = nullptr;
    return services;
}

}  // namespace

ContactWindowsServices& ContactWindowsServices::shared()
{
    static ContactWindowsServices standIn;
    return registered() ? *registered() : standIn;
}

void ContactWindowsServices::setShared(ContactWindowsServices* services)
{
    registered() = services;
}

ApplicationManager* ContactWindowsApplication()
{
    return dynamic_cast<ApplicationManager*>(&SharedApplicationManager());
}

}  // namespace Desktop
