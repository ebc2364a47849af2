/*
 * Builds and parses OSCAR packets: writers append big-endian type-length-value records behind
 * zeroed header space, and ReadTlv() takes them apart again, leaving its result in _tlv for the
 * caller until the next call. The text functions convert between QString and wire bytes. The
 * strict ones report failure as a null QString or an empty stream, while the replacing one keeps
 * the text and records its faults.
 */
#include "OscarClient/Connection/OSCARByteStream.h"

#include "ImClient/TextConversion.h"
#include "OscarClient/Connection/OscarPacket.h"

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>
#include <stdexcept>

OSCARByteStream::OSCARByteStream(Kind kind)
{
    static constexpr std::uint8_t zeros[OSCAR::kFlapHeaderSize + OSCAR::kSnacHeaderSize] = {};
    if (kind == WithFlap)
        writeBytes(zeros, OSCAR::kFlapHeaderSize);
    else if (kind == WithFlapAndSnac)
        writeBytes(zeros, OSCAR::kFlapHeaderSize + OSCAR::kSnacHeaderSize);
}

OSCARByteStream::OSCARByteStream(const TolvaneByteStream& bytes)
    : TolvaneByteStream(bytes)
{
}

// The TLV state belongs to the packet that read it: copies start without one.
OSCARByteStream::OSCARByteStream(const OSCARByteStream& other)
    : TolvaneByteStream(other)
{
}

OSCARByteStream& OSCARByteStream::operator=(const OSCARByteStream& other)
{
    // Assigning a stream to itself must not drop its TLV state.
    if (this != &other) {
        TolvaneByteStream::operator=(other);
        _tlv = {};
    }
    return *this;
}

OSCARByteStream::~OSCARByteStream() = default;

// --- writers ---

void OSCARByteStream::WriteLengthPrefixed(const TolvaneByteStream& bytes)
{
    // Checked before writing, since the cast below would turn a length of 256 into 0.
    if (bytes.length() > 0xFF)
        throw std::length_error("value of " + std::to_string(bytes.length()) + " bytes for a u8 length");
    writeUInt8(static_cast<std::uint8_t>(bytes.length()));
    writeBytes(bytes.data(), bytes.length());
}

void OSCARByteStream::WriteTlvU16(std::uint16_t type, std::uint16_t value)
{
    // Type 5 with value 0x0102 goes out as 00 05 00 02 01 02.
    writeUInt16BE(type);
    writeUInt16BE(2);
    writeUInt16BE(value);
}

void OSCARByteStream::WriteTlvU32(std::uint16_t type, std::uint32_t value)
{
    writeUInt16BE(type);
    writeUInt16BE(4);
    writeUInt32BE(value);
}

void OSCARByteStream::WriteTlvString(std::uint16_t type, const char* text)
{
    // The terminator is not sent. A null text still writes a TLV, with length 0.
    WriteTlvBytes(type, text, text ? std::strlen(text) : 0);
}

void OSCARByteStream::WriteTlvBuffer(std::uint16_t type, const TolvaneByteStream* bytes)
{
    WriteTlvBytes(type, bytes ? bytes->data() : nullptr, bytes ? bytes->length() : 0);
}

void OSCARByteStream::WriteTlvBytes(std::uint16_t type, const void* bytes, std::size_t count)
{
    // Refused before the type is written, so no half TLV stays in the packet; 65536 would
    // otherwise be announced as 0.
    if (count > 0xFFFF)
        throw std::length_error("TLV value of " + std::to_string(count) + " bytes");
    writeUInt16BE(type);
    writeUInt16BE(static_cast<std::uint16_t>(count));
    writeBytes(bytes, count);
}

// --- readers ---

// The number comes from the value's own bytes: a value that ends the packet
// has already emptied it when the number is formed. A type or length cut
// short is never read as 0.
bool OSCARByteStream::ReadTlv()
{
    if (atEnd()) {
        _tlv.type = 0;
        return false;
    }
    // A single leftover byte would make readUInt16BE() return 0, which would pass for the type
    // that ends the list.
    if (remaining() < 2)
        throw ShortReadError(2);
    _tlv.type = readUInt16BE();
    // A type of 0 ends the list with its two bytes consumed; length and data still describe the
    // TLV before it.
    if (_tlv.type == 0)
        return false;
    if (remaining() < 2)
        throw ShortReadError(2);
    _tlv.length = readUInt16BE();
    _tlv.data = ReadBytes(_tlv.length);
    // Other lengths leave number as it was, so it may belong to an earlier TLV; check the length
    // before using it.
    if (_tlv.length == 1 || _tlv.length == 2 || _tlv.length == 4) {
        std::uint32_t number = 0;
        // byteAt() does not move the cursor, so the caller can still read data from its start.
        // Bytes 01 02 give 258.
        for (std::uint32_t i = 0; i < _tlv.length; ++i)
            number = number << 8 | _tlv.data->byteAt(i);
        _tlv.number = number;
    }
    return true;
}

