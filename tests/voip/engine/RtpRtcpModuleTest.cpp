// Two video RTP/RTCP modules wired to each other in memory on a fake clock:
// H.264 frames, NACK and retransmission, key-frame requests, reports with
// loss and round-trip time, RED/ULPFEC recovery, parent and child modules,
// APP packets and TMMBR.
#include "voip/engine/rtp_rtcp/ByteIo.h"
#include "voip/engine/rtp_rtcp/RtcpFeedbackPacket.h"
#include "voip/engine/rtp_rtcp/RtpRtcpModule.h"
#include "voip/engine/rtp_rtcp/Transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

using namespace webrtc;

namespace {

using Bytes = std::vector<uint8_t>;

// Time stands still until a test or a Wire moves it, so waits and round trips are exact. The wall
// clock is the same counter with a fixed offset, so both always advance together.
class FakeClock final : public RtpRtcpClock {
public:
    int64_t now = 100000;
    int64_t NowMs() override { return now; }
    int64_t WallClockMs() override { return 1700000000000 + now; }
};

// Hands each packet to the peer after `delayMs` of the fake clock, unless
// `drop` says otherwise; keeps what was sent.
class Wire final : public Transport {
public:
    Wire(FakeClock& clock) : clock_(clock) {}
    RtpRtcpModule* peer = nullptr;
    int64_t delayMs = 0;
    // Asked after the packet has been logged, so a test that looks at rtp.size() in here counts
    // the packet in hand as well. It sees RTP and RTCP alike.
    std::function<bool(const Bytes&)> drop;
    std::vector<Bytes> rtp, rtcp;

    int SendPacket(int, const void* data, int length) override { return Carry(data, length, rtp); }
    int SendRTCPPacket(int, const void* data, int length) override { return Carry(data, length, rtcp); }

private:
    // Delivery is a direct call: the peer handles the packet, and may answer through its own wire,
    // before the sender's call returns. Tests can therefore check results right after sending,
    // without waiting.
    int Carry(const void* data, int length, std::vector<Bytes>& log)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        log.emplace_back(p, p + length);
        // A copy, not a reference into the log: the peer's answer can make this side send again on
        // the same wire, and the growing log would then move its elements.
        const Bytes packet = log.back();
        if (peer && !(drop && drop(packet))) {
            clock_.now += delayMs;
            peer->IncomingPacket(packet.data(), uint16_t(packet.size()));
        }
        // A dropped packet also reports its full length, so the sender cannot tell that it was
        // lost.
        return length;
    }
    FakeClock& clock_;
};

struct Received {
    Bytes payload;
    WebRtcRTPHeader header;
};

// Takes the data, video and RTCP callbacks in one object and copies what the pointers refer to, so
// tests can look at it after the call has returned.
class Recorder final : public RtpData, public RtpVideoFeedback, public RtcpFeedback {
public:
    std::vector<Received> payloads;
    int intraRequests = 0;
    std::vector<std::pair<uint8_t, uint16_t>> networkChanges;  // fraction lost, rtt
    std::vector<RTCPApp> apps;
    std::vector<uint32_t> tmmbrKbps;

    int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t length, const WebRtcRTPHeader* header) override
    {
        payloads.push_back({Bytes(payload, payload + length), *header});
        return 0;
    }
    void OnReceivedIntraFrameRequest(int32_t, FrameType, uint8_t) override { ++intraRequests; }
    void OnNetworkChanged(int32_t, uint32_t, uint8_t fractionLost, uint16_t rttMs) override
    {
        networkChanges.emplace_back(fractionLost, rttMs);
    }
    void OnApplicationDataReceived(int32_t, uint8_t subType, uint32_t name, uint16_t length,
                                   const uint8_t* data) override
    {
        apps.push_back({subType, name, Bytes(data, data + length)});
    }
    void OnTMMBRReceived(int32_t, uint32_t bitrateKbps) override { tmmbrKbps.push_back(bitrateKbps); }
};

