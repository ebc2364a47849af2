#pragma once
// Containers of LPS values: the dictionary (pairs until a byte budget is used)
// and the string sets bounded by a byte budget or by an element count. Reading
// always ends at the end of the input: wire values never make a loop spin or
// make more items than the input holds.
#include "Platform/StringData.h"

#include <map>
#include <vector>

namespace IMC {

class StringDictionary final : public ISerializable {
public:
    using Map = std::map<StringData, StringData>;

    explicit StringDictionary(std::uint32_t budget = 0) : _budget(budget) {}
    std::uint32_t budget() const { return _budget; }
    void setBudget(std::uint32_t budget) { _budget = budget; }
    Map& entries() { return _entries; }
    const Map& entries() const { return _entries; }

    void write(std::ostream& out) const override;
    std::uint32_t read(std::istream& in) override;
    std::uint32_t serializedSize() const override;

private:
    Map _entries;
    std::uint32_t _budget = 0;
};

class StringSet : public ISerializable {
public:
    std::vector<StringData>& items() { return _items; }
    const std::vector<StringData>& items() const { return _items; }
    int indexOf(const StringData& value) const;

    void write(std::ostream& out) const override;
    std::uint32_t serializedSize() const override;

protected:
    // Appends one item read from `in`; false (nothing appended) when the input
    // ended before a whole length. `total` grows by the bytes consumed.
    bool readItem(std::istream& in, std::uint32_t& total);

    std::vector<StringData> _items;
};

class StringSetBytesLimited final : public StringSet {
public:
    explicit StringSetBytesLimited(std::uint32_t budget = 0) : _budget(budget) {}
    std::uint32_t budget() const { return _budget; }
    void setBudget(std::uint32_t budget) { _budget = budget; }
    std::uint32_t read(std::istream& in) override;

private:
    std::uint32_t _budget = 0;
};

class StringSetElemsLimited final : public StringSet {
public:
    explicit StringSetElemsLimited(std::uint32_t count = 0) : _count(count) {}
    std::uint32_t count() const { return _count; }
    void setCount(std::uint32_t count) { _count = count; }
    std::uint32_t read(std::istream& in) override;

private:
    std::uint32_t _count = 0;
};

}  // namespace IMC
