#pragma once
// A borderless, translucent window that refuses focus unless allowed and,
// when movable, is dragged by its background without its top leaving the
// main screen's visible area.
#include <QPoint>
#include <QWidget>

class TransparentWindow : public QWidget {
    Q_OBJECT
public:
    explicit TransparentWindow(QWidget* parent = nullptr);

    bool canBecomeKeyWindow() const { return _canBecomeKeyWindow; }
    void setCanBecomeKeyWindow(bool value);
    bool isMoved() const { return _isMoved; }
    void setIsMoved(bool value) { _isMoved = value; }
    QPoint initialLocation() const { return _initialLocation; }
    void setInitialLocation(QPoint location) { _initialLocation = location; }

    // Where a drag to `location` (window coordinates) puts the window.
    QPoint dragDestination(QPoint location) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool _canBecomeKeyWindow = false;
    bool _isMoved = false;
    QPoint _initialLocation;
};
