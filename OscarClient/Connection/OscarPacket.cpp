/*
 * Numbers and writes the headers of outgoing packets and parses the FLAP header of incoming bytes.
 * A packet is built with its header space reserved, and FinalizePacket fills that space once the
 * body is complete, because the FLAP length depends on it. Each successful call uses up a sequence
 * number, and a request id for a SNAC, so it belongs once per packet, in sending order.
 */
#include "OscarClient/Connection/OscarPacket.h"

#include "OscarClient/Connection/OSCARByteStream.h"

#include <stdexcept>
#include <string>

namespace OSCAR {

namespace {

PacketCounters g_counters;

// Plus one, and 0 after a value with the sign bit set.
template <typename T>
T advance(T value)
{
    // For 16 bits, 0x7FFF is followed by 0x8000 and that by 0.
    constexpr T signBit = T(1) << (sizeof(T) * 8 - 1);
    return (value & signBit) ? T(0) : T(value + 1);
}

}  // namespace

const PacketCounters& packetCounters()
{
    return g_counters;
}

// These are the last numbers used, not the next: after setting 5, the next packet carries 6.
void setPacketCounters(std::uint16_t flapSequence, std::uint32_t snacRequestId)
{
    g_counters.flapSequence = flapSequence;
    g_counters.snacRequestId = snacRequestId;
}

std::uint16_t FinalizePacket(OSCARByteStream& packet, std::uint16_t type)
{
    const bool snac = type > 5;
    const std::uint32_t headers = kFlapHeaderSize + (snac ? kSnacHeaderSize : 0);
    // Both checks come before the counters move, so a refused packet uses no number. This one also
    // keeps the subtraction below from wrapping.
    if (packet.length() < headers)
        throw std::length_error("packet built without header space");
    if (packet.length() - kFlapHeaderSize > 0xFFFF)
        throw std::length_error("packet body of " + std::to_string(packet.length() - kFlapHeaderSize) + " bytes");

    _oscar_packet_flap_t flap;
    flap.marker = kFlapMarker;
    flap.channel = snac ? std::uint8_t(SnacChannel) : std::uint8_t(type);
    flap.sequence = g_counters.flapSequence = advance(g_counters.flapSequence);
    flap.length = std::uint16_t(packet.length() - kFlapHeaderSize);
    g_counters.lastFlap = flap;

    const std::size_t end = packet.seek(0, TolvaneByteStream::WriteCursor);
    packet.writeUInt8(flap.marker);
    packet.writeUInt8(flap.channel);
    packet.writeUInt16BE(flap.sequence);
    packet.writeUInt16BE(flap.length);
    if (snac) {
        _oscar_packet_snac_t header;
        header.family = type >> 8;
        header.subtype = type & 0xFF;
        header.requestId = g_counters.snacRequestId = advance(g_counters.snacRequestId);
        g_counters.lastSnac = header;
        packet.writeUInt16BE(header.family);
        packet.writeUInt16BE(header.subtype);
        packet.writeUInt16BE(header.flags);
        packet.writeUInt32BE(header.requestId);
    }
    // Back to the end, so that later writes append instead of overwriting the body.
    packet.seek(end, TolvaneByteStream::WriteCursor);
    return flap.sequence;
}

std::uint32_t ReadFlapHeader(TolvaneByteStream& bytes, _oscar_packet_flap_t& flap)
{
    // The byte is consumed even when it is not the marker, and `flap` is then left unchanged.
    if (bytes.readUInt8() != kFlapMarker)
        return 1;
    flap.marker = kFlapMarker;
    flap.channel = bytes.readUInt8();
    flap.sequence = bytes.readUInt16BE();
    flap.length = bytes.readUInt16BE();
    return kFlapHeaderSize;
}

}  // namespace OSCAR
