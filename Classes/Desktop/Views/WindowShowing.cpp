#include "Classes/Desktop/Views/WindowShowing.h"

#include <QApplication>
#include <QPointer>
#include <QWindow>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace Desktop {

namespace {

bool isUp(const QWidget& window)
{
    return window.isVisible() && !(window.windowState() & Qt::WindowMinimized);
}

// Not activated: X11's user time 0, which the window manager honours. A
// click on the window activates it as usual.
void showWithoutActivating(QWidget& window)
{
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.show();
}

// A window an event brought up goes below the window of the application the
// user works in, so that what the user types in stays in view: a window
// manager may put a window that did not take the keyboard on top of all.
// Raised again, the user's window comes back over it (the manager takes the
// requests in order: the new window is up by then).
void keepTheUsersWindowOnTop(const QWidget& shown)
{
    QWidget* active = QApplication::activeWindow();
    if (active && active != &shown && !shown.isAncestorOf(active))
        active->raise();
}

// A minimized window comes back too: showing alone leaves it iconified.
// Where the window manager does not take the activation from the
// application, Qt asks it through the platform (_NET_ACTIVE_WINDOW on X).
void bringForward(QWidget& window)
{
    window.setAttribute(Qt::WA_ShowWithoutActivating, false);
    // A window the user closed comes back where it was: the window manager
    // places a window mapped again afresh unless it is told where.
    // (Its own position, set again, goes out as the position it asks for.)
    if (QWindow* handle = window.isVisible() ? nullptr : window.windowHandle())
        handle->setPosition(handle->position());
    if (window.windowState() & Qt::WindowMinimized)
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

std::vector<QPointer<QWidget>>& waitingWindows()
{
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

void wait(QWidget& window)
{
    std::vector<QPointer<QWidget>>& waiting = waitingWindows();
    std::erase_if(waiting, [](const QPointer<QWidget>& w) { return !w; });
    if (std::find(waiting.begin(), waiting.end(), &window) == waiting.end())
        waiting.emplace_back(&window);
}

}  // namespace

bool ApplicationView::inView() const
{
    return !hidden && mainWindow && isUp(*mainWindow);
}

bool ShowWindow(QWidget& window, ShowCause cause, const ApplicationView& application)
{
    switch (cause) {
    case ShowCause::UserAsked:
        bringForward(window);
        ShowWaitingWindows(application);
        // Over what waited: the window the user asked for is the one in front.
        window.raise();
        return true;
    case ShowCause::Ringing:
        if (window.windowState() & Qt::WindowMinimized)
            window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        showWithoutActivating(window);
        window.raise();
        return true;
    case ShowCause::MustBeSeen:
        if (!isUp(window))
            return false;
        window.raise();
        return true;
    case ShowCause::Event:
    case ShowCause::EventInFront:
        // Up or put away, the user left it so.
        if (window.isVisible())
            return isUp(window);
        // Closed by the user: it comes back when the user asks.
        if (&window == application.mainWindow)
            return false;
        if (!application.inView()) {
            wait(window);
            return false;
        }
        showWithoutActivating(window);
        if (cause == ShowCause::EventInFront)
            window.raise();
        keepTheUsersWindowOnTop(window);
        return true;
    }
    return false;
}

void ShowWaitingWindows(const ApplicationView& application)
{
    if (!application.inView())
        return;
    std::vector<QPointer<QWidget>> waiting = std::exchange(waitingWindows(), {});
    for (const QPointer<QWidget>& window : waiting) {
        if (window && !window->isVisible())
            showWithoutActivating(*window);
    }
}

}  // namespace Desktop
