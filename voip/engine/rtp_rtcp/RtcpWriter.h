#pragma once
// One RTCP packet at a time: writing at the end of a buffer (the common
// header first, its length word filled in when the packet is done, padded to
// 32 bits) and reading the next one of a compound with its lengths checked.
#include "voip/engine/rtp_rtcp/ByteIo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

// `count` is the report count, subtype or feedback format (5 bits).
inline size_t BeginRtcpPacket(std::vector<uint8_t>& out, uint8_t count, uint8_t type)
{
    const size_t start = out.size();
    out.insert(out.end(), {uint8_t(0x80 | (count & 0x1F)), type, 0, 0});
    return start;
}

inline void EndRtcpPacket(std::vector<uint8_t>& out, size_t start)
{
    while ((out.size() - start) % 4)
        out.push_back(0);
    WriteBe16(&out[start + 2], uint16_t((out.size() - start) / 4 - 1));
}

inline void AppendBe32(std::vector<uint8_t>& out, uint32_t v)
{
    out.resize(out.size() + 4);
    WriteBe32(&out[out.size() - 4], v);
}

struct RtcpPacketView {
    uint8_t count = 0;  // report count, subtype or feedback format
    uint8_t type = 0;
    const uint8_t* body = nullptr;  // after the 4-byte header
    size_t bodySize = 0;            // padding removed
    size_t size = 0;                // the whole packet
};

// The packet at `at`; false when its header or length does not fit, or it
// is padded without being the last one.
inline bool ReadRtcpPacket(const uint8_t* data, size_t length, size_t at, RtcpPacketView* view)
{
    if (length - at < 4)
        return false;
    const uint8_t* p = data + at;
    const size_t size = 4 * (size_t(ReadBe16(p + 2)) + 1);
    if ((p[0] >> 6) != 2 || size > length - at)
        return false;
    size_t bodySize = size - 4;
    if (p[0] & 0x20) {
        if (at + size != length || p[size - 1] == 0 || p[size - 1] > bodySize)
            return false;
        bodySize -= p[size - 1];
    }
    *view = {uint8_t(p[0] & 0x1F), p[1], p + 4, bodySize, size};
    return true;
}

}  // namespace webrtc
