/*
 * Writes and reads the VP8 payload descriptor and cuts a frame into packets that each begin with
 * one. Vp8DescriptorSize gives the space to reserve and WriteDescriptor fills it, so both must
 * agree on which fields are present; a negative field is absent. ParseVp8Payload reads the same
 * fields in the same order and reports where the frame data starts. No state is kept between
 * calls.
 */
#include "voip/engine/rtp_rtcp/RtpFormatVp8.h"

#include <algorithm>

namespace webrtc {

namespace {

// Flags of the first descriptor byte, then those of the extension byte that follows it when kX is
// set.
constexpr uint8_t kX = 0x80, kN = 0x20, kS = 0x10;
constexpr uint8_t kI = 0x80, kL = 0x40, kT = 0x20, kK = 0x10;

bool HasExtensionFields(const RTPVideoHeaderVP8& v)
{
    return v.pictureId >= 0 || v.tl0PicIdx >= 0 || v.temporalIdx >= 0 || v.keyIdx >= 0;
}

void WriteDescriptor(const RTPVideoHeaderVP8& v, bool start, std::vector<uint8_t>& out)
{
    const bool x = HasExtensionFields(v);
    out.push_back(uint8_t((x ? kX : 0) | (v.nonReference ? kN : 0) | (start ? kS : 0) | (v.partitionId & 0x07)));
    if (!x)
        return;
    const bool t = v.temporalIdx >= 0, k = v.keyIdx >= 0;
    out.push_back(uint8_t((v.pictureId >= 0 ? kI : 0) | (v.tl0PicIdx >= 0 ? kL : 0) | (t ? kT : 0) | (k ? kK : 0)));
    if (v.pictureId >= 0) {
        out.push_back(uint8_t(0x80 | ((v.pictureId >> 8) & 0x7F)));  // M: 15 bits
        out.push_back(uint8_t(v.pictureId));
    }
    if (v.tl0PicIdx >= 0)
        out.push_back(uint8_t(v.tl0PicIdx));
    // Temporal index and key index share one byte, so it is written when either is present, with
    // the other's bits left zero.
    if (t || k)
        out.push_back(uint8_t((t ? (v.temporalIdx & 3) << 6 | (v.layerSync ? 0x20 : 0) : 0) | (k ? v.keyIdx & 0x1F : 0)));
}

}  // namespace

size_t Vp8DescriptorSize(const RTPVideoHeaderVP8& v)
{
    if (!HasExtensionFields(v))
        return 1;
    return 2 + (v.pictureId >= 0 ? 2 : 0) + (v.tl0PicIdx >= 0 ? 1 : 0) + (v.temporalIdx >= 0 || v.keyIdx >= 0 ? 1 : 0);
}

bool PacketizeVp8(const uint8_t* frame, size_t length, size_t capacity, const RTPVideoHeaderVP8& vp8,
                  std::vector<std::vector<uint8_t>>* payloads)
{
    const size_t descriptor = Vp8DescriptorSize(vp8);
    if (length == 0 || capacity <= descriptor)
        return false;
    const size_t room = capacity - descriptor;
    // The count is rounded up and the bytes are spread evenly instead of leaving a small last
    // packet. With 2500 bytes, capacity 1200 and a 4-byte descriptor, room is 1196, packets 3,
    // base 833 and extra 1: the packets carry 834, 833 and 833.
    const size_t packets = (length + room - 1) / room;
    const size_t base = length / packets, extra = length % packets;
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    for (size_t i = 0; i < packets; ++i) {
        const size_t take = base + (i < extra ? 1 : 0);
        std::vector<uint8_t> p;
        p.reserve(descriptor + take);
        WriteDescriptor(vp8, i == 0, p);
        p.insert(p.end(), frame + at, frame + at + take);
        at += take;
        out.push_back(std::move(p));
    }
    *payloads = std::move(out);
    return true;
}

int ParseVp8Payload(WebRtcRTPHeader* header, const uint8_t* payload, size_t length, size_t* dataOffset)
{
    if (!payload || length == 0)
        return -1;
    // Fields are collected in a local copy, so the caller's header stays untouched when the
    // descriptor turns out to be cut short.
    RTPVideoHeaderVP8 v;
    const uint8_t first = payload[0];
    v.nonReference = first & kN;
    v.beginningOfPartition = first & kS;
    v.partitionId = first & 0x07;
    size_t at = 1;
    if (first & kX) {
        if (at >= length)
            return -1;
        const uint8_t fields = payload[at++];
        if (fields & kI) {
            if (at >= length)
                return -1;
            // The top bit selects two bytes with 15 bits of picture id; without it one byte holds
            // 7 bits. WriteDescriptor uses the long form, but a peer may send either.
            if (payload[at] & 0x80) {
                if (length - at < 2)
                    return -1;
                v.pictureId = (payload[at] & 0x7F) << 8 | payload[at + 1];
                at += 2;
            } else {
                v.pictureId = payload[at++];
            }
        }
        if (fields & kL) {
            if (at >= length)
                return -1;
            v.tl0PicIdx = payload[at++];
        }
        if (fields & (kT | kK)) {
            if (at >= length)
                return -1;
            if (fields & kT) {
                v.temporalIdx = payload[at] >> 6;
                v.layerSync = payload[at] & 0x20;
            }
            if (fields & kK)
                v.keyIdx = payload[at] & 0x1F;
            ++at;
        }
    }
    if (at >= length)
        return -1;
    RTPVideoHeader& video = header->video;
    video.codec = kRtpVp8Video;
    video.vp8 = v;
    // Later packets of a frame have no frame header to look at, so the continuation packets of a
    // key frame come out as delta below.
    video.isFirstPacket = v.beginningOfPartition && v.partitionId == 0;
    video.pictureId = v.pictureId >= 0 ? uint16_t(v.pictureId) : kNoPictureId;
    video.keyIdx = v.keyIdx >= 0 ? uint16_t(v.keyIdx) : kNoKeyIdx;
    video.rotation = header->extension.present && header->extension.length >= 1 ? header->extension.data[0] : 0;
    // The frame's first byte tells key frames by a clear inverse key frame bit.
    header->frameType = video.isFirstPacket && !(payload[at] & 0x01) ? kVideoFrameKey : kVideoFrameDelta;
    *dataOffset = at;
    return 0;
}

}  // namespace webrtc
