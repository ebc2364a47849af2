// The delegate's tray item: shown with the members, hidden with them, moved to
// a new main account, with the unread count in its tool tip; and the custom
// statuses editor among the account windows.
#include "KelvorMacOSAppDelegate.h"

#include "AccountWindowController.h"
#include "Statuses/CustomStatusesWindowController.h"
#include "Statuses/StatusBarItemController.h"
#include "Statuses/StatusTray.h"

#include "Classes/Desktop/Views/DesktopShell.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"

#include <QApplication>
#include <QWidget>

class KelvorMacOSAppDelegate::StatusBarHost final : public StatusBarItemHost {
public:
    explicit StatusBarHost(KelvorMacOSAppDelegate& d) : _d(d) {}

    void beginWork() override { _d.beginWork(); }
    void showApplication() override
    {
        _d.dataHolder().setIsApplicationHidden(false);
        _d.showAndActivateWindow(_d.window(), true);
    }
    void hideApplication() override { _d.hideApplication(); }
    void flushDataHolders() override { _d.flushDataHolders(); }
    // As a second start of the program: the unread chats, else the main window.
    void openChatsForAllUnreadMessages() override
    {
        _d.dataHolder().setIsApplicationHidden(false);
        _d.applicationShouldHandleReopen(true);
    }
    void quit() override { QuitApplication(); }

private:
    KelvorMacOSAppDelegate& _d;
};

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
        _d.prepareWindowBackground(window.get());
        window->windowDidLoad();
        return window;
    }

private:
    KelvorMacOSAppDelegate& _d;
};

}  // namespace

void KelvorMacOSAppDelegate::hideApplication()
{
    dataHolder().setIsApplicationHidden(true);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip
            && !IsStatusTrayWindow(*window))
            window->hide();
    }
}

void KelvorMacOSAppDelegate::setStatusTrayFactory(std::function<std::unique_ptr<StatusTray>()> factory)
{
    _statusTrayFactory = std::move(factory);
}

void KelvorMacOSAppDelegate::registerStatusWindows()
{
    registerWindowControllerClass(QString::fromLatin1(kCustomStatusesWindow),
                                  [this] { return new CustomStatusesAccountWindow(*this); });
}

void KelvorMacOSAppDelegate::showStatusBarItem(bool show)
{
    if (!show) {
        _statusBarItemController.reset();
        return;
    }
    if (!_statusBarItemController) {
        _statusBarHost = std::make_shared<StatusBarHost>(*this);
        _statusBarItemController = std::make_shared<StatusBarItemController>(
            *_statusBarHost, _statusTrayFactory ? _statusTrayFactory : StatusTrayFactory(makeSystemStatusTray));
    }
    _statusBarItemController->showStatusItem(true);
    updateStatusBarToolTip();
    if (StatusTray* tray = _statusBarItemController->statusBarItem(); tray && !tray->isAvailable())
        HeadlessApplicationDelegate::log(
            QStringLiteral("no system tray: a second start of the program brings the main window back"));
}

void KelvorMacOSAppDelegate::reinitStatusBarItem()
{
    if (!_statusBarItemController)
        return;
    // The item waits for a main account before it shows.
    if (_statusBarItemController->isShown())
        _statusBarItemController->reinitConnection();
    else
        _statusBarItemController->showStatusItem(true);
}

void KelvorMacOSAppDelegate::updateStatusBarToolTip()
{
    if (_statusBarItemController)
        _statusBarItemController->setUnreadBadge(_unreadBadge);
}

#include "KelvorMacOSAppDelegateStatusBar.moc"
