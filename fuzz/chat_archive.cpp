// The chat archive reader and its append-position search on arbitrary file
// bytes. Every record reported lies inside the file, starts at its length
// field and ends in a separator; the append position follows a separator.
#include "CoreLogic/ChatArchiveFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    qint64 previousEnd = 0;
    ChatArchive::forEachRecord(bytes, [&](qint64 offset, QByteArrayView payload) {
        const qint64 end = offset + 4 + payload.size() + 6;
        if (offset < previousEnd || payload.isEmpty() || end > bytes.size()
            || payload.data() != bytes.data() + offset + 4
            || std::memcmp(bytes.data() + end - 6, ChatArchive::kSeparator, 6) != 0)
            std::abort();
        previousEnd = end;
    });
    const qint64 append = ChatArchive::appendPosition(bytes);
    if (append < 0 || append > bytes.size() || append < previousEnd
        || (append > 0 && (append < 6 || std::memcmp(bytes.data() + append - 6, ChatArchive::kSeparator, 6) != 0)))
        std::abort();
    return 0;
}
