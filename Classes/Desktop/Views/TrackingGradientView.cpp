/*
 * Passes pointer enter, leave and move events on to an optional delegate, after the base class has
 * handled each one. The reports go through windowPoint, so the delegate gets one coordinate system
 * wherever the view sits in its window.
 */
#include "Classes/Desktop/Views/TrackingGradientView.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>

TrackingGradientView::TrackingGradientView(QWidget* parent) : RoundedGradientView(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and plain hovering would
    // go unreported.
    setMouseTracking(true);
}

TrackingGradientView::TrackingGradientView(const QRect& frame, QWidget* parent) : RoundedGradientView(frame, parent)
{
    setMouseTracking(true);
}

QPointF TrackingGradientView::windowPoint(const QPointF& local) const
{
    return mapTo(window(), local);
}

void TrackingGradientView::enterEvent(QEnterEvent* event)
{
    RoundedGradientView::enterEvent(event);
    if (_delegate)
        _delegate->trackingGradientViewMouseEntered(this, windowPoint(event->position()));
}

void TrackingGradientView::leaveEvent(QEvent* event)
{
    RoundedGradientView::leaveEvent(event);
    // A leave event carries no place: where the pointer went.
    if (_delegate)
        _delegate->trackingGradientViewMouseExited(this, windowPoint(QPointF(mapFromGlobal(QCursor::pos()))));
}

void TrackingGradientView::mouseMoveEvent(QMouseEvent* event)
{
    RoundedGradientView::mouseMoveEvent(event);
    if (_delegate)
        _delegate->trackingGradientViewMouseMoved(this, windowPoint(event->position()));
}
