#pragma once
// Keyed archives of plain value graphs (strings, numbers, data, dates,
// arrays, dictionaries) in the "$archiver"/"$version"/"$top"/"$objects"
// layout: the graph is flattened into "$objects" ("$null" first), objects
// refer to each other by UID, the root is "$top"["root"].
#include "Platform/Plist.h"

namespace Platform::KeyedArchive {

// The archive as a property-list dictionary; null and *error set when the
// graph holds a UID or nests deeper than Plist::kMaxDepth. A null root
// archives as the "$null" reference; null inside containers as NSNull.
PlistValue archivedPlist(const PlistValue& root, QString* error = nullptr);
// The same, written as a binary property list; empty on error.
QByteArray archivedData(const PlistValue& root, QString* error = nullptr);

// Resolves an archive back into the value graph. Unknown classes, references
// out of range, cycles and malformed containers are errors.
Plist::ReadResult unarchivePlist(const PlistValue& archive);
// Reads a property list of either format and resolves it.
Plist::ReadResult unarchiveData(const QByteArray& bytes);

}  // namespace Platform::KeyedArchive
