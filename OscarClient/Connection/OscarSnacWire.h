#pragma once
// Internal to the connection's sources: the capability GUIDs, the decimal
// number of a screen name, and a bounded reader the SNAC readers parse with.
#include <cstdint>
#include <cstring>

class TolvaneByteStream;

namespace OSCAR {

inline constexpr std::uint8_t kCapUnicodeMessages[16] = {0x09, 0x46, 0x13, 0x4E, 0x4C, 0x7F, 0x11, 0xD1,
                                                         0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};
inline constexpr std::uint8_t kCapServerRelay[16] = {0x09, 0x46, 0x13, 0x49, 0x4C, 0x7F, 0x11, 0xD1,
                                                     0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};

// The decimal value of a text of digits; 0 for anything else or a value past u32.
std::uint32_t decimalNumber(const TolvaneByteStream& text);

// Reads a fixed span of bytes; every read that needs more than is left throws
// Truncated, which the SNAC readers catch and report as a malformed packet.
// Nothing is read past the span, whatever a length field claims.
class SnacReader final {
public:
    struct Truncated {};

    SnacReader(const std::uint8_t* bytes, std::size_t size) : _p(bytes), _size(size) {}

    std::size_t remaining() const { return _size - _pos; }
    std::size_t consumed() const { return _pos; }
    bool atEnd() const { return _pos == _size; }

    const std::uint8_t* bytes(std::size_t n)
    {
        need(n);
        const std::uint8_t* out = _p + _pos;
        _pos += n;
        return out;
    }
    void skip(std::size_t n) { bytes(n); }
    SnacReader sub(std::size_t n) { return SnacReader(bytes(n), n); }
    std::uint8_t u8() { return *bytes(1); }
    std::uint16_t u16() { return std::uint16_t(number(2, true)); }
    std::uint16_t u16le() { return std::uint16_t(number(2, false)); }
    std::uint32_t u32() { return std::uint32_t(number(4, true)); }
    std::uint32_t u32le() { return std::uint32_t(number(4, false)); }
    std::uint64_t u64() { return number(8, true); }

    // One TLV: its type and its value as a reader of its own.
    struct Tlv;
    Tlv tlv();

private:
    void need(std::size_t n) const
    {
        if (n > remaining())
            throw Truncated{};
    }
    std::uint64_t number(std::size_t n, bool bigEndian)
    {
        const std::uint8_t* b = bytes(n);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = v << 8 | b[bigEndian ? i : n - 1 - i];
        return v;
    }

    const std::uint8_t* _p;
    std::size_t _size;
    std::size_t _pos = 0;
};

struct SnacReader::Tlv {
    std::uint16_t type;
    SnacReader value;
};

inline SnacReader::Tlv SnacReader::tlv()
{
    const std::uint16_t type = u16();
    const std::uint16_t length = u16();
    return {type, sub(length)};
}

}  // namespace OSCAR
