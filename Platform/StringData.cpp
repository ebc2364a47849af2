// The IMC wire values' base: u32 stream values and StringData.
#include "Platform/StringData.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

namespace IMC {

void writeUInt32(std::ostream& out, std::uint32_t value)
{
    // Shifting picks the bytes by value, so the low byte goes first on any host: 0x01020304 is
    // written as 04 03 02 01.
    const char b[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    out.write(b, 4);
}

std::uint32_t readUInt32(std::istream& in, std::uint32_t& value)
{
    unsigned char b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    const auto got = static_cast<std::uint32_t>(in.gcount());
    // Each byte is widened to 32 bits before its shift; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    value = got == 4 ? std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16
            | std::uint32_t(b[3]) << 24
                     : 0;
    return got;
}

void StringData::clear()
{
    _bytes.clear();
    _length = 0;
    _raw = false;
}

void StringData::assign(const void* bytes, std::uint32_t n)
{
    // resize() turns raw off when it reallocates, so the flag is saved and put back.
    const bool raw = _raw;
    resize(n);
    _raw = raw;
    if (n)
        std::memcpy(_bytes.data(), bytes, n);
}

void StringData::assign(const char* text)
{
    // A null text drops the buffer, so data() is null afterwards, while "" leaves two zero bytes
    // and a non-null data(). Raw stays as it was in both cases.
    if (!text) {
        _bytes.clear();
        _length = 0;
        return;
    }
    assign(text, static_cast<std::uint32_t>(std::strlen(text)));
}

void StringData::resize(std::uint32_t n)
{
    // The second test lets a fresh value of length 0 still get its two zero bytes.
    if (n == _length && !_bytes.empty())
        return;
    _raw = false;
    _bytes.assign(std::size_t(n) + 2, 0);
    _length = n;
}

bool StringData::operator==(const StringData& other) const
{
    // memcmp is skipped at length 0 because data() may then be null. The raw flag takes no part in
    // equality.
    return _length == other._length && (_length == 0 || std::memcmp(data(), other.data(), _length) == 0);
}

bool StringData::operator<(const StringData& other) const
{
    if (_length != other._length)
        return _length < other._length;
    return _length != 0 && std::memcmp(data(), other.data(), _length) < 0;
}

void StringData::write(std::ostream& out) const
{
    // Checked before the prefix goes out, so a refused value writes nothing.
    if (_length >= kMaxValueLength)
        throw std::length_error("IMC ERROR: string value of " + std::to_string(_length) + " bytes is too long");
    if (!_raw)
        writeUInt32(out, _length);
    if (_length)
        out.write(reinterpret_cast<const char*>(data()), _length);
}

// Reads in bounded chunks so that a damaged length allocates no more than the
// input actually holds.
std::uint32_t StringData::read(std::istream& in)
{
    clear();
    std::uint32_t length = 0;
    const std::uint32_t got = readUInt32(in, length);
    // For a zero or oversized length the value stays empty and the result is 4; the body of an
    // oversized value is left in the stream.
    if (got < uint32Size() || length == 0 || length >= kMaxValueLength)
        return got;
    constexpr std::uint32_t kChunk = 64 * 1024;
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < length) {
        const std::size_t want = std::min<std::size_t>(kChunk, length - bytes.size());
        const std::size_t at = bytes.size();
        bytes.resize(at + want);
        in.read(reinterpret_cast<char*>(bytes.data() + at), static_cast<std::streamsize>(want));
        const auto n = static_cast<std::size_t>(in.gcount());
        bytes.resize(at + n);
        if (n < want)
            break;
    }
    if (bytes.empty())
        return uint32Size();
    // Input that ends early is kept: a prefix of 10 followed by 3 bytes gives length 3 and a
    // result of 7.
    _length = static_cast<std::uint32_t>(bytes.size());
    bytes.resize(bytes.size() + 2, 0);
    _bytes = std::move(bytes);
    return uint32Size() + _length;
}

}  // namespace IMC
