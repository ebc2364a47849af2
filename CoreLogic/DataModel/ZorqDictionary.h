#pragma once
// Typed readers on property-list dictionaries: any number (or numeric text)
// is accepted, an absent or unreadable entry reads as 0.
#include <QVariantMap>

#include <cstdint>

namespace Zorq {

int32_t intForKey(const QVariantMap& dictionary, const QString& key);
uint32_t unsignedIntForKey(const QVariantMap& dictionary, const QString& key);

// The integer a numeric text starts with (white space, a sign, digits),
// saturated to 32 bits; 0 when it has none. Group ids and contact numbers are
// compared by this value.
int32_t intValue(const QString& text);

}  // namespace Zorq
