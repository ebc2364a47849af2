/*
 * Takes left-button handling over from QPushButton and emits clicked() at the press, while presses
 * and releases of other buttons go to the base class.
 */
#include "Classes/Desktop/Views/SpeedPushButton.h"

#include <QMouseEvent>

void SpeedPushButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QPushButton::mousePressEvent(event);
        return;
    }
    event->accept();
    // No toggle happens first: a checkable button reports its present state.
    emit clicked(isChecked());
}

void SpeedPushButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        QPushButton::mouseReleaseEvent(event);
    else
        event->accept();
}

void SpeedPushButton::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}
