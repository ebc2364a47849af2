#pragma once
// What travels with a video frame between the coding side and the RTP
// module: frame types, the video header of a frame or received packet, the
// header extension kept from a received packet, and the NAL-unit layout of
// an encoded frame.
#include "voip/engine/rtp_rtcp/RtpPacket.h"

#include <cstddef>
#include <cstdint>

namespace webrtc {

enum FrameType {
    kFrameEmpty = 0,
    kVideoFrameKey = 3,
    kVideoFrameDelta = 4,
    kVideoFrameGolden = 5,  // a delta frame that renewed the golden or alternate reference
};

enum RtpVideoCodecTypes {
    kRtpNoVideo = 0,  // generic
    kRtpFecVideo = 10,
    kRtpVp8Video = 11,
    kRtpH264Video = 12,
};

inline constexpr uint16_t kNoPictureId = 0xFFFF;
inline constexpr uint16_t kNoKeyIdx = 0xFFFF;

// The VP8 payload descriptor's fields (RFC 7741 section 4.2).
struct RTPVideoHeaderVP8 {
    bool nonReference = false;
    bool beginningOfPartition = false;
    uint8_t partitionId = 0;
    int32_t pictureId = -1;  // 7 or 15 bits, -1 when absent
    int32_t tl0PicIdx = -1;  // -1 when absent
    int32_t temporalIdx = -1;
    bool layerSync = false;
    int32_t keyIdx = -1;     // 5 bits, -1 when absent
};

struct RTPVideoHeader {
    RtpVideoCodecTypes codec = kRtpNoVideo;
    uint16_t width = 0;
    uint16_t height = 0;
    bool isFirstPacket = false;  // the packet starts a NAL unit or partition
    // An H.264 packet that begins with a sequence parameter set, as every key
    // frame of this system's encoder does.
    bool h264ParameterSets = false;
    uint16_t pictureId = kNoPictureId;
    uint16_t keyIdx = kNoKeyIdx;
    // The picture's rotation in degrees modulo 360, times 64 / 90: 0, 64, 128, 192.
    uint8_t rotation = 0;
    RTPVideoHeaderVP8 vp8;
};

// A header extension of at most 8 data bytes, kept as received; longer ones
// are skipped.
struct RTPHeaderExtension {
    bool present = false;
    uint16_t profile = 0;
    uint8_t length = 0;  // data bytes
    uint8_t data[8] = {};
};

struct WebRtcRTPHeader {
    RTPHeader header;
    RTPHeaderExtension extension;
    FrameType frameType = kVideoFrameDelta;
    RTPVideoHeader video;
};

// Where each NAL unit (or VP8 partition) of an encoded frame lies.
struct RTPFragmentationHeader {
    static constexpr size_t kMaxFragments = 64;
    size_t count = 0;
    size_t offset[kMaxFragments] = {};
    size_t length[kMaxFragments] = {};
};

// The rotation code of a picture turned by `degrees`.
inline uint8_t RotationCode(int degrees)
{
    const int d = ((degrees % 360) + 360) % 360;
    return uint8_t(d * 64 / 90);
}

// Parses a received packet's header and keeps an extension of at most 8
// data bytes; false as ParseRtpHeader.
bool ParseVideoRtpHeader(const uint8_t* data, size_t length, WebRtcRTPHeader* header);

}  // namespace webrtc