// An Annex B key frame: a 6-byte SPS (0x67), a 4-byte PPS (0x68) and an IDR slice (0x65), each
// behind a four-byte start code. sliceSize includes the slice's own header byte, hence the loop
// from 1. The filler runs from 1 to 251 and is never zero, so no start code can appear inside the
// slice.
Bytes KeyFrame(size_t sliceSize)
{
    Bytes frame = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 0, 1, 0x65};
    for (size_t i = 1; i < sliceSize; ++i)
        frame.push_back(uint8_t(i % 251 + 1));
    return frame;
}

// The sequence number is in bytes 2 and 3 of the RTP header, in network order.
uint16_t Seq(const Bytes& p) { return ReadBe16(&p[2]); }

// A sends video to B; B's RTCP reaches A.
class ModulePair : public ::testing::Test {
protected:
    // Wires the two modules crosswise and registers H.264 as type 122 on both ends. The recorder
    // aEvents sees what the sender is told, bEvents what the receiver gets. Only A is set to
    // sending, so B answers with receiver reports.
    void SetUp() override
    {
        a.RegisterSendTransport(&toB);
        b.RegisterSendTransport(&toA);
        toB.peer = &b;
        toA.peer = &a;
        ASSERT_EQ(a.RegisterSendPayload("H264", 122), 0);
        ASSERT_EQ(b.RegisterReceivePayload("H264", 122), 0);
        a.RegisterIncomingVideoCallback(&aEvents);
        a.RegisterIncomingRTCPCallback(&aEvents);
        b.RegisterIncomingDataCallback(&bEvents);
        b.RegisterIncomingRTCPCallback(&bEvents);
        a.SetRTCPStatus(kRtcpCompound);
        b.SetRTCPStatus(kRtcpCompound);
        a.SetSendingStatus(true);
    }

    // Sends one key frame with picture id 77 and a rotation of 90 degrees, which the receiving
    // side can check, and returns the module's result: 0 when sent, -1 when refused.
    int SendFrame(size_t sliceSize, uint32_t timestamp = 90000)
    {
        const Bytes frame = KeyFrame(sliceSize);
        RTPVideoHeader video;
        video.pictureId = 77;
        video.rotation = RotationCode(90);
        return a.SendOutgoingData(kVideoFrameKey, 122, timestamp, frame.data(), uint32_t(frame.size()), nullptr,
                                  &video);
    }

    // Declared first because the modules and wires below keep using it; members are destroyed in
    // reverse order, so the clock outlives them.
    FakeClock clock;
    RtpRtcpModule a{1, &clock}, b{2, &clock};
    Wire toB{clock}, toA{clock};
    Recorder aEvents, bEvents;
};

TEST_F(ModulePair, FramesArriveAsStoredPayloadsWithTheExtension)
{
    // A transfer unit of 1372 leaves 1344 bytes for each RTP packet, 28 fewer, which is the limit
    // checked below. The 3000-byte slice therefore needs three fragments.
    ASSERT_EQ(a.SetMaxTransferUnit(1372), 0);
    ASSERT_EQ(SendFrame(3000), 0);
    ASSERT_EQ(toB.rtp.size(), 4u);  // STAP-A of SPS and PPS, three FU-A
    for (size_t i = 0; i < toB.rtp.size(); ++i) {
        const Bytes& p = toB.rtp[i];
        EXPECT_LE(p.size(), 1344u);
        // Bit 0x10 of the first byte announces a header extension, whose identifier follows the
        // 12-byte fixed header. The marker bit, 0x80 of the second byte, may be set on the frame's
        // last packet only.
        EXPECT_EQ(p[0] & 0x10, 0x10);
        EXPECT_EQ(ReadBe16(&p[12]), 0xBEEB);
        EXPECT_EQ(bool(p[1] & 0x80), i + 1 == toB.rtp.size());
        EXPECT_EQ(Seq(p), uint16_t(Seq(toB.rtp[0]) + i));
    }
    ASSERT_EQ(bEvents.payloads.size(), 4u);
    // A stored payload begins with a two-byte length that does not count itself, and the NAL unit
    // follows at offset 2. Type 24 there is the STAP-A carrying SPS and PPS.
    const Received& first = bEvents.payloads[0];
    EXPECT_EQ(first.payload[2] & 0x1F, 24);
    EXPECT_EQ(ReadBe16(first.payload.data()), first.payload.size() - 2);
    EXPECT_EQ(first.header.frameType, kVideoFrameKey);
    EXPECT_EQ(first.header.video.pictureId, 77);
    // The 90 degrees given to SendFrame arrive in coded form, as 64.
    EXPECT_EQ(first.header.video.rotation, 64);
    EXPECT_EQ(b.RemoteSSRC(), a.SSRC());
    // Not sending, or a payload type never registered: nothing goes out.
    const Bytes frame = KeyFrame(10);
    EXPECT_EQ(a.SendOutgoingData(kVideoFrameKey, 99, 0, frame.data(), uint32_t(frame.size()), nullptr, nullptr), -1);
    a.SetSendingStatus(false);
    EXPECT_EQ(SendFrame(10), -1);
}

