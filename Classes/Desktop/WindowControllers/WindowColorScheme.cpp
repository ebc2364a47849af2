/*
 * Keeps the colour scheme switch and its alpha in process-wide variables and paints them onto a
 * window through its palette, background fill and opacity. The setters only store a value, so a
 * window already on screen changes when ApplyWindowColorScheme is called on it again.
 */
#include "WindowColorScheme.h"

#include "Classes/Desktop/ViewControllers/ColorConversion.h"

#include "CoreLogic/DataModel/Color.h"

#include <QLinearGradient>
#include <QMainWindow>
#include <QPalette>

namespace {

bool gUseScheme = false;
double gAlpha = 1.0;
constexpr double kOpaqueAlpha = 0.9999;

QWidget& contentView(QWidget& window)
{
    // In a main window the central widget lies over the window's own background, so the gradient
    // has to go on that widget.
    auto* main = qobject_cast<QMainWindow*>(&window);
    return main && main->centralWidget() ? *main->centralWidget() : window;
}

}  // namespace

bool UseZorqColorScheme()
{
    return gUseScheme;
}

void SetUseZorqColorScheme(bool on)
{
    gUseScheme = on;
}

double ZorqColorSchemeAlpha()
{
    return gAlpha;
}

void SetZorqColorSchemeAlpha(double alpha)
{
    gAlpha = qBound(0.0, alpha, 1.0);
}

void ApplyWindowAlpha(QWidget& window, double alpha)
{
    // An alpha of 0.5 makes the window translucent; 0.99995 counts as opaque here.
    window.setAttribute(Qt::WA_TranslucentBackground, alpha < kOpaqueAlpha);
    window.setWindowOpacity(alpha);
}

void ApplyWindowColorScheme(QWidget& window)
{
    QWidget& content = contentView(window);
    if (!gUseScheme) {
        content.setPalette(QPalette());
        content.setAutoFillBackground(false);
        ApplyWindowAlpha(window, 1.0);
        return;
    }
    // Drawn at 270 degrees: from the top edge down.
    QLinearGradient gradient(0, 0, 0, 1);
    // Object mode reads the coordinates as fractions of the painted area, so 0 to 1 spans any
    // window height.
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0, CGColorWithRGBColorSpace(Color::calibratedRgb(0.6012, 0.7824, 0.9059, 0.7)));
    gradient.setColorAt(1, CGColorWithRGBColorSpace(Color::calibratedRgb(0.6876, 0.8359, 0.9306, 0.7)));
    QPalette palette = content.palette();
    palette.setBrush(QPalette::Window, QBrush(gradient));
    content.setPalette(palette);
    content.setAutoFillBackground(true);
    ApplyWindowAlpha(window, gAlpha);
}
