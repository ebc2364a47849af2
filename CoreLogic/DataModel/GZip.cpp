#include "CoreLogic/DataModel/GZip.h"

#include <zlib.h>

#include <limits>

namespace GZip {
namespace {

constexpr qsizetype kChunk = 0x20000;

}  // namespace

std::optional<QByteArray> compressedData(const QByteArray& data)
{
    if (quint64(data.size()) > std::numeric_limits<uLong>::max() / 2)
        return std::nullopt;
    uLongf length = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.constData()),
                  uLong(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return std::nullopt;
    out.truncate(qsizetype(length));
    return out;
}

std::optional<QByteArray> uncompressedData(const QByteArray& data, qsizetype maxSize)
{
    if (data.isEmpty() || quint64(data.size()) > std::numeric_limits<uInt>::max())
        return std::nullopt;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());

    QByteArray out;
    std::optional<QByteArray> result;
    for (;;) {
        const qsizetype before = out.size();
        out.resize(before + kChunk);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = uInt(kChunk);
        const int status = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + kChunk - qsizetype(stream.avail_out));
        if (out.size() > maxSize)
            break;
        if (status == Z_STREAM_END) {
            result = std::move(out);
            break;
        }
        // Anything but progress is an error; input that runs out before the
        // stream's end is a truncated stream, not a shorter success.
        if (status != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0))
            break;
    }
    inflateEnd(&stream);
    return result;
}

}  // namespace GZip
