#pragma once
// Image encoding and fitting for avatars, status icons and notifications.
#include <QByteArray>

class QImage;

// PNG, or JPEG at quality 75 when asked; empty for a null image or a failed
// encoding.
QByteArray ImageFileData(const QImage& image, bool jpeg);

// The image itself (shared data) when it already is width x height; else a
// new transparent image of that size with the source drawn whole into the
// rectangle inset by insetX and insetY on each side.
QImage ScaledImage(const QImage& image, int width, int height, int insetX, int insetY);
