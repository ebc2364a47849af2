#pragma once
// zlib compression of the packed rich text of chat messages (zlib-wrapped
// deflate, as the peers write it).
#include <QByteArray>

#include <optional>

namespace GZip {

// Inflated output beyond this is refused: the data comes from peers.
inline constexpr qsizetype kMaxUncompressedSize = 4 * 1024 * 1024;

// zlib at the default level; nothing when compression fails.
std::optional<QByteArray> compressedData(const QByteArray& data);

// Nothing for empty, corrupt or truncated input (a stream must reach its end)
// and for output larger than `maxSize`.
std::optional<QByteArray> uncompressedData(const QByteArray& data, qsizetype maxSize = kMaxUncompressedSize);

}  // namespace GZip
