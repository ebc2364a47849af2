/*
 * Paints a rounded gradient body with a pointer on one side and an optional header, and can cut
 * the enclosing window to the same outline. contentRect is the basis of the geometry: it gives up
 * a strip for the pointer, and the body outline, the header and the pointer are placed from what
 * is left. drawRect paints the gradient view first, then the header and the pointer, so that both
 * lie over it. Drawing is y-up, while shapeRegion flips to widget coordinates for the mask.
 * ArrowView supplies its own arrowPoints, which painting and mask both pick up through the virtual
 * call.
 */
#include "Classes/Desktop/Views/BaloonView.h"

#include "Classes/Desktop/Views/ControlDrawingHelper.h"
#include "CoreLogic/DataModel/Color.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>
#include <QResizeEvent>

#include <cmath>

namespace {

// The colour helpers used below work on Color while the painter takes QColor, so colours cross
// over here and in toColor.
QColor toQColor(const Color& color)
{
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(color.alpha));
}

Color toColor(const QColor& color)
{
    return Color::deviceRgb(color.redF(), color.greenF(), color.blueF(), color.alphaF());
}

}  // namespace

BaloonView::BaloonView(QWidget* parent) : RoundedGradientView(parent)
{
    initMembers();
}

BaloonView::BaloonView(const QRect& frame, QWidget* parent) : RoundedGradientView(frame, parent)
{
    initMembers();
}

void BaloonView::initMembers()
{
    setCornerRadius(5);
    setBordered(true);
    // The platform's light highlight colour of controls and its light grey.
    setStartColor(QColor(Qt::white));
    // The float literal matters: 2 / 3 in whole numbers is 0, which would make the border black.
    setBorderColor(QColor::fromRgbF(2.0f / 3, 2.0f / 3, 2.0f / 3));
    // Taken once, while the pointer is still at the top and costs no width: a width of 203 gives
    // 40.6, so 41. A later resize leaves the offset as it is.
    _pointerOffset = std::ceil(contentRect().width() / 5);
}

void BaloonView::setPointerPos(int32_t pos)
{
    _pointerPos = pos;
    shapeWindow();
    update();
}

// A width of 0 hides the pointer in drawing and mask, but contentRect still keeps its strip, which
// depends on the pointer height alone.
void BaloonView::setPointerWidth(double width)
{
    _pointerWidth = width;
    shapeWindow();
    update();
}

void BaloonView::setPointerHeight(double height)
{
    _pointerHeight = height;
    shapeWindow();
    update();
}

// An offset below the corner radius hides the pointer: with radius 5, an offset of 4 hides it and
// 5 shows it.
void BaloonView::setPointerOffset(double offset)
{
    _pointerOffset = offset;
    shapeWindow();
    update();
}

// The header setters only repaint, since the header is no part of shapeRegion and the mask stays
// valid.
void BaloonView::setHeaderStartColor(const QColor& color)
{
    _headerStartColor = color;
    update();
}

void BaloonView::setHeaderEndColor(const QColor& color)
{
    _headerEndColor = color;
    update();
}

void BaloonView::setHeaderHeight(double height)
{
    _headerHeight = height;
    update();
}

void BaloonView::setShapesWindow(bool shapes)
{
    _shapesWindow = shapes;
    if (shapes)
        shapeWindow();
    else if (window())
        window()->clearMask();
}

QRegion BaloonView::shapeRegion() const
{
    // The drawing is y-up; the region is in the widget's y-down coordinates.
    const double h = height();
    const auto flipped = [h](QPointF p) { return QPoint(int(std::floor(p.x())), int(std::floor(h - p.y()))); };
    const QRectF c = contentRect();
    QPainterPath body;
    // With a height of 100 and a top pointer 10 high, contentRect runs from 0 to 90 y-up, so the
    // body starts at 100 - 0 - 90 = 10 here.
    body.addRoundedRect(QRectF(c.x(), h - c.y() - c.height(), c.width(), c.height()), cornerRadius(), cornerRadius());
    QRegion region(body.toFillPolygon().toPolygon(), Qt::WindingFill);
    // Keep this the same test as in drawRect, or the mask would cut off a drawn pointer or leave
    // an unpainted triangle open.
    if (bordered() && _pointerWidth > 0 && cornerRadius() <= _pointerOffset) {
        const std::array<QPointF, 3> p = arrowPoints();
        region += QRegion(QPolygon{flipped(p[0]), flipped(p[1]), flipped(p[2])}, Qt::WindingFill);
    }
    return region;
}

