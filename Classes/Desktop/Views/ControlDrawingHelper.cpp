/*
 * Paints lines, frames, images and single text lines with a QPainter whose y axis may point either
 * way. Lines and frames go straight through the painter's transform. Images and text are placed in
 * logical coordinates, then drawn in device coordinates inside an UprightScope, so a flipped axis
 * doesn't mirror them. Tabbed text is split, each part is shortened to its rectangle, and drawRuns
 * paints what remains character by character. Nothing is kept between calls.
 */
#include "Classes/Desktop/Views/ControlDrawingHelper.h"

#include "CoreLogic/DataModel/ContactFields.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace ControlDrawingHelper {
namespace {

const QColor kDarkGrey = QColor::fromRgbF(1.0f / 3, 1.0f / 3, 1.0f / 3);

QColor calibratedGrey(double level, double alpha)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

// Runs drawing that must stay upright (images, text) in device coordinates.
class UprightScope final {
public:
    // The transform is copied in the initializer, before the reset, so map() still converts from
    // the caller's coordinates. On a plain painter flipped for height 100, a rectangle with y 10
    // and height 20 maps to device top 70, height 20.
    explicit UprightScope(QPainter& painter) : _painter(painter), _transform(painter.transform())
    {
        _painter.save();
        _painter.resetTransform();
    }
    // Also undoes the font, pen, opacity and hints set during the scope, so scopes must nest
    // properly with other save/restore pairs.
    ~UprightScope() { _painter.restore(); }
    QRectF map(const QRectF& rect) const { return _transform.mapRect(rect); }
    QPointF map(const QPointF& point) const { return _transform.map(point); }

private:
    QPainter& _painter;
    QTransform _transform;
};

QPainterPath roundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Whether the family, or the metric-compatible face the font configuration
// puts in its place, is installed.
bool familyAvailable(const QString& family)
{
    if (QFontDatabase::hasFamily(family))
        return true;
    // QFontInfo names the face really picked for the request, so a family that resolves to
    // Liberation Sans passes and another substitute fails.
    QFont probe(family);
    probe.setStyleStrategy(QFont::PreferMatch);
    return QFontInfo(probe).family().startsWith(QStringLiteral("Liberation Sans"));
}

// Draws `text` from `start` with its runs' colours (a later run over an
// earlier one), `length` characters, then `suffix` in the colour of the last.
void drawRuns(QPainter& painter, const ColoredText& text, qsizetype start, qsizetype length, const QString& prefix,
              const QString& suffix, QPointF baseline)
{
    const QFontMetricsF metrics(painter.font());
    QColor color = painter.pen().color();
    auto colourAt = [&](qsizetype index) {
        QColor c = painter.pen().color();
        // The loop runs on after a match so that the last matching run wins. A run with start 2
        // and length 3 covers indexes 2, 3 and 4.
        for (const ColoredText::Run& run : text.runs)
            if (index >= run.start && index < run.start + run.length)
                c = QColor::fromRgbF(float(run.color.red), float(run.color.green), float(run.color.blue),
                                     float(run.color.alpha));
        return c;
    };
    auto drawPiece = [&](const QString& piece, const QColor& c) {
        painter.setPen(c);
        painter.drawText(baseline, piece);
        // The baseline is a by-value copy that moves on by each piece's advance, so the next piece
        // starts where this one ended.
        baseline.rx() += metrics.horizontalAdvance(piece);
    };
    // A leading ellipsis takes the colour of the first character kept, or the pen's colour on
    // entry when none is kept.
    if (!prefix.isEmpty())
        drawPiece(prefix, length > 0 ? colourAt(start) : color);
    for (qsizetype i = 0; i < length; ++i) {
        color = colourAt(start + i);
        drawPiece(text.text.mid(start + i, 1), color);
    }
    if (!suffix.isEmpty())
        drawPiece(suffix, color);
}

}  // namespace

void beginYUpPainting(QPainter& painter, qreal height)
{
    // The order matters: points are scaled first, then moved, so y becomes height - y. With height
    // 100, y 30 lands at 70; with the calls swapped it would land at -130, off the surface.
    painter.translate(0, height);
    painter.scale(1, -1);
}

bool isYUp(const QPainter& painter)
{
    return painter.transform().m22() < 0;
}

void drawHorzLine(QPainter& painter, qreal y, qreal x1, qreal x2, const QColor& color)
{
    // The line fills y to y + 1 and stops before x2: from 2 to 10 it is 8 units long.
    painter.fillRect(QRectF(x1, y, x2 - x1, 1), color);
}

void drawVertLine(QPainter& painter, qreal x, qreal y1, qreal y2, const QColor& color)
{
    painter.fillRect(QRectF(x, y1, 1, y2 - y1), color);
}

void draw3DHorzLine(QPainter& painter, qreal y, qreal x1, qreal x2, const QColor& color, bool raised)
{
    drawHorzLine(painter, y, x1, x2, color);
    // y + 1 lies above the first line only while the y axis points up.
    drawHorzLine(painter, raised ? y + 1 : y - 1, x1, x2, calibratedGrey(0.95, 0.95));
}

