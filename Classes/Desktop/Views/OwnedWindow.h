#pragma once
// A window made on first use, shown, closed and released: the base of the
// controllers whose top-level widget lives as long as they do (the contact
// windows, the hover card, the conference window and the account windows).
// The controller owns the widget through this base until a host takes it
// (takeWindow), and the widget may go first (closed with Qt::WA_DeleteOnClose,
// or a standalone window that owns its controller); a controller that must
// see its widget go before its own parts deletes it at that point
// (deleteWindow). No controller deletes its window itself.
#include "Platform/QObjectOwner.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Desktop {

template <class W = QWidget>
class OwnedWindow {
public:
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;

    // Loads the window on first use.
    W* window()
    {
        if (!_window)
            windowDidLoad();
        return _window;
    }
    bool isWindowLoaded() const { return _window != nullptr; }
    // A host takes the window (loaded first): it owns it from then on, and
    // it stays this controller's window.
    std::unique_ptr<W> takeWindow()
    {
        window();
        return std::unique_ptr<W>(_owner.release());
    }

protected:
    OwnedWindow() = default;
    ~OwnedWindow() = default;

    // Makes the window and builds it; installs it with setWindow first.
    virtual void windowDidLoad() = 0;
    W* setWindow(W* window)
    {
        _owner.reset(window);
        _window = window;
        return window;
    }
    // The window goes now, unless a host took it.
    void deleteWindow() { _owner.reset(); }
    // The window owns itself from now on (deleted on close, with this
    // controller as its child).
    void releaseWindow() { _owner.release(); }
    // A host took the window, or it owns itself.
    bool windowHandedOver() const { return _window && _owner.isNull(); }

    // The window while it exists; reading it loads nothing.
    QPointer<W> _window;

private:
    QObjectOwner<W> _owner;
};

}  // namespace Desktop
