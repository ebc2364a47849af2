#pragma once
// Walks a contact-list body by its masks without copying it. Shared by the
// decoded form (ContactList) and the connection's per-record reader; every
// length and count is checked against the bytes that remain.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Qeb::contactlistbody {

inline std::uint32_t loadU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Bytes of the field the letter lays out at p; -1 when it runs past the end.
// A "z" field without its zero byte runs past the end.
inline std::ptrdiff_t fieldSize(char letter, const std::uint8_t* p, const std::uint8_t* end)
{
    const std::size_t left = static_cast<std::size_t>(end - p);
    switch (letter) {
    case 'u':
        return left >= 4 ? 4 : -1;
    case 's':
        if (left < 4 || loadU32(p) > left - 4)
            return -1;
        return std::ptrdiff_t(4) + loadU32(p);
    case 'z':
        for (std::size_t i = 0; i < left; ++i)
            if (p[i] == 0)
                return static_cast<std::ptrdiff_t>(i + 1);
        return -1;
    default:
        return 0;
    }
}

// Calls onField(position, letter, bytes, size) for every field of the record
// at p; returns the record's size, or -1 when a field runs past the end.
template <typename OnField>
std::ptrdiff_t readRecord(std::string_view mask, const std::uint8_t* p, const std::uint8_t* end, OnField&& onField)
{
    const std::uint8_t* at = p;
    for (std::size_t pos = 0; pos < mask.size(); ++pos) {
        const std::ptrdiff_t n = fieldSize(mask[pos], at, end);
        if (n < 0)
            return -1;
        onField(pos, mask[pos], at, static_cast<std::size_t>(n));
        at += n;
    }
    return at - p;
}

// Fewest bytes a record of the mask can take.
inline std::size_t minimumRecordSize(std::string_view mask)
{
    std::size_t n = 0;
    for (char letter : mask)
        n += letter == 'u' || letter == 's' ? 4 : letter == 'z' ? 1 : 0;
    return n;
}

// A visitor takes header(status, groupMask, contactMask), then for every
// record beginGroup/beginContact(), its fields through
// groupField/contactField(position, letter, bytes, size) and the whole record
// through endGroup/endContact(record bytes, size). Records reach the visitor
// only once they are known to fit. Returns false for a damaged body;
// `consumed` is the bytes walked.
template <typename Visitor>
bool walkBody(const std::uint8_t* data, std::size_t size, Visitor& visitor, std::size_t& consumed)
{
    const std::uint8_t* p = data;
    const std::uint8_t* const end = data + size;
    consumed = 0;
    if (size < 4)
        return false;
    const std::uint32_t status = loadU32(p);
    p += 4;
    if (status != 0) {
        consumed = 4;
        visitor.header(status, {}, {});
        return true;
    }
    if (end - p < 4)
        return false;
    const std::uint32_t groupCount = loadU32(p);
    p += 4;
    std::string_view masks[2];
    for (auto& mask : masks) {
        const std::ptrdiff_t n = fieldSize('s', p, end);
        if (n < 0)
            return false;
        mask = std::string_view(reinterpret_cast<const char*>(p + 4), static_cast<std::size_t>(n - 4));
        p += n;
    }
    // A count the body cannot hold is refused before anything is made. Groups
    // whose mask reads no bytes would be bounded by nothing: a list that
    // announces any is refused, as contacts end at the first such record.
    const std::size_t minGroup = minimumRecordSize(masks[0]);
    if (groupCount != 0 && (minGroup == 0 || groupCount > static_cast<std::size_t>(end - p) / minGroup))
        return false;
    visitor.header(0, masks[0], masks[1]);
    const auto measure = [](std::size_t, char, const std::uint8_t*, std::size_t) {};
    for (std::uint32_t i = 0; i < groupCount; ++i) {
        const std::ptrdiff_t n = readRecord(masks[0], p, end, measure);
        if (n < 0)
            return false;
        visitor.beginGroup();
        readRecord(masks[0], p, end, [&](std::size_t pos, char letter, const std::uint8_t* f, std::size_t fn) {
            visitor.groupField(pos, letter, f, fn);
        });
        visitor.endGroup(p, static_cast<std::size_t>(n));
        p += n;
    }
    // Contacts take the rest of the body; a record that reads nothing ends them.
    while (p < end) {
        const std::ptrdiff_t n = readRecord(masks[1], p, end, measure);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        visitor.beginContact();
        readRecord(masks[1], p, end, [&](std::size_t pos, char letter, const std::uint8_t* f, std::size_t fn) {
            visitor.contactField(pos, letter, f, fn);
        });
        visitor.endContact(p, static_cast<std::size_t>(n));
        p += n;
    }
    consumed = static_cast<std::size_t>(p - data);
    return true;
}

}  // namespace Qeb::contactlistbody
