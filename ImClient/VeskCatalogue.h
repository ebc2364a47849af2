#pragma once
// The own protocol's message catalogue as data: one entry per message type
// with its fields in wire order. Generated at build time from
// ImClient/catalogue/vesk_messages.tsv, which the test server reads as well.
#include <cstddef>
#include <cstdint>
#include <span>

namespace Qeb {

enum class ClientUse { Sends, Handles, SendsAndHandles, Neither, Nested };

struct CatalogueField {
    const char* name;
    std::uint32_t typeCode;     // 0-4 the IMC codes, 5-8 the own protocol's
    const char* conditionField;  // empty: always present
    std::uint32_t conditionValue;
    bool isMask;                 // bit test instead of equality
};

struct CatalogueEntry {
    std::uint32_t type;
    const char* name;
    ClientUse client;
    // False for the types only the connection's senders and readers know.
    bool registered;
    const CatalogueField* fields;
    std::size_t fieldCount;

    std::span<const CatalogueField> fieldList() const { return {fields, fieldCount}; }
};

// In the table's order (by type number).
std::span<const CatalogueEntry> veskCatalogue();

}  // namespace Qeb
