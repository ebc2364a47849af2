/*
 * Builds and parses compound RTCP: a sender or receiver report first, then SDES with the CNAME,
 * APP packets and BYE. BuildRtcpCompound writes them in that order, and ParseRtcpCompound relies
 * on the report coming first, since its SSRC decides which CNAME and which BYE belong to the
 * sender. ParseRtcpApp reads a lone APP packet, and RoundTripMs turns the timing fields of a
 * report block into milliseconds.
 */
#include "voip/engine/rtp_rtcp/RtcpPacket.h"

#include "voip/engine/rtp_rtcp/RtcpWriter.h"

#include <algorithm>

namespace webrtc {

namespace {

enum : uint8_t { kSR = 200, kRR = 201, kSDES = 202, kBYE = 203, kAPP = 204 };
constexpr uint8_t kSdesCname = 1;
constexpr size_t kReportBlockSize = 24;

void AppendReportBlock(std::vector<uint8_t>& out, const RTCPReportBlock& b)
{
    AppendBe32(out, b.sourceSSRC);
    // The wire field is a signed 24-bit number, so the count is clamped instead of wrapping into
    // the wrong sign. A count of -1 goes out as 0xFFFFFF.
    const int32_t lost = std::clamp<int32_t>(b.cumulativeLost, -0x800000, 0x7FFFFF);
    AppendBe32(out, uint32_t(b.fractionLost) << 24 | (uint32_t(lost) & 0xFFFFFF));
    AppendBe32(out, b.extendedHighSeqNum);
    AppendBe32(out, b.jitter);
    AppendBe32(out, b.lastSR);
    AppendBe32(out, b.delaySinceLastSR);
}

RTCPReportBlock ParseReportBlock(const uint8_t* p)
{
    RTCPReportBlock b;
    b.sourceSSRC = ReadBe32(p);
    b.fractionLost = p[4];
    const uint32_t lost = ReadBe24(p + 5);
    // Extends the sign from bit 23: 0xFFFFFF - 0x1000000 = -1.
    b.cumulativeLost = (lost & 0x800000) ? int32_t(lost) - 0x1000000 : int32_t(lost);
    b.extendedHighSeqNum = ReadBe32(p + 8);
    b.jitter = ReadBe32(p + 12);
    b.lastSR = ReadBe32(p + 16);
    b.delaySinceLastSR = ReadBe32(p + 20);
    return b;
}

// The CNAME of `ssrc` from one SDES packet's chunks (`body` past the header).
void ParseSdes(const uint8_t* body, size_t size, int chunks, uint32_t ssrc, std::string* cname)
{
    size_t at = 0;
    for (int c = 0; c < chunks && at + 4 <= size; ++c) {
        const uint32_t source = ReadBe32(body + at);
        at += 4;
        // Items until a zero type byte, then padding to the next word.
        while (at < size && body[at] != 0) {
            // Checks that the length byte and then the whole item lie within the body before
            // either is used. A broken item ends the search but keeps a CNAME already found.
            if (at + 2 > size || at + 2 + body[at + 1] > size)
                return;
            if (body[at] == kSdesCname && source == ssrc)
                cname->assign(reinterpret_cast<const char*>(body + at + 2), body[at + 1]);
            at += 2 + size_t(body[at + 1]);
        }
        // At least one zero byte ends the items, so a terminator on a word boundary takes up a
        // whole word: both 8 and 11 lead on to 12.
        at = (at + 4) & ~size_t(3);
    }
}

}  // namespace

std::vector<uint8_t> BuildRtcpCompound(const RTCPCompound& c)
{
    std::vector<uint8_t> out;
    // The header's count field has 5 bits, so blocks beyond 31 are left out.
    const size_t blocks = std::min<size_t>(c.reportBlocks.size(), 31);
    size_t start = BeginRtcpPacket(out, uint8_t(blocks), c.hasSenderInfo ? kSR : kRR);
    AppendBe32(out, c.senderSSRC);
    if (c.hasSenderInfo) {
        AppendBe32(out, c.senderInfo.ntpSeconds);
        AppendBe32(out, c.senderInfo.ntpFraction);
        AppendBe32(out, c.senderInfo.rtpTimestamp);
        AppendBe32(out, c.senderInfo.packetCount);
        AppendBe32(out, c.senderInfo.octetCount);
    }
    for (size_t i = 0; i < blocks; ++i)
        AppendReportBlock(out, c.reportBlocks[i]);
    EndRtcpPacket(out, start);

    start = BeginRtcpPacket(out, 1, kSDES);
    AppendBe32(out, c.senderSSRC);
    // The item's length is a single byte, which limits the CNAME to 255 bytes.
    const size_t cnameSize = std::min<size_t>(c.cname.size(), 255);
    out.push_back(kSdesCname);
    out.push_back(uint8_t(cnameSize));
    out.insert(out.end(), c.cname.begin(), c.cname.begin() + long(cnameSize));
    out.push_back(0);  // end of items; EndPacket pads to the word
    EndRtcpPacket(out, start);

    for (const RTCPApp& app : c.apps) {
        start = BeginRtcpPacket(out, app.subType & 0x1F, kAPP);
        AppendBe32(out, c.senderSSRC);
        AppendBe32(out, app.name);
        out.insert(out.end(), app.data.begin(), app.data.end());
        EndRtcpPacket(out, start);
    }
    if (c.bye) {
        start = BeginRtcpPacket(out, 1, kBYE);
        AppendBe32(out, c.senderSSRC);
        EndRtcpPacket(out, start);
    }
    return out;
}

bool ParseRtcpCompound(const uint8_t* data, size_t length, RTCPCompound* compound)
{
    // Filled locally and moved out at the end, so `compound` keeps its old contents when parsing
    // fails.
    RTCPCompound c;
    size_t at = 0;
    bool first = true;
    while (at < length) {
        RtcpPacketView packet;
        if (!ReadRtcpPacket(data, length, at, &packet))
            return false;
        const size_t size = packet.size;
        const size_t bodySize = packet.bodySize;
        const int count = packet.count;
        const uint8_t type = packet.type;
        const uint8_t* body = packet.body;
        if (first && type != kSR && type != kRR)
            return false;
        first = false;
        switch (type) {
        case kSR:
        case kRR: {
            // Bytes ahead of the report blocks: the SSRC alone, or the SSRC and 20 bytes of sender
            // info. A sender report with two blocks needs 24 + 48 = 72.
            const size_t info = type == kSR ? 24 : 4;
            if (bodySize < info + size_t(count) * kReportBlockSize)
                return false;
            // Only the first packet sets the sender; later reports in the compound just add their
            // blocks.
            if (at == 0) {
                c.senderSSRC = ReadBe32(body);
                c.hasSenderInfo = type == kSR;
                if (c.hasSenderInfo)
                    c.senderInfo = {ReadBe32(body + 4), ReadBe32(body + 8), ReadBe32(body + 12),
                                    ReadBe32(body + 16), ReadBe32(body + 20)};
            }
            for (int i = 0; i < count; ++i)
                c.reportBlocks.push_back(ParseReportBlock(body + info + size_t(i) * kReportBlockSize));
            break;
        }
        case kSDES:
            ParseSdes(body, bodySize, count, c.senderSSRC, &c.cname);
            break;
        case kBYE:
            // Stops at the body's end even if the count claims more sources. Only the compound's
            // own sender sets the flag, and a later BYE cannot clear it.
            for (int i = 0; i < count && size_t(i + 1) * 4 <= bodySize; ++i)
                c.bye |= ReadBe32(body + 4 * i) == c.senderSSRC;
            break;
        case kAPP:
            // Unlike ParseRtcpFeedback, which skips a short APP packet, this rejects the whole
            // compound.
            if (bodySize < 8)
                return false;
            c.apps.push_back({uint8_t(count), ReadBe32(body + 4), std::vector<uint8_t>(body + 8, body + bodySize)});
            break;
        default:
            break;  // other types are skipped whole
        }
        at += size;
    }
    if (first)
        return false;
    *compound = std::move(c);
    return true;
}

bool ParseRtcpApp(const uint8_t* data, size_t length, uint32_t* ssrc, RTCPApp* app)
{
    // Takes exactly one version 2 APP packet without padding that fills the buffer. The length
    // field counts words less one: 8 bytes of data make 20 in all, so it must hold 4.
    if (length < 12 || (data[0] >> 6) != 2 || (data[0] & 0x20) || data[1] != kAPP ||
        4 * (size_t(ReadBe16(data + 2)) + 1) != length)
        return false;
    *ssrc = ReadBe32(data + 4);
    *app = {uint8_t(data[0] & 0x1F), ReadBe32(data + 8), std::vector<uint8_t>(data + 12, data + length)};
    return true;
}

int64_t RoundTripMs(uint32_t arrivalCompactNtp, uint32_t lastSR, uint32_t delaySinceLastSR)
{
    // A zero lastSR means the peer had no sender report to refer to, so there is nothing to
    // measure.
    if (lastSR == 0)
        return -1;
    // Times are in 1/65536 s, and the unsigned subtraction stays right across a wrap. A slightly
    // negative result shows up as a huge value, caught next.
    const uint32_t rtt = arrivalCompactNtp - lastSR - delaySinceLastSR;
    if (rtt > 0x80000000u)  // clocks out of step: no sensible value
        return 0;
    // Adding half a unit rounds to the nearest millisecond: 0x8000 gives 500.
    return (int64_t(rtt) * 1000 + 0x8000) >> 16;
}

}  // namespace webrtc
