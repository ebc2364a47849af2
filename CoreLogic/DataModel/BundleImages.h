#pragma once
// Images of the application's resources (status icons, client types, zodiac
// signs), kept in the resource folder's "Images" subfolder.
#include <QString>

class QImage;

namespace Zorq {

// The path of the named image ("Name.png" or "Name"); empty when absent.
QString ImagePathNamed(const QString& name);
// A null image when absent or unreadable.
QImage ImageNamed(const QString& name);

}  // namespace Zorq
