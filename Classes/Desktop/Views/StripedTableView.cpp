/*
 * Paints stripes by geometry alone and lets QTableView draw the cells over them. The pitch, 17 + 3
 * = 20 by default, sets both the stripe distance and the vertical header's section size. Stripes
 * and rows line up because applyPitch runs after each change of either number and the sections
 * have a fixed size.
 */
#include "Classes/Desktop/Views/StripedTableView.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

StripedTableView::StripedTableView(QWidget* parent)
    : QTableView(parent), _lineColor(QColor::fromRgbF(0.9453125f, 0.95703125f, 0.96484375f))
{
    setShowGrid(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    applyPitch();
}

void StripedTableView::setLineColor(const QColor& color)
{
    _lineColor = color;
    viewport()->update();
}

void StripedTableView::setRowHeight(int height)
{
    _rowHeight = height;
    applyPitch();
}

void StripedTableView::setIntercellSpacingHeight(int spacing)
{
    _intercellSpacingHeight = spacing;
    applyPitch();
}

void StripedTableView::applyPitch()
{
    // Lowered first, as Qt bounds the default section size by this minimum.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(int(rowPitch()));
    viewport()->update();
}

void StripedTableView::highlightSelectionInClipRect(QPainter& painter, const QRectF& clip, const QRectF& visible) const
{
    const float p = rowPitch();
    if (p <= 0)
        return;
    // Starts at the row holding the clip's top: with a pitch of 20 and a clip from 50 to 80, rows
    // start at 40 and 60. No row count is read, so the stripes go on below the last row.
    for (float y = std::floor(float(clip.y()) / p) * p; y < clip.y() + clip.height(); y += p) {
        const QRectF row = QRectF(visible.x(), y, visible.width(), p - _intercellSpacingHeight) & clip;
        // Half a pitch is added so that rounding error can't truncate to the row above: (40 + 10)
        // / 20 gives 2, an even row.
        const bool odd = int64_t((y + p / 2) / p) % 2 != 0;
        painter.fillRect(row, odd ? QColor(Qt::white) : _lineColor);
    }
}

void StripedTableView::paintEvent(QPaintEvent* event)
{
    {
        // This painter must end before the base class opens its own on the viewport, hence the
        // inner block.
        QPainter painter(viewport());
        const QPoint offset(horizontalOffset(), verticalOffset());
        painter.translate(-offset);
        highlightSelectionInClipRect(painter, QRectF(event->rect().translated(offset)),
                                     QRectF(viewport()->rect().translated(offset)));
    }
    QTableView::paintEvent(event);
}

std::pair<int, int> VisibleRange(const QTableView& table)
{
    const int first = table.rowAt(0);
    if (first < 0)
        return {0, 0};
    int last = table.rowAt(table.viewport()->height() - 1);
    // The rows end above the bottom edge: three rows of 20 in a viewport 100 high give {0, 3}.
    if (last < 0)
        last = table.model()->rowCount(table.rootIndex()) - 1;
    return {first, last - first + 1};
}