TEST_F(ModulePair, NackResendsTheSamePacketOncePerRoundTrip)
{
    a.SetNACKStatus(kNackRtcp);
    a.SetStorePacketsStatus(true, 400);
    uint16_t lostSeq = 0;
    // Loses the third packet, the second fragment of the slice. The resent copy will be the fifth
    // in the log, so this test would let it pass.
    toB.drop = [&](const Bytes& p) {
        if (toB.rtp.size() != 3)
            return false;
        lostSeq = Seq(p);
        return true;
    };
    ASSERT_EQ(SendFrame(3000), 0);
    toB.drop = nullptr;
    EXPECT_EQ(bEvents.payloads.size(), 3u);
    const std::vector<uint16_t> missing = b.MissingSequenceNumbers();
    ASSERT_EQ(missing, std::vector<uint16_t>{lostSeq});
    ASSERT_EQ(b.SendNACK(missing.data(), uint16_t(missing.size())), 0);
    // The resend has already happened inside SendNACK: the request reached A, and A's answer
    // reached B, before the call returned. Four packets plus one make five.
    ASSERT_EQ(toB.rtp.size(), 5u);
    EXPECT_EQ(toB.rtp[4], toB.rtp[2]);  // the same packet, sequence number and all
    EXPECT_EQ(bEvents.payloads.size(), 4u);
    EXPECT_TRUE(b.MissingSequenceNumbers().empty());

    // Asked again within the round trip (100 ms while none is measured): ignored.
    ASSERT_EQ(b.SendNACK(&lostSeq, 1), 0);
    EXPECT_EQ(toB.rtp.size(), 5u);
    // Exactly 100 ms after the first resend is enough for the next one; the limit itself is no
    // longer inside the round trip.
    clock.now += 100;
    ASSERT_EQ(b.SendNACK(&lostSeq, 1), 0);
    EXPECT_EQ(toB.rtp.size(), 6u);
    // Numbers the history never had.
    const uint16_t unknown[] = {uint16_t(lostSeq - 500), uint16_t(lostSeq + 100)};
    // The NACK goes out and the call succeeds, but A has nothing stored under these numbers and
    // sends nothing, so the count stays at six.
    ASSERT_EQ(b.SendNACK(unknown, 2), 0);
    EXPECT_EQ(toB.rtp.size(), 6u);
    EXPECT_GT(a.BitrateSent().nackBps, 0u);
}

