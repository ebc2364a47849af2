/*
 * Holds the payload types in a vector searched from the front. Register keeps the type numbers
 * unique, and a codec has at most one dynamic type, while types below 96 stay once entered.
 */
#include "voip/engine/codecs/PayloadTypes.h"

#include <strings.h>

namespace webrtc {

namespace {

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool SameCodec(const PayloadType& a, const PayloadType& b)
{
    return SameName(a.name, b.name) && a.clockRate == b.clockRate && a.channels == b.channels;
}

}  // namespace

PayloadTypeTable::PayloadTypeTable()
{
    entries_.push_back({"PCMU", 8000, 1, 0});
    entries_.push_back({"PCMA", 8000, 1, 8});
}

bool PayloadTypeTable::Register(const PayloadType& payload)
{
    if (payload.type > 127 || (payload.type >= 64 && payload.type <= 95) || payload.clockRate <= 0)
        return false;
    // Registering the same codec under the same type again succeeds and changes nothing.
    for (const PayloadType& entry : entries_)
        if (entry.type == payload.type)
            return SameCodec(entry, payload);
    // A codec moves to its new type.
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->type >= 96 && SameCodec(*it, payload)) {
            // Erasing invalidates the iterator, so the loop must end here. PCMU registered as 100
            // and then as 101 keeps types 0 and 101.
            entries_.erase(it);
            break;
        }
    entries_.push_back(payload);
    return true;
}

bool PayloadTypeTable::Deregister(uint8_t type)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->type == type && type >= 96) {  // the G.711 types stay
            entries_.erase(it);
            return true;
        }
    return false;
}

// The pointer leads into the vector, so it holds only until the next Register or Deregister that
// changes the table.
const PayloadType* PayloadTypeTable::Find(uint8_t type) const
{
    for (const PayloadType& entry : entries_)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

const PayloadType* PayloadTypeTable::Find(const std::string& name, int clockRate) const
{
    for (const PayloadType& entry : entries_)
        if (SameName(entry.name, name) && entry.clockRate == clockRate)
            return &entry;
    return nullptr;
}

}  // namespace webrtc
