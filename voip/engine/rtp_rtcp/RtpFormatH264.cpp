/*
 * Turns an encoded H.264 stream into RTP payloads on the sending side and, on the receiving side,
 * classifies one payload and stores it for the decoder. PacketizeH264 splits the stream with
 * FindNalUnits, then walks the units in order, joining small neighbours and fragmenting what is
 * too large. WriteH264Extension and ParseH264Payload are the two ends of the same 8-byte header
 * extension, so their bit layouts must change together. No state is kept between calls: a fragment
 * is not matched with its predecessors.
 */
#include "voip/engine/rtp_rtcp/RtpFormatH264.h"

#include "voip/engine/rtp_rtcp/ByteIo.h"

#include <algorithm>

namespace webrtc {

namespace {

constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNriMask = 0x60;
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;

// IDR slices and parameter sets make a packet part of a key frame.
bool IsKeyNal(uint8_t type) { return type == 5 || type == 7 || type == 8; }

}  // namespace

std::vector<NalUnit> FindNalUnits(const uint8_t* stream, size_t length)
{
    std::vector<NalUnit> units;
    bool inUnit = false;
    size_t start = 0;
    size_t i = 0;
    while (i + 2 < length) {
        if (stream[i] != 0 || stream[i + 1] != 0) {
            ++i;
            continue;
        }
        size_t j = i + 2;
        while (j < length && stream[j] == 0)
            ++j;
        if (j < length && stream[j] == 1) {
            // Two start codes in a row leave i equal to start, so no empty unit is reported. In 00
            // 00 00 01 67 AA 00 00 01 68 BB the first unit is closed here as offset 4, length 2,
            // and the rest becomes offset 9, length 2 after the loop.
            if (inUnit && i > start)
                units.push_back({start, i - start});
            inUnit = true;
            start = j + 1;
        }
        // The byte at j, if there is one, is not zero, so no start code can begin there.
        i = j + 1;
    }
    if (inUnit && start < length)
        units.push_back({start, length - start});
    return units;
}

bool PacketizeH264(const uint8_t* stream, size_t length, size_t capacity, std::vector<std::vector<uint8_t>>* payloads)
{
    if (capacity < 3)
        return false;  // an FU-A needs its two header bytes and one byte of the unit
    const std::vector<NalUnit> units = FindNalUnits(stream, length);
    if (units.empty())
        return false;
    std::vector<std::vector<uint8_t>> out;
    size_t n = 0;
    while (n < units.size()) {
        // As many whole units as fit behind a STAP-A header, each behind its length.
        size_t total = 1;
        size_t k = n;
        uint8_t nri = 0;
        // A unit above 65535 bytes cannot be aggregated, since its length goes into two bytes.
        // With a capacity of 1200 and units of 20, 5 and 3000 bytes, total grows to 23 and 30, and
        // the third unit stops the loop.
        while (k < units.size() && units[k].length <= 0xFFFF && total + 2 + units[k].length <= capacity) {
            total += 2 + units[k].length;
            nri = std::max<uint8_t>(nri, stream[units[k].offset] & kNriMask);
            ++k;
        }
        // An aggregate of one unit would cost three bytes for nothing, so a lone unit goes on
        // below, whole or in fragments.
        if (k - n >= 2) {
            std::vector<uint8_t> p;
            p.reserve(total);
            p.push_back(uint8_t(nri | kH264StapA));
            for (; n < k; ++n) {
                p.push_back(uint8_t(units[n].length >> 8));
                p.push_back(uint8_t(units[n].length));
                p.insert(p.end(), stream + units[n].offset, stream + units[n].offset + units[n].length);
            }
            out.push_back(std::move(p));
            continue;
        }
        const NalUnit& unit = units[n++];
        const uint8_t* u = stream + unit.offset;
        if (unit.length <= capacity) {
            out.emplace_back(u, u + unit.length);
            continue;
        }
        // Fragments carry the unit after its header byte, which the FU
        // indicator and FU header stand in for.
        const uint8_t indicator = uint8_t((u[0] & kNriMask) | kH264FuA);
        const size_t most = capacity - 2;
        // Byte 0 is not sent again, so 3000 bytes at capacity 1200 go as 1198, 1198 and 603. A
        // unit that gets here is longer than the capacity, so it takes at least two fragments and
        // no FU header has both the start and the end bit.
        for (size_t at = 1; at < unit.length;) {
            const size_t take = std::min(most, unit.length - at);
            std::vector<uint8_t> p;
            p.reserve(take + 2);
            p.push_back(indicator);
            p.push_back(uint8_t((u[0] & kNalTypeMask) | (at == 1 ? kFuStart : 0) |
                                (at + take == unit.length ? kFuEnd : 0)));
            p.insert(p.end(), u + at, u + at + take);
            out.push_back(std::move(p));
            at += take;
        }
    }
    *payloads = std::move(out);
    return true;
}

void WriteH264Extension(uint8_t out[kVideoExtensionSize], const RTPVideoHeader& video, FrameType frameType)
{
    WriteBe16(out, kH264ExtensionProfile);
    WriteBe16(out + 2, 1);
    WriteBe16(out + 4, video.pictureId);
    out[6] = uint8_t((video.keyIdx & 0x1F) << 3 | (frameType == kVideoFrameGolden ? 0x04 : 0));
    out[7] = video.rotation;
}

void WriteVp8RotationExtension(uint8_t out[kVideoExtensionSize], uint8_t rotation)
{
    WriteBe16(out, 0);
    WriteBe16(out + 2, 1);
    out[4] = rotation;
    out[5] = out[6] = out[7] = 0;
}

int ParseH264Payload(WebRtcRTPHeader* header, const uint8_t* payload, size_t length, std::vector<uint8_t>* stored)
{
    // The upper bound comes from the 16-bit length written in front of the stored payload. Past
    // this check the video fields are overwritten even if the payload is refused later; stored and
    // the frame type change only on success.
    if (!payload || length == 0 || length > 0xFFFF)
        return -1;
    RTPVideoHeader& video = header->video;
    video.codec = kRtpH264Video;
    video.isFirstPacket = false;
    video.h264ParameterSets = false;
    video.pictureId = kNoPictureId;
    video.keyIdx = kNoKeyIdx;
    video.rotation = 0;
    bool golden = false;
    const RTPHeaderExtension& ext = header->extension;
    if (ext.present && ext.profile == kH264ExtensionProfile && ext.length == 4) {
        video.pictureId = ReadBe16(ext.data);
        video.keyIdx = ext.data[2] >> 3;
        golden = ext.data[2] & 0x04;
        video.rotation = ext.data[3];
    }
    const uint8_t type = payload[0] & kNalTypeMask;
    bool key = false;
    if (type >= 1 && type <= 23) {
        // For a single unit or an aggregate the flag says that a unit starts here, not that the
        // frame does: a frame sent as several packets can set it more than once.
        video.isFirstPacket = true;
        video.h264ParameterSets = type == kH264Sps;
        key = IsKeyNal(type);
    } else if (type == kH264StapA) {
        video.isFirstPacket = true;
        for (size_t at = 1; at < length;) {
            if (length - at < 2)
                return -1;
            const size_t size = ReadBe16(payload + at);
            at += 2;
            if (size == 0 || size > length - at)
                return -1;
            const uint8_t unit = payload[at] & kNalTypeMask;
            // Offset 3 is the first unit, after the STAP-A byte and two length bytes; a parameter
            // set further back does not count.
            if (at == 3)
                video.h264ParameterSets = unit == kH264Sps;
            key |= IsKeyNal(unit);
            at += size;
        }
    } else if (type == kH264FuA) {
        if (length < 2)
            return -1;
        video.isFirstPacket = payload[1] & kFuStart;
        key = IsKeyNal(payload[1] & kNalTypeMask);
    } else {
        return -1;  // 0 and 30-31 are unassigned, 25-27 and 29 are not used in this mode
    }
    header->frameType = key ? kVideoFrameKey : golden ? kVideoFrameGolden : kVideoFrameDelta;
    stored->resize(length + 2);
    WriteBe16(stored->data(), uint16_t(length));
    std::copy_n(payload, length, stored->data() + 2);
    return 0;
}

}  // namespace webrtc