TEST_F(ModulePair, KeyFrameRequestsReachTheSender)
{
    ASSERT_EQ(SendFrame(100), 0);  // B learns A's SSRC
    // Each method must raise the count by exactly one, whether the request travels as a PLI, as an
    // RTCP FIR or in the form outside the feedback profile.
    for (KeyFrameRequestMethod method : {kKeyFrameReqPliRtcp, kKeyFrameReqFirRtcp, kKeyFrameReqFirRtp}) {
        const int before = aEvents.intraRequests;
        ASSERT_EQ(b.SetKeyFrameRequestMethod(method), 0);
        ASSERT_EQ(b.RequestKeyFrame(), 0) << method;
        EXPECT_EQ(aEvents.intraRequests, before + 1) << method;
    }
    // A FIR sent again with the same sequence number is the same request.
    ASSERT_EQ(b.SetKeyFrameRequestMethod(kKeyFrameReqFirRtcp), 0);
    ASSERT_EQ(b.RequestKeyFrame(), 0);
    // Taken after the fresh FIR has counted, so replaying its bytes below must leave this number
    // unchanged.
    const int requests = aEvents.intraRequests;
    const Bytes again = toA.rtcp.back();
    a.IncomingPacket(again.data(), uint16_t(again.size()));
    EXPECT_EQ(aEvents.intraRequests, requests);
    // A PLI about another source is not ours.
    Bytes pli;
    // The packet is well formed, so IncomingPacket returns 0, but its media source is A's SSRC
    // plus one and the request must not be passed on.
    AppendPli(pli, b.SSRC(), a.SSRC() + 1);
    EXPECT_EQ(a.IncomingPacket(pli.data(), uint16_t(pli.size())), 0);
    EXPECT_EQ(aEvents.intraRequests, requests);
    // With RTCP off only the request outside the feedback profile goes.
    b.SetRTCPStatus(kRtcpOff);
    b.SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp);
    EXPECT_EQ(b.RequestKeyFrame(), -1);
    b.SetKeyFrameRequestMethod(kKeyFrameReqFirRtp);
    EXPECT_EQ(b.RequestKeyFrame(), 0);
    EXPECT_EQ(aEvents.intraRequests, requests + 1);
}

TEST_F(ModulePair, ReportsCarryLossRoundTripAndCname)
{
    // The CNAME can be set only while sending is off, so the test stops A, sets the name and
    // starts it again.
    ASSERT_EQ(a.SetCNAME("sender@test"), -1);  // not while sending
    a.SetSendingStatus(false);
    ASSERT_EQ(a.SetCNAME("sender@test"), 0);
    a.SetSendingStatus(true);
    // Each delivered packet moves the clock by 15 ms, so a report and its answer take 30 ms in
    // all.
    toB.delayMs = toA.delayMs = 15;
    // Loses the sixth RTP packet. The wire also carries RTCP, for which the log may still stand at
    // six, so packet type 200, the sender report, is let through.
    toB.drop = [&](const Bytes& p) { return !toB.rtp.empty() && toB.rtp.size() == 6 && p[1] != 200; };
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(SendFrame(1500, 90000 + 3000 * i), 0);
    // The order matters: B's report echoes the time of the last sender report it got, and from
    // that echo A works out the round trip. Without the SR first there would be nothing to echo.
    ASSERT_EQ(a.SendRTCPReport(), 0);  // SR
    ASSERT_EQ(b.SendRTCPReport(), 0);  // RR about A's stream
    EXPECT_EQ(toA.rtcp.back()[1], 201);
    uint16_t rtt = 0;
    ASSERT_EQ(a.RTT(b.SSRC(), &rtt, nullptr, nullptr, nullptr), 0);
    EXPECT_NEAR(rtt, 30, 1);
    RTCPReportBlock block;
    ASSERT_EQ(a.RemoteRTCPStat(&block), 0);
    EXPECT_EQ(block.cumulativeLost, 1);
    EXPECT_GT(block.fractionLost, 0);
    ASSERT_FALSE(aEvents.networkChanges.empty());
    // The loss passed to the callback must be the fraction in the report block itself, not a
    // separately computed figure.
    EXPECT_EQ(aEvents.networkChanges.back().first, block.fractionLost);
    char cname[kRtcpCnameSize];
    ASSERT_EQ(b.RemoteCNAME(a.SSRC(), cname), 0);
    EXPECT_STREQ(cname, "sender@test");
    uint8_t fraction = 0;
    uint32_t lost = 0, highest = 0, jitter = 0;
    ASSERT_EQ(b.StatisticsRTP(&fraction, &lost, &highest, &jitter), 0);
    EXPECT_EQ(lost, 1u);
    // The highest number is extended to 32 bits with the count of wraps in the upper half, so only
    // its lower 16 bits compare with a packet's sequence number.
    EXPECT_EQ(uint16_t(highest), Seq(toB.rtp.back()));
    uint32_t bytesSent = 0, packetsSent = 0, bytesReceived = 0, packetsReceived = 0;
    a.DataCountersRTP(&bytesSent, &packetsSent, &bytesReceived, &packetsReceived);
    // The lost packet counts as sent too, for A handed it to the transport like the others.
    EXPECT_EQ(packetsSent, toB.rtp.size());
    // Stopping sends a BYE.
    a.SetSendingStatus(false);
    const Bytes& bye = toB.rtcp.back();
    RTCPCompound compound;
    ASSERT_TRUE(ParseRtcpCompound(bye.data(), bye.size(), &compound));
    EXPECT_TRUE(compound.bye);
}

