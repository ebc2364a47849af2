/*
 * Converts to RGB first, then narrows the double components to QColor's floats.
 */
#include "ColorConversion.h"

#include "CoreLogic/DataModel/Color.h"

QColor CGColorWithRGBColorSpace(const Color& color)
{
    const Color rgb = ColorInRgbSpace(color);
    return QColor::fromRgbF(float(rgb.red), float(rgb.green), float(rgb.blue), float(rgb.alpha));
}
