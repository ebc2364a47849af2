#pragma once
// Drawing of lines, frames, images and one-line texts for custom cells and
// views. Rectangles are in the painter's logical coordinates: the views paint
// y-up (beginYUpPainting), the table cells y-down as Qt lays them out; images
// and text come out upright either way.
#include <QRectF>

class QColor;
class QFont;
class QImage;
class QPainter;
class QString;
struct ColoredText;

namespace ControlDrawingHelper {

// Font-type flags of the text drawing.
enum : int { kFontBold = 1, kFontItalic = 2, kFontUnderline = 4 };

// The one place where the y-up geometry meets Qt's: from here on y grows
// upward from the bottom edge of a surface `height` high.
void beginYUpPainting(QPainter& painter, qreal height);
// Whether the painter's y axis points up.
bool isYUp(const QPainter& painter);

void drawHorzLine(QPainter& painter, qreal y, qreal x1, qreal x2, const QColor& color);
void drawVertLine(QPainter& painter, qreal x, qreal y1, qreal y2, const QColor& color);
// A second line in light grey beside the first: above it (raised) or below.
void draw3DHorzLine(QPainter& painter, qreal y, qreal x1, qreal x2, const QColor& color, bool raised);
void draw3DVertLine(QPainter& painter, qreal x, qreal y1, qreal y2, const QColor& color, bool raised);
void draw3DFrame(QPainter& painter, const QRectF& rect);
// A 1-point frame inside the rectangle outset by 1, following its rounded corners.
void drawRoundedFrame(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& borderColor);

// The whole image scaled to fit the rectangle, centred, source-over with
// the alpha; clipped to the corners when the radius is above 2; with the dark
// grey rounded frame when asked.
void drawImage(QPainter& painter, const QImage& image, const QRectF& rect, bool drawBorders, qreal cornerRadius,
               qreal alpha);

QFont fontForTextDrawing(qreal size, int fontType);
// The text up to its first newline, tail-truncated, with its baseline
// 2/3 of its height into the rectangle (at the rectangle's own y when the
// rectangle is lower than the text).
void drawSimpleTextLine(QPainter& painter, const QString& text, const QRectF& rect, const QColor& color,
                        qreal fontSize, int fontType);
// A text whose part after its last tab is drawn right-aligned (head-truncated)
// and whose part before it, less the character before the tab, left-aligned.
void drawSimpleAttributedTextLine(QPainter& painter, const ColoredText& text, const QRectF& rect, qreal fontSize,
                                  int fontType);
qreal heightOfStringForDrawing(const QString& text, const QFont& font, qreal maxWidth);

// Where drawSimpleAttributedTextLine puts the two parts (empty strings and
// rectangles for a missing part).
struct SplitLine {
    QString left;
    QString right;
    QRectF leftRect;
    QRectF rightRect;
};
SplitLine splitAttributedTextLine(const QString& text, const QRectF& rect, const QFont& font);

}  // namespace ControlDrawingHelper
