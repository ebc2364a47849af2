#pragma once
// FLAP and SNAC headers and the process-wide counters that number them.
#include <cstdint>

class OSCARByteStream;
class TolvaneByteStream;

namespace OSCAR {

constexpr std::uint8_t kFlapMarker = 0x2A;
constexpr std::uint32_t kFlapHeaderSize = 6;
constexpr std::uint32_t kSnacHeaderSize = 10;

enum Channel : std::uint8_t { SignOnChannel = 1, SnacChannel = 2, SignOffChannel = 4 };

struct _oscar_packet_flap_t {
    std::uint8_t marker = 0;
    std::uint8_t channel = 0;
    std::uint16_t sequence = 0;
    std::uint16_t length = 0;  // of the data after the header
};

struct _oscar_packet_snac_t {
    std::uint16_t family = 0;
    std::uint16_t subtype = 0;
    std::uint16_t flags = 0;
    std::uint32_t requestId = 0;
};

// One set for the whole process, shared by every connection. Main thread only.
struct PacketCounters {
    std::uint16_t flapSequence = 0;
    std::uint32_t snacRequestId = 0;
    // The header fields last written.
    _oscar_packet_flap_t lastFlap;
    _oscar_packet_snac_t lastSnac;
};
const PacketCounters& packetCounters();
void setPacketCounters(std::uint16_t flapSequence, std::uint32_t snacRequestId);

// A packet type: 0..5 is a FLAP channel alone, anything larger a SNAC on
// channel 2 with the family in the high byte and the subtype in the low byte.
// Writes the reserved header bytes of a packet built with header space and
// returns the sequence number used; the packet's length does not change.
// Throws std::length_error for a packet too short for its headers or a body
// longer than the FLAP length field can announce.
std::uint16_t FinalizePacket(OSCARByteStream& packet, std::uint16_t type);

// Reads a FLAP header from the start of `bytes`: 6 when a header was read,
// 1 when the first byte is not the marker (the caller drops it and retries).
std::uint32_t ReadFlapHeader(TolvaneByteStream& bytes, _oscar_packet_flap_t& flap);

}  // namespace OSCAR
