// IMC wire values: the dictionary and the sets.
#include "ImClient/StringSets.h"

#include "Platform/StringData.h"

#include <algorithm>
#include <istream>
#include <ostream>

namespace IMC {

// --- StringDictionary ---

void StringDictionary::write(std::ostream& out) const
{
    // Pairs follow each other without a count or total, so read() depends on its byte budget to
    // know where they end.
    for (const auto& [key, value] : _entries) {
        key.write(out);
        value.write(out);
    }
}

std::uint32_t StringDictionary::serializedSize() const
{
    std::uint32_t size = 0;
    for (const auto& [key, value] : _entries)
        size += key.serializedSize() + value.serializedSize();
    return size;
}

std::uint32_t StringDictionary::read(std::istream& in)
{
    _entries.clear();
    std::uint32_t total = 0;
    // The budget is compared between values and not passed to their read(), so the returned total
    // can exceed it.
    while (total < _budget) {
        StringData key;
        const std::uint32_t keyBytes = key.read(in);
        total += keyBytes;
        // Fewer bytes than a u32 means that not even the length was complete. A key that uses up
        // the budget has no value and is not stored.
        if (keyBytes < uint32Size() || total >= _budget)
            break;
        StringData& value = _entries[key];  // a repeated key keeps its node, takes the later value
        // The entry exists before its value is read, so a value cut short still leaves its key in
        // the dictionary.
        const std::uint32_t valueBytes = value.read(in);
        total += valueBytes;
        if (valueBytes < uint32Size())
            break;
    }
    return total;
}

// --- StringSet ---

int StringSet::indexOf(const StringData& value) const
{
    // Linear search for the first match; readItem() appends without looking for duplicates.
    const auto it = std::find(_items.begin(), _items.end(), value);
    return it == _items.end() ? -1 : static_cast<int>(it - _items.begin());
}

void StringSet::write(std::ostream& out) const
{
    for (const auto& item : _items)
        item.write(out);
}

std::uint32_t StringSet::serializedSize() const
{
    std::uint32_t size = 0;
    for (const auto& item : _items)
        size += item.serializedSize();
    return size;
}

bool StringSet::readItem(std::istream& in, std::uint32_t& total)
{
    StringData item;
    const std::uint32_t n = item.read(in);
    // Counted before the check, so the total includes the bytes of an item that failed.
    total += n;
    if (n < uint32Size())
        return false;
    _items.push_back(std::move(item));
    return true;
}

std::uint32_t StringSetBytesLimited::read(std::istream& in)
{
    _items.clear();
    std::uint32_t total = 0;
    while (total < _budget && readItem(in, total)) {
    }
    return total;
}

std::uint32_t StringSetElemsLimited::read(std::istream& in)
{
    _items.clear();
    std::uint32_t total = 0;
    // The set can end up with fewer than _count items when the input runs out first.
    while (_items.size() < _count && readItem(in, total)) {
    }
    return total;
}

}  // namespace IMC
