// The drawing kit and the gradient and balloon views, probed on their pixels.
#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/ControlDrawingHelper.h"
#include "Classes/Desktop/Views/PhotoViewWithFrame.h"
#include "Classes/Desktop/Views/RoundedGradientView.h"
#include "Classes/Desktop/Views/TrackingGradientView.h"
#include "CoreLogic/DataModel/ContactFields.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QMouseEvent>
#include <QPixmap>
#include <QVariantList>
#include <QVBoxLayout>

namespace {

// Renders the custom-drawn views off screen and compares single pixels with pure colours, so a
// shift of one point is noticed. The views work in y-up coordinates while the grabbed images are
// y-down: in a view 60 high, image row 7 has its centre at 52.5. Geometry that can be asked for
// directly, such as the balloon's content and pointer or the two parts of a text line, is compared
// as numbers. The last tests cover the framed photo and the pointer reports to a delegate.
const QColor kPureRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);

QImage grabbed(QWidget& view)
{
    // grab() renders a widget that was not shown, and the conversion drops any alpha so that
    // colours compare as opaque ones.
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor at(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

TEST(ControlDrawingHelper, ImageIsScaledToFitCentredAndUpright)
{
    // 100 x 50, red over blue: it must land 40 x 20 with 10 points above and
    // below, and still red over blue although the view paints y-up.
    QImage image(100, 50, QImage::Format_RGB32);
    image.fill(kBlue);
    // The temporary painter is gone at the end of the statement, so the image is free again when
    // the view takes it.
    QPainter(&image).fillRect(0, 0, 100, 25, kPureRed);
    // The width limits the scale: 40 / 100 = 0.4 is smaller than 40 / 50 = 0.8. The result is 40 x
    // 20, with red in rows 10 to 19 and blue in 20 to 29.
    RoundedGradientView view(QRect(0, 0, 40, 40));
    view.setStartColor(kGreen);
    view.setContentImage(image);
    const QImage shot = grabbed(view);
    // The left edge, the middle and the right edge together show that the image spans the full
    // width.
    for (int x : {0, 20, 39}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(at(shot, x, 9), kGreen);
        EXPECT_EQ(at(shot, x, 10), kPureRed);
        EXPECT_EQ(at(shot, x, 19), kPureRed);
        EXPECT_EQ(at(shot, x, 20), kBlue);
        EXPECT_EQ(at(shot, x, 29), kBlue);
        EXPECT_EQ(at(shot, x, 30), kGreen);
    }
}

TEST(RoundedGradientView, EqualColoursFillSolidAndIgnoreTheBottomOffset)
{
    struct Case {
        const char* name;
        QColor end;
        bool bottomBandFilled;
    };
    // A missing end colour counts as equal to the start colour. Just the real gradient leaves the
    // offset band free.
    const Case cases[] = {
        {"no end colour", QColor(), true},
        {"equal end colour", kPureRed, true},
        {"gradient", kBlue, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundedGradientView view(QRect(0, 0, 40, 40));
        view.setStartColor(kPureRed);
        view.setEndColor(c.end);
        // The offset reserves image rows 30 to 39, so row 35 lies inside the band and row 29 is
        // the last one of the gradient.
        view.setBottomOffset(10);
        const QImage shot = grabbed(view);
        const QColor background = view.palette().color(QPalette::Window);
        // y-up: the offset band is at the bottom.
        EXPECT_EQ(at(shot, 20, 35), c.bottomBandFilled ? kPureRed : background);
        if (c.end == kBlue) {
            // 270 degrees runs from the start colour at the top down to the end colour.
            EXPECT_GT(at(shot, 20, 0).red(), 200);
            EXPECT_GT(at(shot, 20, 29).blue(), 200);
        } else {
            EXPECT_EQ(at(shot, 20, 0), kPureRed);
        }
    }
}

TEST(BaloonView, SetUpDefaults)
{
    BaloonView balloon(QRect(0, 0, 100, 60));
    EXPECT_EQ(balloon.pointerOffset(), 20);
    EXPECT_EQ(balloon.cornerRadius(), 5);
    EXPECT_TRUE(balloon.bordered());
    // The pointer takes 10 off the top by default, leaving 50 of the 60 for the body.
    EXPECT_EQ(balloon.contentRect(), QRectF(0, 0, 100, 50));
    ArrowView arrow(QRect(0, 0, 101, 60));
    EXPECT_EQ(arrow.pointerOffset(), 21);
    EXPECT_TRUE(arrow.isNeedClearContextBeforeDraw());
    // The centred pointer: base from ceil(21 - 5) = 16, tip 5 further, 10 above the top.
    const auto p = arrow.arrowPoints();
    // The points run base, tip, base. The base lies at 49, one below 60 - 10 = 50, so it overlaps
    // the body and no seam shows between them.
    EXPECT_EQ(p[0], QPointF(16, 49));
    EXPECT_EQ(p[1], QPointF(21, 60));
    EXPECT_EQ(p[2], QPointF(26, 49));
}

// The edge with the pointer gives up 10 points of the body, and the offset runs along that edge.
// On the left the body is 90 wide from x = 10 and the tip stands at (0, 20). An unknown position
// such as 7 reserves nothing, so the tip falls at 70, above the 60-high view.
TEST(BaloonView, PointerEdgeShapesTheContentAndThePointer)
{
    struct Case {
        int32_t pos;
        QRectF content;
        QPointF tip;
    };
    // 100 x 60, pointer 10 x 10 at offset 20 (y-up).
    const Case cases[] = {
        {BaloonView::kPointerTop, QRectF(0, 0, 100, 50), QPointF(20, 60)},
        {BaloonView::kPointerLeft, QRectF(10, 0, 90, 60), QPointF(0, 20)},
        {BaloonView::kPointerBottom, QRectF(0, 10, 100, 50), QPointF(20, 0)},
        {BaloonView::kPointerRight, QRectF(0, 0, 90, 60), QPointF(100, 20)},
        {7, QRectF(0, 0, 100, 60), QPointF(20, 70)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        BaloonView balloon(QRect(0, 0, 100, 60));
        balloon.setPointerPos(c.pos);
        EXPECT_EQ(balloon.contentRect(), c.content);
        EXPECT_EQ(balloon.arrowPoints()[1], c.tip);
    }
}

// The default corner radius is 5, so an offset of 3 would put the pointer on the rounded corner
// and it is left out, while the header stays. Without a border both go, and the header area shows
// the body colour.
TEST(BaloonView, PointerAndHeaderNeedABorderAndRoom)
{
    struct Case {
        const char* name;
        bool bordered;
        double pointerOffset;
        bool pointer, header;
    };
    const Case cases[] = {
        {"bordered", true, 20, true, true},
        {"corner radius above the offset", true, 3, false, true},
        {"unbordered", false, 20, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaloonView balloon(QRect(0, 0, 100, 60));
        balloon.setStartColor(kGreen);
        balloon.setBordered(c.bordered);
        balloon.setPointerOffset(c.pointerOffset);
        balloon.setHeaderHeight(30);
        balloon.setHeaderStartColor(kBlue);
        const QImage shot = grabbed(balloon);
        const QColor background = balloon.palette().color(QPalette::Window);
        // Inside the pointer (y-up (23, 52.5)) and inside the header (y-up 23 to 43).
        EXPECT_EQ(at(shot, 23, 7), c.pointer ? kGreen : background);
        EXPECT_EQ(at(shot, 50, 26), c.header ? kBlue : kGreen);
        // This row lies below the header, so it keeps the body colour in all cases.
        EXPECT_EQ(at(shot, 50, 55), kGreen);
    }
}

// Where no compositor draws translucency, only the balloon may show: its
// window is clipped to the body and the pointer, and follows its size.
TEST(BaloonView, ShapesItsWindowToTheBodyAndThePointer)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Without margins the balloon fills the window, so mask positions can be read as positions in
    // the balloon.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* balloon = new BaloonView(&window);
    layout->addWidget(balloon);
    // A pointer on the left, 10 high and 10 wide, 20 up from the bottom (y-up).
    balloon->setPointerPos(BaloonView::kPointerLeft);
    balloon->setPointerOffset(20);
    // Shaping is switched on before the window has its size, so the mask has to be made again when
    // the layout resizes the balloon.
    balloon->setShapesWindow(true);
    window.resize(100, 60);
    window.show();
    struct Probe {
        const char* name;
        QPoint at;
        bool shown;
    };
    // The mask is y-down: the pointer's middle, 20 up from the bottom, is at y = 40. At x = 8 it
    // covers 36 to 44, so 38 is inside. The body starts at x = 10, and the two corner probes fall
    // where it is rounded off.
    const Probe probes[] = {
        {"body", {55, 30}, true},
        {"inside the pointer", {8, 38}, true},
        {"beside the pointer", {3, 10}, false},
        {"above the pointer", {2, 32}, false},
        {"top left corner", {10, 0}, false},
        {"bottom right corner", {99, 59}, false},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(window.mask().contains(p.at), p.shown);
    }
    window.resize(160, 80);
    // Lets the layout pass the new size on to the balloon. The point checked next is outside the
    // old 100 x 60 area, so a stale mask would fail.
    QApplication::processEvents();
    EXPECT_TRUE(window.mask().contains(QPoint(150, 70)));
    balloon->setShapesWindow(false);
    // An empty mask means the window is not clipped at all, not that it is hidden.
    EXPECT_TRUE(window.mask().isEmpty());
}

TEST(ControlDrawingHelper, FontFlags)
{
    using namespace ControlDrawingHelper;
    struct Case {
        int type;
        bool bold, italic;
    };
    // The types are bits that can be combined. Underlining must turn on neither bold nor italic.
    const Case cases[] = {{0, false, false}, {kFontBold, true, false}, {kFontItalic, false, true},
                          {kFontBold | kFontItalic, true, true}, {kFontUnderline, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const QFont font = fontForTextDrawing(12, c.type);
        EXPECT_EQ(font.pixelSize(), 12);
        EXPECT_EQ(font.bold(), c.bold);
        EXPECT_EQ(font.italic(), c.italic);
        if (c.italic) {
            // QFontInfo names the font really matched, not the one asked for, so this check
            // depends on the fonts installed on the machine.
            EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans")) << "Helvetica's stand-in";
        }
    }
}

TEST(ControlDrawingHelper, AttributedLineSplitsAtTheLastTab)
{
    const QFont font = ControlDrawingHelper::fontForTextDrawing(12, 0);
    const QRectF rect(10, 0, 200, 20);
    // The right part is as wide as its text plus 5, rounded up to whole points. Both that width
    // and another 5 at the right edge are taken from the line.
    const qreal o = std::ceil(QFontMetricsF(font).horizontalAdvance(QStringLiteral("3/10")) + 5);
    struct Case {
        const char* name;
        QString text;
        QString left, right;
        qreal leftWidth;
    };
    // The blank before the splitting tab is dropped, and earlier tabs stay in the left text.
    // Without a tab the left part has the full 200; with nothing before the tab its width is 0.
    const Case cases[] = {
        {"group title", QStringLiteral("Friends \t3/10"), QStringLiteral("Friends"), QStringLiteral("3/10"), 200 - o - 5},
        {"last tab counts", QStringLiteral("a\tb \t3/10"), QStringLiteral("a\tb"), QStringLiteral("3/10"), 200 - o - 5},
        {"no tab", QStringLiteral("Friends"), QStringLiteral("Friends"), QString(), 200},
        {"leading tab", QStringLiteral("\t3/10"), QString(), QStringLiteral("3/10"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto split = ControlDrawingHelper::splitAttributedTextLine(c.text, rect, font);
        EXPECT_EQ(split.left, c.left);
        EXPECT_EQ(split.right, c.right);
        EXPECT_EQ(split.leftRect.width(), c.leftWidth);
        if (!c.right.isEmpty()) {
            // The right part starts where the left one ends. If o were 30, the left would run from
            // 10 for 165 points and the right from 175 to 205, 5 short of the line's end.
            EXPECT_EQ(split.rightRect, QRectF(10 + 200 - o - 5, 0, o, 20));
        }
        // Drawing it is safe whatever the split.
        QImage canvas(220, 20, QImage::Format_RGB32);
        QPainter painter(&canvas);
        ControlDrawingHelper::drawSimpleAttributedTextLine(painter, ColoredText{c.text, {}}, rect, 12, 0);
    }
}

TEST(ControlDrawingHelper, TextLineDrawsOnlyTheFirstLine)
{
    // Each call paints on a fresh canvas of the same size, so two results are equal exactly when
    // the same pixels were drawn.
    auto draw = [](const QString& text, const QRectF& rect) {
        QImage canvas(120, 60, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        ControlDrawingHelper::drawSimpleTextLine(painter, text, rect, Qt::black, 12, 0);
        return canvas;
    };
    const QRectF rect(4, 4, 110, 50);
    const QImage blank = draw(QString(), rect);
    // Equality with the one-line text shows that nothing of the second line is drawn. A text that
    // starts with a line break has an empty first line and so draws nothing.
    EXPECT_EQ(draw(QStringLiteral("Ab\nCd"), rect), draw(QStringLiteral("Ab"), rect));
    EXPECT_NE(draw(QStringLiteral("Ab"), rect), blank);
    EXPECT_EQ(draw(QStringLiteral("\nCd"), rect), blank);
}

TEST(PhotoViewWithFrame, PhotoSitsInsideTheFrameAndFollowsTheSize)
{
    PhotoViewWithFrame view;
    view.resize(60, 60);
    QImage photo(10, 10, QImage::Format_RGB32);
    // The photo is just 10 x 10 and has to be enlarged: inside borders of 2 + 1 on each side, 60 -
    // 6 = 54 columns remain, from 3 to 56.
    photo.fill(kPureRed);
    view.setContentImage(photo);
    EXPECT_EQ(view.contentImage(), photo);
    const QColor highlight = view.palette().color(QPalette::Highlight);
    QImage shot = grabbed(view);
    // The frame's 2-point border, then the photo's own 1-point border, then the photo.
    EXPECT_EQ(at(shot, 0, 30), highlight);
    EXPECT_EQ(at(shot, 1, 30), highlight);
    EXPECT_NE(at(shot, 2, 30), kPureRed);
    EXPECT_EQ(at(shot, 3, 30), kPureRed);
    EXPECT_EQ(at(shot, 56, 30), kPureRed);
    EXPECT_NE(at(shot, 57, 30), kPureRed);
    // The photo is not set again, so the frame at the new right edge has to come from the resize
    // alone.
    view.resize(100, 60);
    shot = grabbed(view);
    EXPECT_EQ(at(shot, 99, 30), highlight);
}

// The pointer's reports reach the delegate in the window's coordinates; without a delegate nothing is told.
TEST(TrackingGradientView, ReportsThePointerInWindowCoordinates)
{
    // The exit report is recorded without its position, so that position is left unchecked.
    struct Recorder final : TrackingGradientViewDelegate {
        void trackingGradientViewMouseEntered(TrackingGradientView*, const QPointF& p) override { seen << "enter" << p; }
        void trackingGradientViewMouseExited(TrackingGradientView*, const QPointF&) override { seen << "exit"; }
        void trackingGradientViewMouseMoved(TrackingGradientView*, const QPointF& p) override { seen << "move" << p; }
        QVariantList seen;
    } recorder;
    QWidget window;
    window.resize(200, 200);
    auto* view = new TrackingGradientView(QRect(30, 40, 100, 100), &window);
    view->setDelegate(&recorder);
    // Without mouse tracking Qt sends move events just while a button is held, and hovering would
    // go unreported.
    EXPECT_TRUE(view->hasMouseTracking());
    // The view stands at (30, 40) in the window, so its own (5, 6) is (35, 46) there, and the move
    // to (7, 8) becomes (37, 48).
    QEnterEvent enter(QPointF(5, 6), QPointF(35, 46), QPointF(35, 46));
    QApplication::sendEvent(view, &enter);
    QMouseEvent move(QEvent::MouseMove, QPointF(7, 8), QPointF(37, 48), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view, &leave);
    EXPECT_EQ(recorder.seen, (QVariantList{"enter", QPointF(35, 46), "move", QPointF(37, 48), "exit"}));
    // Enter and move left two entries each and exit one, which makes 5. With the delegate removed,
    // another leave event must not add to them.
    view->setDelegate(nullptr);
    QApplication::sendEvent(view, &leave);
    EXPECT_EQ(recorder.seen.size(), 5);
}

}  // namespace
