#pragma once
// VP8 over RTP (RFC 7741): the payload descriptor with a 15-bit picture id,
// TL0PICIDX, TID/Y and KEYIDX where the frame has them. A frame goes as one
// partition split into packets of about equal size.
#include "voip/engine/rtp_rtcp/RtpVideo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

size_t Vp8DescriptorSize(const RTPVideoHeaderVP8& vp8);

// Payloads of at most `capacity` bytes, descriptor included. False when the
// capacity leaves no room for frame data or the frame is empty.
bool PacketizeVp8(const uint8_t* frame, size_t length, size_t capacity, const RTPVideoHeaderVP8& vp8,
                  std::vector<std::vector<uint8_t>>* payloads);

// Fills the video header from the descriptor (and the rotation from the
// first byte of any kept header extension); the frame data starts at
// `*dataOffset`. -1 when the descriptor runs past the payload or no data
// follows it.
int ParseVp8Payload(WebRtcRTPHeader* header, const uint8_t* payload, size_t length, size_t* dataOffset);

}  // namespace webrtc
