/*
 * Checks the RTP and RTCP packet code, partly with hand-written bytes and partly by sending data
 * through a writer and back through its parser. Malformed packets are tried beside good ones, so a
 * length check that goes missing makes a test fail. The statistics tests pass in their own arrival
 * times and sequence numbers, which lets the expected loss and jitter be worked out by hand. The
 * sender starts from random values, so its test compares differences between packets. No state
 * passes from one test to another.
 */
#include "voip/engine/rtp_rtcp/ReceiveStatistics.h"
#include "voip/engine/rtp_rtcp/RtcpPacket.h"
#include "voip/engine/rtp_rtcp/RtpPacket.h"
#include "voip/engine/rtp_rtcp/RtpSender.h"
#include "voip/engine/rtp_rtcp/TelephoneEvent.h"

#include <gtest/gtest.h>

#include <vector>

using namespace webrtc;

namespace {

using Bytes = std::vector<uint8_t>;

// Zero-filled packet whose first byte picks the case: 0x90 is version 2 with the extension bit,
// 0xA0 version 2 with the padding bit, and the low four bits are the CSRC count. total must be at
// least 2, since two bytes are written without a check.
Bytes RtpFixed(uint8_t first, size_t total)
{
    Bytes b(total, 0);
    b[0] = first;
    b[1] = 0;
    return b;
}

// 0xB2 is version 2 with the padding and extension bits and a CSRC count of 2; 0x88 is the marker
// with payload type 8. The header takes 12 + 2 * 4 + 4 + 4 = 28 of the 35 bytes.
TEST(RtpHeader, ParsesCsrcsExtensionAndPadding)
{
    // 2 CSRCs, an extension of one word, 4 payload bytes and 3 of padding.
    Bytes p = {0xB2, 0x88, 0x12, 0x34, 0, 0, 0x01, 0x40, 0xDE, 0xAD, 0xBE, 0xEF,
               0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9,
               1, 2, 3, 4, 0, 0, 3};
    RTPHeader h;
    ASSERT_TRUE(ParseRtpHeader(p.data(), p.size(), &h));
    EXPECT_TRUE(h.marker);
    EXPECT_EQ(h.payloadType, 8);
    EXPECT_EQ(h.sequenceNumber, 0x1234);
    EXPECT_EQ(h.timestamp, 320u);
    EXPECT_EQ(h.ssrc, 0xDEADBEEF);
    ASSERT_EQ(h.numCSRCs, 2);
    EXPECT_EQ(h.arrOfCSRCs[1], 2u);
    EXPECT_EQ(h.extensionProfile, 0xBEDE);
    EXPECT_EQ(h.extensionLength, 4u);
    EXPECT_EQ(h.headerLength, 28u);
    EXPECT_EQ(h.paddingLength, 3u);

    uint8_t out[80];
    // The rebuilt header holds the fixed part and two CSRCs, 12 + 8 = 20 bytes, so 19 is one short
    // and gives 0. The extension is not written back, hence hasExtension is false below.
    EXPECT_EQ(BuildRtpHeader(h, out, 19), 0u);
    ASSERT_EQ(BuildRtpHeader(h, out, sizeof out), 20u);
    RTPHeader back;
    ASSERT_TRUE(ParseRtpHeader(out, 20, &back));
    EXPECT_EQ(back.sequenceNumber, h.sequenceNumber);
    EXPECT_EQ(back.arrOfCSRCs[0], 1u);
    EXPECT_FALSE(back.hasExtension);
}

// An announced length must be covered by bytes that are there. 0x8F asks for 15 CSRCs, 60 bytes,
// where 56 follow the fixed header. A padding count of 3 in a 14-byte packet would reach one byte
// into the 12-byte header, and 0 is refused because the count includes its own byte.
TEST(RtpHeader, RefusesLengthsThatRunPastThePacket)
{
    struct Case {
        const char* name;
        Bytes packet;
    };
    Bytes extTooLong = RtpFixed(0x90, 16);
    extTooLong[15] = 1;  // one word announced, none there
    Bytes zeroPadding = RtpFixed(0xA0, 14);
    Bytes padPastHeader = RtpFixed(0xA0, 14);
    padPastHeader[13] = 3;
    const Case cases[] = {
        {"short", RtpFixed(0x80, 11)},
        {"version 1", RtpFixed(0x40, 12)},
        {"15 csrcs in 52 bytes", RtpFixed(0x8F, 12 + 4 * 14)},
        {"extension header missing", RtpFixed(0x90, 15)},
        {"extension body missing", extTooLong},
        {"padding count 0", zeroPadding},
        {"padding into the header", padPastHeader},
        {"padding with no byte", RtpFixed(0xA0, 12)},
    };
    for (const Case& c : cases) {
        RTPHeader h;
        EXPECT_FALSE(ParseRtpHeader(c.packet.data(), c.packet.size(), &h)) << c.name;
    }
}

// RTCP keeps its packet type in the byte where RTP has marker and payload type. With the marker
// set, types 0, 8, 96 and 101 give 128, 136, 224 and 229, clear of 200 to 204; types 72 to 76
// would collide.
TEST(RtpHeader, RtcpIsToldApartByTheSecondByte)
{
    const struct {
        uint8_t second;
        bool rtcp;
    } cases[] = {{200, true}, {204, true}, {0x80 | 0, false}, {0x80 | 8, false}, {0x80 | 96, false}, {0x80 | 101, false}};
    for (const auto& c : cases) {
        const uint8_t p[2] = {0x80, c.second};
        EXPECT_EQ(IsRtcpPacket(p, 2), c.rtcp) << int(c.second);
    }
}

// The two loss counts probe the signed 24-bit field: -3 needs sign extension on reading, and
// 0x7FFFFF is the largest positive value.
RTCPCompound SampleCompound()
{
    RTCPCompound c;
    c.senderSSRC = 0x11223344;
    c.hasSenderInfo = true;
    c.senderInfo = {3900000000u, 0x80000000u, 160000, 50, 8000};
    c.reportBlocks.push_back({0x55667788, 25, -3, 0x1FFFF, 40, 0x12345678, 0x00010000});
    c.reportBlocks.push_back({0x01020304, 0, 0x7FFFFF, 7, 0, 0, 0});
    c.cname = "alice@127.0.0.1";
    c.apps.push_back({5, 0x41424344, {1, 2, 3, 4}});
    c.bye = true;
    return c;
}

TEST(RtcpCompound, RoundTrip)
{
    for (bool sr : {true, false}) {
        RTCPCompound in = SampleCompound();
        in.hasSenderInfo = sr;
        const Bytes wire = BuildRtcpCompound(in);
        ASSERT_EQ(wire.size() % 4, 0u);
        RTCPCompound out;
        ASSERT_TRUE(ParseRtcpCompound(wire.data(), wire.size(), &out));
        EXPECT_EQ(out.senderSSRC, in.senderSSRC);
        EXPECT_EQ(out.hasSenderInfo, sr);
        if (sr) {
            EXPECT_EQ(out.senderInfo.ntpSeconds, in.senderInfo.ntpSeconds);
            EXPECT_EQ(out.senderInfo.octetCount, 8000u);
        }
        ASSERT_EQ(out.reportBlocks.size(), 2u);
        EXPECT_EQ(out.reportBlocks[0].cumulativeLost, -3);
        EXPECT_EQ(out.reportBlocks[0].fractionLost, 25);
        EXPECT_EQ(out.reportBlocks[0].delaySinceLastSR, 0x10000u);
        EXPECT_EQ(out.reportBlocks[1].cumulativeLost, 0x7FFFFF);
        EXPECT_EQ(out.cname, in.cname);
        ASSERT_EQ(out.apps.size(), 1u);
        EXPECT_EQ(out.apps[0].subType, 5);
        EXPECT_EQ(out.apps[0].name, 0x41424344u);
        EXPECT_EQ(out.apps[0].data, (Bytes{1, 2, 3, 4}));
        EXPECT_TRUE(out.bye);
    }
}

TEST(RtcpCompound, RefusesMalformedCompounds)
{
    const Bytes good = BuildRtcpCompound(SampleCompound());
    // The length field counts 32-bit words less one. A sender report with two blocks is 8 + 20 +
    // 48 = 76 bytes, so the field is 18, and its low byte is enough here.
    const size_t srSize = 4 * (size_t(good[3]) + 1);
    struct Case {
        const char* name;
        Bytes wire;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"three bytes", Bytes(good.begin(), good.begin() + 3)});
    cases.push_back({"cut inside the last packet", Bytes(good.begin(), good.end() - 4)});
    cases.push_back({"starts with SDES", Bytes(good.begin() + long(srSize), good.end())});
    Bytes tooManyBlocks = good;
    tooManyBlocks[0] = 0x80 | 3;
    cases.push_back({"report count past the length", tooManyBlocks});
    Bytes padFirst = good;
    padFirst[0] |= 0x20;
    cases.push_back({"padding before the last packet", padFirst});
    Bytes version = good;
    version[0] = 0x40 | 2;
    cases.push_back({"version 1", version});
    for (const Case& c : cases) {
        RTCPCompound out;
        EXPECT_FALSE(ParseRtcpCompound(c.wire.data(), c.wire.size(), &out)) << c.name;
    }
}