void BaloonView::resizeEvent(QResizeEvent* event)
{
    RoundedGradientView::resizeEvent(event);
    shapeWindow();
}

// The mask is in window coordinates, hence the shift by this view's place in the window. Nothing
// is set while shaping is off or when the view is itself the window.
void BaloonView::shapeWindow()
{
    QWidget* own = window();
    if (_shapesWindow && own && own != this)
        own->setMask(shapeRegion().translated(mapTo(own, QPoint())));
}

QRectF BaloonView::contentRect() const
{
    QRectF r(0, 0, width(), height());
    switch (_pointerPos) {
    case kPointerTop: r.setHeight(r.height() - _pointerHeight); break;
    case kPointerLeft: r.adjust(_pointerHeight, 0, 0, 0); break;
    case kPointerBottom: r.adjust(0, _pointerHeight, 0, 0); break;
    case kPointerRight: r.setWidth(r.width() - _pointerHeight); break;
    default: break;
    }
    return r;
}

QRectF BaloonView::headerRect() const
{
    const QRectF c = contentRect();
    // With content from y 0 to 100 and a header height of 30, this runs from 73 to 93. A header
    // height of 10 or less leaves no area.
    QRectF header(c.x() + 1, c.y() + c.height() - _headerHeight + 3, c.width() - 2, _headerHeight - 10);
    if (_pointerPos == kPointerBottom)
        header.translate(0, _pointerHeight);
    return header;
}

void BaloonView::drawRect(QPainter& painter, const QRectF& dirty)
{
    // Clear mode wipes what is already in the dirty area to transparent; save and restore keep
    // that mode away from the drawing that follows.
    if (_isNeedClearContextBeforeDraw) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(dirty, Qt::transparent);
        painter.restore();
    }
    drawGradientView(painter, dirty);
    if (!bordered())
        return;
    if (_headerHeight > 0)
        drawHeader(painter);
    if (_pointerWidth > 0 && cornerRadius() <= _pointerOffset)
        drawArrow(painter);
}

void BaloonView::drawHeader(QPainter& painter)
{
    const QRectF header = headerRect();
    // An invalid start colour skips only the fill; the dividing line below is still drawn.
    if (_headerStartColor.isValid()) {
        painter.save();
        const double r = cornerRadius();
        if (r >= 3) {
            const double arc = r == 3 ? r : r - 1;
            // Only the two upper corners are rounded (y-up: the top is the larger y).
            QPainterPath clip;
            const double left = header.left(), right = header.right();
            const double bottom = header.top(), top = header.bottom();
            clip.moveTo(right, bottom);
            clip.lineTo(right, top - arc);
            clip.arcTo(QRectF(right - 2 * arc, top - 2 * arc, 2 * arc, 2 * arc), 0, 90);
            clip.lineTo(left + arc, top);
            clip.arcTo(QRectF(left, top - 2 * arc, 2 * arc, 2 * arc), 90, 90);
            clip.lineTo(left, bottom);
            clip.closeSubpath();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipPath(clip, Qt::IntersectClip);
        }
        if (!_headerEndColor.isValid() || _headerEndColor == _headerStartColor)
            painter.fillRect(header, _headerStartColor);
        else
            FillGradient(painter, header, toQColor(ColorInRgbSpace(toColor(_headerStartColor))),
                         toQColor(ColorInRgbSpace(toColor(_headerEndColor))), 270);
        painter.restore();
    }
    // One point under the header's lower edge: at 72 for a header that starts at 73.
    ControlDrawingHelper::drawHorzLine(painter, header.y() - 1, header.left(), header.right(),
                                       toQColor(ScaledColor(toColor(borderColor()), 0.75)));
}

