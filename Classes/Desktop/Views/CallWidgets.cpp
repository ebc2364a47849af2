/*
 * Paints small widgets from pictures and simple shapes instead of the platform style. Their
 * setters store a value and ask for a repaint, and the paint handlers work out the layout anew
 * from the current size and pictures. The dots move by a timer that exists only while the
 * animation runs. The slider leaves values and dragging to QSlider and replaces just its painting,
 * with a pressed flag choosing the knob picture.
 */
#include "Classes/Desktop/Views/CallWidgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>

// The caps come as top, bottom, left, right, all doubles, so a call with two of them swapped still
// compiles.
void drawNinePart(QPainter& painter, const QRectF& rect, const QPixmap& image, double topCap, double bottomCap,
                  double leftCap, double rightCap)
{
    if (image.isNull())
        return;
    const double top = std::max(0.0, topCap), bottom = std::max(0.0, bottomCap);
    const double left = std::max(0.0, leftCap), right = std::max(0.0, rightCap);
    const QSizeF size = image.deviceIndependentSize();
    // Column and row edges of the picture and of the destination.
    const double sx[4] = {0, left, size.width() - right, size.width()};
    const double sy[4] = {0, top, size.height() - bottom, size.height()};
    const double dx[4] = {rect.left(), rect.left() + left, rect.right() - right, rect.right()};
    const double dy[4] = {rect.top(), rect.top() + top, rect.bottom() - bottom, rect.bottom()};
    // Edges are kept in device-independent units, but drawPixmap takes its source in the picture's
    // own pixels. At ratio 2 a part from 10 to 20 is read from pixels 20 to 40.
    const double ratio = image.devicePixelRatio();
    auto cell = [&](int col, int row) {
        const QRectF target(QPointF(dx[col], dy[row]), QPointF(dx[col + 1], dy[row + 1]));
        const QRectF source(QPointF(sx[col] * ratio, sy[row] * ratio), QPointF(sx[col + 1] * ratio, sy[row + 1] * ratio));
        // Caps that together exceed the picture or the destination leave a middle part of negative
        // size, which is skipped here.
        if (target.width() > 0 && target.height() > 0 && source.width() > 0 && source.height() > 0)
            painter.drawPixmap(target, image, source);
    };
    if (bottom > 0) {
        if (left > 0)
            cell(0, 2);
        cell(1, 2);
        if (right > 0)
            cell(2, 2);
    }
    if (right > 0)
        cell(2, 1);
    if (left > 0)
        cell(0, 1);
    cell(1, 1);
    if (top > 0) {
        cell(1, 0);
        if (right > 0)
            cell(2, 0);
        if (left > 0)
            cell(0, 0);
    }
}

// ---- BorderedView ----

BorderedView::BorderedView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Lets clicks through to the widget beneath, so the border can lie over controls.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BorderedView::setBorderImage(const QPixmap& image)
{
    _borderImage = image;
    update();
}

void BorderedView::setBorderCapInsets(CapInsets insets)
{
    _capInsets = insets;
    update();
}

void BorderedView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setClipRect(event->rect());
    if (!_borderImage.isNull())
        drawNinePart(painter, rect(), _borderImage, _capInsets.top, _capInsets.bottom, _capInsets.left,
                     _capInsets.right);
}

// ---- TransparentView ----

TransparentView::TransparentView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void TransparentView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Source mode replaces the pixels; with the default mode, painting a transparent colour would
    // change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
}

// ---- AnimatedCirclesView ----

AnimatedCirclesView::AnimatedCirclesView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(36, 12);
}

// A second call while running does nothing, so there is never more than one timer. The step is not
// reset: the animation goes on from the dot where it stopped, and the first change comes one
// interval later.
void AnimatedCirclesView::startAnimate()
{
    if (_animationTimer)
        return;
    _animationTimer = new QTimer(this);
    _animationTimer->setInterval(kIntervalMs);
    QObject::connect(_animationTimer, &QTimer::timeout, this, [this] { animationTimerFired(); });
    _animationTimer->start();
}

// Deleting the timer also ends its connection, and the null pointer is what isAnimating and
// startAnimate test. Stopping twice is harmless, as deleting null does nothing.
void AnimatedCirclesView::stopAnimate()
{
    delete _animationTimer;
    _animationTimer = nullptr;
}

bool AnimatedCirclesView::isAnimating() const
{
    return _animationTimer != nullptr;
}