TEST(RtcpCompound, SdesItemPastItsPacketLeavesNoCname)
{
    RTCPCompound in;
    in.senderSSRC = 7;
    in.cname = "abc";
    Bytes wire = BuildRtcpCompound(in);
    // The empty receiver report takes 8 bytes and the SDES header with its SSRC another 8, so byte
    // 16 is the item type and byte 17 its length. The packet lengths stay intact, which is why
    // parsing still succeeds.
    wire[8 + 8 + 1] = 200;  // CNAME length far past the SDES packet
    RTCPCompound out;
    ASSERT_TRUE(ParseRtcpCompound(wire.data(), wire.size(), &out));
    EXPECT_TRUE(out.cname.empty());
}

TEST(Rtcp, RoundTripFromReportBlocks)
{
    // Times are in units of 1/65536 s. In the wrap case 0x100 - 0xFFFFFF00 is 0x200 modulo 2^32,
    // 512 units or 7.8 ms, reported as 8.
    const struct {
        uint32_t arrival, lsr, dlsr;
        int64_t ms;
    } cases[] = {
        {0x00050000, 0x00040000, 0x00008000, 500},  // 1 s since the SR, 0.5 s held
        {0x00000100, 0xFFFFFF00, 0x00000000, 8},    // across the wrap of the compact time
        {0x00050000, 0, 0, -1},                      // no SR received yet
        {0x00040000, 0x00040000, 0x00010000, 0},     // peer's hold longer than the gap
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundTripMs(c.arrival, c.lsr, c.dlsr), c.ms) << c.arrival;
}