TEST_F(ModulePair, FecRebuildsALostPacket)
{
    ASSERT_EQ(a.SetGenericFECStatus(true, 96, 97), 0);
    ASSERT_EQ(b.RegisterReceivePayload("red", 96), 0);
    ASSERT_EQ(b.RegisterReceivePayload("ULPFEC", 97), 0);
    EXPECT_EQ(b.RegisterReceivePayload("VP8", 96), -1);  // taken
    EXPECT_EQ(a.FecOverhead(), 15);
    std::set<uint16_t> sent;
    // With the extension the RTP header is 12 + 8 = 20 bytes, so byte 20 starts the RED header and
    // holds the inner type, 122 for media. Each media packet is noted before the decision, so the
    // second one is in the set although it is lost.
    toB.drop = [&](const Bytes& p) {
        const bool media = (p[0] & 0x10) && p[12 + 8] == 122;  // the RED block's type, behind the extension
        if (media)
            sent.insert(Seq(p));
        return media && sent.size() == 2;
    };
    ASSERT_EQ(SendFrame(3000), 0);
    // Media and FEC both travel inside RED, so every packet on the wire shows type 96.
    for (const Bytes& p : toB.rtp)
        EXPECT_EQ(p[1] & 0x7F, 96);
    EXPECT_EQ(toB.rtp.size(), sent.size() + 1);  // one FEC packet for the frame
    std::set<uint16_t> delivered;
    for (const Received& r : bEvents.payloads)
        delivered.insert(r.header.header.sequenceNumber);
    // Equality means two things: the lost packet came back under its own sequence number, and the
    // FEC packet itself was not handed on as video.
    EXPECT_EQ(delivered, sent);
    // Once unwrapped, payloads carry the inner H.264 type, for the rebuilt packet as for the
    // others.
    EXPECT_TRUE(std::all_of(bEvents.payloads.begin(), bEvents.payloads.end(),
                            [](const Received& r) { return r.header.header.payloadType == 122; }));
}