void draw3DVertLine(QPainter& painter, qreal x, qreal y1, qreal y2, const QColor& color, bool raised)
{
    drawVertLine(painter, x, y1, y2, color);
    drawVertLine(painter, raised ? x + 1 : x - 1, y1, y2, calibratedGrey(0.95, 0.95));
}

void draw3DFrame(QPainter& painter, const QRectF& rect)
{
    // For a rectangle at 10,10 sized 20 x 20, r starts at 9 and is 22 wide: shadow lines lie at 9
    // and 31, light ones at 8 and 32. Painting thus reaches from 8 to 33, and the caller must
    // leave that room.
    const QRectF r = rect.adjusted(-1, -1, 1, 1);
    const qreal X = r.x(), Y = r.y(), W = r.width(), H = r.height();
    const QColor shadow = calibratedGrey(0.85, 0.95);
    const QColor light = calibratedGrey(0.95, 0.95);
    drawVertLine(painter, X - 1, Y - 1, Y + H + 2, light);
    drawVertLine(painter, X, Y, Y + H, shadow);
    drawVertLine(painter, X + W + 1, Y - 1, Y + H + 2, light);
    drawVertLine(painter, X + W, Y, Y + H, shadow);
    drawHorzLine(painter, Y - 1, X - 1, X + W + 2, light);
    drawHorzLine(painter, Y, X, X + W, shadow);
    drawHorzLine(painter, Y + H + 1, X - 1, X + W + 2, light);
    drawHorzLine(painter, Y + H, X, X + W, shadow);
}