TEST(ReceiveStatistics, CountsLossesAcrossTheSequenceWrap)
{
    StreamStatistician stats(8000);
    // 65533..65535, 0, 2, 1 (reordered), 4: seq 3 lost.
    const uint16_t seqs[] = {65533, 65534, 65535, 0, 2, 1, 4};
    int64_t now = 1000;
    for (uint16_t s : seqs) {
        stats.IncomingPacket(s, uint32_t(uint16_t(s - 65533)) * 160, now);
        now += 20;
    }
    const RTCPReportBlock b = stats.Report(9);
    // The high word counts wraps, and the late packet 1 must not add another. 65533 to 4 spans 8
    // numbers with 7 received, so 1 is lost and the fraction is 256 / 8 = 32.
    EXPECT_EQ(b.extendedHighSeqNum, 0x10004u);
    EXPECT_EQ(b.cumulativeLost, 1);
    EXPECT_EQ(b.fractionLost, 256 / 8);
    // The next interval starts from here.
    stats.IncomingPacket(5, 8 * 160, now);
    EXPECT_EQ(stats.Report(9).fractionLost, 0);
}

TEST(ReceiveStatistics, JitterFollowsArrivalVariation)
{
    StreamStatistician steady(8000);
    StreamStatistician shaky(8000);
    for (int i = 0; i < 200; ++i) {
        // 160 units at 8000 Hz are 20 ms, the same step as the arrivals, so the transit time is
        // constant. The timestamp passes 2^32 at i = 26, which must not show up as jitter.
        steady.IncomingPacket(uint16_t(i), 0xFFFFF000u + uint32_t(i) * 160, 20 * i);  // timestamps wrap
        shaky.IncomingPacket(uint16_t(i), uint32_t(i) * 160, 20 * i + (i % 2) * 10);
    }
    EXPECT_EQ(steady.Jitter(), 0u);
    // Every transit differs by 10 ms = 80 units from the previous one.
    EXPECT_NEAR(double(shaky.Jitter()), 80.0, 2.0);
}