// The parent has no transport of its own. A frame given to it goes out through each child that is
// sending media, and what the children hear from their receivers comes back to the parent. The
// wire back1 lets r1 answer child1.
TEST(RtpRtcpModule, ChildrenSendForTheirParent)
{
    FakeClock clock;
    RtpRtcpModule parent(10, &clock), child1(11, &clock), child2(12, &clock), r1(21, &clock), r2(22, &clock);
    Wire w1(clock), w2(clock), back1(clock);
    w1.peer = &r1;
    w2.peer = &r2;
    back1.peer = &child1;
    child1.RegisterSendTransport(&w1);
    child2.RegisterSendTransport(&w2);
    r1.RegisterSendTransport(&back1);
    r1.SetRTCPStatus(kRtcpCompound);
    Recorder parentEvents, childEvents;
    parent.RegisterIncomingVideoCallback(&parentEvents);
    child1.RegisterIncomingVideoCallback(&childEvents);
    for (RtpRtcpModule* m : {&child1, &child2}) {
        ASSERT_EQ(m->RegisterDefaultModule(&parent), 0);
        m->RegisterSendPayload("H264", 122);
        m->SetSendingStatus(true);
    }
    // A child that already has a parent is refused a second registration, even with the same
    // parent.
    EXPECT_EQ(child1.RegisterDefaultModule(&parent), -1);
    // Pauses the media of child2 alone. The parent still counts as sending because one child does,
    // and only w1 carries the first frame.
    child2.SetSendingMediaStatus(false);
    EXPECT_TRUE(parent.HasChildModules());
    EXPECT_TRUE(parent.SendingMedia());
    const Bytes frame = KeyFrame(100);
    ASSERT_EQ(parent.SendOutgoingData(kVideoFrameKey, 122, 0, frame.data(), uint32_t(frame.size()), nullptr, nullptr),
              0);
    ASSERT_EQ(w1.rtp.size(), 1u);
    EXPECT_TRUE(w2.rtp.empty());
    // Bytes 8 to 11 hold the SSRC: the packet goes out under the child's identity, not the
    // parent's.
    EXPECT_EQ(ReadBe32(&w1.rtp[0][8]), child1.SSRC());
    child2.SetSendingMediaStatus(true);
    parent.SendOutgoingData(kVideoFrameKey, 122, 3000, frame.data(), uint32_t(frame.size()), nullptr, nullptr);
    EXPECT_EQ(w2.rtp.size(), 1u);
    // A child's feedback reaches the parent's callbacks.
    r1.RequestKeyFrame();
    // Once attached, the child passes the request to the parent's callback instead of its own,
    // which stays at zero.
    EXPECT_EQ(parentEvents.intraRequests, 1);
    EXPECT_EQ(childEvents.intraRequests, 0);
    child1.SetGenericFECStatus(true, 96, 97);
    child2.SetNACKStatus(kNackRtcp);
    bool fec = false;
    uint8_t red = 0, fecType = 0;
    // The parent answers from its children's settings: FEC was switched on in child1 only and NACK
    // in child2 only, yet the parent reports both.
    parent.GenericFECStatus(&fec, &red, &fecType);
    EXPECT_TRUE(fec);
    EXPECT_EQ(red, 96);
    EXPECT_EQ(parent.NACK(), kNackRtcp);
    child1.DeRegisterDefaultModule();
    child2.DeRegisterDefaultModule();
    EXPECT_FALSE(parent.HasChildModules());
    child1.SetSendingStatus(false);
    child2.SetSendingStatus(false);
}

TEST_F(ModulePair, ApplicationPacketsAndBitrateRequests)
{
    const uint8_t hello[] = {1, 0, 0, 0, 0, 0, 0, 0};
    // Refused for their form: 6 bytes is not a multiple of 4, and subtype 32 does not fit the
    // five-bit field, which ends at 31.
    EXPECT_EQ(a.SetRTCPApplicationSpecificData(1, 1, hello, 6), -1);
    EXPECT_EQ(a.SetRTCPApplicationSpecificData(32, 1, hello, 4), -1);
    ASSERT_EQ(a.SetRTCPApplicationSpecificData(1, 1, hello, 4), 0);
    ASSERT_EQ(a.SetRTCPApplicationSpecificData(2, 2, hello, 8), 0);
    // Setting the data only queues it. Both APP packets leave with this report, in the order they
    // were set.
    a.SendRTCPReport();
    ASSERT_EQ(bEvents.apps.size(), 2u);
    EXPECT_EQ(bEvents.apps[0].subType, 1);
    EXPECT_EQ(bEvents.apps[0].name, 1u);
    EXPECT_EQ(bEvents.apps[0].data, Bytes(hello, hello + 4));
    EXPECT_EQ(bEvents.apps[1].data.size(), 8u);
    a.SetRTCPStatus(kRtcpOff);
    EXPECT_EQ(a.SetRTCPApplicationSpecificData(1, 1, hello, 4), -1);
    a.SetRTCPStatus(kRtcpCompound);

    // B asks A for at most 200 kbit/s; A, with TMMBR on, caps and confirms.
    ASSERT_EQ(SendFrame(100), 0);
    // The start rate is in bit/s but the two bounds are in kbit/s, so this allows 30000 to 800000
    // bit/s.
    ASSERT_EQ(a.SetSendBitrate(500000, 30, 800), 0);
    EXPECT_EQ(b.SendTMMBR(200000), -1);  // B's TMMBR is off
    b.SetTMMBRStatus(true);
    a.SetTMMBRStatus(true);
    ASSERT_EQ(b.SendTMMBR(200000), 0);
    // The request is made in bit/s and reported in kbit/s: 200000 arrives as 200.
    EXPECT_EQ(aEvents.tmmbrKbps, std::vector<uint32_t>{200});
    std::vector<RtcpFeedbackItem> items;
    std::vector<RTCPApp> apps;
    ASSERT_TRUE(ParseRtcpFeedback(toB.rtcp.back().data(), toB.rtcp.back().size(), &items, &apps));
    ASSERT_FALSE(items.empty());
    // A's last RTCP packet to B ends with the confirmation, a TMMBN that names B as the owner of
    // the limit.
    EXPECT_EQ(items.back().type, RtcpFeedbackItem::kTmmbn);
    EXPECT_EQ(items.back().tmmb[0].ssrc, b.SSRC());
    b.SendRTCPReport();  // a report block makes A re-estimate within the cap
    EXPECT_LE(a.EstimatedBitrate(), 200000u);
}

