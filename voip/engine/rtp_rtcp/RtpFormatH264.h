#pragma once
// H.264 over RTP in packetization mode 1 (single NAL unit packets, STAP-A
// aggregates and FU-A fragments), with this system's 8-byte header
// extension (profile 0xBEEB: picture id, key-frame index, golden flag,
// rotation) on every packet. The receiver keeps each payload as it came,
// behind a 16-bit big-endian length: the frame layout the decoder side reads.
#include "voip/engine/rtp_rtcp/RtpVideo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

inline constexpr uint16_t kH264ExtensionProfile = 0xBEEB;
inline constexpr size_t kVideoExtensionSize = 8;  // 4-byte extension header + 4 data bytes

enum H264NalTypes : uint8_t { kH264Sps = 7, kH264StapA = 24, kH264FuA = 28 };

struct NalUnit {
    size_t offset = 0;  // of the NAL header byte
    size_t length = 0;  // header byte included, start code excluded
};

// The NAL units of an Annex B stream: each starts after two or more zero
// bytes and a 01, and ends where the next start code's zeros begin.
std::vector<NalUnit> FindNalUnits(const uint8_t* stream, size_t length);

// Payloads of the packets that carry `stream` with at most `capacity` bytes
// each, in order; the last one ends the frame. False (nothing written) when
// the capacity leaves no room for a fragment or the stream has no NAL unit.
bool PacketizeH264(const uint8_t* stream, size_t length, size_t capacity, std::vector<std::vector<uint8_t>>* payloads);

void WriteH264Extension(uint8_t out[kVideoExtensionSize], const RTPVideoHeader& video, FrameType frameType);
// VP8 packets carry the rotation alone: profile 0, one word, the code first.
void WriteVp8RotationExtension(uint8_t out[kVideoExtensionSize], uint8_t rotation);

// Fills the video header of a received H.264 packet (codec, frame type,
// first-packet flag, whether it begins with a sequence parameter set,
// picture id, key-frame index, rotation) and puts the
// payload behind its length into `stored` (replacing what it held). -1 for an empty or malformed
// payload (an FU-A without its FU header, a STAP-A unit running past the
// end) and for the NAL types 0, 25-27 and 29-31.
int ParseH264Payload(WebRtcRTPHeader* header, const uint8_t* payload, size_t length, std::vector<uint8_t>* stored);

}  // namespace webrtc
