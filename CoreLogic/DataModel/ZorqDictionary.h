#pragma once
// Typed readers on property-list dictionaries: any number (or numeric text)
// is accepted, an absent or unreadable entry reads as 0.
#include <QVariantMap>

#include <cstdint>

namespace Zorq {

int32_t intForKey(const QVariantMap& dictionary, const QString& key);
uint32_t unsignedIntForKey(const QVariantMap& dictionary, const QString& key);

}  // namespace Zorq
