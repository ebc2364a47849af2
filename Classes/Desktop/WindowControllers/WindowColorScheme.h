#pragma once
// The process-wide window colour scheme: the product's translucent blue
// gradient behind windows (and list rows), or the plain system look.
class QWidget;

bool UseZorqColorScheme();
void SetUseZorqColorScheme(bool on);
// The scheme's window alpha, 0..1; 1.0 at start.
double ZorqColorSchemeAlpha();
void SetZorqColorSchemeAlpha(double alpha);

// The window takes the scheme: with it on, a top-to-bottom gradient behind its
// content and the scheme's alpha (opaque only from 0.9999); off, plain and opaque.
void ApplyWindowColorScheme(QWidget& window);
// Only the alpha, and the opacity that goes with it.
void ApplyWindowAlpha(QWidget& window, double alpha);
