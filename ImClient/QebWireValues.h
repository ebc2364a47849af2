#pragma once
// The own protocol's wire values beside the IMC ones: the complex string set
// (optional length and count prefixes), the offline-message id and the search
// parameters.
#include "Platform/StringData.h"
#include "ImClient/StringSets.h"

#include <array>
#include <map>
#include <vector>

namespace Qeb {

// [u32 length of what follows] [u32 count] then the items as LPS.
class ComplexLpsStringSet final : public IMC::StringSet {
public:
    bool hasLength() const { return _hasLength; }
    bool hasCount() const { return _hasCount; }
    std::int32_t fixedCount() const { return _fixedCount; }
    void setHasLength(bool on);
    void setHasCount(bool on);
    // Also switches the count prefix off.
    void setFixedCount(std::int32_t count);

    void write(std::ostream& out) const override;
    std::uint32_t serializedSize() const override;
    // Stops at the length, the count or the end of the input, whichever comes
    // first; never reads past the length.
    std::uint32_t read(std::istream& in) override;

    // Empties the set and reads it from the bytes; false when the input ended
    // before the items its prefixes promise.
    bool parse(const void* bytes, std::size_t length);
    // The value's wire form; returns its length.
    static std::uint32_t serializeToBuffer(const IMC::ISerializable& value, std::vector<std::uint8_t>& out);

private:
    template <typename Source>
    std::uint32_t readFrom(Source& source);

    bool _hasLength = true;
    bool _hasCount = true;
    std::int32_t _fixedCount = -1;  // without a count prefix; -1: as many as the length allows
    bool _complete = true;
};

// An offline message's id: 8 raw bytes.
class UIDL final : public IMC::ISerializable {
public:
    std::array<std::uint8_t, 8>& bytes() { return _bytes; }
    const std::array<std::uint8_t, 8>& bytes() const { return _bytes; }

    void write(std::ostream& out) const override;
    std::uint32_t read(std::istream& in) override;
    std::uint32_t serializedSize() const override { return 8; }

private:
    std::array<std::uint8_t, 8> _bytes = {};
};

// (u32 key, LPS value) pairs in ascending key order, key 9 written last.
class ContactSearchParams final : public IMC::ISerializable {
public:
    explicit ContactSearchParams(std::uint32_t budget = 0) : _budget(budget) {}

    // Inserts an empty entry when the key is absent.
    IMC::StringData& value(std::uint32_t key) { return _entries[key]; }
    const std::map<std::uint32_t, IMC::StringData>& entries() const { return _entries; }
    std::uint32_t budget() const { return _budget; }
    void setBudget(std::uint32_t budget) { _budget = budget; }

    void write(std::ostream& out) const override;
    // Pairs until the budget is used or the input ends; a key that ends the
    // budget adds no entry.
    std::uint32_t read(std::istream& in) override;
    std::uint32_t serializedSize() const override;

private:
    std::map<std::uint32_t, IMC::StringData> _entries;
    std::uint32_t _budget = 0;
};

}  // namespace Qeb
