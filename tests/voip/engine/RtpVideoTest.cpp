// Video payloads and RTCP feedback at the packet level: H.264 in packetization
// mode 1 with the 0xBEEB extension, the VP8 descriptor, RED and ULPFEC,
// NACK/PLI/SLI/RPSI/FIR/TMMBR packets, the resend history and the missing list.
#include "voip/engine/rtp_rtcp/ByteIo.h"
#include "voip/engine/rtp_rtcp/RtcpFeedbackPacket.h"
#include "voip/engine/rtp_rtcp/RtpFormatH264.h"
#include "voip/engine/rtp_rtcp/RtpFormatVp8.h"
#include "voip/engine/rtp_rtcp/RtpPacketHistory.h"
#include "voip/engine/rtp_rtcp/UlpFec.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace webrtc;

namespace {

using Bytes = std::vector<uint8_t>;

// A NAL unit of `size` bytes (header byte included) with recognisable content.
Bytes Nal(uint8_t header, size_t size)
{
    Bytes nal(size);
    nal[0] = header;
    for (size_t i = 1; i < size; ++i)
        nal[i] = uint8_t(i * 7 + 3) | 0x04;  // never 0: no false start codes
    return nal;
}

Bytes AnnexB(const std::vector<Bytes>& nals)
{
    Bytes out;
    for (const Bytes& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

TEST(RtpH264, NalUnitsAreFoundBetweenStartCodes)
{
    // Garbage before the first start code, 3- and 4-byte start codes, a
    // trailing zero before the next start code, an empty unit.
    const Bytes stream = {9, 9, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 0, 1, 0x68, 5, 0, 0, 1, 0, 0, 1, 0x65, 7};
    const auto units = FindNalUnits(stream.data(), stream.size());
    // The start codes at offsets 15 and 18 stand back to back and enclose nothing, so they give no
    // entry: three units, not four.
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].offset, 5u);
    EXPECT_EQ(units[0].length, 3u);  // 67 01 02: the zeros belong to the start code
    EXPECT_EQ(units[1].length, 2u);
    EXPECT_EQ(stream[units[2].offset], 0x65);
    EXPECT_EQ(units[2].length, 2u);
    EXPECT_TRUE(FindNalUnits(stream.data(), 4).empty());
}

// What the packetizer test compares of a payload. fuHeader stays 0 for types other than 28, since
// their second byte is not a fragment header.
struct PacketShape {
    uint8_t type;           // payload's first byte & 0x1F
    size_t length;          // payload bytes
    uint8_t fuHeader = 0;   // FU-A only
};

// Payloads must not be empty, and one of type 28 needs two bytes, as both are read unchecked.
std::vector<PacketShape> Shapes(const std::vector<Bytes>& payloads)
{
    std::vector<PacketShape> out;
    for (const Bytes& p : payloads)
        out.push_back({uint8_t(p[0] & 0x1F), p.size(), p[0] % 32 == 28 ? p[1] : uint8_t(0)});
    return out;
}

TEST(RtpH264, FramesArePacketizedAsAggregatesSinglesAndFragments)
{
    const Bytes sps = Nal(0x67, 10), pps = Nal(0x68, 4), idr = Nal(0x65, 900), slice = Nal(0x41, 3000);
    // An aggregate costs 1 byte plus 2 for the length of each unit; a fragment puts 2 bytes in
    // front of its share. In the third case both units together would take 1 + 6 + 1197 = 1204
    // bytes, over 1200, so they travel alone. In the last, the 899 bytes after the unit's header
    // byte split into 598 and 301, giving payloads of 600 and 303. In fuHeader 0x80 marks the
    // first fragment, 0x40 the last, and the low five bits hold the unit's type: 0x85 opens a type
    // 5 unit and 0x45 closes it.
    struct Case {
        const char* name;
        std::vector<Bytes> nals;
        size_t capacity;
        std::vector<PacketShape> expected;
    } cases[] = {
        {"key frame in one STAP-A", {sps, pps, idr}, 1200, {{24, 1 + 12 + 6 + 902}}},
        // 1098 + 1098 + 803 = 2999 bytes of the slice after its header byte.
        {"3000-byte slice at 1100", {slice}, 1100, {{28, 1100, 0x81}, {28, 1100, 0x01}, {28, 805, 0x41}}},
        {"fits alone, not with the next", {pps, Nal(0x41, 1195)}, 1200, {{8, 4}, {1, 1195}}},
        {"parameter sets aggregated, slice fragmented", {sps, pps, idr}, 600,
         {{24, 1 + 12 + 6}, {28, 600, 0x85}, {28, 303, 0x45}}},
    };
    for (const Case& c : cases) {
        const Bytes stream = AnnexB(c.nals);
        std::vector<Bytes> payloads;
        ASSERT_TRUE(PacketizeH264(stream.data(), stream.size(), c.capacity, &payloads)) << c.name;
        const auto shapes = Shapes(payloads);
        ASSERT_EQ(shapes.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < shapes.size(); ++i) {
            EXPECT_EQ(shapes[i].type, c.expected[i].type) << c.name << " packet " << i;
            EXPECT_EQ(shapes[i].length, c.expected[i].length) << c.name << " packet " << i;
            EXPECT_EQ(shapes[i].fuHeader, c.expected[i].fuHeader) << c.name << " packet " << i;
        }
    }
}

TEST(RtpH264, AggregateAndFragmentHeadersCarryTheUnitsNri)
{
    const Bytes stream = AnnexB({Nal(0x06, 5), Nal(0x68, 4), Nal(0x25, 40)});  // nri 0, 3, 1
    std::vector<Bytes> payloads;
    ASSERT_TRUE(PacketizeH264(stream.data(), stream.size(), 100, &payloads));
    ASSERT_EQ(payloads.size(), 1u);
    // The three units take 1 + 7 + 6 + 42 = 56 bytes, so they share one aggregate, whose header
    // takes the highest nri among them, 3.
    EXPECT_EQ(payloads[0][0], 0x60 | 24);
    ASSERT_TRUE(PacketizeH264(stream.data(), stream.size(), 20, &payloads));
    EXPECT_EQ(payloads.back()[0], 0x20 | 28);  // the FU indicator keeps the slice's nri
    EXPECT_FALSE(PacketizeH264(stream.data(), stream.size(), 2, &payloads));  // no room for a fragment
    EXPECT_FALSE(PacketizeH264(stream.data(), 3, 100, &payloads));
}

// Reassembles stored payloads (16-bit length, payload) into the NAL units.
std::vector<Bytes> Depacketize(const std::vector<Bytes>& stored)
{
    // Lengths are not checked, and fragments must come in order beginning with the start fragment,
    // because the later ones are added to the last unit in the list.
    std::vector<Bytes> units;
    for (const Bytes& s : stored) {
        const uint8_t* p = s.data() + 2;
        const size_t n = ReadBe16(s.data());
        const uint8_t type = p[0] & 0x1F;
        if (type == 24) {
            for (size_t at = 1; at < n;) {
                const size_t len = ReadBe16(p + at);
                units.emplace_back(p + at + 2, p + at + 2 + len);
                at += 2 + len;
            }
        } else if (type == 28) {
            // A fragment does not carry the unit's own header byte. It is put together from the
            // top three bits of the indicator and the type in the FU header, so 0x7C and 0x85 give
            // 0x65.
            if (p[1] & 0x80)
                units.push_back({uint8_t((p[0] & 0xE0) | (p[1] & 0x1F))});
            units.back().insert(units.back().end(), p + 2, p + n);
        } else {
            units.emplace_back(p, p + n);
        }
    }
    return units;
}

TEST(RtpH264, ParsedPayloadsGiveBackEveryUnit)
{
    const std::vector<Bytes> nals = {Nal(0x67, 10), Nal(0x68, 4), Nal(0x65, 2500), Nal(0x06, 30), Nal(0x41, 77)};
    const Bytes stream = AnnexB(nals);
    // Capacity 3 leaves one byte of the unit per fragment, so the 2500-byte unit takes 2499
    // payloads. At 20 the first two units just fit one aggregate, 1 + 12 + 6 = 19.
    for (size_t capacity : {3, 20, 100, 1100, 1324}) {
        std::vector<Bytes> payloads, stored;
        ASSERT_TRUE(PacketizeH264(stream.data(), stream.size(), capacity, &payloads));
        for (const Bytes& p : payloads) {
            EXPECT_LE(p.size(), capacity);
            WebRtcRTPHeader h;
            stored.emplace_back();
            ASSERT_EQ(ParseH264Payload(&h, p.data(), p.size(), &stored.back()), 0);
            // The parser puts a two-byte length in front of the payload, which Depacketize relies
            // on.
            ASSERT_EQ(stored.back().size(), p.size() + 2);
        }
        EXPECT_EQ(Depacketize(stored), nals) << "capacity " << capacity;
    }
}

TEST(RtpH264, ReceivedPayloadsAreClassified)
{
    const Bytes stapKey = {24, 0, 2, 0x68, 1, 0, 3, 0x65, 1, 2};
    const Bytes stapDelta = {24, 0, 2, 0x41, 1, 0, 2, 0x01, 9};
    // For refused payloads the loop goes no further than the result, so their type and first are
    // fillers. A fragment's frame type comes from the FU header, which is why the middle of an IDR
    // is a key frame though not a first packet. "STAP-A cut inside a length" has one byte left
    // after its unit, where a length needs two.
    struct Case {
        const char* name;
        Bytes payload;
        int result;
        FrameType type;
        bool first;
    } cases[] = {
        {"single IDR", {0x65, 1, 2}, 0, kVideoFrameKey, true},
        {"single SPS", {0x67, 1}, 0, kVideoFrameKey, true},
        {"single non-IDR", {0x41, 1}, 0, kVideoFrameDelta, true},
        {"STAP-A PPS and IDR", stapKey, 0, kVideoFrameKey, true},
        {"STAP-A of slices", stapDelta, 0, kVideoFrameDelta, true},
        {"STAP-A header only", {24}, 0, kVideoFrameDelta, true},
        {"FU-A start of IDR", {0x7C, 0x85, 1}, 0, kVideoFrameKey, true},
        {"FU-A middle of IDR", {0x7C, 0x05, 1}, 0, kVideoFrameKey, false},
        {"FU-A end of slice", {0x5C, 0x41, 1}, 0, kVideoFrameDelta, false},
        {"FU-A without FU header", {0x7C}, -1, kVideoFrameDelta, false},
        {"STAP-A unit past the end", {24, 0, 9, 0x65, 1}, -1, kVideoFrameDelta, false},
        {"STAP-A cut inside a length", {24, 0, 1, 0x65, 0}, -1, kVideoFrameDelta, false},
        {"STAP-A empty unit", {24, 0, 0, 0, 1, 0x65}, -1, kVideoFrameDelta, false},
        {"empty", {}, -1, kVideoFrameDelta, false},
    };
    for (const Case& c : cases) {
        WebRtcRTPHeader h;
        Bytes stored;
        EXPECT_EQ(ParseH264Payload(&h, c.payload.data(), c.payload.size(), &stored), c.result) << c.name;
        if (c.result != 0)
            continue;
        EXPECT_EQ(h.frameType, c.type) << c.name;
        EXPECT_EQ(h.video.isFirstPacket, c.first) << c.name;
        EXPECT_EQ(h.video.pictureId, kNoPictureId) << c.name;
        EXPECT_EQ(h.video.keyIdx, kNoKeyIdx) << c.name;
        EXPECT_EQ(ReadBe16(stored.data()), c.payload.size()) << c.name;
    }
    // The bytes after the type would make a well-formed aggregate of one 4-byte unit, so it is the
    // type that has to cause the refusal.
    for (uint8_t type : {0, 25, 26, 27, 29, 30, 31}) {
        WebRtcRTPHeader h;
        Bytes stored;
        const Bytes payload = {type, 0, 4, 1, 2, 3, 4};
        EXPECT_EQ(ParseH264Payload(&h, payload.data(), payload.size(), &stored), -1) << int(type);
    }
}

// A packet with the H.264 extension the sender writes, parsed back.
TEST(RtpH264, ExtensionCarriesPictureIdKeyIndexGoldenAndRotation)
{
    // The first case shows that golden comes from the extension: the payload 0x41 is a non-IDR
    // slice, which without an extension is classified as delta.
    struct Case {
        uint16_t pictureId;
        uint16_t keyIdx;
        FrameType sent;
        uint8_t rotation;
        Bytes payload;
        FrameType received;
    } cases[] = {
        {0x1234, 5, kVideoFrameGolden, RotationCode(90), {0x41, 1}, kVideoFrameGolden},
        {0x7FFF, 31, kVideoFrameDelta, RotationCode(270), {0x41, 1}, kVideoFrameDelta},
        {0, 33, kVideoFrameKey, RotationCode(-180), {0x65, 1}, kVideoFrameKey},  // index 33 wraps to 1
    };
    for (const Case& c : cases) {
        RTPVideoHeader video;
        video.pictureId = c.pictureId;
        video.keyIdx = c.keyIdx;
        video.rotation = c.rotation;
        Bytes packet = {0x90, 122, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
        packet.resize(12 + kVideoExtensionSize);
        WriteH264Extension(packet.data() + 12, video, c.sent);
        packet.insert(packet.end(), c.payload.begin(), c.payload.end());
        EXPECT_EQ(packet[12], 0xBE);
        EXPECT_EQ(packet[13], 0xEB);
        WebRtcRTPHeader h;
        ASSERT_TRUE(ParseVideoRtpHeader(packet.data(), packet.size(), &h));
        ASSERT_TRUE(h.extension.present);
        Bytes stored;
        // headerLength includes the extension, so the payload begins there. The header must be
        // parsed first, because ParseH264Payload takes picture ID, key index and rotation from the
        // extension kept in h.
        ASSERT_EQ(ParseH264Payload(&h, packet.data() + h.header.headerLength, c.payload.size(), &stored), 0);
        EXPECT_EQ(h.video.pictureId, c.pictureId);
        EXPECT_EQ(h.video.keyIdx, c.keyIdx & 0x1F);
        EXPECT_EQ(h.video.rotation, c.rotation);
        EXPECT_EQ(h.frameType, c.received);
    }
    // The code is the number of quarter turns modulo 4, held in the top two bits: 630 degrees is 7
    // quarter turns, 7 % 4 = 3, and 3 * 64 = 192.
    EXPECT_EQ(RotationCode(90), 64);
    EXPECT_EQ(RotationCode(180), 128);
    EXPECT_EQ(RotationCode(630), 192);
}

TEST(RtpVideoHeader, OnlyShortExtensionsAreKept)
{
    // The packet needs 12 + 4 + 4 * words bytes, so two words fit exactly in 24 and miss by one in
    // 23. An extension too long to keep is not an error.
    struct Case {
        uint16_t words;
        size_t packetLength;
        bool parses;
        bool kept;
    } cases[] = {
        {0, 16, true, true},
        {2, 24, true, true},
        {3, 28, true, false},   // 12 bytes of data: skipped, the packet still parses
        {2, 23, false, false},  // runs past the packet
    };
    for (const Case& c : cases) {
        Bytes packet(c.packetLength, 0xAA);
        const Bytes header = {0x90, 96, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x12, 0x34, 0, uint8_t(c.words)};
        std::copy(header.begin(), header.end(), packet.begin());
        WebRtcRTPHeader h;
        EXPECT_EQ(ParseVideoRtpHeader(packet.data(), packet.size(), &h), c.parses) << c.words;
        if (!c.parses)
            continue;
        EXPECT_EQ(h.extension.present, c.kept) << c.words;
        if (c.kept) {
            EXPECT_EQ(h.extension.profile, 0x1234);
            EXPECT_EQ(h.extension.length, 4 * c.words);
        }
    }
}

TEST(RtpVp8, DescriptorsRoundTrip)
{
    // The three variants are no optional fields, a picture ID alone, and everything set. 0x1ABC is
    // over 127 and so needs the two-byte form of the picture ID. Fields left unset must come back
    // with the same defaults.
    RTPVideoHeaderVP8 withAll;
    withAll.pictureId = 0x1ABC;
    withAll.tl0PicIdx = 7;
    withAll.temporalIdx = 2;
    withAll.layerSync = true;
    withAll.keyIdx = 9;
    withAll.nonReference = true;
    RTPVideoHeaderVP8 idOnly;
    idOnly.pictureId = 5;
    for (const RTPVideoHeaderVP8& sent : {RTPVideoHeaderVP8{}, idOnly, withAll}) {
        Bytes frame(2500);
        std::iota(frame.begin(), frame.end(), 0);
        frame[0] = 0x10;  // inverse key-frame bit clear: a key frame
        std::vector<Bytes> payloads;
        ASSERT_TRUE(PacketizeVp8(frame.data(), frame.size(), 1000, sent, &payloads));
        ASSERT_EQ(payloads.size(), 3u);
        Bytes joined;
        for (size_t i = 0; i < payloads.size(); ++i) {
            EXPECT_LE(payloads[i].size(), 1000u);
            WebRtcRTPHeader h;
            size_t offset = 0;
            ASSERT_EQ(ParseVp8Payload(&h, payloads[i].data(), payloads[i].size(), &offset), 0);
            EXPECT_EQ(offset, Vp8DescriptorSize(sent));
            EXPECT_EQ(h.video.isFirstPacket, i == 0);
            // The key-frame bit sits in the first byte of the frame, which the first payload alone
            // carries, so the later payloads of a key frame are reported as delta.
            EXPECT_EQ(h.frameType, i == 0 ? kVideoFrameKey : kVideoFrameDelta);
            EXPECT_EQ(h.video.vp8.pictureId, sent.pictureId);
            EXPECT_EQ(h.video.vp8.tl0PicIdx, sent.tl0PicIdx);
            EXPECT_EQ(h.video.vp8.temporalIdx, sent.temporalIdx);
            EXPECT_EQ(h.video.vp8.layerSync, sent.layerSync);
            EXPECT_EQ(h.video.vp8.keyIdx, sent.keyIdx);
            EXPECT_EQ(h.video.vp8.nonReference, sent.nonReference);
            joined.insert(joined.end(), payloads[i].begin() + long(offset), payloads[i].end());
        }
        EXPECT_EQ(joined, frame);
    }
}

TEST(RtpVp8, TruncatedDescriptorsAreRefusedAndRotationComesFromTheExtension)
{
    // 0x90 sets the extension bit, so another byte must follow. There 0x80 announces a picture ID,
    // while 0x40 and 0x10 each announce one more byte. 0x81 begins a two-byte picture ID. The last
    // entry has a complete descriptor but no VP8 data after it.
    for (const Bytes& bad : {Bytes{}, Bytes{0x90}, Bytes{0x90, 0x80}, Bytes{0x90, 0x80, 0x81}, Bytes{0x90, 0x40},
                             Bytes{0x90, 0x10}, Bytes{0x90, 0x80, 0x81, 0x02}}) {
        WebRtcRTPHeader h;
        size_t offset = 0;
        EXPECT_EQ(ParseVp8Payload(&h, bad.data(), bad.size(), &offset), -1) << bad.size();
    }
    // Twelve bytes of fixed header, eight that the rotation extension overwrites, then a payload
    // of a one-byte descriptor and one byte of data, hence the offset of 20 below.
    Bytes packet = {0x90, 120, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00};
    WriteVp8RotationExtension(packet.data() + 12, RotationCode(180));
    WebRtcRTPHeader h;
    ASSERT_TRUE(ParseVideoRtpHeader(packet.data(), packet.size(), &h));
    size_t offset = 0;
    ASSERT_EQ(ParseVp8Payload(&h, packet.data() + 20, 2, &offset), 0);
    EXPECT_EQ(h.video.rotation, 128);
}

TEST(RtcpFeedback, MessagesRoundTrip)
{
    std::vector<uint8_t> out;
    // Lost numbers across the wrap, one beyond a PID's 16-bit mask.
    const std::vector<uint16_t> lost = {65534, 65535, 0, 14, 15, 40};
    // One NACK entry covers its PID and the 16 numbers after it. 65534 reaches through 14, so 15
    // needs a second entry; that one reaches 31, so 40 needs a third.
    AppendNack(out, 1, 2, lost);
    AppendPli(out, 1, 2);
    AppendSli(out, 1, 2, 100, 50, 33);
    AppendRpsi(out, 1, 2, 122, 0x7ABC);
    AppendFir(out, 1, {{2, 7}, {9, 8}});
    AppendTmmbr(out, 1, {{2, 500000, 40}});
    AppendTmmbn(out, 1, {{3, 123456789, 28}});
    AppendFirH261(out, 1);
    std::vector<RtcpFeedbackItem> items;
    std::vector<RTCPApp> apps;
    ASSERT_TRUE(ParseRtcpFeedback(out.data(), out.size(), &items, &apps));
    // Items keep the order of the packets, and the two FIR entries share one item.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0].type, RtcpFeedbackItem::kNack);
    EXPECT_EQ(items[0].nacks, lost);
    EXPECT_EQ(items[0].mediaSSRC, 2u);
    EXPECT_EQ(items[1].type, RtcpFeedbackItem::kPli);
    EXPECT_EQ(items[2].sliFirst, 100);
    EXPECT_EQ(items[2].sliNumber, 50);
    EXPECT_EQ(items[2].sliPictureId, 33);
    EXPECT_EQ(items[3].rpsiPayloadType, 122);
    EXPECT_EQ(items[3].rpsiPictureId, 0x7ABCu);
    ASSERT_EQ(items[4].fir.size(), 2u);
    EXPECT_EQ(items[4].fir[1].ssrc, 9u);
    EXPECT_EQ(items[4].fir[1].sequenceNumber, 8);
    EXPECT_EQ(items[5].type, RtcpFeedbackItem::kTmmbr);
    EXPECT_EQ(items[5].tmmb[0].bitrateBps, 500000u);  // two shifts, and 500000 is a multiple of 4
    EXPECT_EQ(items[5].tmmb[0].overhead, 40);
    EXPECT_EQ(items[6].type, RtcpFeedbackItem::kTmmbn);
    // The bitrate travels as a 17-bit mantissa and an exponent, so low bits are lost: 123456789
    // needs a shift of 10, which leaves 120563 and reads back as 123456512. A mantissa of at least
    // 65536 keeps the error within one part in 65536.
    EXPECT_NEAR(double(items[6].tmmb[0].bitrateBps), 123456789.0, 123456789.0 / 65536);
    EXPECT_EQ(items[7].type, RtcpFeedbackItem::kFirH261);
    EXPECT_TRUE(apps.empty());
    // A length past the end, or a stray byte after the last packet.
    out[2] = 0x40;
    EXPECT_FALSE(ParseRtcpFeedback(out.data(), out.size(), &items, &apps));
    // Puts back the high byte of the first packet's length, so the refusal below is due to the
    // stray byte alone.
    out[2] = 0;
    out.push_back(0x80);
    EXPECT_FALSE(ParseRtcpFeedback(out.data(), out.size(), &items, &apps));
}

// The media packets of one frame, RTP with the H.264 type, varied sizes.
std::vector<Bytes> MediaPackets(size_t count, uint16_t firstSeq)
{
    std::vector<Bytes> packets;
    for (size_t i = 0; i < count; ++i) {
        // The product is taken before the remainder, so packet 9 gets 333 % 300 = 33 extra bytes.
        // Unequal sizes make the FEC recover the length as well as the content.
        Bytes p(12 + 8 + 20 + 37 * i % 300);
        p[0] = 0x90;
        p[1] = uint8_t(122 | (i + 1 == count ? 0x80 : 0));
        WriteBe16(&p[2], uint16_t(firstSeq + i));
        WriteBe32(&p[4], 90000);
        WriteBe32(&p[8], 0xCAFE);
        WriteBe16(&p[12], 0xBEEB);
        WriteBe16(&p[14], 1);
        for (size_t k = 16; k < p.size(); ++k)
            p[k] = uint8_t(k * 13 + i);
        packets.push_back(std::move(p));
    }
    return packets;
}

TEST(UlpFec, ASingleLostPacketIsRebuilt)
{
    // Frames of 1, 3, 16 and 17 packets (17 needs two FEC packets), one
    // packet lost at each place; the sequence numbers cross the wrap.
    for (size_t count : {1, 3, 16, 17}) {
        for (size_t lost = 0; lost < count; ++lost) {
            const auto media = MediaPackets(count, uint16_t(65530));
            UlpfecGenerator generator;
            for (const Bytes& p : media)
                generator.AddMediaPacket(p.data(), p.size());
            const auto fec = generator.FinishFrame();
            // One FEC packet covers up to 16 media packets. With a count of 1 no media reaches the
            // receiver, and the packet has to come out of the FEC payload alone.
            ASSERT_EQ(fec.size(), (count + 15) / 16);
            UlpfecReceiver receiver;
            for (size_t i = 0; i < count; ++i)
                if (i != lost)
                    receiver.AddMediaPacket(media[i].data(), media[i].size());
            // A ULPFEC header does not name the stream, so the SSRC is passed beside the payload.
            // It has to match the one in MediaPackets, or the rebuilt header would differ.
            for (const Bytes& f : fec)
                receiver.AddFecPayload(0xCAFE, f.data(), f.size());
            const auto rebuilt = receiver.TakeRecovered();
            ASSERT_EQ(rebuilt.size(), 1u) << count << " lost " << lost;
            EXPECT_EQ(rebuilt[0], media[lost]) << count << " lost " << lost;
        }
    }
}

TEST(UlpFec, TwoLossesInOneGroupWaitForALatePacket)
{
    const auto media = MediaPackets(5, 100);
    UlpfecGenerator generator;
    for (const Bytes& p : media)
        generator.AddMediaPacket(p.data(), p.size());
    const auto fec = generator.FinishFrame();
    UlpfecReceiver receiver;
    for (size_t i : {0, 2, 4})
        receiver.AddMediaPacket(media[i].data(), media[i].size());
    receiver.AddFecPayload(0xCAFE, fec[0].data(), fec[0].size());
    // The FEC payload is an XOR over its group and can give back one unknown. Packets 1 and 3 are
    // both missing here, so it must be kept until one of them comes.
    EXPECT_TRUE(receiver.TakeRecovered().empty());
    receiver.AddMediaPacket(media[3].data(), media[3].size());  // late: now one is missing
    const auto rebuilt = receiver.TakeRecovered();
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0], media[1]);
    // Truncated FEC payloads are ignored.
    for (size_t cut : {0, 5, 13, 20})
        receiver.AddFecPayload(0xCAFE, fec[0].data(), cut);
    // The earlier TakeRecovered emptied the list, so a packet found here would come from the cut
    // payloads.
    EXPECT_TRUE(receiver.TakeRecovered().empty());
}

