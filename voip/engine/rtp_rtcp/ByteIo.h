#pragma once
// Network byte order reads and writes for the RTP and RTCP codecs.
#include <cstdint>

namespace webrtc {

inline uint16_t ReadBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t ReadBe24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t ReadBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | ReadBe24(p + 1); }
inline void WriteBe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void WriteBe24(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 16);
    WriteBe16(p + 1, uint16_t(v));
}
inline void WriteBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    WriteBe24(p + 1, v);
}

}  // namespace webrtc
