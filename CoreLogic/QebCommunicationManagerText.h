#pragma once
// Texts of the own protocol's records as the client reads and writes them:
// ids, logins and URIs in Windows-1251, what people write in UTF-16LE, a few
// machine fields in ASCII. Shared by the client's handlers.
#include <QString>

#include <cstddef>
#include <cstdint>

class TolvaneByteStream;

namespace IMC {
class StringData;
}

namespace QebText {

enum class Encoding { Ascii, Windows1251, Utf16LE };

// The bytes decoded; an empty text for no bytes, a null text for bytes that
// are not of the encoding (a byte above 0x7F in ASCII, an odd UTF-16LE length,
// a byte Windows-1251 does not define). What people write (UTF-16LE: names,
// titles, messages, micro-posts) keeps an unpaired surrogate as U+FFFD, so
// the text is kept and every file it is stored in stays readable.
QString decode(const std::uint8_t* bytes, std::size_t n, Encoding encoding);
QString decode(const IMC::StringData& value, Encoding encoding);
QString decode(const TolvaneByteStream& value, Encoding encoding);

// A text received, as the user is to see it: never null for bytes, what does
// not decode read as U+FFFD (an odd last byte of UTF-16LE dropped), and one
// log line "own-service <what> <whose>: <the faults>" when anything was wrong.
// Ids, URIs and numbers go through decode(): a replaced one would name
// something else.
QString read(const std::uint8_t* bytes, std::size_t n, Encoding encoding, const char* what, QStringView whose);
QString read(const TolvaneByteStream& value, Encoding encoding, const char* what, QStringView whose);

// Replaces the stream's bytes by the text's; a null text or one the encoding
// cannot hold gives no bytes (false for the latter).
bool assign(TolvaneByteStream& out, const QString& text, Encoding encoding);

// Without U+0001..U+0020 at both ends; null when nothing is left.
QString trimmedOrNull(const QString& text);

}  // namespace QebText
