#pragma once
// The tray item as the status-bar controller needs it: an icon by image name,
// a tool tip, the item's menu, shown or hidden. The desktop's tray
// (StatusNotifierItem or the X11 tray protocol) stands behind makeSystemStatusTray;
// tests put a fake in its place. Main thread only.
#include <functional>
#include <memory>

class QMenu;
class QString;
class QWidget;

class StatusTray {
public:
    virtual ~StatusTray() = default;
    // An image of the bundle, by its file name.
    virtual void setIcon(const QString& imageName) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // The menu stays the caller's.
    virtual void setMenu(QMenu* menu) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // The desktop offers a tray: without one nothing shows, and the main
    // window stays reachable through a second start of the program.
    virtual bool isAvailable() const = 0;
    // A message from the item (a balloon, or the desktop's notice); false when
    // it cannot show one.
    virtual bool showMessage(const QString& /*title*/, const QString& /*text*/) { return false; }

    // A primary (left) click on the item; the menu stays on the other button.
    std::function<void()> activated;
};

using StatusTrayFactory = std::function<std::unique_ptr<StatusTray>()>;

// A QSystemTrayIcon: a left click reports `activated`, the right button opens the menu.
std::unique_ptr<StatusTray> makeSystemStatusTray();

// The window the X11 tray protocol docks in the tray host: hiding it takes the
// icon out of the tray, and with it the way back to the hidden windows.
bool IsStatusTrayWindow(const QWidget& window);
