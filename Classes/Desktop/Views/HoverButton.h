#pragma once
// A button that shows its hover image while the mouse is inside and its normal
// image otherwise. With a title the image is the button's face and the title
// sits centred on it.
#include <QPixmap>
#include <QPushButton>

class HoverButton final : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    void setNormalImage(const QPixmap& image);
    void setHoverImage(const QPixmap& image);
    bool isHovered() const { return _hovered; }
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showCurrentImage();
    const QPixmap& currentImage() const;

    QPixmap _normalImage;
    QPixmap _hoverImage;
    bool _hovered = false;
};
