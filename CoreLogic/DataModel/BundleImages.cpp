/*
 * Finds image resources by name and loads them.
 */
#include "CoreLogic/DataModel/BundleImages.h"

#include "Platform/Bundle.h"

#include <QImage>

namespace Zorq {

QString ImagePathNamed(const QString& name)
{
    if (name.isEmpty())
        return {};
    const Platform::Bundle& bundle = Platform::Bundle::mainBundle();
    // The "Images" subfolder wins; the bundle's default image search is tried only when the name
    // is not found there.
    const QString path = bundle.pathForImageResource(name, QStringLiteral("Images"));
    return path.isEmpty() ? bundle.pathForImageResource(name) : path;
}

QImage ImageNamed(const QString& name)
{
    const QString path = ImagePathNamed(name);
    return path.isEmpty() ? QImage() : QImage(path);
}

}  // namespace Zorq
