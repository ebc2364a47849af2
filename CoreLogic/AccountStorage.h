#pragma once
// The property-list files of an account and its parts, and the comparison of
// the texts stored in them. Free of the account, so that a part reads and
// writes its own file with what it is handed (a path) and nothing else.
#include "Platform/PlistValue.h"

#include <QString>

#include <optional>

namespace AccountStorage {

// Nothing when no file is there; a null value when it does not parse (the
// damaged file is then moved aside, so that no save replaces it).
std::optional<Platform::PlistValue> loadPropertyListObjectFromFile(const QString& path);
// Binary, atomic; nothing is written for a value that cannot be serialised.
// A failed write keeps the old file and is reported (StorageFailures.h).
bool savePropertyListObject(const Platform::PlistValue& value, const QString& path);
// Both null, or both set and equal: an empty text differs from none.
bool sameText(const QString& a, const QString& b);

}  // namespace AccountStorage
