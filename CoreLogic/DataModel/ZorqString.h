#pragma once
// String helpers shared by the data model and the views: decoding bytes in a
// named encoding, localization by key, and null-safe equality.
#include <QString>

#include <cstdint>

namespace Zorq {

// The encoding numbers the protocol layers pass around.
enum class StringEncoding : uint32_t {
    ASCII = 1,
    UTF8 = 4,
    ISOLatin1 = 5,
    Unicode = 10,  // UTF-16 with a byte-order mark, big-endian without one
    WindowsCP1251 = 11,
    UTF16BigEndian = 0x90000100,
    UTF16LittleEndian = 0x94000100,
};

// A null string when the bytes do not decode (nothing is silently replaced).
QString stringWithBytes(const char* bytes, qsizetype length, StringEncoding encoding);

// The text of `key` in the main string table; the key itself when missing.
QString loc(const QString& key);
// The text of `key` about a person of that sex (1 male, 2 female, as the
// profile gives it): "<key>_Male" or "<key>_Female" where the table has one,
// else the text of `key`.
QString locForSex(const QString& key, int32_t sex);

// Exact comparison; false when either side is null.
bool equals(const QString& a, const QString& b);

}  // namespace Zorq