TEST(UlpFec, RedBlocksAreSplitWithinThePayload)
{
    // One redundant block (type 122, offset 160, 3 bytes) and the primary.
    const Bytes red = {0x80 | 122, 0x02, 0x80, 0x03, 122, 1, 2, 3, 9, 9};
    // The redundant header packs a 14-bit offset and a 10-bit length into three bytes: 0x0280 >> 2
    // is 160, and the remaining bits give 3. The top bit of its first byte says that another
    // header follows. The primary's header is one byte without a length, so it gets what is left,
    // 10 - 5 - 3 = 2.
    std::vector<RedBlock> blocks;
    ASSERT_TRUE(ParseRedPayload(red.data(), red.size(), &blocks));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].timestampOffset, 160);
    EXPECT_EQ(blocks[0].length, 3u);
    EXPECT_EQ(blocks[1].payloadType, 122);
    EXPECT_EQ(blocks[1].length, 2u);
    EXPECT_EQ(blocks[1].data[0], 9);
    for (size_t cut : {0, 1, 3, 5, 7})
        EXPECT_FALSE(ParseRedPayload(red.data(), cut, &blocks)) << cut;
}

TEST(RtpPacketHistory, ResendsOncePerIntervalAndOnlyWhatItKeeps)
{
    RtpPacketHistory history;
    history.SetStorePacketsStatus(true, 400);
    for (const Bytes& p : MediaPackets(450, 1000))
        history.PutRtpPacket(p.data(), p.size());
    Bytes out;
    // Numbers 1000 to 1449 went in and 400 are kept, so 1050 is the oldest left.
    EXPECT_FALSE(history.GetPacketForResend(1000, 100, 0, &out));  // pushed out by the 401st
    EXPECT_FALSE(history.GetPacketForResend(999, 100, 0, &out));
    ASSERT_TRUE(history.GetPacketForResend(1449, 100, 0, &out));
    EXPECT_EQ(ReadBe16(&out[2]), 1449);
    // Sent at 0 with an interval of 100, the packet is refused at 99 and allowed again at 100.
    EXPECT_FALSE(history.GetPacketForResend(1449, 100, 99, &out));
    EXPECT_TRUE(history.GetPacketForResend(1449, 100, 100, &out));
    history.SetStorePacketsStatus(false, 0);
    // 1200 was still stored and had not been resent, so the refusal comes from switching storage
    // off.
    EXPECT_FALSE(history.GetPacketForResend(1200, 100, 1000, &out));
}

