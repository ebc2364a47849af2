#pragma once
// Walks a contact-list body by its masks without copying it. Shared by the
// decoded form (ContactList), the connection's per-record reader and the
// client that reads those records; every length and count is checked against
// the bytes that remain.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace Qeb {

// The letters a position must have for its value to be taken.
inline constexpr char kGroupMaskLetters[] = "us";
inline constexpr char kContactMaskLetters[] = "uussuussssusuuussss";

// Byte records laid end to end in one buffer: a record costs its own bytes
// and one offset, however small it is (a contact may take a single byte).
class ByteRecords {
public:
    struct Record {
        const std::uint8_t* bytes;
        std::uint32_t size;
        const std::uint8_t* data() const { return bytes; }
        std::uint32_t length() const { return size; }
    };

    std::size_t size() const { return _ends.size(); }
    bool empty() const { return _ends.empty(); }
    Record operator[](std::size_t i) const
    {
        const std::uint32_t begin = i == 0 ? 0 : _ends[i - 1];
        return {_bytes.data() + begin, _ends[i] - begin};
    }
    // The records of a list come from one body, whose length is a u32.
    void append(const std::uint8_t* bytes, std::size_t n)
    {
        _bytes.insert(_bytes.end(), bytes, bytes + n);
        _ends.push_back(std::uint32_t(_bytes.size()));
    }

private:
    std::vector<std::uint8_t> _bytes;
    std::vector<std::uint32_t> _ends;
};

}  // namespace Qeb

namespace Qeb::contactlistbody {

inline std::uint32_t loadU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A mask read once into the steps that consume bytes, so that a record costs
// its own bytes however long the mask is: letters that read nothing are
// dropped (the server may send any number of them), and runs of fields nobody
// takes become one step each. Every step consumes at least one byte.
class RecordPlan {
public:
    // `taken`: the letter each position must have for its field to be reported.
    RecordPlan(std::string_view mask, std::string_view taken)
    {
        for (std::size_t pos = 0; pos < mask.size(); ++pos) {
            const char letter = mask[pos];
            Kind kind;
            std::uint32_t size;
            switch (letter) {
            case 'u': kind = Fixed; size = 4; break;
            case 's': kind = Lps; size = 1; break;
            case 'z': kind = Zero; size = 1; break;
            default: continue;
            }
            if (pos < taken.size() && letter == taken[pos]) {
                _steps.push_back({kind, std::uint8_t(pos), size});
            } else if (!_steps.empty() && _steps.back().kind == kind && _steps.back().position == kNotTaken &&
                       _steps.back().count <= UINT32_MAX - size) {
                _steps.back().count += size;
            } else {
                _steps.push_back({kind, kNotTaken, size});
            }
        }
    }

    // Calls onField(position, bytes, size) for every taken field of the
    // record at p; returns the record's size, or -1 when a field runs past
    // the end. A "z" field without its zero byte runs past the end.
    template <typename OnField>
    std::ptrdiff_t read(const std::uint8_t* p, const std::uint8_t* end, OnField&& onField) const
    {
        const std::uint8_t* at = p;
        for (const Step& step : _steps) {
            const std::uint8_t* const from = at;
            switch (step.kind) {
            case Fixed:
                if (std::size_t(end - at) < step.count)
                    return -1;
                at += step.count;
                break;
            case Lps:
                for (std::uint32_t i = 0; i < step.count; ++i) {
                    const std::size_t left = std::size_t(end - at);
                    if (left < 4 || loadU32(at) > left - 4)
                        return -1;
                    at += std::size_t(4) + loadU32(at);
                }
                break;
            case Zero:
                for (std::uint32_t i = 0; i < step.count; ++i) {
                    const void* zero = std::memchr(at, 0, std::size_t(end - at));
                    if (!zero)
                        return -1;
                    at = static_cast<const std::uint8_t*>(zero) + 1;
                }
                break;
            }
            if (step.position != kNotTaken)
                onField(std::size_t(step.position), from, std::size_t(at - from));
        }
        return at - p;
    }

private:
    enum Kind : std::uint8_t { Fixed, Lps, Zero };
    static constexpr std::uint8_t kNotTaken = 0xFF;
    struct Step {
        Kind kind;
        std::uint8_t position;  // kNotTaken for fields nobody takes
        std::uint32_t count;    // bytes of a Fixed step, fields of the others
    };
    std::vector<Step> _steps;
};

// The fewest bytes a record of the mask takes, without making a plan.
inline std::size_t minimumRecordSize(std::string_view mask)
{
    std::size_t n = 0;
    for (char letter : mask)
        n += letter == 'u' || letter == 's' ? 4 : letter == 'z' ? 1 : 0;
    return n;
}

// The taken fields of one record, gathered in one pass so that a record
// reaches a visitor only once it is known to fit.
struct TakenFields {
    struct Item {
        std::size_t position;
        const std::uint8_t* at;
        std::size_t size;
    };
    Item items[sizeof kContactMaskLetters - 1];
    std::size_t count = 0;

