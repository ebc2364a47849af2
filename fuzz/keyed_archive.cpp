// Keyed archives from raw bytes (stored view settings, rich-text attributes).
// Whatever resolves must archive again and resolve to the same graph.
#include "Platform/KeyedArchive.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Platform;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const Plist::ReadResult first = KeyedArchive::unarchiveData(bytes);
    if (!first.ok())
        return 0;
    const QByteArray archived = KeyedArchive::archivedData(first.value);
    if (archived.isEmpty())
        return 0;  // a graph nested past the depth limit after resolving
    const Plist::ReadResult second = KeyedArchive::unarchiveData(archived);
    if (!second.ok() || !(second.value == first.value))
        std::abort();
    return 0;
}