std::unique_ptr<OSCARByteStream> OSCARByteStream::ReadBytes(std::size_t n)
{
    const std::uint8_t* bytes = readBytes(n);
    auto out = std::make_unique<OSCARByteStream>();
    out->writeBytes(bytes, n);
    return out;
}

std::unique_ptr<OSCARByteStream> OSCARByteStream::ReadByteString()
{
    // An exhausted packet reads as length 0 and gives an empty value; a length larger than the
    // rest throws.
    return ReadBytes(readUInt8());
}

void OSCARByteStream::TakeBytes(TolvaneByteStream& target, std::unique_ptr<OSCARByteStream> packet)
{
    target.clear();
    if (packet)
        target.writeBytes(packet->data(), packet->length());
}

// --- text ---

namespace OSCAR {

namespace {

QStringConverter::Encoding qtEncoding(Encoding encoding)
{
    // Only meant for the two encodings the encoder branch passes in; everything but UTF-8 maps to
    // UTF-16BE.
    return encoding == Encoding::Utf8 ? QStringConverter::Utf8 : QStringConverter::Utf16BE;
}

Qeb::Charset charsetOf(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Windows1251: return Qeb::Charset::Windows1251;
    case Encoding::Ascii: return Qeb::Charset::Ascii;
    case Encoding::Utf8: return Qeb::Charset::Utf8;
    case Encoding::Utf16BE: return Qeb::Charset::Utf16BE;
    }
    return Qeb::Charset::Latin1;
}

bool isAscii(const char* bytes, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (static_cast<unsigned char>(bytes[i]) > 0x7F)
            return false;
    return true;
}

}  // namespace

QString stringWithOSCARString(const TolvaneByteStream& bytes, Encoding encoding)
{
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    const qsizetype n = bytes.length();
    switch (encoding) {
    case Encoding::Windows1251:
        return Qeb::stringWithQebString(bytes, Qeb::Encoding::Windows1251);
    case Encoding::Ascii:
        return isAscii(data, n) ? QString::fromLatin1(data, n) : QString();
    case Encoding::Utf8: {
        // Stateless makes a sequence cut off at the end an error instead of holding it for a next
        // call: a lone D0 fails.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        // The conversion runs when the result becomes a QString, so it must be assigned before
        // hasError() is asked.
        QString text = decoder.decode(QByteArrayView(data, n));
        if (decoder.hasError())
            return {};
        // Null is kept for failure, so empty input has to give an empty text that is not null.
        return text.isNull() ? QStringLiteral("") : text;
    }
    case Encoding::Utf16BE:
        // Whole code units decode; an unpaired surrogate is read as U+FFFD.
        return n % 2 != 0 ? QString() : Qeb::decodeReplacing(bytes.data(), bytes.length(), Qeb::Charset::Utf16BE);
    }
    return {};
}

QString stringWithOSCARStringReplacing(const TolvaneByteStream& bytes, Encoding encoding, TextFaults* faults)
{
    return Qeb::decodeReplacing(bytes.data(), bytes.length(), charsetOf(encoding), faults);
}

QString describeFaults(const TextFaults& faults, Encoding encoding, std::size_t length)
{
    return Qeb::describeFaults(faults, charsetOf(encoding), length);
}

std::unique_ptr<OSCARByteStream> OSCARStringUsingEncoding(const QString& text, Encoding encoding)
{
    // Returned still empty on failure. An empty text gives the same result, so callers cannot tell
    // the two apart by length.
    auto out = std::make_unique<OSCARByteStream>();
    QByteArray bytes;
    switch (encoding) {
    case Encoding::Windows1251: {
        bool ok = false;
        auto converted = Qeb::QebStringUsingEncoding(text, Qeb::Encoding::Windows1251, &ok);
        if (ok && converted)
            out->writeBytes(converted->data(), converted->length());
        return out;
    }
    case Encoding::Ascii:
        // The whole text is checked first because toLatin1() would let U+00E9 through as the byte
        // E9.
        for (const QChar c : text)
            if (c.unicode() > 0x7F)
                return out;
        bytes = text.toLatin1();
        break;
    case Encoding::Utf8:
    case Encoding::Utf16BE: {
        // No byte order mark is written without its flag. In UTF-8 an unpaired surrogate counts as
        // an error, even as the last unit.
        QStringEncoder encoder(qtEncoding(encoding), QStringConverter::Flag::Stateless);
        bytes = encoder.encode(text);
        if (encoder.hasError())
            return out;
        break;
    }
    }
    out->writeBytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return out;
}

}  // namespace OSCAR
