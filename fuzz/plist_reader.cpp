// Fuzz target for the property-list readers. Besides not crashing, whatever
// is read must write back and read again to the same value.
#include "Platform/KeyedArchive.h"
#include "Platform/Plist.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Platform;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const Plist::ReadResult r = Plist::read(bytes);
    if (!r.ok())
        return 0;
    const QByteArray binary = Plist::writeBinary(r.value);
    if (binary.isEmpty())
        std::abort();
    const Plist::ReadResult again = Plist::readBinary(binary);
    if (!again.ok() || !(again.value == r.value))
        std::abort();
    Plist::writeXml(r.value);
    Plist::dump(r.value);
    KeyedArchive::unarchivePlist(r.value);
    return 0;
}
