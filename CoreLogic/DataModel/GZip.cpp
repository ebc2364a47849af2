#include "CoreLogic/DataModel/GZip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace GZip {
namespace {

// The first output buffer, from the input: text deflates about four to one.
// Output beyond it doubles the buffer, up to one byte past the cap.
constexpr qsizetype kExpectedRatio = 4;
constexpr qsizetype kSmallestBuffer = 256;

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

    const qsizetype cap = std::clamp<qsizetype>(maxSize, 0, std::numeric_limits<qsizetype>::max() - 1) + 1;
    QByteArray out(std::min(std::max(data.size(), kSmallestBuffer / kExpectedRatio) * kExpectedRatio, cap),
                   Qt::Uninitialized);
    qsizetype produced = 0;
    std::optional<QByteArray> result;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= cap)
                break;  // more than the cap
            out.resize(out.size() > cap / 2 ? cap : out.size() * 2);
        }
        const qsizetype room = std::min<qsizetype>(out.size() - produced, std::numeric_limits<uInt>::max());
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = uInt(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced += room - qsizetype(stream.avail_out);
        if (produced > maxSize)
            break;
        if (status == Z_STREAM_END) {
            out.truncate(produced);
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
