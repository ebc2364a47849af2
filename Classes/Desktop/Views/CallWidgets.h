#pragma once
// Small views the call windows stand on: a view drawing a stretchable border
// picture, a clear view, the three-dot connecting animation and the volume
// slider painted with pictures of its own.
#include <QMarginsF>
#include <QPixmap>
#include <QSlider>
#include <QWidget>

class QPainter;
class QTimer;

// Draws `image` into `rect` cut into a 3x3 grid by the caps: corners unscaled,
// edges stretched along their edge, the centre both ways. Negative caps count
// as 0, so all caps 0 draw the whole picture stretched as the centre.
void drawNinePart(QPainter& painter, const QRectF& rect, const QPixmap& image, double topCap, double bottomCap,
                  double leftCap, double rightCap);

class BorderedView : public QWidget {
    Q_OBJECT
public:
    explicit BorderedView(QWidget* parent = nullptr);

    const QPixmap& borderImage() const { return _borderImage; }
    void setBorderImage(const QPixmap& image);
    struct CapInsets {
        double top = 0, left = 0, bottom = 0, right = 0;
    };
    CapInsets borderCapInsets() const { return _capInsets; }
    void setBorderCapInsets(CapInsets insets);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _borderImage;
    CapInsets _capInsets;
};

class TransparentView : public QWidget {
    Q_OBJECT
public:
    explicit TransparentView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Three grey dots, one of them white in turn, then none, every half second.
class AnimatedCirclesView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 500;

    explicit AnimatedCirclesView(QWidget* parent = nullptr);

    void startAnimate();
    void stopAnimate();
    bool isAnimating() const;
    // One step: the next dot (0, 1, 2) or none (3), redrawn at once.
    void animationTimerFired();
    int currentIndex() const { return _currentIndex; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _currentIndex = 0;
    QTimer* _animationTimer = nullptr;
};

// A horizontal slider drawing its track from a left, fill and right picture
// and its knob from a normal or pressed picture. The knob sits one pixel lower
// unless the track-height flag is set, which also makes the track one pixel
// taller. A disabled slider draws its track at half opacity.
class UlvTexturedSliderCell : public QSlider {
public:
    explicit UlvTexturedSliderCell(QWidget* parent = nullptr);

    void setNormalThumbImage(const QPixmap& image) { _normalThumbImage = image; update(); }
    void setPressedThumbImage(const QPixmap& image) { _pressedThumbImage = image; update(); }
    void setTrackFillImage(const QPixmap& image) { _trackFillImage = image; update(); }
    void setTrackLeftImage(const QPixmap& image) { _trackLeftImage = image; update(); }
    void setTrackRightImage(const QPixmap& image) { _trackRightImage = image; update(); }
    int trackHeight() const { return _trackHeight; }
    void setTrackHeight(int height) { _trackHeight = height; update(); }
    bool isPressed() const { return _pressed; }

    // The bar's and the knob's rectangles inside `rect`.
    QRectF barRect(const QRectF& rect) const;
    QPointF knobOrigin(const QRectF& rect) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const QPixmap& thumbImage() const;

    bool _pressed = false;
    QPixmap _normalThumbImage, _pressedThumbImage;
    QPixmap _trackFillImage, _trackLeftImage, _trackRightImage;
    int _trackHeight = 0;
};
