#include "CoreLogic/DataModel/ImageUtils.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

QByteArray ImageFileData(const QImage& image, bool jpeg)
{
    if (image.isNull())
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, jpeg ? "JPEG" : "PNG", jpeg ? 75 : -1))
        return {};
    return data;
}

QImage ScaledImage(const QImage& image, int width, int height, int insetX, int insetY)
{
    if (image.width() == width && image.height() == height)
        return image;
    if (width <= 0 || height <= 0)
        return {};
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const QRectF target(insetX, insetY, width - 2.0 * insetX, height - 2.0 * insetY);
    if (!image.isNull() && target.width() > 0 && target.height() > 0) {
        QPainter painter(&out);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(target, image);
    }
    return out;
}