    std::ptrdiff_t read(const RecordPlan& plan, const std::uint8_t* p, const std::uint8_t* end)
    {
        count = 0;
        return plan.read(p, end, [this](std::size_t pos, const std::uint8_t* at, std::size_t n) {
            items[count++] = {pos, at, n};
        });
    }
};

// A visitor takes header(status, groupMask, contactMask), then for every
// record beginGroup/beginContact(), its taken fields (positions whose letter
// is the one kGroupMaskLetters/kContactMaskLetters give) through
// groupField/contactField(position, bytes, size) and the whole record through
// endGroup/endContact(record bytes, size). Records reach the visitor only once
// they are known to fit. Returns false for a damaged body; `consumed` is the
// bytes walked. Time and memory grow with the body, not with the masks.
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
        const std::size_t left = std::size_t(end - p);
        if (left < 4 || loadU32(p) > left - 4)
            return false;
        mask = std::string_view(reinterpret_cast<const char*>(p + 4), loadU32(p));
        p += 4 + mask.size();
    }
    // A count the body cannot hold is refused before anything is made. Groups
    // whose mask reads no bytes would be bounded by nothing: a list that
    // announces any is refused, as contacts end at the first such record.
    const std::size_t minGroup = minimumRecordSize(masks[0]);
    if (groupCount != 0 && (minGroup == 0 || groupCount > std::size_t(end - p) / minGroup))
        return false;
    visitor.header(0, masks[0], masks[1]);

    const RecordPlan groupPlan(groupCount ? masks[0] : std::string_view(), kGroupMaskLetters);
    TakenFields fields;
    for (std::uint32_t i = 0; i < groupCount; ++i) {
        const std::ptrdiff_t n = fields.read(groupPlan, p, end);
        if (n < 0)
            return false;
        visitor.beginGroup();
        for (std::size_t f = 0; f < fields.count; ++f)
            visitor.groupField(fields.items[f].position, fields.items[f].at, fields.items[f].size);
        visitor.endGroup(p, std::size_t(n));
        p += n;
    }
    // Contacts take the rest of the body; a mask that reads nothing ends them.
    // A mask whose first record cannot fit is refused before its plan is made:
    // a plan is never larger than the bytes it is to read.
    const std::size_t minContact = minimumRecordSize(masks[1]);
    if (p == end || minContact == 0) {
        consumed = std::size_t(p - data);
        return true;
    }
    if (minContact > std::size_t(end - p))
        return false;
    const RecordPlan contactPlan(masks[1], kContactMaskLetters);
    while (p < end) {
        const std::ptrdiff_t n = fields.read(contactPlan, p, end);
        if (n < 0)
            return false;
        visitor.beginContact();
        for (std::size_t f = 0; f < fields.count; ++f)
            visitor.contactField(fields.items[f].position, fields.items[f].at, fields.items[f].size);
        visitor.endContact(p, std::size_t(n));
        p += n;
    }
    consumed = std::size_t(p - data);
    return true;
}

}  // namespace Qeb::contactlistbody