void drawRoundedFrame(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& borderColor)
{
    painter.save();
    const QPainterPath outline = roundedRect(rect.adjusted(-1, -1, 1, 1), cornerRadius);
    painter.setClipPath(outline, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, cornerRadius > 0);
    painter.setPen(QPen(borderColor, 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

void drawImage(QPainter& painter, const QImage& image, const QRectF& rect, bool drawBorders, qreal cornerRadius,
               qreal alpha)
{
    // Also keeps zero out of the divisors below, since a null image has no width or height.
    if (image.isNull() || rect.width() <= 0 || rect.height() <= 0)
        return;
    painter.save();
    if (cornerRadius > 2) {
        painter.setRenderHint(QPainter::Antialiasing);
        // Set while the logical transform is still active; the clip goes on applying after
        // UprightScope resets the transform.
        painter.setClipPath(roundedRect(rect, cornerRadius - 2), Qt::IntersectClip);
    }
    const qreal w = image.width(), h = image.height();
    // The smaller ratio makes the whole image fit. A 200 x 100 image in a 100 x 100 rectangle gets
    // s = 0.5 and is drawn 100 x 50, moved 25 along y.
    const qreal s = std::min(rect.width() / w, rect.height() / h);
    const QRectF target(rect.x() + (rect.width() - w * s) / 2, rect.y() + (rect.height() - h * s) / 2, w * s, h * s);
    {
        UprightScope upright(painter);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Multiplied into the opacity already set: 0.5 with alpha 0.5 gives 0.25.
        painter.setOpacity(painter.opacity() * alpha);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(upright.map(target), image);
    }
    painter.restore();
    // Drawn after the restore because the frame lies just outside rect, where the image's corner
    // clip would cut it away.
    if (drawBorders)
        drawRoundedFrame(painter, rect, cornerRadius, kDarkGrey);
}

QFont fontForTextDrawing(qreal size, int fontType)
{
    QFont font = QApplication::font();
    // Rounded to whole pixels and held at 1 or more, as Qt needs a positive size: 12.5 gives 13,
    // 0.3 gives 1.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    // Without italic the application font is kept. Italic changes the family to Helvetica or
    // Arial; if neither is available, the result is the application font, neither bold nor
    // slanted. The underline flag has no effect here.
    if (!(fontType & kFontItalic)) {
        font.setBold(fontType & kFontBold);
        return font;
    }
    for (const QString& family : {QStringLiteral("Helvetica"), QStringLiteral("Arial")}) {
        if (!familyAvailable(family))
            continue;
        QFont face(family);
        face.setPixelSize(font.pixelSize());
        face.setItalic(true);
        face.setBold(fontType & kFontBold);
        return face;
    }
    font.setBold(false);
    return font;
}

void drawSimpleTextLine(QPainter& painter, const QString& text, const QRectF& rect, const QColor& color,
                        qreal fontSize, int fontType)
{
    const QString line = text.section(QLatin1Char('\n'), 0, 0);
    if (line.isEmpty())
        return;
    const QFont font = fontForTextDrawing(fontSize, fontType);
    const QFontMetricsF metrics(font);
    const qreal tw = metrics.horizontalAdvance(line);
    const qreal th = metrics.height();
    // Still a logical coordinate: with a text height of 18 the baseline is 12 + 1 = 13 from
    // rect.y(), which is up from the bottom edge when y points up.
    const qreal baselineY = rect.height() >= th ? rect.y() + std::ceil(th * 2 / 3) + 1 : rect.y();
    const QString shown = metrics.elidedText(line, Qt::ElideRight, rect.width());
    {
        UprightScope upright(painter);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(upright.map(QPointF(rect.x(), baselineY)), shown);
    }
    // Outside the upright scope, because drawHorzLine expects logical coordinates. For a height of
    // 18 the line is 5 below the baseline's y value, which is under the text when y points up.
    if (fontType & kFontUnderline)
        drawHorzLine(painter, baselineY - std::ceil(0.25 * th), rect.x(), rect.x() + tw, color);
}

SplitLine splitAttributedTextLine(const QString& text, const QRectF& rect, const QFont& font)
{
    SplitLine split;
    // The last tab splits, so earlier tabs stay in the left part. "Ann \t12" has its tab at 4 and
    // gives "Ann" and "12".
    const qsizetype tab = text.lastIndexOf(QLatin1Char('\t'));
    if (tab < 0) {
        split.left = text;
    } else {
        // The character before the tab is a separating space; a leading tab
        // leaves nothing on the left.
        split.left = text.left(std::max<qsizetype>(0, tab - 1));
        split.right = text.mid(tab + 1);
    }
    qreal rightReserve = 0;
    if (!split.right.isEmpty()) {
        // The right part gets 5 units of slack and a margin of 5. With an advance of 20.3 in a
        // rectangle 200 wide at x 0, o is 26, the right part spans 169 to 195 and the left part is
        // 169 wide.
        const qreal o = std::ceil(QFontMetricsF(font).horizontalAdvance(split.right) + 5);
        split.rightRect = QRectF(rect.x() + rect.width() - o - 5, rect.y(), o, rect.height());
        rightReserve = o + 5;
    }
    if (!split.left.isEmpty())
        split.leftRect = QRectF(rect.x(), rect.y(), rect.width() - rightReserve, rect.height());
    return split;
}

void drawSimpleAttributedTextLine(QPainter& painter, const ColoredText& text, const QRectF& rect, qreal fontSize,
                                  int fontType)
{
    if (text.text.isEmpty())
        return;
    const QFont font = fontForTextDrawing(fontSize, fontType);
    const QFontMetricsF metrics(font);
    const SplitLine split = splitAttributedTextLine(text.text, rect, font);
    const QString ellipsis(QChar(0x2026));
    UprightScope upright(painter);
    painter.setFont(font);
    // Both parts sit on one baseline at the top of their rectangles.
    auto baselineIn = [&](const QRectF& r, qreal x) {
        // mapRect returns a normalized rectangle, so its top is the visual top whichever way y
        // points, and the ascent is added downward in device units.
        const QRectF device = upright.map(r);
        return QPointF(upright.map(QPointF(x, r.y())).x(), device.top() + metrics.ascent());
    };
    if (!split.left.isEmpty()) {
        const QString shown = metrics.elidedText(split.left, Qt::ElideRight, split.leftRect.width());
        const bool cut = shown != split.left;
        // The ellipsis is taken off the count and passed separately, because it isn't in the
        // source text and has no run of its own.
        const qsizetype kept = cut ? std::max<qsizetype>(0, shown.size() - ellipsis.size()) : shown.size();
        drawRuns(painter, text, 0, kept, {}, cut ? ellipsis : QString(), baselineIn(split.leftRect, split.leftRect.x()));
    }
    if (!split.right.isEmpty()) {
        const qsizetype start = text.text.size() - split.right.size();
        const QString shown = metrics.elidedText(split.right, Qt::ElideLeft, split.rightRect.width());
        const bool cut = shown != split.right;
        const qsizetype kept = cut ? std::max<qsizetype>(0, shown.size() - ellipsis.size()) : shown.size();
        const qreal width = metrics.horizontalAdvance(shown);
        const qreal x = split.rightRect.x() + split.rightRect.width() - width;
        // Runs are indexed over the whole text, so the kept tail needs its offset there. In "Ann
        // \t12:45" the right part starts at 5; with 3 characters kept, drawing starts at 5 + 5 - 3
        // = 7, giving ":45".
        drawRuns(painter, text, start + split.right.size() - kept, kept, cut ? ellipsis : QString(), {},
                 baselineIn(split.rightRect, x));
    }
}

qreal heightOfStringForDrawing(const QString& text, const QFont& font, qreal maxWidth)
{
    // The height is left practically unbounded, so word wrapping at maxWidth alone decides the
    // result.
    const QRectF bounds = QFontMetricsF(font).boundingRect(QRectF(0, 0, maxWidth, FLT_MAX),
                                                           Qt::AlignLeft | Qt::TextWordWrap, text);
    return bounds.height();
}

}  // namespace ControlDrawingHelper
