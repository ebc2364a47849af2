// The receive side's frame assembly: frames by RTP timestamp from their
// first packet to the marker, decoding from a key frame on, the NACK list
// and the key-frame requests of a frame that cannot complete, H.264 key
// frames whole with their parameter sets; and the
// coding module's quality mode, which asks for a smaller picture when the
// rate is low for the size, and its decoder, chosen by the codec that arrives.
#include "voip/engine/rtp_rtcp/RtpFormatH264.h"
#include "voip/engine/video_capture/TestPatternCapture.h"
#include "voip/engine/video_coding/VideoCodec.h"
#include "voip/engine/video_coding/VideoCodingModule.h"
#include "voip/engine/video_coding/VideoJitterBuffer.h"
#include "voip/engine/video_coding/VideoTiming.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace webrtc;

namespace {

struct P {
    uint16_t seq;
    uint32_t ts;
    bool first, marker, key;
    bool uncertain = false;  // an H.264 slice that may follow its frame's parameter sets
};

VideoPacket Packet(const P& p)
{
    VideoPacket packet;
    packet.sequenceNumber = p.seq;
    packet.timestamp = p.ts;
    packet.firstPacket = p.first;
    packet.startUncertain = p.uncertain;
    packet.marker = p.marker;
    packet.keyFrame = p.key;
    packet.codec = kVideoCodecVP8;
    packet.data = {uint8_t(p.seq)};
    return packet;
}

// Inserts the packets at `now` and returns the timestamps of the frames
// then handed out.
std::vector<uint32_t> Feed(VideoJitterBuffer& buffer, std::initializer_list<P> packets, int64_t now = 0)
{
    for (const P& p : packets)
        buffer.InsertPacket(Packet(p), now);
    std::vector<uint32_t> out;
    AssembledFrame frame;
    while (buffer.NextFrame(now, &frame))
        out.push_back(frame.timestamp);
    return out;
}

using Stamps = std::vector<uint32_t>;

// Lets the NACK list ask for `seq` alone, every 100 ms from `now`, until it
// gives it up; the time then.
int64_t AskUntilGivenUp(VideoJitterBuffer& buffer, uint16_t seq, int64_t now)
{
    for (int i = 0; i < VideoJitterBuffer::kMaxNackRetries; ++i, now += 100)
        EXPECT_EQ(buffer.NackList(now, 50), std::vector<uint16_t>{seq});
    EXPECT_TRUE(buffer.NackList(now, 50).empty());
    return now;
}

TEST(VideoJitterBuffer, FramesAreHandedOutWholeAndFromAKeyFrameOn)
{
    const struct {
        const char* name;
        std::vector<P> packets;
        Stamps frames;
    } cases[] = {
        {"key then delta", {{1, 100, 1, 0, 1}, {2, 100, 0, 1, 1}, {3, 200, 1, 1, 0}}, {100, 200}},
        {"reordered inside a frame", {{2, 100, 0, 0, 1}, {3, 100, 0, 1, 1}, {1, 100, 1, 0, 1}}, {100}},
        {"a delta frame before any key frame", {{1, 100, 1, 1, 0}, {2, 200, 1, 1, 1}}, {200}},
        {"no marker yet", {{1, 100, 1, 0, 1}}, {}},
        {"the first packet lost", {{2, 100, 0, 1, 1}}, {}},
        {"sequence and timestamp wrap",
         {{65535, 0xFFFFFF00u, 1, 1, 1}, {0, 2744, 1, 1, 0}, {1, 5744, 1, 1, 0}},
         {0xFFFFFF00u, 2744, 5744}},
    };
    for (const auto& c : cases) {
        VideoJitterBuffer buffer;
        std::vector<uint32_t> out;
        for (const P& p : c.packets) {
            const Stamps some = Feed(buffer, {p});
            out.insert(out.end(), some.begin(), some.end());
        }
        EXPECT_EQ(out, c.frames) << c.name;
    }
    // The data comes in sequence order; a late packet of a handed-out frame is old.
    VideoJitterBuffer buffer;
    buffer.InsertPacket(Packet({6, 100, 0, 1, 1}), 0);
    buffer.InsertPacket(Packet({5, 100, 1, 0, 1}), 0);
    AssembledFrame frame;
    ASSERT_TRUE(buffer.NextFrame(0, &frame));
    EXPECT_EQ(frame.data, (std::vector<uint8_t>{5, 6}));
    EXPECT_TRUE(frame.keyFrame);
    EXPECT_EQ(buffer.InsertPacket(Packet({6, 100, 0, 1, 1}), 0), VideoJitterBuffer::Insert::kOld);
}

TEST(VideoJitterBuffer, MissingPacketsAreAskedForUntilTheyComeOrAreGivenUp)
{
    VideoJitterBuffer buffer;
    buffer.SetNack(true);
    EXPECT_EQ(Feed(buffer, {{1, 100, 1, 1, 1}}), Stamps{100});
    buffer.TakeKeyFrameRequest();
    // 3 and 4 lost: the next frame waits for them.
    EXPECT_EQ(Feed(buffer, {{2, 200, 1, 0, 0}, {5, 200, 0, 1, 0}}), Stamps{});
    EXPECT_EQ(buffer.NackList(0, 50), (std::vector<uint16_t>{3, 4}));
    EXPECT_TRUE(buffer.NackList(30, 50).empty()) << "not again within a round trip";
    EXPECT_EQ(buffer.NackList(60, 50), (std::vector<uint16_t>{3, 4}));
    EXPECT_EQ(Feed(buffer, {{3, 200, 0, 0, 0}, {4, 200, 0, 0, 0}}, 70), Stamps{200});
    EXPECT_FALSE(buffer.TakeKeyFrameRequest());
    EXPECT_EQ(buffer.NackListSize(), 0u);

    // 7 never comes: after its retries the frame is given up, decoding
    // waits for a key frame and asks for one.
    EXPECT_EQ(Feed(buffer, {{6, 300, 1, 0, 0}, {8, 300, 0, 1, 0}}, 100), Stamps{});
    const int64_t now = AskUntilGivenUp(buffer, 7, 100);
    EXPECT_EQ(Feed(buffer, {{9, 400, 1, 1, 0}}, now), Stamps{});
    EXPECT_TRUE(buffer.WaitingForKeyFrame());
    EXPECT_TRUE(buffer.TakeKeyFrameRequest());
    EXPECT_EQ(Feed(buffer, {{10, 500, 1, 1, 1}, {11, 600, 1, 1, 0}}, now), (Stamps{500, 600}));
}

// Waiting for a key frame: one still arriving is awaited, not given up for
// the delta frames that overtake it, and one whose first packet may follow
// its parameter sets starts only where the packet before it is known.
TEST(VideoJitterBuffer, AKeyFrameStillArrivingIsAwaitedWholeFromItsStart)
{
    const struct {
        const char* name;
        std::vector<P> packets;  // each followed by a look for frames
        Stamps frames;
        std::vector<uint16_t> asked;  // the NACK list at the end
    } cases[] = {
        {"a key frame's packet overtaken by a whole delta frame",
         {{1, 100, 1, 0, 1}, {3, 100, 0, 1, 1}, {4, 200, 1, 1, 0}, {2, 100, 0, 0, 1}},
         {100, 200},
         {}},
        {"a key frame's slice without the parameter sets in front",
         {{2, 100, 1, 0, 1, true}, {3, 100, 0, 1, 1}, {4, 200, 1, 1, 0}},
         {},
         {1}},
        {"its parameter sets come when asked for",
         {{2, 100, 1, 0, 1, true}, {3, 100, 0, 1, 1}, {1, 100, 1, 0, 1}},
         {100},
         {}},
        {"a key frame's slice after an older frame's packet",
         {{5, 50, 1, 1, 0}, {6, 100, 1, 1, 1, true}, {7, 200, 1, 1, 0}},
         {100, 200},
         {}},
    };
    for (const auto& c : cases) {
        VideoJitterBuffer buffer;
        buffer.SetNack(true);
        std::vector<uint32_t> out;
        for (const P& p : c.packets) {
            const Stamps some = Feed(buffer, {p});
            out.insert(out.end(), some.begin(), some.end());
        }
        EXPECT_EQ(out, c.frames) << c.name;
        EXPECT_EQ(buffer.NackList(0, 50), c.asked) << c.name;
    }
    // Asked for until given up: then the awaited frame is broken, and a new
    // key frame is asked for.
    VideoJitterBuffer buffer;
    buffer.SetNack(true);
    EXPECT_EQ(Feed(buffer, {{2, 100, 1, 1, 1, true}}), Stamps{});
    EXPECT_FALSE(buffer.TakeKeyFrameRequest()) << "one is on its way";
    const int64_t now = AskUntilGivenUp(buffer, 1, 0);
    EXPECT_EQ(Feed(buffer, {{3, 200, 1, 1, 0}}, now), Stamps{});
    EXPECT_TRUE(buffer.TakeKeyFrameRequest());
    EXPECT_EQ(buffer.FrameCount(), 0u);
}

TEST(VideoJitterBuffer, WithoutNackAGapEndsAtTheNextWholeFrame)
{
    VideoJitterBuffer buffer;
    EXPECT_EQ(Feed(buffer, {{1, 100, 1, 1, 1}}), Stamps{100});
    buffer.TakeKeyFrameRequest();
    EXPECT_EQ(Feed(buffer, {{3, 200, 0, 1, 0}}), Stamps{}) << "may still be reordered";
    EXPECT_EQ(Feed(buffer, {{4, 300, 1, 1, 0}}), Stamps{});
    EXPECT_TRUE(buffer.TakeKeyFrameRequest());
    EXPECT_TRUE(buffer.NackList(0, 0).empty());
    // A gap too long to ask for also waits for a key frame.
    VideoJitterBuffer nacking;
    nacking.SetNack(true);
    ASSERT_EQ(Feed(nacking, {{1, 100, 1, 1, 1}}), Stamps{100});
    EXPECT_EQ(Feed(nacking, {{1000, 200, 1, 1, 0}}), Stamps{});
    EXPECT_EQ(nacking.NackListSize(), 0u);
    EXPECT_TRUE(nacking.WaitingForKeyFrame());
}

// Records what the quality mode asks of the stage.
class QualityRecorder final : public VCMQMSettingsCallback {
public:
    int32_t SetVideoQMSettings(uint32_t frameRate, uint32_t width, uint32_t height) override
    {
        asked.push_back({frameRate, width, height});
        return 0;
    }
    std::vector<std::vector<uint32_t>> asked;
};

TEST(VideoCodingModule, TheQualityModeHalvesThePictureForALowRate)
{
    const struct {
        bool enabled;
        uint32_t kbps;
        bool halved;
    } cases[] = {{true, 50, true}, {false, 50, false}, {true, 800, false}};
    for (const auto& c : cases) {
        VideoCodingModule vcm(0);
        vcm.InitializeSender();
        VideoCodecSettings codec;
        codec.codecType = kVideoCodecVP8;
        std::strcpy(codec.plName, "VP8");
        codec.plType = 120;
        codec.width = 640;
        codec.height = 480;
        codec.startBitrate = 300;
        codec.minBitrate = 30;
        codec.maxBitrate = 1000;
        codec.maxFramerate = 30;
        ASSERT_EQ(vcm.RegisterSendCodec(codec), 0);
        QualityRecorder recorder;
        vcm.RegisterQMSettingsCallback(&recorder);
        vcm.EnableQualityModeAdaptation(c.enabled);
        vcm.SetChannelParameters(c.kbps, 0, 20);
        VideoFrame frame;
        frame.VerifyAndAllocate(I420Size(640, 480));
        frame.SetLength(I420Size(640, 480));
        frame.SetWidth(640);
        frame.SetHeight(480);
        vcm.AddVideoFrame(frame, 640, 480);
        if (c.halved) {
            EXPECT_EQ(recorder.asked, (std::vector<std::vector<uint32_t>>{{30, 320, 240}})) << c.kbps;
            EXPECT_EQ(vcm.SendStatistics().qualityModeChanges, 1);
        } else {
            EXPECT_TRUE(recorder.asked.empty()) << c.enabled << " " << c.kbps;
        }
    }
}

TEST(VideoTiming, RenderTimeIsArrivalPlusJitterDecodeAndRenderDelay)
{
    // Frames 100 ms apart (9000 ticks); arrival at 1000 ms for the first.
    const struct {
        const char* name;
        std::vector<int64_t> lateMs;  // each frame's lateness behind the first's pace
        int decodeMs, minimumMs;
        int delay;
    } cases[] = {
        {"on time", {0, 0, 0}, 5, 0, 5 + VideoTiming::kRenderDelayMs},
        {"one frame 40 ms late", {0, 40, 0}, 5, 0, 39 + 5 + VideoTiming::kRenderDelayMs},
        {"minimum playout delay", {0, 0, 0}, 5, 200, 200},
    };
    for (const auto& c : cases) {
        VideoTiming timing;
        timing.SetMinimumDelay(c.minimumMs);
        for (size_t i = 0; i < c.lateMs.size(); ++i)
            timing.IncomingFrame(uint32_t(i * 9000), 1000 + int64_t(i) * 100 + c.lateMs[i], false);
        timing.DecodeTime(c.decodeMs);
        EXPECT_NEAR(timing.CurrentDelayMs(), c.delay, 1) << c.name;
        // The next frame's time on the first frame's pace, plus the delay.
        EXPECT_NEAR(timing.RenderTimeMs(uint32_t(3 * 9000)), 1300 + timing.CurrentDelayMs(), 1) << c.name;
    }
    // A retransmitted frame does not move the estimates.
    VideoTiming timing;
    timing.IncomingFrame(0, 1000, false);
    timing.IncomingFrame(9000, 1400, true);
    EXPECT_EQ(timing.JitterMs(), 0);
}

}  // namespace

