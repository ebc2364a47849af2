/*
 * Narrows the shared application manager to ApplicationManager, or gives null otherwise.
 */
#include "ContactWindowsServices.h"

#include "CoreLogic/ApplicationManager.h"

namespace Desktop {

ApplicationManager* ContactWindowsApplication()
{
    return dynamic_cast<ApplicationManager*>(&SharedApplicationManager());
}

}  // namespace Desktop
