#pragma once
// The context a pane under test is made with: the test's manager, and for the
// shell, the contact menus and the call session what the test registered (its
// recorder), else the stand-ins that do nothing.
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "CoreLogic/CallServices.h"

namespace panetest {

inline Desktop::PaneContext context(ApplicationManager& app)
{
    return {app, DesktopShell::shared(), ContactMenuServices::shared(), VOIPSession::sharedInstance()};
}

}  // namespace panetest
