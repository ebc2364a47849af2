#pragma once
// A view filled with a two-colour gradient inside rounded corners, with an
// optional border and content image. Geometry is y-up: the content rectangle
// and the gradient's angle count from the bottom-left corner.
#include <QColor>
#include <QImage>
#include <QWidget>

class QPainter;

class RoundedGradientView : public QWidget {
    Q_OBJECT
public:
    explicit RoundedGradientView(QWidget* parent = nullptr);
    // Created with its frame, as set-up reads the size.
    explicit RoundedGradientView(const QRect& frame, QWidget* parent = nullptr);

    const QColor& startColor() const { return _startColor; }
    void setStartColor(const QColor& color);
    const QColor& endColor() const { return _endColor; }
    void setEndColor(const QColor& color);
    // Degrees; 270 runs from the top down. Takes effect at the next redraw.
    double angle() const { return _angle; }
    void setAngle(double angle) { _angle = angle; }
    // A band this high at the bottom is left out of the gradient.
    double bottomOffset() const { return _bottomOffset; }
    void setBottomOffset(double offset);
    bool bordered() const { return _bordered; }
    void setBordered(bool bordered);
    double cornerRadius() const { return _cornerRadius; }
    void setCornerRadius(double radius);
    const QImage& contentImage() const { return _contentImage; }
    void setContentImage(const QImage& image);
    const QColor& borderColor() const { return _borderColor; }
    void setBorderColor(const QColor& color) { _borderColor = color; }

    // Where the view draws, y-up: the bounds here, less the pointer in a balloon.
    virtual QRectF contentRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The drawing over a y-up painter; `dirty` is the y-up area to refresh.
    virtual void drawRect(QPainter& painter, const QRectF& dirty);
    void drawGradientView(QPainter& painter, const QRectF& dirty);

private:
    QColor _startColor;
    QColor _endColor;
    double _angle = 270.0;
    double _bottomOffset = 0;
    bool _bordered = false;
    double _cornerRadius = 0;
    QImage _contentImage;
    QColor _borderColor;
};

// Fills `rect` with a linear gradient from `start` to `end` running at
// `angleDegrees`, the whole range spread across the rectangle.
void FillGradient(QPainter& painter, const QRectF& rect, const QColor& start, const QColor& end, double angleDegrees);
