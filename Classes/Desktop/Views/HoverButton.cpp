/*
 * Swaps a push button's picture as the mouse enters and leaves, and paints the title over it. The
 * setters and the hover events change state and then call showCurrentImage, which hands the
 * picture chosen by currentImage to the base class as its icon; paintEvent chooses the same way
 * for a titled button.
 */
#include "Classes/Desktop/Views/HoverButton.h"

#include <QIcon>
#include <QPainter>

void HoverButton::setNormalImage(const QPixmap& image)
{
    _normalImage = image;
    showCurrentImage();
}

void HoverButton::setHoverImage(const QPixmap& image)
{
    _hoverImage = image;
    showCurrentImage();
}

void HoverButton::enterEvent(QEnterEvent* event)
{
    _hovered = true;
    showCurrentImage();
    QPushButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event)
{
    _hovered = false;
    showCurrentImage();
    QPushButton::leaveEvent(event);
}

// Without a hover image the normal one stays while hovered.
const QPixmap& HoverButton::currentImage() const
{
    return _hovered && !_hoverImage.isNull() ? _hoverImage : _normalImage;
}

void HoverButton::showCurrentImage()
{
    const QPixmap& image = currentImage();
    setIcon(image.isNull() ? QIcon() : QIcon(image));
    // The icon takes the picture's own size; a null picture leaves the last size standing.
    if (!image.isNull())
        setIconSize(image.size());
}

QSize HoverButton::sizeHint() const
{
    // For a titled button just the normal image counts, so hovering does not change the size asked
    // for.
    if (text().isEmpty() || _normalImage.isNull())
        return QPushButton::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    const QSize title(metrics.horizontalAdvance(text()) + 2 * metrics.averageCharWidth() + 8, metrics.height() + 8);
    return title.expandedTo(_normalImage.deviceIndependentSize().toSize());
}

// A titled button draws its picture stretched under the title; a plain
// QPushButton would put the title beside the picture, off its face.
void HoverButton::paintEvent(QPaintEvent* event)
{
    const QPixmap& image = currentImage();
    if (text().isEmpty() || image.isNull()) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), image);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, text());
}