TEST(NackTracker, ListsGapsAcrossTheWrapAndAsksAgainAfterARoundTrip)
{
    NackTracker tracker;
    for (uint16_t seq : {65533, 65534, 1, 2, 5})  // 65535, 0, 3 and 4 are missing
        tracker.ReceivedPacket(seq);
    EXPECT_EQ(tracker.NackList(0, 50), (std::vector<uint16_t>{65535, 0, 3, 4}));
    EXPECT_TRUE(tracker.NackList(49, 50).empty());
    tracker.ReceivedPacket(0);  // resent
    tracker.ReceivedPacket(3);
    EXPECT_EQ(tracker.NackList(50, 50), (std::vector<uint16_t>{65535, 4}));
    // The lists at 0 and 50 were the first two requests, so the loop brings the total to
    // kMaxRequests, after which the numbers are dropped.
    for (int i = 2; i < NackTracker::kMaxRequests; ++i)
        tracker.NackList(50 * i, 50);
    EXPECT_TRUE(tracker.NackList(5000, 50).empty());  // given up
    EXPECT_EQ(tracker.MissingCount(), 0u);
    // A jump of 30000 keeps only the newest stretch.
    tracker.ReceivedPacket(30005);
    // Going from 5 to 30005 skips 29999 numbers; the cap keeps the list from growing with the size
    // of the jump.
    EXPECT_EQ(tracker.MissingCount(), NackTracker::kMaxMissing);
}

}  // namespace
