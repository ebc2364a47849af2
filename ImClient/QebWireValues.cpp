/*
 * Turns three wire values into bytes and back: a string set with optional length and count
 * prefixes, a raw 8-byte id, and key/value search pairs. The set has one parsing loop, readFrom,
 * which serves both read on a stream and parse on plain bytes through two small sources with the
 * same u32 and item calls. Its prefix switches steer writing as well as reading, so they must be
 * set before either. Each read drops the old contents first and returns the bytes consumed, so a
 * short input leaves a partial value.
 */
#include "ImClient/QebWireValues.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>

namespace Qeb {

namespace {

// The complex set reads from a stream (the packet model) or straight from
// bytes (the contact list's nested sets, thousands per list).
struct StreamSource {
    std::istream& in;
    bool ended = false;

    std::uint32_t u32(std::uint32_t& value) { return IMC::readUInt32(in, value); }
    // Bytes consumed; 0 when no whole length was left.
    std::uint32_t item(IMC::StringData& value)
    {
        const std::uint32_t n = value.read(in);
        // A payload cut short leaves the stream failed though a whole length was read, so the item
        // still counts and the loop stops after it.
        ended = !in;
        return n < 4 ? 0 : n;
    }
};

struct BytesSource {
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool ended = false;

    std::uint32_t u32(std::uint32_t& value)
    {
        value = 0;
        // With fewer than 4 bytes left nothing is consumed, and 0 tells readFrom that the input
        // ended.
        if (end - p < 4)
            return 0;
        value = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        p += 4;
        return 4;
    }
    std::uint32_t item(IMC::StringData& value)
    {
        std::uint32_t length = 0;
        if (!u32(length))
            return 0;
        // As IMC::StringData reads: an oversized length gives an empty value.
        if (length >= IMC::kMaxValueLength)
            return 4;
        const std::size_t left = static_cast<std::size_t>(end - p);
        const std::size_t n = length < left ? length : left;
        // A length of 10 with 6 bytes left keeps those 6, sets ended and returns 10.
        ended = n < length;
        if (n)
            value.assign(p, static_cast<std::uint32_t>(n));
        p += n;
        return static_cast<std::uint32_t>(4 + n);
    }
};

}  // namespace

// --- ComplexLpsStringSet ---

void ComplexLpsStringSet::setHasLength(bool on)
{
    // With neither prefix, -1 would mean reading to the end of the input, so switching the length
    // off turns it into 0, and switching it on turns 0 back into -1. A positive fixed count is
    // kept.
    if (!_hasCount) {
        if (on && _fixedCount == 0)
            _fixedCount = -1;
        else if (!on && _fixedCount == -1)
            _fixedCount = 0;
    }
    _hasLength = on;
}

void ComplexLpsStringSet::setHasCount(bool on)
{
    _hasCount = on;
    if (on)
        _fixedCount = -1;
    else if (!_hasLength && _fixedCount == -1)
        _fixedCount = 0;
}

void ComplexLpsStringSet::setFixedCount(std::int32_t count)
{
    _fixedCount = count;
    _hasCount = false;
}

std::uint32_t ComplexLpsStringSet::serializedSize() const
{
    return (_hasLength ? 4 : 0) + (_hasCount ? 4 : 0) + StringSet::serializedSize();
}

void ComplexLpsStringSet::write(std::ostream& out) const
{
    // The length leaves out its own 4 bytes but covers the count: one 3-byte item gives 4 + 7 =
    // 11, in 15 bytes overall.
    if (_hasLength)
        IMC::writeUInt32(out, serializedSize() - 4);
    if (_hasCount)
        IMC::writeUInt32(out, static_cast<std::uint32_t>(_items.size()));
    StringSet::write(out);
}

template <typename Source>
std::uint32_t ComplexLpsStringSet::readFrom(Source& source)
{
    _items.clear();
    _complete = false;
    std::uint32_t total = 0;
    std::uint32_t length = 0;
    if (_hasLength) {
        total = source.u32(length);
        if (total < 4)
            return total;
        // A zero length is a complete empty set, with no count after it.
        if (length == 0) {
            _complete = true;
            return total;
        }
    }
    std::int64_t count = _fixedCount;
    std::uint32_t afterLength = 0;  // bytes read since the length prefix
    if (_hasCount) {
        std::uint32_t value = 0;
        afterLength = source.u32(value);
        total += afterLength;
        if (afterLength < 4)
            return total;
        // The 64-bit count keeps 0xFFFFFFFF a large number; in 32 signed bits it would become -1,
        // which means no count.
        count = value;
    }
    // Every item takes at least its 4 length bytes, so the input bounds the loop
    // whatever the count says.
    while ((count < 0 || std::int64_t(_items.size()) < count) && (!_hasLength || afterLength < length)) {
        IMC::StringData item;
        const std::uint32_t n = source.item(item);
        if (n == 0)
            return total;
        _items.push_back(std::move(item));
        afterLength += n;
        total += n;
        if (source.ended)
            return total;  // the last item was cut short
    }
    // Only the loop's own condition leads here; the returns inside it leave _complete false for
    // parse to report.
    _complete = true;
    return total;
}

std::uint32_t ComplexLpsStringSet::read(std::istream& in)
{
    StreamSource source{in};
    return readFrom(source);
}

bool ComplexLpsStringSet::parse(const void* bytes, std::size_t length)
{
    // Bytes left over after the set do not make the result false.
    BytesSource source{static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + length};
    readFrom(source);
    return _complete;
}

std::uint32_t ComplexLpsStringSet::serializeToBuffer(const IMC::ISerializable& value, std::vector<std::uint8_t>& out)
{
    std::ostringstream stream;
    value.write(stream);
    const std::string bytes = stream.str();
    out.assign(bytes.begin(), bytes.end());
    return static_cast<std::uint32_t>(out.size());
}

// --- UIDL ---

void UIDL::write(std::ostream& out) const
{
    out.write(reinterpret_cast<const char*>(_bytes.data()), 8);
}

std::uint32_t UIDL::read(std::istream& in)
{
    // Zeroed first, so after a short read the missing tail is zeros rather than the previous id.
    _bytes = {};
    in.read(reinterpret_cast<char*>(_bytes.data()), 8);
    return static_cast<std::uint32_t>(in.gcount());
}

// --- ContactSearchParams ---

void ContactSearchParams::write(std::ostream& out) const
{
    constexpr std::uint32_t kLastKey = 9;  // the online-only switch goes after every other pair
    for (const auto& [key, value] : _entries) {
        // Keys 3, 9 and 12 therefore go out as 3, 12, 9.
        if (key == kLastKey)
            continue;
        IMC::writeUInt32(out, key);
        value.write(out);
    }
    if (const auto it = _entries.find(kLastKey); it != _entries.end()) {
        IMC::writeUInt32(out, kLastKey);
        it->second.write(out);
    }
}

std::uint32_t ContactSearchParams::serializedSize() const
{
    std::uint32_t size = 0;
    for (const auto& entry : _entries)
        size += 4 + entry.second.serializedSize();
    return size;
}

std::uint32_t ContactSearchParams::read(std::istream& in)
{
    _entries.clear();
    std::uint32_t total = 0;
    while (total < _budget) {
        std::uint32_t key = 0;
        const std::uint32_t keyBytes = IMC::readUInt32(in, key);
        total += keyBytes;
        // With a budget of 14, a pair with a 2-byte value uses 10 and the next key reaches 14, so
        // that key is dropped.
        if (keyBytes < 4 || total >= _budget)
            break;
        IMC::StringData value;
        const std::uint32_t valueBytes = value.read(in);
        total += valueBytes;
        if (valueBytes < 4)
            break;
        // A repeated key keeps its last value.
        _entries[key] = std::move(value);
    }
    return total;
}

}  // namespace Qeb
