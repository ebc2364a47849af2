/*
 * Drags the window with the pointer: a press stores its place inside the window, and left-button
 * moves while _isMoved is set ask dragDestination for the new position.
 */
#include "Classes/Desktop/Views/TransparentWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

TransparentWindow::TransparentWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowOpacity(1.0);
}

void TransparentWindow::setCanBecomeKeyWindow(bool value)
{
    _canBecomeKeyWindow = value;
    // Changing a window flag hides a shown window, so it has to be shown again afterwards.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, !value);
}

QPoint TransparentWindow::dragDestination(QPoint location) const
{
    // A window at (100, 30), pressed at (10, 10) and dragged to (15, 2), gives (105, 22); a top of
    // 25 makes that (105, 25).
    QPoint origin = pos() + (location - _initialLocation);
    if (QScreen* main = QGuiApplication::primaryScreen()) {
        // Only the top edge is held: on the visible area's top.
        const int top = main->availableGeometry().top();
        if (origin.y() < top)
            origin.setY(top);
    }
    return origin;
}

void TransparentWindow::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    _initialLocation = event->position().toPoint();
}

void TransparentWindow::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (_isMoved && (event->buttons() & Qt::LeftButton))
        move(dragDestination(event->position().toPoint()));
}