// The step advances with the timer, not with each drawing, so that a repaint
// for any other reason does not skip a dot.
void AnimatedCirclesView::animationTimerFired()
{
    _currentIndex = (_currentIndex + 1) % 4;
    repaint();
}

void AnimatedCirclesView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(128, 128, 128), 1));
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(i == _currentIndex ? QColor(Qt::white) : QColor(160, 160, 160));
        // The dots start at 2, 14 and 26 and are 8 wide, so the last ends at 34 within the fixed
        // width of 36.
        painter.drawEllipse(QRectF(2 + 12 * i, 2, 8, 8));
    }
}

// ---- UlvTexturedSliderCell ----

UlvTexturedSliderCell::UlvTexturedSliderCell(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setTickPosition(QSlider::NoTicks);
}

// The fill picture sets the bar's height, so without it the end pictures get at most one pixel. In
// a widget 100 by 21 with a fill 5 high and no track height, the bar is 91 by 5 at (5, 8).
QRectF UlvTexturedSliderCell::barRect(const QRectF& r) const
{
    const double t = _trackFillImage.deviceIndependentSize().height() + (_trackHeight ? 1 : 0);
    return QRectF(r.x() + 5, r.y() + std::round(float((r.height() - t) / 2)), r.width() - 9, t);
}

// Both pictures need to be set: paintEvent draws no knob while the chosen one is null.
const QPixmap& UlvTexturedSliderCell::thumbImage() const
{
    return _pressed ? _pressedThumbImage : _normalThumbImage;
}

// Centres the picture, measuring from the lower edge so that an odd spare pixel falls below it.
// With height 20 and a picture 15 high, dy is 3 and y is 2, or 3 without a track height.
QPointF UlvTexturedSliderCell::knobOrigin(const QRectF& knob) const
{
    const QSizeF image = thumbImage().deviceIndependentSize();
    const double dx = std::round(float((knob.width() - image.width()) / 2));
    const double dy = std::round(float((knob.height() - image.height()) / 2));
    return QPointF(knob.x() + dx, knob.y() + knob.height() - dy - image.height() + (_trackHeight ? 0 : 1));
}

void UlvTexturedSliderCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF bar = barRect(rect());
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    // Each end takes at most half the bar, so on a narrow slider the ends are squeezed rather than
    // overlapping, and the fill's width does not go below 0.
    const double leftWidth = std::min(_trackLeftImage.deviceIndependentSize().width(), bar.width() / 2);
    const double rightWidth = std::min(_trackRightImage.deviceIndependentSize().width(), bar.width() / 2);
    if (!_trackLeftImage.isNull())
        painter.drawPixmap(QRectF(bar.left(), bar.top(), leftWidth, bar.height()), _trackLeftImage,
                           QRectF(_trackLeftImage.rect()));
    if (!_trackFillImage.isNull())
        painter.drawPixmap(QRectF(bar.left() + leftWidth, bar.top(), bar.width() - leftWidth - rightWidth, bar.height()),
                           _trackFillImage, QRectF(_trackFillImage.rect()));
    if (!_trackRightImage.isNull())
        painter.drawPixmap(QRectF(bar.right() - rightWidth, bar.top(), rightWidth, bar.height()), _trackRightImage,
                           QRectF(_trackRightImage.rect()));
    // The knob keeps full opacity even when the slider is disabled.
    painter.setOpacity(1.0);
    const QPixmap& thumb = thumbImage();
    if (thumb.isNull())
        return;
    const int knobWidth = int(thumb.deviceIndependentSize().width());
    // The knob's travel is the width less the knob, so it stays inside at both ends. With width
    // 100, a knob of 12 and a range of 0 to 100, the value 50 gives x 44.
    const int x = QStyle::sliderPositionFromValue(minimum(), maximum(), value(), std::max(0, width() - knobWidth));
    painter.drawPixmap(knobOrigin(QRectF(x, 0, knobWidth, height())), thumb);
}

void UlvTexturedSliderCell::mousePressEvent(QMouseEvent* event)
{
    // Set before the base handler, so that slots run by its signals already see isPressed() as
    // true; the release handler clears it first for the same reason.
    _pressed = true;
    QSlider::mousePressEvent(event);
    update();
}

void UlvTexturedSliderCell::mouseReleaseEvent(QMouseEvent* event)
{
    _pressed = false;
    QSlider::mouseReleaseEvent(event);
    update();
}