namespace {

struct Rendered final : VCMReceiveCallback {
    int frames = 0;
    int32_t FrameToRender(VideoFrame&) override { return ++frames, 0; }
};

VideoCodecSettings CodecSettings(VideoCodecType type, const char* name, uint8_t payloadType)
{
    VideoCodecSettings codec;
    codec.codecType = type;
    std::strcpy(codec.plName, name);
    codec.plType = payloadType;
    codec.width = 64;
    codec.height = 48;
    codec.startBitrate = 300;
    codec.minBitrate = 30;
    codec.maxBitrate = 800;
    codec.maxFramerate = 30;
    return codec;
}

}  // namespace

// Every codec is registered for receiving, as a call does; the sender's
// choice decides the decoder, whichever was registered last.
TEST(VideoCodingModule, ReceiverDecodesWhicheverRegisteredCodecArrives)
{
    const VideoCodecSettings vp8 = CodecSettings(kVideoCodecVP8, "VP8", 120);
    const VideoCodecSettings h264 = CodecSettings(kVideoCodecH264, "H264", 122);
    const struct {
        VideoCodecSettings sent;
        RtpVideoCodecTypes rtp;
        std::vector<VideoCodecSettings> registered;
    } cases[] = {{vp8, kRtpVp8Video, {vp8, h264}}, {vp8, kRtpVp8Video, {h264, vp8}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sent.plName) + " after " + c.registered.front().plName);
        std::unique_ptr<VideoEncoder> encoder = FindVideoCodec(c.sent.codecType)->makeEncoder();
        ASSERT_EQ(encoder->InitEncode(c.sent), 0);
        VideoFrame picture;
        picture.VerifyAndAllocate(I420Size(64, 48));
        picture.SetLength(I420Size(64, 48));
        picture.SetWidth(64);
        picture.SetHeight(48);
        std::memset(picture.Buffer(), 100, I420Size(64, 48));
        std::vector<uint8_t> stream(encoder->MaxEncodedBytes());
        EncodedImage image;
        image.buffer = stream.data();
        image.size = uint32_t(stream.size());
        ASSERT_EQ(encoder->Encode(encode_flag::kForceKeyFrame, picture, image), 0);
        ASSERT_GT(image.length, 0u);

        VideoCodingModule vcm(0);
        for (const VideoCodecSettings& codec : c.registered)
            ASSERT_EQ(vcm.RegisterReceiveCodec(codec), 0);
        Rendered rendered;
        vcm.RegisterReceiveCallback(&rendered);
        WebRtcRTPHeader header;
        header.header.sequenceNumber = 1;
        header.header.timestamp = 3000;
        header.header.marker = true;
        header.header.payloadType = c.sent.plType;
        header.frameType = kVideoFrameKey;
        header.video.codec = c.rtp;
        header.video.isFirstPacket = true;
        ASSERT_EQ(vcm.IncomingPacket(image.buffer, uint16_t(image.length), header), 0);
        EXPECT_EQ(vcm.Decode(500), 0);
        EXPECT_EQ(rendered.frames, 1);
        EXPECT_EQ(vcm.ReceiveStatistics().decodeErrors, 0);
    }
}

