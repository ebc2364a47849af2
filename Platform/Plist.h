#pragma once
// Reading and writing property lists: binary ("bplist00") and XML. Readers
// never trust the input: every offset, count and length is checked against
// the bytes present, cycles and runaway nesting are errors.
#include "Platform/PlistValue.h"

#include <QString>

namespace Platform::Plist {

enum class Format : quint8 { Binary, Xml };

struct ReadResult {
    PlistValue value;
    QString error;         // empty on success
    bool missing = false;  // readFile only: no file at the path
    bool damaged = false;  // readFile only: the file was read but holds no property list
    Format format = Format::Binary;
    bool ok() const { return error.isEmpty(); }
};

// Nesting deeper than this is refused by readers and writers alike.
inline constexpr int kMaxDepth = 512;

// Either format, told apart by the leading bytes.
ReadResult read(const QByteArray& bytes);
ReadResult readBinary(const QByteArray& bytes);
ReadResult readXml(const QByteArray& bytes);

// An empty result and *error set when the value cannot be written: nesting
// past kMaxDepth; for XML also null, and text that XML 1.0 cannot carry.
// Equal scalars are written once in binary.
QByteArray writeBinary(const PlistValue& value, QString* error = nullptr);
QByteArray writeXml(const PlistValue& value, QString* error = nullptr);
QByteArray write(const PlistValue& value, Format format, QString* error = nullptr);

// Reads a file of either format (at most kMaxFileSize bytes).
inline constexpr qint64 kMaxFileSize = 256 * 1024 * 1024;
ReadResult readFile(const QString& path);
// Writes through writeWholeFile (WholeFile.h): on failure the old file stays
// as it was. Creates the parent folder when missing.
bool writeFile(const QString& path, const PlistValue& value, Format format = Format::Binary,
               QString* error = nullptr);

// JSON for inspection, keys in stored order; what JSON lacks becomes a tagged
// object: {"$data": base64}, {"$date": ISO text, "$seconds": raw},
// {"CF$UID": n}, {"$real": "nan"}.
QByteArray dump(const PlistValue& value);

}  // namespace Platform::Plist
