#pragma once
// A button that shows its hover image while the mouse is inside and its normal
// image otherwise.
#include <QPixmap>
#include <QPushButton>

class HoverButton final : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    void setNormalImage(const QPixmap& image);
    void setHoverImage(const QPixmap& image);
    bool isHovered() const { return _hovered; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void showCurrentImage();

    QPixmap _normalImage;
    QPixmap _hoverImage;
    bool _hovered = false;
};
