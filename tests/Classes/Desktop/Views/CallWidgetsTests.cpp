// The call windows' small views: nine-part drawing, the connecting dots, the
// textured slider, and the hex text of a byte block.
#include "Classes/Desktop/Views/CallWidgets.h"

#include "CoreLogic/HexString.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A 3x3 picture whose every pixel has its own colour: corners, edges, centre.
QPixmap grid3()
{
    QImage image(3, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixelColor(x, y, QColor(40 + 100 * x, 40 + 100 * y, 200));
    return QPixmap::fromImage(image);
}

QColor gridColour(int x, int y)
{
    return QColor(40 + 100 * x, 40 + 100 * y, 200);
}

TEST(NinePartDrawingTest, CapsCutThePictureAndNegativeCapsCountAsZero)
{
    struct Case {
        const char* name;
        double cap;
        // Expected source cell at destination points (1, 1), (15, 15), (28, 0).
        QPoint atCorner, atCentre, atTopRight;
    };
    const Case cases[] = {
        // One-pixel caps: corners stay one pixel, everything else is stretched edge or centre.
        {"caps 1", 1, {1, 1}, {1, 1}, {1, 0}},
        // No caps: the whole picture is the stretched centre, so its corners fill ten pixels.
        {"caps 0", 0, {0, 0}, {1, 1}, {2, 0}},
        {"negative caps", -3, {0, 0}, {1, 1}, {2, 0}},
    };
    for (const Case& c : cases) {
        QImage out(30, 30, QImage::Format_ARGB32);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        drawNinePart(painter, QRectF(0, 0, 30, 30), grid3(), c.cap, c.cap, c.cap, c.cap);
        painter.end();
        EXPECT_EQ(out.pixelColor(0, 0), gridColour(0, 0)) << c.name;
        EXPECT_EQ(out.pixelColor(1, 1), gridColour(c.atCorner.x(), c.atCorner.y())) << c.name;
        EXPECT_EQ(out.pixelColor(15, 15), gridColour(c.atCentre.x(), c.atCentre.y())) << c.name;
        EXPECT_EQ(out.pixelColor(28, 0), gridColour(c.atTopRight.x(), c.atTopRight.y())) << c.name;
    }
}

TEST(BorderedViewTest, DrawsItsBorderOverTheBoundsWithTheCaps)
{
    BorderedView view;
    view.resize(30, 30);
    view.setBorderImage(grid3());
    view.setBorderCapInsets({1, 1, 1, 1});
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 0), gridColour(0, 0));
    EXPECT_EQ(shot.pixelColor(29, 29), gridColour(2, 2));
    EXPECT_EQ(shot.pixelColor(15, 15), gridColour(1, 1));
}

int litDot(AnimatedCirclesView& view)
{
    const QImage shot = view.grab().toImage();
    int lit = -1;
    for (int i = 0; i < 3; ++i)
        if (shot.pixelColor(6 + 12 * i, 6) == QColor(Qt::white))
            lit = lit == -1 ? i : -2;
    return lit;
}

TEST(AnimatedCirclesViewTest, EachStepLightsTheNextDotAndTheFourthNone)
{
    AnimatedCirclesView view;
    // Dot lit after each step from the start: 1, 2, none, 0, 1.
    const int expected[] = {1, 2, -1, 0, 1};
    for (int lit : expected) {
        view.animationTimerFired();
        EXPECT_EQ(litDot(view), lit) << "index " << view.currentIndex();
    }
    view.startAnimate();
    view.startAnimate();
    EXPECT_TRUE(view.isAnimating());
    view.stopAnimate();
    EXPECT_FALSE(view.isAnimating());
}

QPixmap filled(int w, int h, QColor colour)
{
    QPixmap pixmap(w, h);
    pixmap.fill(colour);
    return pixmap;
}

TEST(UlvTexturedSliderCellTest, BarOpacityFollowsEnabledAndFlagMovesTrackAndKnob)
{
    UlvTexturedSliderCell slider;
    slider.resize(100, 20);
    slider.setTrackFillImage(filled(4, 5, QColor(0, 0, 255)));
    slider.setRange(0, 100);
    slider.setValue(100);
    for (bool enabled : {true, false}) {
        slider.setEnabled(enabled);
        QImage shot(slider.size(), QImage::Format_ARGB32);
        shot.fill(Qt::transparent);
        slider.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor bar = shot.pixelColor(50, 10);
        EXPECT_EQ(bar.blue(), 255) << enabled;
        EXPECT_NEAR(bar.alpha(), enabled ? 255 : 128, 1) << enabled;
    }
    // Track height 5 (+1 with the flag) centred in 20, inset 5 left and 4 right.
    EXPECT_EQ(slider.barRect(QRectF(0, 0, 100, 20)), QRectF(5, 8, 91, 5));
    slider.setTrackHeight(5);
    EXPECT_EQ(slider.barRect(QRectF(0, 0, 100, 20)), QRectF(5, 7, 91, 6));
    slider.setNormalThumbImage(filled(10, 10, Qt::white));
    EXPECT_EQ(slider.knobOrigin(QRectF(0, 0, 20, 20)), QPointF(5, 5));
    slider.setTrackHeight(0);
    EXPECT_EQ(slider.knobOrigin(QRectF(0, 0, 20, 20)), QPointF(5, 6));
}

TEST(HexStringTest, BytesAsLowerCaseDigitPairs)
{
    const struct {
        QByteArray bytes;
        const char* text;
    } cases[] = {{QByteArray("\x0a\xff", 2), "0aff"}, {QByteArray(), ""}, {QByteArray("\x00\x10", 2), "0010"}};
    for (const auto& c : cases)
        EXPECT_EQ(hexString(c.bytes), QString::fromLatin1(c.text));
}

}  // namespace