namespace {

struct AskedFor final : VCMPacketRequestCallback, VCMFrameTypeCallback {
    std::vector<uint16_t> packets;
    int keyFrames = 0;
    int32_t ResendPackets(const uint16_t* sequenceNumbers, uint16_t length) override
    {
        packets.insert(packets.end(), sequenceNumbers, sequenceNumbers + length);
        return 0;
    }
    int32_t RequestKeyFrame() override { return ++keyFrames, 0; }
};

struct H264Packet {
    WebRtcRTPHeader header;
    std::vector<uint8_t> stored;  // as the RTP receiver keeps the payload
};

// Eight frames of the moving test pattern from the H.264 encoder, frames 0
// and 5 key frames, in packets of at most 100 bytes as the RTP module
// sends and parses them.
std::vector<std::vector<H264Packet>> H264Stream()
{
    VideoCodecSettings codec = CodecSettings(kVideoCodecH264, "H264", 122);
    std::unique_ptr<VideoEncoder> encoder = FindVideoCodec(kVideoCodecH264)->makeEncoder();
    EXPECT_EQ(encoder->InitEncode(codec), 0);
    VideoFrame picture;
    picture.VerifyAndAllocate(I420Size(64, 48));
    picture.SetLength(I420Size(64, 48));
    picture.SetWidth(64);
    picture.SetHeight(48);
    std::vector<uint8_t> stream(encoder->MaxEncodedBytes());
    std::vector<std::vector<H264Packet>> frames;
    uint16_t seq = 1000;
    for (uint32_t i = 0; i < 8; ++i) {
        DrawTestPattern(64, 48, i, picture.Buffer());
        EncodedImage image;
        image.buffer = stream.data();
        image.size = uint32_t(stream.size());
        EXPECT_EQ(encoder->Encode(i == 0 || i == 5 ? encode_flag::kForceKeyFrame : 0, picture, image), 0);
        std::vector<std::vector<uint8_t>> payloads;
        EXPECT_TRUE(PacketizeH264(image.buffer, image.length, 100, &payloads));
        std::vector<H264Packet>& packets = frames.emplace_back();
        for (size_t k = 0; k < payloads.size(); ++k) {
            H264Packet& packet = packets.emplace_back();
            packet.header.header.sequenceNumber = seq++;
            packet.header.header.timestamp = 3000 * (i + 1);
            packet.header.header.marker = k + 1 == payloads.size();
            packet.header.header.payloadType = 122;
            EXPECT_EQ(ParseH264Payload(&packet.header, payloads[k].data(), payloads[k].size(), &packet.stored), 0);
        }
    }
    return frames;
}

}  // namespace

