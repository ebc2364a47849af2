#pragma once
// RTCP feedback messages for video: generic NACK, PLI, SLI and RPSI
// (RFC 4585), FIR, TMMBR and TMMBN (RFC 5104), and the older full intra
// request of RFC 2032 (packet type 192). Built as single packets to join a
// compound, and read from compound or reduced-size (RFC 5506) RTCP with
// every length checked.
#include "voip/engine/rtp_rtcp/RtcpPacket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

struct RtcpFirEntry {
    uint32_t ssrc = 0;
    uint8_t sequenceNumber = 0;
};

// A TMMBR or TMMBN tuple; the bitrate is mantissa × 2^exponent on the wire.
struct RtcpTmmbItem {
    uint32_t ssrc = 0;
    uint64_t bitrateBps = 0;
    uint16_t overhead = 0;  // 9 bits
};

struct RtcpFeedbackItem {
    enum Type { kNack, kPli, kSli, kRpsi, kFir, kTmmbr, kTmmbn, kFirH261 };
    Type type = kPli;
    uint32_t senderSSRC = 0;
    uint32_t mediaSSRC = 0;
    std::vector<uint16_t> nacks;  // kNack: every lost sequence number
    uint16_t sliFirst = 0;        // kSli: macroblock address, count, 6-bit picture id
    uint16_t sliNumber = 0;
    uint8_t sliPictureId = 0;
    uint8_t rpsiPayloadType = 0;  // kRpsi: the native bit string as a number
    uint64_t rpsiPictureId = 0;
    std::vector<RtcpFirEntry> fir;
    std::vector<RtcpTmmbItem> tmmb;
};

// A sequence of RTCP packets (compound or not): its feedback messages and
// its APP packets. False when the lengths do not add up.
bool ParseRtcpFeedback(const uint8_t* data, size_t length, std::vector<RtcpFeedbackItem>* items,
                       std::vector<RTCPApp>* apps);

// Each appends one packet to `out`. NACK lists are packed into PID/BLP
// words; at most 253 words go into one packet.
void AppendNack(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, const std::vector<uint16_t>& lost);
void AppendPli(std::vector<uint8_t>& out, uint32_t sender, uint32_t media);
void AppendSli(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, uint16_t first, uint16_t number,
               uint8_t pictureId);
// The picture id goes as a 16-bit native bit string.
void AppendRpsi(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, uint8_t payloadType, uint16_t pictureId);
void AppendFir(std::vector<uint8_t>& out, uint32_t sender, const std::vector<RtcpFirEntry>& entries);
void AppendTmmbr(std::vector<uint8_t>& out, uint32_t sender, const std::vector<RtcpTmmbItem>& items);
void AppendTmmbn(std::vector<uint8_t>& out, uint32_t sender, const std::vector<RtcpTmmbItem>& items);
void AppendFirH261(std::vector<uint8_t>& out, uint32_t sender);

}  // namespace webrtc
