#pragma once
// The main bundle's localized texts: LocalizedString("OkButtonTitle"). A key
// the tables lack comes back unchanged. Keys that hold a format are filled with
// StringWithFormat (StringFormat.h).
#include <QString>

namespace Platform {

QString LocalizedString(const QString& key, const QString& table = {});

}  // namespace Platform
