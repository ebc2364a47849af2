#include "StatusTray.h"

#include "CoreLogic/DataModel/BundleImages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace {

class SystemStatusTray final : public QObject, public StatusTray {
    Q_OBJECT
public:
    SystemStatusTray()
    {
        // The X11 tray's icon is a window that refuses to close: left shown, it
        // would turn down the application's quit (Ctrl+Q, the menu's Quit, a
        // SIGTERM) after the other windows had closed. It goes first.
        QCoreApplication::instance()->installEventFilter(this);
        // On a desktop a left click on a tray icon brings its window up.
        QObject::connect(&_icon, &QSystemTrayIcon::activated, &_icon, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && activated)
                activated();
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
    bool showMessage(const QString& title, const QString& text) override
    {
        if (!_icon.isVisible())
            return false;
        _icon.showMessage(title, text, QSystemTrayIcon::Information);
        return true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit && _icon.isVisible()) {
            _icon.hide();
            // Still running on the next pass: another window turned the quit down.
            QTimer::singleShot(0, this, [this] { _icon.show(); });
        }
        return false;
    }

private:
    QSystemTrayIcon _icon;
    QPointer<QMenu> _menu;
};

}  // namespace

bool IsStatusTrayWindow(const QWidget& window)
{
    return window.inherits("QSystemTrayIconSys");
}

std::unique_ptr<StatusTray> makeSystemStatusTray()
{
    return std::make_unique<SystemStatusTray>();
}

#include "StatusTray.moc"