// A path that loses a tenth of the packets and delays each of the others
// by 0 to 200 ms, so that they overtake each other, as a lossy relay does.
class LossyPath final : public Transport {
public:
    // Both directions draw from the one generator passed in, so with a fixed seed and a fixed
    // order of calls a run repeats exactly.
    LossyPath(FakeClock& clock, std::mt19937& random, RtpRtcpModule& peer)
        : clock_(clock), random_(random), peer_(peer)
    {
    }
    int SendPacket(int, const void* data, int length) override { return Carry(data, length); }
    int SendRTCPPacket(int, const void* data, int length) override { return Carry(data, length); }
    // Hands over every packet whose time has come.
    void Deliver()
    {
        // The map is sorted by delivery time, so packets leave in the order they fall due, not the
        // order they were sent; those due at the same time keep their sending order.
        while (!queue_.empty() && queue_.begin()->first <= clock_.now) {
            const Bytes packet = std::move(queue_.begin()->second);
            queue_.erase(queue_.begin());
            peer_.IncomingPacket(packet.data(), uint16_t(packet.size()));
        }
    }

private:
    int Carry(const void* data, int length)
    {
        // One draw decides the loss and a second, for survivors only, the delay of 0 to 200 ms
        // inclusive. Two packets sent 10 ms apart can so arrive up to 190 ms in the wrong order.
        if (random_() % 10 != 0) {
            const auto* p = static_cast<const uint8_t*>(data);
            queue_.emplace(clock_.now + int64_t(random_() % 201), Bytes(p, p + length));
        }
        return length;
    }
    FakeClock& clock_;
    std::mt19937& random_;
    RtpRtcpModule& peer_;
    std::multimap<int64_t, Bytes> queue_;
};

