/*
 * Paints in three layers on a y-up painter: the fill, then the image, then the border. paintEvent
 * flips the painter and calls drawRect, the hook a subclass can override, and drawGradientView
 * lays the layers inside contentRect. The setters here store a value and schedule a repaint.
 * FillGradient stands alone and places the colour line for a given angle.
 */
#include "Classes/Desktop/Views/RoundedGradientView.h"

#include "Classes/Desktop/Views/ControlDrawingHelper.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

RoundedGradientView::RoundedGradientView(QWidget* parent)
    : QWidget(parent), _borderColor(QColor::fromRgbF(1.0f / 3, 1.0f / 3, 1.0f / 3))
{
}

RoundedGradientView::RoundedGradientView(const QRect& frame, QWidget* parent) : RoundedGradientView(parent)
{
    setGeometry(frame);
}

void RoundedGradientView::setStartColor(const QColor& color)
{
    _startColor = color;
    update();
}

void RoundedGradientView::setEndColor(const QColor& color)
{
    _endColor = color;
    update();
}

void RoundedGradientView::setBottomOffset(double offset)
{
    _bottomOffset = offset;
    update();
}

void RoundedGradientView::setBordered(bool bordered)
{
    _bordered = bordered;
    update();
}

void RoundedGradientView::setCornerRadius(double radius)
{
    _cornerRadius = radius;
    update();
}

void RoundedGradientView::setContentImage(const QImage& image)
{
    _contentImage = image;
    update();
}

QRectF RoundedGradientView::contentRect() const
{
    return QRectF(0, 0, width(), height());
}

void RoundedGradientView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    ControlDrawingHelper::beginYUpPainting(painter, height());
    // The event's area is in y-down widget coordinates; the inverse of the painter's transform
    // turns it y-up, to match contentRect.
    drawRect(painter, painter.transform().inverted().mapRect(QRectF(event->rect())));
}

void RoundedGradientView::drawRect(QPainter& painter, const QRectF& dirty)
{
    drawGradientView(painter, dirty);
}

void RoundedGradientView::drawGradientView(QPainter& painter, const QRectF& dirty)
{
    const QRectF content = contentRect();
    // Without a valid start colour there is no fill. The save and restore pair keeps the rounded
    // clip off the image and the border.
    if (_startColor.isValid()) {
        painter.save();
        if (_cornerRadius > 0) {
            QPainterPath clip;
            clip.addRoundedRect(content, _cornerRadius, _cornerRadius);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipPath(clip, Qt::IntersectClip);
        }
        if (!_endColor.isValid() || _endColor == _startColor) {
            painter.fillRect(dirty, _startColor);
        } else {
            QRectF area = content;
            // In y-up terms the rectangle's smallest y is its bottom, so a height of 30 with an
            // offset of 10 fills y from 10 to 30.
            if (_bottomOffset > 0)
                area.adjust(0, _bottomOffset, 0, 0);
            FillGradient(painter, area, _startColor, _endColor, _angle);
        }
        painter.restore();
    }
    if (!_contentImage.isNull()) {
        const QRectF imageRect = _bordered ? content.adjusted(1, 1, -1, -1) : content;
        ControlDrawingHelper::drawImage(painter, _contentImage, imageRect, false, _cornerRadius, 1.0);
    }
    if (_bordered)
        ControlDrawingHelper::drawRoundedFrame(painter, content.adjusted(1, 1, -1, -1), _cornerRadius, _borderColor);
}

void FillGradient(QPainter& painter, const QRectF& rect, const QColor& start, const QColor& end, double angleDegrees)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    const double radians = angleDegrees * std::numbers::pi / 180.0;
    const QPointF direction(std::cos(radians), std::sin(radians));
    // The gradient spans the rectangle's extent along the direction.
    const QPointF centre = rect.center();
    // At 270 degrees the direction is (0, -1), so a 100 by 40 rectangle gives a half span of 20:
    // on a y-up painter the start colour sits on the top edge and the end colour on the bottom
    // one. At 45 degrees the half span is about 49.5, and the two colours are reached at opposite
    // corners.
    const double halfSpan =
        (std::abs(direction.x()) * rect.width() + std::abs(direction.y()) * rect.height()) / 2;
    QLinearGradient gradient(centre - direction * halfSpan, centre + direction * halfSpan);
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    painter.fillRect(rect, gradient);
}
