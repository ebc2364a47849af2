/*
 * Splits RED payloads into blocks and uses XOR parity to restore lost RTP packets. The generator
 * gathers media packets until FinishFrame turns each run of consecutive sequence numbers into one
 * FEC payload. The receiver stores recent media and unresolved FEC; a new arrival of either kind
 * leads to TryRecover, which can rebuild a packet when exactly one of its group is missing.
 * Rebuilt packets join the stored media and wait for TakeRecovered.
 */
#include "voip/engine/rtp_rtcp/UlpFec.h"

#include "voip/engine/rtp_rtcp/ByteIo.h"
#include "voip/engine/rtp_rtcp/RtpPacket.h"

#include <algorithm>

namespace webrtc {

namespace {

constexpr size_t kFecHeader = 10;
constexpr size_t kMaxMediaKept = 96;
constexpr size_t kMaxFecKept = 32;

uint16_t SequenceOf(const std::vector<uint8_t>& packet) { return ReadBe16(packet.data() + 2); }

// XORs the protected bits of `packet` into an FEC header and payload.
void Protect(const std::vector<uint8_t>& packet, uint8_t* header, uint8_t* payload)
{
    // The top two bits are left alone: in an FEC header they are the E and L flags, not the RTP
    // version.
    header[0] ^= packet[0] & 0x3F;  // P, X and CC
    header[1] ^= packet[1];         // M and PT
    WriteBe32(header + 4, ReadBe32(header + 4) ^ ReadBe32(packet.data() + 4));
    // Lengths are XORed too, so the missing one can be regained: payloads of 100 and 50 bytes give
    // 86, and 86 ^ 100 is 50 again.
    WriteBe16(header + 8, uint16_t(ReadBe16(header + 8) ^ uint16_t(packet.size() - kRtpFixedHeader)));
    for (size_t i = kRtpFixedHeader; i < packet.size(); ++i)
        payload[i - kRtpFixedHeader] ^= packet[i];
}

}  // namespace

// The blocks point into the payload, which must outlive them; on failure the output is untouched.
bool ParseRedPayload(const uint8_t* payload, size_t length, std::vector<RedBlock>* blocks)
{
    std::vector<RedBlock> found;
    size_t at = 0;
    size_t redundant = 0;  // bytes of the redundant blocks
    // Headers of the redundant blocks (4 bytes, F set), then the primary's.
    while (true) {
        if (at >= length)
            return false;
        if (!(payload[at] & 0x80)) {
            found.push_back({uint8_t(payload[at] & 0x7F), 0, nullptr, 0});
            ++at;
            break;
        }
        if (length - at < 4)
            return false;
        const uint32_t word = ReadBe32(payload + at);
        RedBlock block;
        block.payloadType = uint8_t((word >> 24) & 0x7F);
        block.timestampOffset = uint16_t((word >> 10) & 0x3FFF);
        block.length = word & 0x3FF;
        redundant += block.length;
        found.push_back(block);
        at += 4;
    }
    // Checked before any pointer is set, so the primary's length below cannot wrap.
    if (redundant > length - at)
        return false;
    for (RedBlock& block : found) {
        block.data = payload + at;
        // The primary header carries no length, so it takes what is left: 125 bytes with 5 of
        // headers and 20 redundant leave 100.
        if (&block == &found.back())
            block.length = length - at;
        at += block.length;
    }
    *blocks = std::move(found);
    return true;
}

void UlpfecGenerator::AddMediaPacket(const uint8_t* packet, size_t length)
{
    if (length >= kRtpFixedHeader)
        media_.emplace_back(packet, packet + length);
}

std::vector<std::vector<uint8_t>> UlpfecGenerator::FinishFrame()
{
    std::vector<std::vector<uint8_t>> out;
    size_t first = 0;
    while (first < media_.size()) {
        // A run of consecutive sequence numbers that one 16-bit mask covers.
        const uint16_t base = SequenceOf(media_[first]);
        // The 16-bit cast lets a run cross the wrap: 65534, 65535, 0 is one group, while a gap
        // starts another.
        size_t end = first + 1;
        while (end < media_.size() && end - first < kUlpfecMaxGroup &&
               SequenceOf(media_[end]) == uint16_t(base + (end - first)))
            ++end;
        // The longest payload sets the parity size; shorter ones count as padded with zeros.
        size_t protection = 0;
        for (size_t i = first; i < end; ++i)
            protection = std::max(protection, media_[i].size() - kRtpFixedHeader);
        std::vector<uint8_t> fec(kUlpfecHeaderSize + protection, 0);
        WriteBe16(&fec[2], base);
        WriteBe16(&fec[kFecHeader], uint16_t(protection));
        uint16_t mask = 0;
        for (size_t i = first; i < end; ++i) {
            Protect(media_[i], fec.data(), fec.data() + kUlpfecHeaderSize);
            // The top bit stands for the base, so three packets give 0xE000.
            mask |= uint16_t(0x8000 >> (i - first));
        }
        WriteBe16(&fec[kFecHeader + 2], mask);
        out.push_back(std::move(fec));
        first = end;
    }
    media_.clear();
    return out;
}

const std::vector<uint8_t>* UlpfecReceiver::FindMedia(uint16_t seq) const
{
    for (auto it = media_.rbegin(); it != media_.rend(); ++it)
        if (SequenceOf(*it) == seq)
            return &*it;
    return nullptr;
}

void UlpfecReceiver::AddMediaPacket(const uint8_t* packet, size_t length)
{
    // The length check also guarantees that SequenceOf and Protect can read a full header from
    // stored packets.
    if (length < kRtpFixedHeader || FindMedia(ReadBe16(packet + 2)))
        return;
    media_.emplace_back(packet, packet + length);
    if (media_.size() > kMaxMediaKept)
        media_.pop_front();
    // A late packet may leave an FEC packet one short.
    for (auto it = fec_.begin(); it != fec_.end();)
        it = TryRecover(*it) ? fec_.erase(it) : it + 1;
}

void UlpfecReceiver::AddFecPayload(uint32_t ssrc, const uint8_t* payload, size_t length)
{
    if (length < kUlpfecHeaderSize || (payload[0] & 0x80))
        return;  // E set: an extension this version does not know
    const bool longMask = payload[0] & 0x40;
    // After the fixed part come a 2-byte protection length and a mask of 2 or 6 bytes.
    const size_t headers = kFecHeader + (longMask ? 8 : 4);
    if (length < headers)
        return;
    Fec fec;
    fec.ssrc = ssrc;
    fec.base = ReadBe16(payload + 2);
    fec.protectionLength = ReadBe16(payload + kFecHeader);
    fec.maskBits = longMask ? 48 : 16;
    fec.mask = ReadBe16(payload + kFecHeader + 2);
    if (longMask)
        fec.mask = fec.mask << 32 | ReadBe32(payload + kFecHeader + 4);
    if (fec.mask == 0 || length - headers < fec.protectionLength)
        return;
    // Trailing bytes are cut off, so TryRecover can find the header size by subtracting the
    // protection length.
    fec.payload.assign(payload, payload + headers + fec.protectionLength);
    if (TryRecover(fec))
        return;
    fec_.push_back(std::move(fec));
    if (fec_.size() > kMaxFecKept)
        fec_.pop_front();
}

// True means the FEC packet is finished with, whether it rebuilt a packet, had nothing to rebuild
// or proved unusable; false keeps it for another try.
bool UlpfecReceiver::TryRecover(const Fec& fec)
{
    std::vector<const std::vector<uint8_t>*> present;
    int missing = 0;
    uint16_t missingSeq = 0;
    for (int bit = 0; bit < fec.maskBits; ++bit) {
        if (!(fec.mask >> (fec.maskBits - 1 - bit) & 1))
            continue;
        // Mask bits count from the top: base 100 with a 16-bit mask of 0xA000 covers 100 and 102.
        const uint16_t seq = uint16_t(fec.base + bit);
        if (const auto* p = FindMedia(seq)) {
            present.push_back(p);
        } else {
            ++missing;
            missingSeq = seq;
        }
    }
    if (missing > 1)
        return false;  // wait: another packet may still come
    if (missing == 0)
        return true;
    const size_t headers = fec.payload.size() - fec.protectionLength;
    // Work on copies, as XORing the present packets in cancels their share and leaves the missing
    // packet's fields and payload.
    std::vector<uint8_t> header(fec.payload.begin(), fec.payload.begin() + kFecHeader);
    std::vector<uint8_t> body(fec.payload.begin() + long(headers), fec.payload.end());
    for (const auto* p : present) {
        if (p->size() - kRtpFixedHeader > body.size())
            return true;  // more than this FEC packet protected: not ours to rebuild
        Protect(*p, header.data(), body.data());
    }
    // A regained length beyond the protected bytes shows that the parity and the packets do not
    // match.
    const size_t length = ReadBe16(&header[8]);
    if (length > body.size())
        return true;
    std::vector<uint8_t> packet(kRtpFixedHeader + length);
    // Parity does not cover version, sequence number or SSRC: the version is set to 2, the
    // sequence number comes from the mask position and the SSRC from the caller.
    packet[0] = uint8_t(0x80 | (header[0] & 0x3F));
    packet[1] = header[1];
    WriteBe16(&packet[2], missingSeq);
    WriteBe32(&packet[4], ReadBe32(&header[4]));
    WriteBe32(&packet[8], fec.ssrc);
    std::copy_n(body.begin(), length, packet.begin() + kRtpFixedHeader);
    RTPHeader parsed;
    if (!ParseRtpHeader(packet.data(), packet.size(), &parsed))
        return true;
    media_.push_back(packet);
    if (media_.size() > kMaxMediaKept)
        media_.pop_front();
    recovered_.push_back(std::move(packet));
    return true;
}

std::vector<std::vector<uint8_t>> UlpfecReceiver::TakeRecovered()
{
    // Swapping empties the list, so each rebuilt packet is handed out once.
    std::vector<std::vector<uint8_t>> out;
    out.swap(recovered_);
    return out;
}

}  // namespace webrtc
