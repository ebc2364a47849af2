// String tables (".strings"): every key read has its text.
#include "Platform/StringTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The input is wrapped without copying and parsed, then each key the table lists is looked up
// again; parse errors are collected but never fail the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList errors;
    const Platform::StringTable table = Platform::StringTable::parse(bytes, &errors);
    for (const QString& key : table.keys())
        if (!table.value(key))
            std::abort();
    return 0;
}
