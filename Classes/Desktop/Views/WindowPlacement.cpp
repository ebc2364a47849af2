#include "WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>

namespace Desktop {

namespace {

// Set once a window was placed: later showings keep where the user put it.
constexpr char kPlacedProperty[] = "zorqWindowPlaced";
// Set while a window was placed without knowing its frame: once the window
// manager has framed it, it is placed again.
constexpr char kFramePendingProperty[] = "zorqWindowFramePending";
// Set while the timer looks at a window's frame.
constexpr char kFrameCheckProperty[] = "zorqWindowFrameCheck";
// Until when (steady milliseconds) a window just framed is placed again
// whenever it moves or resizes: while the manager takes the window in, the
// toolkit may report a frame or a position of the moment and move the window
// after it (a kept position handed back with the frame's own gravity).
constexpr char kSettleUntilProperty[] = "zorqWindowSettleUntil";
constexpr qint64 kSettleMs = 2000;
// A manager may frame or move a window without the toolkit reporting a move
// or a resize (it may already believe the window is there): until the frame
// settles it is also looked at at this pace, at most so many times.
constexpr int kFrameCheckMs = 100;
constexpr int kFrameChecks = 100;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A window whose frame is not yet known, or was known only a moment ago.
bool frameWatched(const QWidget& window)
{
    return window.property(kFramePendingProperty).toBool() ||
           window.property(kSettleUntilProperty).toLongLong() > steadyMs();
}

// Windows the application opens for the user; menus, tool tips and popups
// are placed by the toolkit or by their owners beside what they point at.
bool isPlacedWindow(const QWidget& widget)
{
    if (!widget.isWindow())
        return false;
    const Qt::WindowType type = widget.windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Sheet && type != Qt::Tool)
        return false;
    return !(widget.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

QMargins frameMarginsOf(const QWidget& window)
{
    // The toolkit's window asks the window manager's frame afresh; the
    // widget's own copy is brought up to date only by a move or a resize.
    if (const QWindow* handle = window.windowHandle())
        return handle->frameMargins();
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// The window manager's frame is known: it lies around the window. While the
// manager takes the window in, the toolkit may answer the frame of its
// parent of the moment (smaller than the window) for a while.
bool isKnownFrame(const QMargins& margins)
{
    return !margins.isNull() && margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 &&
           margins.bottom() >= 0;
}

// A least size made for larger screens would hold the window's far edge,
// and the controls along it, out of the free area: the least frame is at
// most that area.
void fitMinimumSize(QWidget& window, const QRect& available, const QMargins& margins)
{
    const QSize room = available.size().shrunkBy(margins);
    const QSize minimum = window.minimumSize();
    if (available.isEmpty() || (minimum.width() <= room.width() && minimum.height() <= room.height()))
        return;
    window.setMinimumSize(minimum.boundedTo(room));
}

// Inside the area, or at its start when longer than it.
int placedWithin(int start, int length, int areaStart, int areaLength)
{
    return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}

}  // namespace

QRect PlaceFrameWithin(const QRect& frame, const QRect& available, const QSize& minimum)
{
    if (available.isEmpty() || available.contains(frame))
        return frame;
    const QSize size = frame.size().boundedTo(available.size()).expandedTo(minimum);
    return {placedWithin(frame.x(), size.width(), available.x(), available.width()),
            placedWithin(frame.y(), size.height(), available.y(), available.height()), size.width(), size.height()};
}

QRect CascadeFrame(const QRect& previous, const QSize& size, const QRect& available, int step)
{
    QRect next(previous.topLeft() + QPoint(step, step), size);
    if (!available.isEmpty() && (next.right() > available.right() || next.bottom() > available.bottom()))
        next.moveTopLeft(available.topLeft());
    return next;
}

WindowPlacement::WindowPlacement(std::function<QWidget*()> mainWindow, QObject* parent)
    : QObject(parent), _mainWindow(std::move(mainWindow))
{
}

QRect WindowPlacement::availableAreaFor(const QWidget& window) const
{
    QWidget* main = _mainWindow ? _mainWindow() : nullptr;
    QScreen* screen = nullptr;
    if (main && main != &window && main->isVisible())
        screen = main->screen();
    if (!screen)
        screen = QGuiApplication::screenAt(window.frameGeometry().center());
    if (!screen)
        screen = window.screen();
    return screen ? screen->availableGeometry() : QRect();
}

void WindowPlacement::place(QWidget& window) const
{
    QWidget* main = _mainWindow ? _mainWindow() : nullptr;
    const bool aside = main && main != &window && main->isVisible();
    // Before the window manager framed it, a window knows no frame: the main
    // window's, framed by the same manager, stands in for it.
    QMargins margins = frameMarginsOf(window);
    const bool frameless = window.windowFlags() & Qt::FramelessWindowHint;
    const bool framed = frameless || isKnownFrame(margins);
    if (framed && window.property(kFramePendingProperty).toBool())
        window.setProperty(kSettleUntilProperty, steadyMs() + kSettleMs);
    window.setProperty(kFramePendingProperty, !framed);
    if (!framed && !window.property(kFrameCheckProperty).toBool()) {
        window.setProperty(kFrameCheckProperty, true);
        checkFrameLater(&window, 1);
    }
    if (frameless)
        margins = QMargins();
    else if (!framed)
        margins = aside && isKnownFrame(frameMarginsOf(*main)) ? frameMarginsOf(*main) : QMargins();
    const QRect available = availableAreaFor(window);
    const QRect shown = window.geometry().marginsAdded(margins);
    QRect frame = shown;
    // A window opened for the first time where nobody put it starts centred
    // on the main window, or on the screen.
    if (!window.property(kPlacedProperty).toBool() && !window.testAttribute(Qt::WA_Moved) && &window != main)
        frame.moveCenter(aside ? main->frameGeometry().center() : available.center());
    window.setProperty(kPlacedProperty, true);
    fitMinimumSize(window, available, margins);
    const QRect placed = PlaceFrameWithin(frame, available, window.minimumSize().grownBy(margins));
    if (placed == shown)
        return;
    if (placed.size() != frame.size())
        window.resize(placed.size().shrunkBy(margins));
    // A window's position is that of its frame.
    window.move(placed.topLeft());
}

void WindowPlacement::checkFrameLater(QWidget* window, int check) const
{
    QTimer::singleShot(kFrameCheckMs, this, [this, window = QPointer<QWidget>(window), check] {
        if (!window)
            return;
        const bool watched = window->isVisible() && isPlacedWindow(*window) && frameWatched(*window);
        if (watched && isKnownFrame(frameMarginsOf(*window)))
            place(*window);
        if (watched && check < kFrameChecks)
            checkFrameLater(window, check + 1);
        else
            window->setProperty(kFrameCheckProperty, false);
    });
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (type == QEvent::Show) {
            if (isPlacedWindow(*widget))
                place(*widget);
        } else if (widget->isWindow() && frameWatched(*widget) && isKnownFrame(frameMarginsOf(*widget)) &&
                   isPlacedWindow(*widget)) {
            // The window manager's frame came: the frame too lies on the screen.
            // A window framed where it already stood (a frame kept from the
            // last run) may neither move nor resize: the timer tells.
            place(*widget);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace Desktop
