#pragma once
// Text to and from the own protocol's byte forms: Windows-1251 for ids, logins
// and URIs, UTF-16LE for texts people write. Failures are reported, never
// replaced silently.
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
// Windows-1251 bytes as text, a byte the code page does not define read as
// U+FFFD; `replaced` (when given) counts those.
QString decode1251Replacing(const std::uint8_t* bytes, std::size_t n, int* replaced = nullptr);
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
