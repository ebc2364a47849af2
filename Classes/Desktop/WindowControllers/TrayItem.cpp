/*
 * Runs the status bar item and carries out its menu commands on the application. The controller
 * exists from show(true) until show(false); outside that time reinit() and setUnreadBadge() do
 * nothing, so callers need not know whether an item is up. The menu methods keep no state here:
 * they hand the command to the application delegate, its manager, its window layout or the shell,
 * and quitting goes to QuitApplication().
 */
#include "TrayItem.h"

#include "AccountEvents.h"
#include "KelvorMacOSAppDelegate.h"
#include "MainWindowLayout.h"
#include "Statuses/StatusTray.h"

#include "Classes/Desktop/Views/DesktopShell.h"

#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"

#include <QApplication>
#include <QWidget>

TrayItem::TrayItem(KelvorMacOSAppDelegate& app) : _app(app) {}

TrayItem::~TrayItem() = default;

void TrayItem::setTrayFactory(std::function<std::unique_ptr<StatusTray>()> factory)
{
    _trayFactory = std::move(factory);
}

void TrayItem::show(bool show)
{
    if (!show) {
        _controller.reset();
        return;
    }
    // The factory is read only while a controller is being made, so one set later waits until the
    // item has been hidden and shown again.
    if (!_controller)
        _controller = std::make_unique<StatusBarItemController>(
            *this, _trayFactory ? _trayFactory : StatusTrayFactory(makeSystemStatusTray));
    _controller->showStatusItem(true);
    // A controller made just now has been told no count yet, so the current one is passed on at
    // each show.
    setUnreadBadge(_app.events().unreadBadge());
    if (StatusTray* tray = _controller->statusBarItem(); tray && !tray->isAvailable())
        HeadlessApplicationDelegate::log(
            QStringLiteral("no system tray: a second start of the program brings the main window back"));
}

void TrayItem::reinit()
{
    if (!_controller)
        return;
    // The item waits for a main account before it shows.
    if (_controller->isShown())
        _controller->reinitConnection();
    else
        _controller->showStatusItem(true);
}

void TrayItem::setUnreadBadge(const QString& badge)
{
    if (_controller)
        _controller->setUnreadBadge(badge);
}

bool TrayItem::showMessage(const QString& title, const QString& text)
{
    // The controller, its tray and the tray's availability are tested in turn, as each may be
    // missing while the application runs.
    StatusTray* tray = _controller ? _controller->statusBarItem() : nullptr;
    return tray && tray->isAvailable() && tray->showMessage(title, text);
}

void TrayItem::beginWork()
{
    _app.beginWork();
}

void TrayItem::showApplication()
{
    _app.manager().dataHolder().setIsApplicationHidden(false);
    _app.mainWindow().showAndActivateWindow(_app.mainWindow().window(), true);
}

void TrayItem::hideApplication()
{
    _app.mainWindow().hideApplication();
}

void TrayItem::flushDataHolders()
{
    _app.manager().flushDataHolders();
}

void TrayItem::openCustomStatusWindowForAccount(AccountConnection* account)
{
    _app.shell().openCustomStatusWindowForAccount(account);
}

void TrayItem::openChatsForAllUnreadMessages()
{
    _app.manager().dataHolder().setIsApplicationHidden(false);
    _app.applicationShouldHandleReopen(true);
}

void TrayItem::quit()
{
    QuitApplication();
}
