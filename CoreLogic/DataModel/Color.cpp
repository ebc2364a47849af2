/*
 * Builds clamped colours and derives bytes, hex text and scaled colours from them. Readers go
 * through ColorInRgbSpace first, so a white colour needs only its level in `red`.
 */
#include "CoreLogic/DataModel/Color.h"

#include <algorithm>

namespace {

double unit(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

int componentByte(double v)
{
    // The factor just below 256 gives the 256 byte values nearly equal shares of 0..1 while 1.0
    // still yields 255; 0.5 becomes 127.99999 and truncates to 127.
    return std::clamp(int(v * 255.99998474121094), 0, 255);
}

}  // namespace

Color Color::calibratedRgb(double r, double g, double b, double a)
{
    return {Space::CalibratedRgb, unit(r), unit(g), unit(b), unit(a)};
}

Color Color::deviceRgb(double r, double g, double b, double a)
{
    return {Space::DeviceRgb, unit(r), unit(g), unit(b), unit(a)};
}

Color Color::calibratedWhite(double white, double a)
{
    const double w = unit(white);
    return {Space::CalibratedWhite, w, w, w, unit(a)};
}

Color ColorInRgbSpace(const Color& color)
{
    if (color.space != Color::Space::CalibratedWhite)
        return color;
    return Color::calibratedRgb(color.red, color.red, color.red, color.alpha);
}

int ColorRedByte(const Color& color) { return componentByte(ColorInRgbSpace(color).red); }
int ColorGreenByte(const Color& color) { return componentByte(ColorInRgbSpace(color).green); }
int ColorBlueByte(const Color& color) { return componentByte(ColorInRgbSpace(color).blue); }

QString HexStringFromColor(const Color& color)
{
    return QString::asprintf("#%02X%02X%02X", ColorRedByte(color), ColorGreenByte(color), ColorBlueByte(color));
}

Color ScaledColor(const Color& color, double factor)
{
    const Color rgb = ColorInRgbSpace(color);
    // Multiplying black would leave it black, hence the separate branch below. Otherwise the
    // factory clamps the products: 0.8 x 1.5 = 1.2 is stored as 1. The result is calibrated RGB
    // even for a device colour.
    if (rgb.red != 0 || rgb.green != 0 || rgb.blue != 0)
        return Color::calibratedRgb(rgb.red * factor, rgb.green * factor, rgb.blue * factor, rgb.alpha);
    // A factor of 1.25 turns black into grey 0.25; factors up to 1 leave it black.
    const double grey = factor - 1 > 0 ? factor - 1 : 0;
    return Color::calibratedRgb(grey, grey, grey, rgb.alpha);
}