TEST(RtpSender, NumbersPacketsFromRandomStartsAndCountsForTheReport)
{
    RtpSender a(1), b(2);
    EXPECT_NE(a.SSRC(), b.SSRC());
    std::vector<uint8_t> wire;
    const uint8_t payload[160] = {};
    a.BuildPacket(0, true, 0, payload, 160, &wire);
    a.BuildPacket(0, false, 160, payload, 160, &wire);
    ASSERT_EQ(wire.size(), 2u * 172u);
    RTPHeader first, second;
    ASSERT_TRUE(ParseRtpHeader(wire.data(), 172, &first));
    ASSERT_TRUE(ParseRtpHeader(wire.data() + 172, 172, &second));
    EXPECT_TRUE(first.marker);
    EXPECT_EQ(first.ssrc, a.SSRC());
    // The random start may be 65535, so the difference is cut back to 16 bits.
    EXPECT_EQ(uint16_t(second.sequenceNumber - first.sequenceNumber), 1);
    EXPECT_EQ(second.timestamp - first.timestamp, 160u);
    const RTCPSenderInfo info = a.SenderInfo(10, 20, 480);
    EXPECT_EQ(info.rtpTimestamp - first.timestamp, 480u);
    EXPECT_EQ(info.packetCount, 2u);
    EXPECT_EQ(info.octetCount, 320u);

    const uint32_t old = a.SSRC();
    a.ChangeSSRC();
    EXPECT_NE(a.SSRC(), old);
    EXPECT_EQ(a.SenderInfo(0, 0, 0).packetCount, 0u);

    for (int i = 0; i < 100; ++i) {
        // The interval is random, so one draw would prove little; the bounds are 5 s plus or minus
        // half.
        const int64_t interval = a.NextRtcpIntervalMs();
        ASSERT_GE(interval, 2500);
        ASSERT_LE(interval, 7500);
    }
}

TEST(TelephoneEvent, RoundTripAndShortPayload)
{
    const TelephoneEvent in{11, true, 63, 1280};
    uint8_t wire[kTelephoneEventSize];
    WriteTelephoneEvent(in, wire);
    // The end flag is the top bit and the volume the low six, which 63 fills completely.
    EXPECT_EQ(wire[1], 0x80 | 63);
    TelephoneEvent out;
    ASSERT_TRUE(ReadTelephoneEvent(wire, sizeof wire, &out));
    EXPECT_EQ(out.event, 11);
    EXPECT_TRUE(out.end);
    EXPECT_EQ(out.volume, 63);
    EXPECT_EQ(out.duration, 1280);
    EXPECT_FALSE(ReadTelephoneEvent(wire, 3, &out));
}

}  // namespace
