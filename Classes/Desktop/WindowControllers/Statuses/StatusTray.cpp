#include "StatusTray.h"

#include "CoreLogic/DataModel/BundleImages.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

class SystemStatusTray final : public StatusTray {
public:
    SystemStatusTray()
    {
        // The menu-bar item opened its menu on any click; the tray does the same.
        QObject::connect(&_icon, &QSystemTrayIcon::activated, &_icon, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && _menu && !_menu->isVisible())
                _menu->popup(QCursor::pos());
        });
    }

    void setIcon(const QString& imageName) override
    {
        _icon.setIcon(QIcon(QPixmap::fromImage(Zorq::ImageNamed(imageName))));
    }
    void setToolTip(const QString& text) override { _icon.setToolTip(text); }
    void setMenu(QMenu* menu) override
    {
        _menu = menu;
        _icon.setContextMenu(menu);
    }
    void show() override { _icon.show(); }
    void hide() override { _icon.hide(); }
    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

private:
    QSystemTrayIcon _icon;
    QPointer<QMenu> _menu;
};

}  // namespace

std::unique_ptr<StatusTray> makeSystemStatusTray()
{
    return std::make_unique<SystemStatusTray>();
}