// Every key frame carries its parameter sets in its first packet, so a
// receiver that joins late decodes from the next key frame; and a key frame
// whose parameter sets were lost is not decoded without them (it would fail)
// but waits for them, asking for the packet before its first, which no gap
// after an earlier packet had asked for.
TEST(VideoCodingModule, H264KeyFramesBringTheirParameterSets)
{
    const std::vector<std::vector<H264Packet>> frames = H264Stream();
    for (size_t i : {size_t(0), size_t(5)}) {
        ASSERT_GT(frames[i].size(), 2u);
        EXPECT_TRUE(frames[i][0].header.video.h264ParameterSets) << i;
        EXPECT_EQ(frames[i][0].header.frameType, kVideoFrameKey);
        EXPECT_FALSE(frames[i][1].header.video.h264ParameterSets) << i;
    }
    const struct {
        const char* name;
        size_t firstFrame;     // frames before it never arrive
        bool firstPacketLost;  // nor the first frame's first packet, until asked for after frame 2
        int rendered;
    } cases[] = {
        {"joined after the first key frame", 1, false, 3},
        {"the first key frame's parameter sets lost", 0, true, 8},
    };
    for (const auto& c : cases) {
        VideoCodingModule vcm(0);
        ASSERT_EQ(vcm.RegisterReceiveCodec(CodecSettings(kVideoCodecH264, "H264", 122)), 0);
        vcm.SetVideoProtection(kProtectionNack, true);
        Rendered rendered;
        AskedFor asked;
        vcm.RegisterReceiveCallback(&rendered);
        vcm.RegisterPacketRequestCallback(&asked);
        vcm.RegisterFrameTypeCallback(&asked);
        // Each packet decoded as it comes, as the decoding thread does.
        const auto arrive = [&](const H264Packet& p) {
            ASSERT_EQ(vcm.IncomingPacket(p.stored.data(), uint16_t(p.stored.size()), p.header), 0);
            while (vcm.Decode(0) == 0) {
            }
        };
        for (size_t i = c.firstFrame; i < frames.size(); ++i) {
            for (size_t k = i == 0 && c.firstPacketLost ? 1 : 0; k < frames[i].size(); ++k)
                arrive(frames[i][k]);
            if (i == 2 && c.firstPacketLost) {
                vcm.Process();
                EXPECT_EQ(rendered.frames, 0) << c.name;
                EXPECT_EQ(asked.packets, std::vector<uint16_t>{frames[0][0].header.header.sequenceNumber});
                EXPECT_EQ(asked.keyFrames, 0) << c.name << ": one is on its way";
                arrive(frames[0][0]);
            }
        }
        EXPECT_EQ(rendered.frames, c.rendered) << c.name;
        EXPECT_EQ(vcm.ReceiveStatistics().decodeErrors, 0) << c.name;
    }
}

// With no video coming in the module looks for losses to ask for again
// ten times a second, not a hundred; a packet brings the fast pace back.
TEST(VideoCodingModule, WithoutVideoItProcessesSeldom)
{
    VideoCodingModule vcm(0);
    vcm.Process();
    EXPECT_GT(vcm.TimeUntilNextProcess(), 50);
    const uint8_t payload[4] = {1, 2, 3, 4};
    WebRtcRTPHeader header;
    header.header.sequenceNumber = 1;
    header.header.timestamp = 3000;
    header.video.codec = kRtpVp8Video;
    ASSERT_EQ(vcm.IncomingPacket(payload, sizeof payload, header), 0);
    EXPECT_LE(vcm.TimeUntilNextProcess(), 10);
    vcm.Process();
    EXPECT_LE(vcm.TimeUntilNextProcess(), 10);
}
