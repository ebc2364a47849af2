#include "DesktopShell.h"

namespace {

DesktopShell*& registered()
{
    static DesktopShell* shell = nullptr;
    return shell;
}

}  // namespace

DesktopShell& DesktopShell::shared()
{
    static DesktopShell standIn;
    DesktopShell* shell = registered();
    return shell ? *shell : standIn;
}

void DesktopShell::setShared(DesktopShell* shell)
{
    registered() = shell;
}
