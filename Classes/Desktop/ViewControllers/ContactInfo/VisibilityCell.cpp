/*
 * Paints a list row as a pull-down title with a description below it. Both texts come from the
 * item stored under kDataItemRole. Painting and size hint share the same fonts, and the title's
 * frame comes from one static function.
 */
#include "VisibilityCell.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

VisibilityCell::VisibilityCell(QObject* parent) : QStyledItemDelegate(parent) {}

QFont VisibilityCell::titleFont()
{
    return QApplication::font();
}

QFont VisibilityCell::descriptionFont()
{
    QFont font = QApplication::font();
    // A 9 point font becomes 8. A font sized in pixels reports -1 here and is left as it is, since
    // a point size must be above zero.
    if (font.pointSizeF() > 1)
        font.setPointSizeF(font.pointSizeF() - 1);
    return font;
}

QColor VisibilityCell::titleColor()
{
    return QColor::fromRgbF(0, 0.4f, 0.8f);
}

QColor VisibilityCell::descriptionColor()
{
    return QColor(131, 131, 131);
}

QRect VisibilityCell::popUpButtonFrameWithCellFrame(const QRect& cellFrame, const QString& title)
{
    // The extra 20 is the 2 left and 18 right that paint() takes off again: a title 60 wide gets a
    // frame of 80, leaving 60 for text and 18 for the arrow.
    return QRect(cellFrame.topLeft(), QSize(QFontMetrics(titleFont()).horizontalAdvance(title) + 20, 26));
}

void VisibilityCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto item = index.data(kDataItemRole).value<VisibilityCellDataItem>();
    const QRect cell = option.rect;
    painter->save();
    // Filled first, so that the texts land on top.
    if (index.row() == _selectedRow)
        painter->fillRect(cell.adjusted(-1, -1, 2, 0), option.palette.color(QPalette::Button));
    const QRect button = popUpButtonFrameWithCellFrame(cell, item.title);
    // The title with a dotted underline, and the pull-down's arrow after it.
    painter->setFont(titleFont());
    painter->setPen(titleColor());
    const QRect text = button.adjusted(2, 0, -18, 0);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, item.title);
    const int base = text.center().y() + QFontMetrics(titleFont()).ascent() / 2 + 2;
    QPen dotted(titleColor(), 1, Qt::DotLine);
    painter->setPen(dotted);
    painter->drawLine(text.left(), base, text.left() + QFontMetrics(titleFont()).horizontalAdvance(item.title), base);
    painter->setPen(Qt::NoPen);
    painter->setBrush(titleColor());
    const QPointF tip(button.right() - 8, button.center().y() + 3);
    painter->drawPolygon(QPolygonF{tip + QPointF(-4, -6), tip + QPointF(4, -6), tip});
    // The description below the pull-down.
    painter->setFont(descriptionFont());
    painter->setPen(descriptionColor());
    // Starts 22 below the cell's top, overlapping the title frame by 4. In a cell 55 high that
    // leaves 33; the +1 is needed because QRect's bottom() is the last row inside.
    const int top = button.top() + 26 - 4;
    painter->drawText(QRect(cell.left() + 2, top, cell.width(), cell.bottom() - top + 1),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, item.description);
    painter->restore();
}

QSize VisibilityCell::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const auto item = index.data(kDataItemRole).value<VisibilityCellDataItem>();
    // Wide enough for the description on one line; paint() wraps it when the cell is narrower,
    // while the height stays fixed.
    const int width = std::max(QFontMetrics(titleFont()).horizontalAdvance(item.title) + 20,
                               QFontMetrics(descriptionFont()).horizontalAdvance(item.description) + 4);
    return QSize(width, 55);
}
