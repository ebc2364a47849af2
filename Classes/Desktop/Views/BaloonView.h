#pragma once
// A gradient view shaped as a speech balloon: a pointer on one edge and an
// optional gradient header. ArrowView centres its pointer on the offset.
#include "Classes/Desktop/Views/RoundedGradientView.h"

#include <array>

class QRegion;
class QResizeEvent;

class BaloonView : public RoundedGradientView {
    Q_OBJECT
public:
    enum PointerPos : int32_t { kPointerTop = 0, kPointerLeft = 1, kPointerBottom = 2, kPointerRight = 3 };

    explicit BaloonView(QWidget* parent = nullptr);
    explicit BaloonView(const QRect& frame, QWidget* parent = nullptr);

    int32_t pointerPos() const { return _pointerPos; }
    void setPointerPos(int32_t pos);
    double pointerWidth() const { return _pointerWidth; }
    void setPointerWidth(double width);
    double pointerHeight() const { return _pointerHeight; }
    void setPointerHeight(double height);
    // From the content rectangle's left (top and bottom pointers) or bottom
    // (left and right pointers); a fifth of the width, rounded up, at creation.
    double pointerOffset() const { return _pointerOffset; }
    void setPointerOffset(double offset);
    const QColor& headerStartColor() const { return _headerStartColor; }
    void setHeaderStartColor(const QColor& color);
    const QColor& headerEndColor() const { return _headerEndColor; }
    void setHeaderEndColor(const QColor& color);
    double headerHeight() const { return _headerHeight; }
    void setHeaderHeight(double height);
    bool isNeedClearContextBeforeDraw() const { return _isNeedClearContextBeforeDraw; }
    void setIsNeedClearContextBeforeDraw(bool value) { _isNeedClearContextBeforeDraw = value; }

    // Keeps its window (it must fill it) clipped to the balloon: where no
    // compositor draws translucent windows, the corners and the pointer's
    // sides would show black.
    void setShapesWindow(bool shapes);
    // What the balloon paints, in its own coordinates: the body and the pointer.
    QRegion shapeRegion() const;

    QRectF contentRect() const override;
    // The y-up header rectangle of the content rectangle.
    QRectF headerRect() const;
    // The pointer's base ends and tip (P0, P1, P2), y-up.
    virtual std::array<QPointF, 3> arrowPoints() const;

protected:
    void drawRect(QPainter& painter, const QRectF& dirty) override;
    void resizeEvent(QResizeEvent* event) override;
    void drawArrow(QPainter& painter);

    bool _isNeedClearContextBeforeDraw = false;

private:
    void initMembers();
    void shapeWindow();
    void drawHeader(QPainter& painter);

    int32_t _pointerPos = kPointerTop;
    double _pointerWidth = 10;
    double _pointerHeight = 10;
    double _pointerOffset = 0;
    QColor _headerStartColor;
    QColor _headerEndColor;
    double _headerHeight = 0;
    bool _shapesWindow = false;
};

class ArrowView final : public BaloonView {
    Q_OBJECT
public:
    explicit ArrowView(QWidget* parent = nullptr);
    explicit ArrowView(const QRect& frame, QWidget* parent = nullptr);

    std::array<QPointF, 3> arrowPoints() const override;
};
