#include "Classes/Desktop/Views/HoverButton.h"

#include <QIcon>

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
void HoverButton::showCurrentImage()
{
    const QPixmap& image = _hovered && !_hoverImage.isNull() ? _hoverImage : _normalImage;
    setIcon(image.isNull() ? QIcon() : QIcon(image));
    if (!image.isNull())
        setIconSize(image.size());
}
