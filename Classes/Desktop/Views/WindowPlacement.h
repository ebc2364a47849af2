#pragma once
// Every window of the application opens wholly on the screen that holds the
// main window: one filter on the application places each top-level window as
// it is shown, moving it inside the screen's free area where it reaches past
// it and shrinking it where it is larger, its least size too where that is
// larger than the area. Menus, tool tips and popups place themselves;
// maximized and full-screen windows are left alone.
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

namespace Desktop {

// Where a window's frame goes within `available`: unchanged when it lies
// inside; else no larger than `available` (nor smaller than `minimum`) and
// moved the least that brings it inside.
QRect PlaceFrameWithin(const QRect& frame, const QRect& available, const QSize& minimum = {});

// Where a frame of `size` goes when it opens after the `previous` one, so
// that neither hides the other: `step` right and down from it, or back at
// the area's top left corner where that would reach past the area's right
// or bottom edge.
QRect CascadeFrame(const QRect& previous, const QSize& size, const QRect& available, int step);

class WindowPlacement final : public QObject {
    Q_OBJECT
public:
    // `mainWindow` answers the main window, or null while there is none.
    explicit WindowPlacement(std::function<QWidget*()> mainWindow, QObject* parent = nullptr);

    // The free area of the screen a window goes to: the main window's while
    // it is shown, else the window's own.
    QRect availableAreaFor(const QWidget& window) const;
    // Places a top-level window now.
    void place(QWidget& window) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Looks again for the frame of a window shown before it was framed.
    void checkFrameLater(QWidget* window, int check) const;

    std::function<QWidget*()> _mainWindow;
};

}  // namespace Desktop
