/*
 * Pins down the rounding, clamping and colour space rules of the colour helpers, then the encoding
 * and scaling of images. Colours are compared as exact hex strings or as whole values including
 * alpha. Encoded images are decoded again, so the checks rest on the resulting format and pixels
 * rather than on raw bytes.
 */
#include "CoreLogic/DataModel/Color.h"
#include "CoreLogic/DataModel/ImageUtils.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

namespace {

// A component is multiplied by just under 256 and truncated, so 1.0 gives 255 and not 256. Grey
// 0.925 becomes about 236.8, hence 236 or EC; multiplying by 255 would truncate to 235, EB.
TEST(ColorTest, HexAndBytesTruncateAfterTheByteRule)
{
    const struct {
        Color color;
        const char* hex;
    } cases[] = {
        {Color::calibratedRgb(1, 1, 1), "#FFFFFF"},
        {Color::calibratedRgb(0, 0, 0), "#000000"},
        {Color::deviceRgb(0.5, 0.25, 0.999), "#7F3FFF"},         // 127.99, 63.99, 255.75
        {Color::calibratedRgb(52 / 255.0, 129 / 255.0, 179 / 255.0), "#3481B3"},
        {Color::calibratedWhite(0.925), "#ECECEC"},              // grey: its RGB conversion
        {Color::calibratedRgb(2, -1, 0.5), "#FF007F"},           // clamped components
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexStringFromColor(c.color), QString::fromLatin1(c.hex)) << c.hex;
    EXPECT_EQ(ColorGreenByte(Color::calibratedRgb(0, 0.5, 0)), 127);
    EXPECT_EQ(ColorInRgbSpace(Color::calibratedWhite(0.5, 0.3)), Color::calibratedRgb(0.5, 0.5, 0.5, 0.3));
    const Color device = Color::deviceRgb(0.1, 0.2, 0.3);
    EXPECT_EQ(ColorInRgbSpace(device), device);
}

TEST(ColorTest, ScaledColor)
{
    const struct {
        Color in;
        double factor;
        Color out;
    } cases[] = {
        {Color::calibratedRgb(0, 0, 0, 0.4), 1.5, Color::calibratedRgb(0.5, 0.5, 0.5, 0.4)},
        {Color::calibratedRgb(0, 0, 0), 0.8, Color::calibratedRgb(0, 0, 0)},
        {Color::calibratedRgb(0.2, 0, 0.4), 2, Color::calibratedRgb(0.4, 0, 0.8)},
        {Color::calibratedRgb(0.8, 0.8, 0.8), 1.5, Color::calibratedRgb(1, 1, 1)},
        {Color::calibratedWhite(0.5), 0.5, Color::calibratedRgb(0.25, 0.25, 0.25)},
        {Color::deviceRgb(0.5, 0.5, 0.5), 1, Color::calibratedRgb(0.5, 0.5, 0.5)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScaledColor(c.in, c.factor), c.out) << c.factor;
}

QImage decode(const QByteArray& data, QByteArray* format)
{
    QBuffer buffer;
    buffer.setData(data);
    // The format is detected from the bytes, as a buffer has no file name to hint at it. The
    // reader opens the buffer itself.
    QImageReader reader(&buffer);
    *format = reader.format();
    return reader.read();
}

TEST(ImageUtilsTest, EncodesPngOrJpeg)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray format;
    EXPECT_EQ(decode(ImageFileData(image, false), &format).size(), QSize(8, 6));
    EXPECT_EQ(format, "png");
    EXPECT_EQ(decode(ImageFileData(image, true), &format).size(), QSize(8, 6));
    EXPECT_EQ(format, "jpeg");
    EXPECT_TRUE(ImageFileData(QImage(), false).isEmpty());
}

TEST(ImageUtilsTest, ScaledImageKeepsASizedImageAndInsetsOthers)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // An equal cache key means the pixels were not redrawn: when the size already fits, the insets
    // are ignored.
    EXPECT_EQ(ScaledImage(image, 16, 16, 2, 2).cacheKey(), image.cacheKey());

    // Insets of 2 and 1 leave a 16 by 8 area in the 20 by 10 result, so (1, 5) lies in the left
    // margin and (2, 1) is the first painted pixel.
    const QImage scaled = ScaledImage(image, 20, 10, 2, 1);
    EXPECT_EQ(scaled.size(), QSize(20, 10));
    EXPECT_EQ(qAlpha(scaled.pixel(0, 0)), 0);     // inset stays transparent
    EXPECT_EQ(qAlpha(scaled.pixel(1, 5)), 0);
    EXPECT_EQ(QColor(scaled.pixel(10, 5)), QColor(Qt::blue));
    EXPECT_EQ(QColor(scaled.pixel(2, 1)), QColor(Qt::blue));
}

}  // namespace
