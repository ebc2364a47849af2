#pragma once
// Colours leave the views' own double-precision value for the widgets here.
#include <QColor>

struct Color;

// The colour in device RGB with its alpha, as the widgets paint it.
QColor CGColorWithRGBColorSpace(const Color& color);
