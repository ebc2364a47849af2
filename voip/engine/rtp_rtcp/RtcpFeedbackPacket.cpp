/*
 * Converts RTCP feedback and APP packets between wire bytes and structs. For reading,
 * ParseRtcpFeedback walks the buffer packet by packet and hands each body to ReadPacket, which
 * appends at most one item or APP entry and passes over what it does not know. For writing, each
 * Append function opens a packet with BeginRtcpPacket, adds its fields in network order and closes
 * it with EndRtcpPacket, using the offset that Begin returned. The functions share no state beyond
 * the caller's vectors.
 */
#include "voip/engine/rtp_rtcp/RtcpFeedbackPacket.h"

#include "voip/engine/rtp_rtcp/RtcpWriter.h"

namespace webrtc {

namespace {

enum : uint8_t { kFirH261Type = 192, kAppType = 204, kRtpFb = 205, kPsFb = 206 };
enum : uint8_t { kFmtNack = 1, kFmtTmmbr = 3, kFmtTmmbn = 4 };
// Formats mean something only together with the packet type: 4 is TMMBN under kRtpFb but FIR under
// kPsFb.
enum : uint8_t { kFmtPli = 1, kFmtSli = 2, kFmtRpsi = 3, kFmtFir = 4 };
// With the 4-byte header and two SSRCs, 253 words of 4 bytes make a packet of 12 + 1012 = 1024
// bytes.
constexpr size_t kMaxNackWords = 253;

void AppendTmmb(std::vector<uint8_t>& out, uint8_t fmt, uint32_t sender, const std::vector<RtcpTmmbItem>& items)
{
    const size_t start = BeginRtcpPacket(out, fmt, kRtpFb);
    AppendBe32(out, sender);
    AppendBe32(out, 0);  // media source unused (RFC 5104 section 4.2)
    for (const RtcpTmmbItem& item : items) {
        // The mantissa has 17 bits, so the rate is halved until it fits: 300000 becomes 75000 with
        // exponent 2. Bits shifted out are lost, so the rate sent is never above the one asked
        // for.
        uint64_t mantissa = item.bitrateBps;
        uint32_t exponent = 0;
        while (mantissa > 0x1FFFF && exponent < 63) {
            mantissa >>= 1;
            ++exponent;
        }
        AppendBe32(out, item.ssrc);
        // From the top: 6 bits of exponent, 17 of mantissa, 9 of overhead. The mask keeps a larger
        // overhead from spilling into the mantissa.
        AppendBe32(out, exponent << 26 | uint32_t(mantissa) << 9 | (item.overhead & 0x1FF));
    }
    EndRtcpPacket(out, start);
}

std::vector<RtcpTmmbItem> ReadTmmb(const uint8_t* fci, size_t size)
{
    std::vector<RtcpTmmbItem> items;
    // Each tuple takes 8 bytes; a shorter remainder at the end is ignored.
    for (size_t at = 0; at + 8 <= size; at += 8) {
        const uint32_t word = ReadBe32(fci + at + 4);
        const uint32_t exponent = word >> 26;
        const uint64_t mantissa = (word >> 9) & 0x1FFFF;
        // An exponent that shifts bits out of 64 cannot be a real rate.
        const uint64_t bitrate = exponent > 46 ? UINT64_MAX : mantissa << exponent;
        items.push_back({ReadBe32(fci + at), bitrate, uint16_t(word & 0x1FF)});
    }
    return items;
}

// One feedback or APP packet's contents; anything too short is skipped.
void ReadPacket(uint8_t type, uint8_t fmt, const uint8_t* body, size_t size, std::vector<RtcpFeedbackItem>* items,
                std::vector<RTCPApp>* apps)
{
    // This older request carries only the sender's SSRC, so it must be handled before the check
    // below that asks for two SSRCs.
    if (type == kFirH261Type) {
        if (size >= 4) {
            RtcpFeedbackItem item;
            item.type = RtcpFeedbackItem::kFirH261;
            item.senderSSRC = ReadBe32(body);
            items->push_back(item);
        }
        return;
    }
    if (type == kAppType) {
        // For an APP packet the count field holds the subtype. The body is SSRC, name and data;
        // the SSRC is not passed on.
        if (size >= 8)
            apps->push_back({fmt, ReadBe32(body + 4), std::vector<uint8_t>(body + 8, body + size)});
        return;
    }
    if ((type != kRtpFb && type != kPsFb) || size < 8)
        return;
    RtcpFeedbackItem item;
    item.senderSSRC = ReadBe32(body);
    item.mediaSSRC = ReadBe32(body + 4);
    const uint8_t* fci = body + 8;
    const size_t fciSize = size - 8;
    if (type == kRtpFb) {
        if (fmt == kFmtNack) {
            item.type = RtcpFeedbackItem::kNack;
            // Each word names one lost packet and, by bit mask, any of the 16 after it: PID 100
            // with mask 0x0005 gives 100, 101 and 103. The cast to 16 bits carries the numbers
            // across the wrap from 65535 to 0.
            for (size_t at = 0; at + 4 <= fciSize; at += 4) {
                const uint16_t pid = ReadBe16(fci + at);
                const uint16_t blp = ReadBe16(fci + at + 2);
                item.nacks.push_back(pid);
                for (int bit = 0; bit < 16; ++bit)
                    if (blp & (1 << bit))
                        item.nacks.push_back(uint16_t(pid + bit + 1));
            }
        } else if (fmt == kFmtTmmbr || fmt == kFmtTmmbn) {
            item.type = fmt == kFmtTmmbr ? RtcpFeedbackItem::kTmmbr : RtcpFeedbackItem::kTmmbn;
            item.tmmb = ReadTmmb(fci, fciSize);
        } else {
            // The item still has its default type, kPli, so pushing it would report a picture loss
            // nobody sent.
            return;
        }
    } else {
        switch (fmt) {
        case kFmtPli:
            item.type = RtcpFeedbackItem::kPli;
            break;
        case kFmtSli:
            if (fciSize < 4)
                return;
            item.type = RtcpFeedbackItem::kSli;
            // The word holds 13 bits of first address, 13 of count and 6 of picture id, matching
            // the shifts in AppendSli. Only the first entry of the packet is read.
            item.sliFirst = uint16_t(ReadBe16(fci) >> 3);
            item.sliNumber = uint16_t((ReadBe32(fci) >> 6) & 0x1FFF);
            item.sliPictureId = fci[3] & 0x3F;
            break;
        case kFmtRpsi: {
            if (fciSize < 4)
                return;
            item.type = RtcpFeedbackItem::kRpsi;
            const uint8_t paddingBits = fci[0];
            item.rpsiPayloadType = fci[1] & 0x7F;
            // The bit string ends `paddingBits` before the FCI's end; the
            // low 64 bits of it are kept.
            const size_t bits = (fciSize - 2) * 8;
            // More padding than there are bits after the two leading bytes makes the packet
            // malformed, and it is dropped without failing the whole parse.
            if (paddingBits > bits)
                return;
            uint64_t value = 0;
            for (size_t i = 2; i < fciSize; ++i)
                value = value << 8 | fci[i];
            // Shifting a 64-bit value by 64 or more is undefined, hence the special case. Bytes
            // 0x01 0x02 with 8 padding bits give 0x0102 >> 8 = 1.
            item.rpsiPictureId = paddingBits >= 64 ? 0 : value >> paddingBits;
            break;
        }
        case kFmtFir:
            item.type = RtcpFeedbackItem::kFir;
            // An entry is 8 bytes: the SSRC, the sequence number and three bytes that are not
            // read.
            for (size_t at = 0; at + 8 <= fciSize; at += 8)
                item.fir.push_back({ReadBe32(fci + at), fci[at + 4]});
            break;
        default:
            return;
        }
    }
    items->push_back(std::move(item));
}

}  // namespace

bool ParseRtcpFeedback(const uint8_t* data, size_t length, std::vector<RtcpFeedbackItem>* items,
                       std::vector<RTCPApp>* apps)
{
    // Results gather in locals and replace the caller's vectors only at the end, so a malformed
    // packet anywhere leaves both untouched. Success with two empty vectors means well-formed RTCP
    // without feedback or APP packets.
    std::vector<RtcpFeedbackItem> found;
    std::vector<RTCPApp> foundApps;
    size_t at = 0;
    while (at < length) {
        RtcpPacketView packet;
        if (!ReadRtcpPacket(data, length, at, &packet))
            return false;
        ReadPacket(packet.type, packet.count, packet.body, packet.bodySize, &found, &foundApps);
        at += packet.size;
    }
    // Empty input never enters the loop and counts as a failure.
    if (at == 0)
        return false;
    *items = std::move(found);
    *apps = std::move(foundApps);
    return true;
}

void AppendNack(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, const std::vector<uint16_t>& lost)
{
    if (lost.empty())
        return;
    const size_t start = BeginRtcpPacket(out, kFmtNack, kRtpFb);
    AppendBe32(out, sender);
    AppendBe32(out, media);
    size_t words = 0;
    // An offset rather than a pointer, because inserting into `out` may move its storage.
    size_t word = 0;  // offset of the current PID/BLP word
    for (size_t i = 0; i < lost.size(); ++i) {
        if (words > 0) {
            const uint16_t pid = ReadBe16(&out[word]);
            // Distance is taken modulo 2^16 from the current word's PID only. For 100, 101, 116,
            // 117 the second sets bit 0, the third bit 15, and 117, at distance 17, opens a new
            // word. A number behind the PID gets a huge distance and also opens one, so lists in
            // ascending order pack tightest.
            const uint16_t distance = uint16_t(lost[i] - pid);
            if (distance == 0)
                continue;
            if (distance <= 16) {
                WriteBe16(&out[word + 2], uint16_t(ReadBe16(&out[word + 2]) | 1 << (distance - 1)));
                continue;
            }
        }
        // The packet is full and this number needs another word, so it and the rest of the list
        // are left out.
        if (words == kMaxNackWords)
            break;
        word = out.size();
        out.insert(out.end(), {uint8_t(lost[i] >> 8), uint8_t(lost[i]), 0, 0});
        ++words;
    }
    EndRtcpPacket(out, start);
}

void AppendPli(std::vector<uint8_t>& out, uint32_t sender, uint32_t media)
{
    const size_t start = BeginRtcpPacket(out, kFmtPli, kPsFb);
    AppendBe32(out, sender);
    AppendBe32(out, media);
    EndRtcpPacket(out, start);
}

void AppendSli(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, uint16_t first, uint16_t number,
               uint8_t pictureId)
{
    const size_t start = BeginRtcpPacket(out, kFmtSli, kPsFb);
    AppendBe32(out, sender);
    AppendBe32(out, media);
    // The masks cut each value to its field, so an oversized one cannot disturb its neighbours.
    AppendBe32(out, uint32_t(first & 0x1FFF) << 19 | uint32_t(number & 0x1FFF) << 6 | (pictureId & 0x3F));
    EndRtcpPacket(out, start);
}

void AppendRpsi(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, uint8_t payloadType, uint16_t pictureId)
{
    const size_t start = BeginRtcpPacket(out, kFmtRpsi, kPsFb);
    AppendBe32(out, sender);
    AppendBe32(out, media);
    // Two leading bytes and a 16-bit id fill exactly one word, so the padding bit count is 0.
    out.insert(out.end(), {0, uint8_t(payloadType & 0x7F), uint8_t(pictureId >> 8), uint8_t(pictureId)});
    EndRtcpPacket(out, start);
}

void AppendFir(std::vector<uint8_t>& out, uint32_t sender, const std::vector<RtcpFirEntry>& entries)
{
    const size_t start = BeginRtcpPacket(out, kFmtFir, kPsFb);
    AppendBe32(out, sender);
    AppendBe32(out, 0);  // media source unused (RFC 5104 section 4.3.1)
    for (const RtcpFirEntry& e : entries) {
        AppendBe32(out, e.ssrc);
        // The sequence number goes in the top byte; the three below it stay zero.
        AppendBe32(out, uint32_t(e.sequenceNumber) << 24);
    }
    EndRtcpPacket(out, start);
}

void AppendTmmbr(std::vector<uint8_t>& out, uint32_t sender, const std::vector<RtcpTmmbItem>& items)
{
    AppendTmmb(out, kFmtTmmbr, sender, items);
}

void AppendTmmbn(std::vector<uint8_t>& out, uint32_t sender, const std::vector<RtcpTmmbItem>& items)
{
    AppendTmmb(out, kFmtTmmbn, sender, items);
}

void AppendFirH261(std::vector<uint8_t>& out, uint32_t sender)
{
    const size_t start = BeginRtcpPacket(out, 0, kFirH261Type);
    AppendBe32(out, sender);
    EndRtcpPacket(out, start);
}

}  // namespace webrtc
