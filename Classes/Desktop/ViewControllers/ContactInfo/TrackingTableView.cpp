/*
 * Follows the mouse over the table's rows and repaints as little as possible. Viewport events
 * update the hovered row, and the view's owner reads that row while painting. A press is handed to
 * the hook first and to the normal table handling afterwards.
 */
#include "TrackingTableView.h"

#include <QHeaderView>
#include <QMouseEvent>

TrackingTableView::TrackingTableView(QWidget* parent) : QTableView(parent)
{
    setMouseTracking(true);
    // Without tracking, moves would arrive only while a button is held.
    viewport()->setMouseTracking(true);
}

bool TrackingTableView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        _mouseOverView = true;
        break;
    case QEvent::MouseMove:
        _mouseOverView = true;
        mouseMovedTo(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
    case QEvent::Leave:
        mouseExited();
        break;
    default:
        break;
    }
    return QTableView::viewportEvent(event);
}

void TrackingTableView::mouseMovedTo(const QPoint& position)
{
    // Going from row 2 to row 3 repaints both; moving on within row 3 repaints nothing. Below the
    // last row rowAt gives -1, which redrawRow ignores.
    _mouseOverRow = rowAt(position.y());
    if (_mouseOverRow == _lastOverRow)
        return;
    redrawRow(_lastOverRow);
    _lastOverRow = _mouseOverRow;
    redrawRow(_mouseOverRow);
}

void TrackingTableView::mouseExited()
{
    _mouseOverView = false;
    const int hovered = _mouseOverRow;
    _mouseOverRow = -1;
    // Cleared as well, so that coming back to the same row counts as a change and highlights it
    // again.
    _lastOverRow = -1;
    redrawRow(hovered);
}

void TrackingTableView::redrawRow(int row)
{
    if (row < 0 || !model() || row >= model()->rowCount())
        return;
    viewport()->update(visualRect(model()->index(row, 0)));
}

void TrackingTableView::mousePressEvent(QMouseEvent* event)
{
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0 && _shouldSelectRow)
        _shouldSelectRow(row);
    QTableView::mousePressEvent(event);
}
