/*
 * Keeps a window's position and size in the user defaults between runs. The holder restores the
 * frame as it is built, then watches the window's events: a move or resize after the first showing
 * marks the frame, and a close or the save notification writes it if marked. Without a usable
 * stored frame the window gets a default place on its screen.
 */
#include "Classes/Desktop/Views/WindowFrameHolder.h"

#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {

const QString kContactListWindowControllerClass = QStringLiteral("ContactListWindowController");

}  // namespace

void SaveWindowFrameUsingName(Platform::UserDefaults& defaults, const QWidget& window, const QString& name)
{
    // The geometry without the window manager's frame, which is also what setGeometry() takes on
    // the way back.
    const QRect frame = window.geometry();
    defaults.setObject(Platform::PlistValue(QStringLiteral("%1 %2 %3 %4")
                                                .arg(frame.x())
                                                .arg(frame.y())
                                                .arg(frame.width())
                                                .arg(frame.height())),
                       name);
}

bool SetWindowFrameUsingName(Platform::UserDefaults& defaults, QWidget& window, const QString& name)
{
    // All four numbers are checked before the window is touched, so a missing or damaged entry
    // leaves it as it was and returns false.
    const QStringList parts = defaults.stringForKey(name).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return false;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return false;
    }
    if (values[2] <= 0 || values[3] <= 0)
        return false;
    window.setGeometry(values[0], values[1], values[2], values[3]);
    return true;
}

WindowFrameHolder::WindowFrameHolder(QWidget* window, const QString& controllerClassName, const QString& instanceId,
                                     Platform::UserDefaults* defaults)
    : QObject(window),
      _window(window),
      _controllerClassName(controllerClassName),
      _instanceId(instanceId),
      _defaults(defaults)
{
    restoreWindowFrame();
    if (_window) {
        // A window already visible gets no first Show event here, so its state is read directly.
        _wasShown = _window->isVisible();
        _window->installEventFilter(this);
    }
    Platform::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(kSaveCurrentUiStateNotification), [this](const Platform::Notification&) {
            saveWindowFrame();
        });
}

WindowFrameHolder::~WindowFrameHolder()
{
    // The observer captures this holder and must not outlive it.
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (_window)
        _window->removeEventFilter(this);
}

Platform::UserDefaults& WindowFrameHolder::defaults() const
{
    return _defaults ? *_defaults : Platform::UserDefaults::standard();
}

QString WindowFrameHolder::winFrameSaveName() const
{
    const QString instance = _instanceId.isEmpty() ? QString() : QStringLiteral("_%1").arg(_instanceId);
    return QStringLiteral("%1%2_WinFrame").arg(_controllerClassName, instance);
}

void WindowFrameHolder::saveWindowFrame()
{
    if (_shouldSaveFrame && _window)
        SaveWindowFrameUsingName(defaults(), *_window, winFrameSaveName());
    // Cleared even when nothing was written, so a close followed by the save notification writes
    // once.
    _shouldSaveFrame = false;
}

void WindowFrameHolder::restoreWindowFrame()
{
    if (!_window)
        return;
    // Setting the geometry of a visible window sends the same events as a user's drag; the flag
    // keeps them from marking the frame.
    _isRestoring = true;
    _restoredKeptFrame = SetWindowFrameUsingName(defaults(), *_window, winFrameSaveName());
    if (!_restoredKeptFrame) {
        QScreen* screen = _window->screen() ? _window->screen() : QGuiApplication::primaryScreen();
        const QRect visible = screen ? screen->availableGeometry() : QRect();
        if (_controllerClassName == kContactListWindowControllerClass) {
            // The right edge of the visible area, four fifths of its height, resting on its bottom.
            const int height = int(std::floor(float(visible.height()) * 4 / 5));
            // In an area of 1920 by 1040 at the origin, a window 300 wide becomes 832 high and
            // goes to x 1620, y 208.
            const int width = _window->width();
            _window->setGeometry(visible.x() + visible.width() - width, visible.y() + visible.height() - height,
                                 width, height);
        } else {
            // Other windows keep their size and are centred in the visible area.
            QRect frame = _window->geometry();
            frame.moveCenter(visible.center());
            _window->setGeometry(frame);
        }
    }
    _isRestoring = false;
}

bool WindowFrameHolder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != _window)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        _wasShown = true;
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // Placing the window as it is first shown is not the user's doing.
        if (_wasShown && !_isRestoring && _window->isVisible())
            _shouldSaveFrame = true;
        break;
    case QEvent::Close:
        // The filter sees the close before the window does, so the frame is saved even if the
        // window then refuses to close.
        saveWindowFrame();
        break;
    default:
        break;
    }
    // The events are only observed; false lets them go on to the window.
    return false;
}
