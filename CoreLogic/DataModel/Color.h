#pragma once
// Colours as the chat and contact-list views compute them: double components
// in a named colour space (QColor keeps 16 bits and rounds differently, so it
// appears only at the widget edge).
#include <QString>

#include <optional>

struct Color final {
    enum class Space { CalibratedRgb, DeviceRgb, CalibratedWhite };

    Space space = Space::CalibratedRgb;
    double red = 0, green = 0, blue = 0;  // for white: `red` holds the level
    double alpha = 1;

    // Components are clamped to 0..1.
    static Color calibratedRgb(double r, double g, double b, double a = 1);
    static Color deviceRgb(double r, double g, double b, double a = 1);
    static Color calibratedWhite(double white, double a = 1);

    friend bool operator==(const Color&, const Color&) = default;
};

// The colour itself when it is in an RGB space, else its RGB conversion.
Color ColorInRgbSpace(const Color& color);
// "#RRGGBB" with each component x 255.99998474121094, truncated.
QString HexStringFromColor(const Color& color);
int ColorRedByte(const Color& color);
int ColorGreenByte(const Color& color);
int ColorBlueByte(const Color& color);
// Red, green and blue x factor; pure black lightens to factor - 1 instead.
Color ScaledColor(const Color& color, double factor);
