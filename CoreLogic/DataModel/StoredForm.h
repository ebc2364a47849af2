#pragma once
// Readers and writers of the records' stored forms (property-list
// dictionaries with short keys). The files are read back on later runs and may
// be damaged, so every reader accepts any value type and falls back to
// "absent": numbers may also be numeric text, as the stored files of older
// versions hold them.
#include "Platform/Date.h"
#include "Platform/PlistValue.h"

#include <QStringList>

#include <cstdint>
#include <optional>

namespace Zorq::Stored {

// A stored form's key as text.
inline QString key(const char* k) { return QString::fromLatin1(k); }

// A present text (never null, possibly empty); null for any other value.
QString text(const Platform::PlistValue& value);
// A present data value (never null); null for any other value.
QByteArray data(const Platform::PlistValue& value);
int32_t int32(const Platform::PlistValue& value);
uint32_t uint32(const Platform::PlistValue& value);
bool boolean(const Platform::PlistValue& value);
std::optional<Platform::Date> date(const Platform::PlistValue& value);
// The texts of an array, other entries skipped; empty for any other value.
QStringList texts(const Platform::PlistValue& value);

Platform::PlistValue fromDate(Platform::Date date);
Platform::PlistArray fromTexts(const QStringList& texts);

// Puts the text under the key when it is set (not null) or, with
// `onlyWhenNotEmpty`, when it is not empty.
void insertText(Platform::PlistDictionary& d, const char* key, const QString& text, bool onlyWhenNotEmpty = false);
void insertDate(Platform::PlistDictionary& d, const char* key, const std::optional<Platform::Date>& date);

}  // namespace Zorq::Stored
