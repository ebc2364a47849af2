#pragma once
// RTP fixed header (RFC 3550 section 5.1): parsing of peer packets with every
// length checked before it is read, and building of outgoing headers.
#include <cstddef>
#include <cstdint>

namespace webrtc {

// Bytes of the fixed header before any CSRC.
constexpr size_t kRtpFixedHeader = 12;

struct RTPHeader {
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint8_t numCSRCs = 0;
    uint32_t arrOfCSRCs[15] = {};
    bool hasExtension = false;
    uint16_t extensionProfile = 0;
    size_t extensionLength = 0;  // bytes after the 4-byte extension header
    size_t headerLength = 0;     // fixed header, CSRCs and extension
    size_t paddingLength = 0;
};

// RTP and RTCP share one transport (RFC 5761): second bytes 192-223 are
// RTCP packet types, which RTP keeps free by avoiding payload types 64-95.
bool IsRtcpPacket(const uint8_t* data, size_t length);

// False when the packet is not version 2 or any length it declares (CSRC
// count, extension, padding) runs past its end.
bool ParseRtpHeader(const uint8_t* data, size_t length, RTPHeader* header);

// Writes the fixed header and CSRCs (no extension, no padding). Returns the
// bytes written, or 0 when `capacity` is too small.
size_t BuildRtpHeader(const RTPHeader& header, uint8_t* out, size_t capacity);

}  // namespace webrtc
