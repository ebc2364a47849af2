// The delegate's tray item: shown with the members, hidden with them, moved to
// a new main account, with the unread count in its tool tip; and the custom
// statuses editor among the account windows.
#include "KelvorMacOSAppDelegate.h"

#include "MainWindowLayout.h"

#include "AccountWindowController.h"
#include "Statuses/CustomStatusesWindowController.h"
#include "Statuses/StatusBarItemController.h"

#include "Classes/Desktop/Views/DesktopShell.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"

#include <QApplication>
#include <QWidget>

namespace {

class CustomStatusesAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    explicit CustomStatusesAccountWindow(KelvorMacOSAppDelegate& d)
        : AccountWindowController(QString::fromLatin1(KelvorMacOSAppDelegate::kCustomStatusesWindow)), _d(d)
    {
    }

protected:
    std::unique_ptr<QWidget> loadWindow() override
    {
        auto window = std::make_unique<CustomStatusesWindowController>(accountConnection());
        _d.mainWindow().prepareWindowBackground(window.get());
        window->windowDidLoad();
        return window;
    }

private:
    KelvorMacOSAppDelegate& _d;
};

}  // namespace

void KelvorMacOSAppDelegate::registerStatusWindows()
{
    registerWindowControllerClass(QString::fromLatin1(kCustomStatusesWindow),
                                  [this] { return new CustomStatusesAccountWindow(*this); });
}

#include "KelvorMacOSAppDelegateStatusBar.moc"
