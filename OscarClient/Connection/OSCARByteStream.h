#pragma once
// One packet of the second service, or one value cut out of one: the shared
// byte buffer with the TLV writers and readers. All integers of FLAP, SNAC and
// TLV are big-endian; nothing here touches a socket.
#include "ImClient/TextConversion.h"
#include "ImClient/TolvaneByteStream.h"

#include <cstdint>
#include <memory>

class QString;
class OSCARByteStream;

namespace OSCAR {

// The last TLV read from a packet; type 0 means the list ended.
struct _oscar_tlv_t {
    std::uint16_t type = 0;
    std::uint16_t length = 0;
    std::uint32_t number = 0;               // the value as a number, for lengths 1, 2 and 4 only
    std::unique_ptr<OSCARByteStream> data;  // the value; replaced by the next TLV read
};

enum class Encoding { Windows1251, Ascii, Utf8, Utf16BE };

}  // namespace OSCAR

class OSCARByteStream final : public TolvaneByteStream {
public:
    // Space reserved in front of the body for the headers FinalizePacket writes.
    enum Kind { Plain = 0, WithFlap = 1, WithFlapAndSnac = 2 };

    explicit OSCARByteStream(Kind kind = Plain);
    explicit OSCARByteStream(const TolvaneByteStream& bytes);
    OSCARByteStream(const OSCARByteStream& other);
    OSCARByteStream& operator=(const OSCARByteStream& other);
    ~OSCARByteStream() override;

    // u8 length, then the bytes; a single 0 for an empty buffer. Throws
    // std::length_error for more than 255 bytes, which the field cannot carry.
    void WriteLengthPrefixed(const TolvaneByteStream& bytes);
    void WriteTlvU16(std::uint16_t type, std::uint16_t value);
    void WriteTlvU32(std::uint16_t type, std::uint32_t value);
    void WriteTlvString(std::uint16_t type, const char* text);  // null: length 0
    void WriteTlvBuffer(std::uint16_t type, const TolvaneByteStream* bytes);  // null: length 0
    // Throws std::length_error for more than 0xFFFF bytes.
    void WriteTlvBytes(std::uint16_t type, const void* bytes, std::size_t count);

    // False at the end of the list (type 0, or no bytes left), leaving the
    // last value in place. Throws ShortReadError when the type, length or
    // value runs past the packet.
    bool ReadTlv();
    std::unique_ptr<OSCARByteStream> ReadBytes(std::size_t n);  // throws ShortReadError
    std::unique_ptr<OSCARByteStream> ReadByteString();          // u8 length and the bytes
    static void TakeBytes(TolvaneByteStream& target, std::unique_ptr<OSCARByteStream> packet);

    const OSCAR::_oscar_tlv_t& tlv() const { return _tlv; }

private:
    OSCAR::_oscar_tlv_t _tlv;
};

namespace OSCAR {

// All bytes of the packet decoded; a null QString when they are not valid in
// the encoding. An unpaired surrogate of UTF-16 is read as U+FFFD.
QString stringWithOSCARString(const TolvaneByteStream& bytes, Encoding encoding);
using Qeb::TextFaults;
// Every byte of the packet decoded, never null: what the encoding cannot read
// becomes U+FFFD, the odd last byte of UTF-16 is dropped, and bytes that give
// no character at all give one U+FFFD (Qeb::decodeReplacing).
QString stringWithOSCARStringReplacing(const TolvaneByteStream& bytes, Encoding encoding, TextFaults* faults = nullptr);
// For the log: what was wrong with a text of `length` bytes.
QString describeFaults(const TextFaults& faults, Encoding encoding, std::size_t length);
// The text's bytes without terminator; empty when the encoding cannot carry it.
std::unique_ptr<OSCARByteStream> OSCARStringUsingEncoding(const QString& text, Encoding encoding);

}  // namespace OSCAR