// The tip stands straight out from the first base end, so the pointer leans to one side. For a top
// pointer with content 90 high, offset 40 and a size of 10 by 10 the points are (40, 89), (40,
// 100) and (50, 89). The base lies one point inside the body so that no gap shows.
std::array<QPointF, 3> BaloonView::arrowPoints() const
{
    const QRectF c = contentRect();
    const double x = c.x(), y = c.y(), w = c.width(), h = c.height();
    const double o = _pointerOffset, pw = _pointerWidth, ph = _pointerHeight;
    switch (_pointerPos) {
    case kPointerLeft: return {QPointF(x + 1, y + o), QPointF(x - ph, y + o), QPointF(x + 1, y + o + pw)};
    case kPointerBottom: return {QPointF(x + o, y + 1), QPointF(x + o, y - ph), QPointF(x + o + pw, y + 1)};
    case kPointerRight:
        return {QPointF(x + w - 1, y + o), QPointF(x + w + ph, y + o), QPointF(x + w - 1, y + o + pw)};
    default: return {QPointF(x + o, y + h - 1), QPointF(x + o, y + h + ph), QPointF(x + o + pw, y + h - 1)};
    }
}

// The stroke must come before the fill. It follows only the two sides and leaves the base open;
// the fill, moved towards the body, then covers the border there but leaves the outline at the tip
// visible.
void BaloonView::drawArrow(QPainter& painter)
{
    const std::array<QPointF, 3> p = arrowPoints();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath stroke(p[0]);
    stroke.lineTo(p[1]);
    stroke.lineTo(p[2]);
    painter.setPen(QPen(borderColor(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stroke);
    // The fill, one point into the balloon, hides the border under the base.
    QPointF inward;
    switch (_pointerPos) {
    case kPointerLeft: inward = {1, 0}; break;
    case kPointerBottom: inward = {0, 1}; break;
    case kPointerRight: inward = {-1, 0}; break;
    default: inward = {0, -1}; break;
    }
    QPainterPath fill(p[0] + inward);
    fill.lineTo(p[1] + inward);
    fill.lineTo(p[2] + inward);
    fill.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(startColor());
    painter.drawPath(fill);
    painter.restore();
}

ArrowView::ArrowView(QWidget* parent) : BaloonView(parent)
{
    _isNeedClearContextBeforeDraw = true;
}

ArrowView::ArrowView(const QRect& frame, QWidget* parent) : BaloonView(frame, parent)
{
    _isNeedClearContextBeforeDraw = true;
}

// Rounds the base start up and measures the tip from it, so both fall on whole points when the
// content does. Offset 40 and width 10 give a base from 35 to 45 with the tip at 40; width 9 gives
// 36 to 45 with the tip at 41.
std::array<QPointF, 3> ArrowView::arrowPoints() const
{
    const QRectF c = contentRect();
    const double x = c.x(), y = c.y(), w = c.width(), h = c.height();
    const double pw = pointerWidth(), ph = pointerHeight();
    const double b = std::ceil(float(pointerOffset() - pw / 2));
    const double tip = b + std::ceil(pw / 2);
    switch (pointerPos()) {
    case kPointerLeft: return {QPointF(x + 1, y + b), QPointF(x - ph, y + tip), QPointF(x + 1, y + b + pw)};
    case kPointerBottom: return {QPointF(x + b, y + 1), QPointF(x + tip, y - ph), QPointF(x + b + pw, y + 1)};
    case kPointerRight:
        return {QPointF(x + w - 1, y + b), QPointF(x + w + ph, y + tip), QPointF(x + w - 1, y + b + pw)};
    default: return {QPointF(x + b, y + h - 1), QPointF(x + tip, y + h + ph), QPointF(x + b + pw, y + h - 1)};
    }
}
