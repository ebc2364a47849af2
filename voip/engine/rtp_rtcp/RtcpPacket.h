#pragma once
// RTCP compound packets (RFC 3550 section 6): sender and receiver reports,
// SDES CNAME, BYE and APP, built and parsed with every length checked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace webrtc {

struct RTCPReportBlock {
    uint32_t sourceSSRC = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;  // 24-bit signed on the wire
    uint32_t extendedHighSeqNum = 0;
    uint32_t jitter = 0;
    uint32_t lastSR = 0;             // middle 32 bits of the NTP time of the last SR
    uint32_t delaySinceLastSR = 0;   // in 1/65536 s
};

struct RTCPSenderInfo {
    uint32_t ntpSeconds = 0;
    uint32_t ntpFraction = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
};

struct RTCPApp {
    uint8_t subType = 0;
    uint32_t name = 0;
    std::vector<uint8_t> data;  // a multiple of 4 bytes
};

struct RTCPCompound {
    uint32_t senderSSRC = 0;  // of the leading SR or RR
    bool hasSenderInfo = false;
    RTCPSenderInfo senderInfo;
    std::vector<RTCPReportBlock> reportBlocks;
    std::string cname;  // of senderSSRC, empty when absent
    bool bye = false;
    std::vector<RTCPApp> apps;
};

// Builds SR (with sender info) or RR, then SDES CNAME, then the APP packets,
// then BYE when asked. At most 31 report blocks and 255 CNAME bytes are sent.
std::vector<uint8_t> BuildRtcpCompound(const RTCPCompound& compound);

// False for anything that is not a valid compound: version 2, first packet
// an SR or RR, lengths that add up to the datagram, padding only at the end.
bool ParseRtcpCompound(const uint8_t* data, size_t length, RTCPCompound* compound);

// One APP packet on its own, as a peer may send it outside the compound;
// false for anything else.
bool ParseRtcpApp(const uint8_t* data, size_t length, uint32_t* ssrc, RTCPApp* app);

// Middle 32 bits of an NTP time, as LSR carries it.
inline uint32_t CompactNtp(uint32_t seconds, uint32_t fraction) { return seconds << 16 | fraction >> 16; }

// Round trip in ms from a report block received at `arrivalCompactNtp`, or
// -1 when the block refers to no sender report.
int64_t RoundTripMs(uint32_t arrivalCompactNtp, uint32_t lastSR, uint32_t delaySinceLastSR);

}  // namespace webrtc
