#pragma once
// The own protocol's packet buffer: a byte buffer with length-prefixed string
// (LPS) operations. Outgoing packets start with header space that the header
// writer fills in place.
#include "ImClient/TolvaneByteStream.h"

#include <vector>

namespace Qeb {

class VeskByteStream final : public TolvaneByteStream {
public:
    static constexpr std::uint32_t kHeaderSpace = 44;

    explicit VeskByteStream(bool withHeaderSpace = false);
    explicit VeskByteStream(const TolvaneByteStream& other);

    // u32 length, then the bytes. Throws std::length_error for 16 MiB or more.
    void writeLps(const void* bytes, std::uint32_t length);
    void writeLps(const TolvaneByteStream* stream);
    // u32 total (4 + the items' LPS sizes), u32 count, then each item as LPS.
    void writeCountedLpsList(const std::vector<VeskByteStream>& items);

    // The next LPS as a new stream without header space; a missing length reads
    // as an empty value, a short one throws ShortReadError.
    std::unique_ptr<VeskByteStream> readLps();
    // The same, with the u32 length kept in front of the bytes.
    std::unique_ptr<VeskByteStream> readLpsWithLength();

    void assign(const TolvaneByteStream& other) { TolvaneByteStream::assign(&other); }
};

}  // namespace Qeb
