#pragma once
// The main bundle's localized texts: LocalizedString("OkButtonTitle"). A key
// the tables lack comes back unchanged. Keys that hold a format are filled with
// StringWithFormat (StringFormat.h).
#include <QString>

namespace Platform {

QString LocalizedString(const QString& key, const QString& table = {});

// The main table's text of a key written in the source.
inline QString loc(const char* key) { return LocalizedString(QString::fromLatin1(key)); }

}  // namespace Platform
