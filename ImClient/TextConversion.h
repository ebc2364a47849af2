#pragma once
// Text to and from the own protocol's byte forms: Windows-1251 for ids, logins
// and URIs, UTF-16LE for texts people write. Failures are reported, never
// replaced silently; a received text that must be kept anyway is read with
// replacements, which are counted for the log.
#include <cstddef>
#include <cstdint>
#include <memory>

class QString;
class TolvaneByteStream;

namespace IMC {
class StringData;
}

namespace Qeb {

enum class Encoding { Windows1251, Utf16LE };

// All bytes the stream holds decoded; a null QString when they do not decode.
QString stringWithQebString(const TolvaneByteStream& stream, Encoding encoding);
// The byte forms received texts of both services come in.
enum class Charset { Windows1251, Ascii, Latin1, Utf8, Utf16LE, Utf16BE };

// What a text read with replacements had wrong.
struct TextFaults {
    int replaced = 0;             // bytes or code units read as U+FFFD
    bool oddByteDropped = false;  // UTF-16 of an odd length
    bool any() const { return replaced > 0 || oddByteDropped; }
};

// Every byte decoded, never null: what the charset cannot read becomes
// U+FFFD, the odd last byte of UTF-16 is dropped, and bytes that give no
// character at all give one U+FFFD; no bytes give an empty text. A received
// text is kept this way rather than lost, and `faults` tells the log why.
QString decodeReplacing(const std::uint8_t* bytes, std::size_t n, Charset charset, TextFaults* faults = nullptr);
// For the log: what was wrong with a text of `length` bytes ("3 bytes of
// malformed code page 1251, 1 replaced with U+FFFD").
QString describeFaults(const TextFaults& faults, Charset charset, std::size_t length);
// UTF-16LE bytes as text. An odd length gives a null QString; so does an
// unpaired surrogate, unless `replaceUnpaired` puts U+FFFD in its place: such
// text would make every file it is stored in unreadable.
QString decodeUtf16LE(const std::uint8_t* bytes, std::size_t n, bool replaceUnpaired = false);
// A new stream with the text's bytes and no terminator. A text that cannot be
// converted without loss gives an empty stream and sets *ok to false.
std::unique_ptr<TolvaneByteStream> QebStringUsingEncoding(const QString& text, Encoding encoding,
                                                          bool* ok = nullptr);

}  // namespace Qeb

namespace IMC {

// Null QString for an empty value.
QString toNSStringCP1251(const StringData& value);
// UTF-16LE without terminator, cut at the first U+0000; a null text gives an
// empty value.
void fromNSStringUTF16LE(const QString& text, StringData& out);

}  // namespace IMC