// Through that path the receiver asks for what is missing every 10 ms, each
// NACK with a report of the few packets since the last, so the reports tell
// a third or a half lost as often as none: packets late or lost a moment ago
// and repaired since. Its frames follow the sender's rate, as its encoder's
// do. Judged report by report, the rate walked down as the reports covered
// ever fewer packets, to its floor; judged over the packets, what arrived
// late or was repaired is not lost, and the rate keeps its height.
TEST(RtpRtcpModule, LossToldInSmallReportsDoesNotWalkTheRateDown)
{
    FakeClock clock;
    std::mt19937 random(7);
    RtpRtcpModule a{1, &clock}, b{2, &clock};
    LossyPath toB(clock, random, b), toA(clock, random, a);
    a.RegisterSendTransport(&toB);
    b.RegisterSendTransport(&toA);
    ASSERT_EQ(a.RegisterSendPayload("H264", 122), 0);
    ASSERT_EQ(b.RegisterReceivePayload("H264", 122), 0);
    a.SetRTCPStatus(kRtcpCompound);
    b.SetRTCPStatus(kRtcpCompound);
    a.SetSendingStatus(true);
    a.SetNACKStatus(kNackRtcp);
    a.SetStorePacketsStatus(true, 400);
    b.SetNACKStatus(kNackRtcp);
    ASSERT_EQ(a.SetSendBitrate(500000, 30, 800), 0);
    // Starting at the initial rate, lowest can only record a fall below it; highest starts at 0
    // and takes the first reading.
    uint32_t lowest = 500000, highest = 0;  // once a second
    for (int64_t ms = 0; ms < 30000; ms += 10) {
        clock.now += 10;
        // One frame every 30 ms, about 33 a second, sized to fill the estimated rate: 500000 / 8 /
        // 33 gives 1893 bytes, 800000 gives 3030. The size never goes below 200 bytes, and the
        // 0x5A filler cannot form a start code.
        if (ms % 30 == 0) {
            Bytes slice = {0, 0, 0, 1, 0x41};
            slice.resize(std::max<size_t>(200, a.EstimatedBitrate() / 8 / 33), 0x5A);
            ASSERT_EQ(a.SendOutgoingData(kVideoFrameDelta, 122, uint32_t(ms * 90), slice.data(),
                                         uint32_t(slice.size()), nullptr, nullptr),
                      0);
        }
        // B's packets are handed over first, so feedback it sends at once with no delay can still
        // reach A in this step. A NACK sent below waits for the next step at least.
        toB.Deliver();
        toA.Deliver();
        const std::vector<uint16_t> missing = b.MissingSequenceNumbers();
        if (!missing.empty())
            b.SendNACK(missing.data(), uint16_t(missing.size()));
        if (ms % 1000 == 0) {
            // The report only enters the path here, so the rates read next reflect feedback
            // delivered earlier.
            b.SendRTCPReport();
            lowest = std::min(lowest, a.EstimatedBitrate());
            highest = std::max(highest, a.EstimatedBitrate());
        }
    }
    // The rate must never be read below its start and must reach the upper bound of 800 kbit/s
    // despite the losses.
    EXPECT_GE(lowest, 500000u);
    EXPECT_EQ(highest, 800000u);
}

TEST(RtpRtcpModule, TransferUnitAndMalformedInput)
{
    RtpRtcpModule m(1);
    struct {
        uint16_t mtu;
        int result;
        uint16_t payload;
    } cases[] = {{1501, -1, 1472}, {67, -1, 1472}, {1372, 0, 1344}, {68, 0, 40}, {1500, 0, 1472}};
    // Valid units run from 68 to 1500 and leave 28 bytes less for the payload: 68 gives 40. A
    // refused value changes nothing, so the first two cases still show the initial 1472.
    for (const auto& c : cases) {
        EXPECT_EQ(m.SetMaxTransferUnit(c.mtu), c.result) << c.mtu;
        EXPECT_EQ(m.MaxPayloadLength(), c.payload) << c.mtu;
    }
    m.RegisterReceivePayload("H264", 122);
    EXPECT_EQ(m.RegisterReceivePayload("G729", 18), -1);
    // The payload type is the registered 122, so the refusal comes from the NAL unit type 26. The
    // next packet has a known NAL type but the unregistered payload type 99.
    const Bytes stapType26 = {0x80, 122, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 26, 0, 1, 0x65};
    const Bytes unknownType = {0x80, 99, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x65};
    // The length field of 7 promises 7 + 1 words, or 32 bytes, but only 8 are there.
    const Bytes rtcpCut = {0x81, 201, 0, 7, 0, 0, 0, 1};
    struct {
        const char* name;
        // Seven bytes are shorter than the fixed RTP header, and 0x40 puts version 1 into the top
        // two bits where 2 is required.
        Bytes packet;
    } bad[] = {{"7 bytes", Bytes(7, 0x80)},   {"version 1", Bytes(20, 0x40)}, {"MTAP16", stapType26},
               {"unknown type", unknownType}, {"RTCP cut short", rtcpCut}};
    for (const auto& b : bad)
        EXPECT_EQ(m.IncomingPacket(b.packet.data(), uint16_t(b.packet.size())), -1) << b.name;
    EXPECT_EQ(m.IncomingPacket(nullptr, 20), -1);
}

}  // namespace
