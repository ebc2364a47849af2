// The video engine wrapper on the real engine with cameras of the test's
// own: camera choice and capture, channels bound to a call, send codec and
// capture events.
#include "CoreFixtures.h"

#include "voip/core/FindVideoCodec.h"
#include "voip/core/ViEWrap.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"

#include <gtest/gtest.h>

using namespace voip;
using coretest::EventRecorder;
using coretest::FakeCameras;
using coretest::PacketRecorder;

namespace {

// Exercises the wrapper from the outside, through result codes, the current capture id and what
// the recorders receive. The fixture sets up two fake cameras and an initialised wrapper for each
// test. Packets sent on a channel come out at the recorder that was bound to it on creation, and
// capture events come out at the device observer. A capture id of -1 means that nothing is being
// captured.
class NullFrameSink final : public webrtc::ViEFrameCallback {
public:
    void DeliverVideoFrame(webrtc::VideoFrame&) override {}
};

class ViEWrapTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on an
    // initialised wrapper.
    void SetUp() override { ASSERT_EQ(video.Init(), 0); }

    // Declared before the wrapper, so it is constructed first and destroyed last: the cameras
    // exist for the wrapper's whole life. The order of the ids matters, because an empty choice
    // picks the first.
    FakeCameras cameras{{"/dev/video3", "/dev/video4"}};
    ViEWrap video;
};

TEST_F(ViEWrapTest, CameraChoiceAndCapture)
{
    EXPECT_EQ(video.SelectedDevice(), "unknown");
    EXPECT_EQ(video.StartCapture(), -5);  // no camera has the id "unknown"
    EXPECT_EQ(video.CaptureId(), -1);
    EXPECT_EQ(video.SetCaptureDevice("/dev/video9"), -5);
    // Without a running capture only the choice is kept.
    EXPECT_EQ(video.SetCaptureDevice(""), 0);
    EXPECT_EQ(video.SelectedDevice(), "/dev/video3");
    EXPECT_EQ(video.CaptureId(), -1);
    EXPECT_EQ(video.SetCaptureDevice("/dev/video3"), 0);
    EXPECT_EQ(video.StartCapture(), 0);
    const int first = video.CaptureId();
    EXPECT_GE(first, 4097);
    // Starting again while capturing succeeds and keeps the running capture and its id.
    EXPECT_EQ(video.StartCapture(), 0);
    EXPECT_EQ(video.CaptureId(), first);
    // Switching while capturing opens the new camera first.
    EXPECT_EQ(video.SetCaptureDevice("/dev/video4"), 0);
    EXPECT_NE(video.CaptureId(), -1);
    EXPECT_NE(video.CaptureId(), first);
    NullFrameSink sink;
    // Stopping succeeds although this sink was not registered before. The chosen device outlives
    // the capture, so a later start would use it.
    EXPECT_EQ(video.StopCapture(&sink), 0);
    EXPECT_EQ(video.CaptureId(), -1);
    EXPECT_EQ(video.SelectedDevice(), "/dev/video4");
}

// Capture is shared by the channels: deleting a leaves it running because b remains, and deleting
// b ends it without a call to StopCapture.
TEST_F(ViEWrapTest, TheLastChannelStopsAForgottenCapture)
{
    PacketRecorder call;
    int a = -1, b = -1;
    EXPECT_EQ(video.CreateChannel(a, nullptr), -2);
    ASSERT_EQ(video.CreateChannel(a, &call), 0);
    ASSERT_EQ(video.CreateChannel(b, &call), 0);
    ASSERT_EQ(video.SetCaptureDevice(""), 0);
    ASSERT_EQ(video.StartCapture(), 0);
    NullFrameSink preview;
    EXPECT_EQ(video.SetLocalRender(&preview), 0);
    EXPECT_EQ(video.DeleteChannel(a), 0);
    EXPECT_NE(video.CaptureId(), -1);
    EXPECT_EQ(video.DeleteChannel(b), 0);
    EXPECT_EQ(video.CaptureId(), -1);
    EXPECT_EQ(video.DeleteChannel(b), -2);
}

TEST_F(ViEWrapTest, PacketsGoToTheChannelsCall)
{
    PacketRecorder call;
    int channel = -1;
    ASSERT_EQ(video.CreateChannel(channel, &call), 0);
    // 0x80 is RTP version 2 with no padding, extension or contributing sources, and 12 bytes is
    // the bare RTP header. The cast is needed because 0x80 does not fit a signed char inside
    // braces.
    const char packet[12] = {char(0x80)};
    EXPECT_EQ(video.SendPacket(channel, packet, 12), 12);
    EXPECT_EQ(video.SendRTCPPacket(channel, packet, 8), 8);
    call.accept = false;
    EXPECT_EQ(video.SendPacket(channel, packet, 12), -1);
    // No call is bound to this id, so nothing is recorded. The count of 3 below is two accepted
    // packets plus the one the call refused.
    EXPECT_EQ(video.SendPacket(channel + 1, packet, 12), -1);
    ASSERT_EQ(call.packets.size(), 3u);
    EXPECT_EQ(call.packets[0].kind, IExternalTransport::kVideoRtp);
    EXPECT_EQ(call.packets[1].kind, IExternalTransport::kVideoRtcp);
    EXPECT_EQ(video.ReceivePacket(channel, nullptr, 12), -2);
}

TEST_F(ViEWrapTest, SendCodecRates)
{
    PacketRecorder call;
    int channel = -1;
    ASSERT_EQ(video.CreateChannel(channel, &call), 0);
    EXPECT_EQ(video.SetSendCodec(channel, "theora", 320, 240, 0), -1);
    ASSERT_EQ(video.SetSendCodec(channel, "h264", 320, 240, 0), 0);
    // GetInterface takes a reference on the engine, which the Release below has to give back.
    webrtc::ViECodec* codecs = webrtc::ViECodec::GetInterface(video.Engine());
    webrtc::VideoCodecSettings sent;
    ASSERT_EQ(codecs->GetSendCodec(channel, sent), 0);
    codecs->Release();
    EXPECT_STREQ(sent.plName, "H264");
    EXPECT_EQ(sent.width, 320);
    EXPECT_EQ(sent.height, 240);
    EXPECT_EQ(sent.startBitrate, 500u);
    EXPECT_EQ(sent.maxBitrate, 800u);
    EXPECT_EQ(sent.minBitrate, 30u);
    EXPECT_EQ(video.SetTargetFrameRate(channel, 15), 0);
}

TEST_F(ViEWrapTest, SignallingCodecNames)
{
    struct Case {
        const char* name;
        const char* payload;  // null: not found
    };
    // Matching is case-sensitive and uses the signalling name: "h264" yields the payload "H264",
    // while "H264" itself is not found.
    for (const Case& c : {Case{"vp8", "VP8"}, Case{"h264", "H264"}, Case{"H264", nullptr}, Case{"red", nullptr}}) {
        webrtc::VideoCodecSettings codec;
        EXPECT_EQ(FindVideoCodec(video.Engine(), c.name, codec), c.payload != nullptr) << c.name;
        if (c.payload) {
            EXPECT_STREQ(codec.plName, c.payload);
        }
    }
    webrtc::VideoCodecSettings codec;
    EXPECT_FALSE(FindVideoCodec(nullptr, "vp8", codec));
}

TEST_F(ViEWrapTest, CaptureEvents)
{
    EventRecorder observer;
    video.SetDeviceObserver(&observer);
    struct Case {
        int code;
        const char* line;  // null: ignored
    };
    // Codes 1000 to 1003 become state lines, 1003 giving the same line as 1000. Forwarded capture
    // codes lose 1000, so 1004 arrives as "capture 4 6", where 6 is the value passed in.
    const Case cases[] = {
        {900, "engine 900 6"},  {1000, "state 0 1"},   {1001, "state 0 0"},   {1002, "state 1 1"},
        {1003, "state 0 1"},    {1004, "capture 4 6"}, {1005, "capture 5 6"}, {1008, "capture 8 6"},
        {1009, "capture 9 6"},  {1006, nullptr},       {901, nullptr},
    };
    for (const Case& c : cases) {
        video.OnCaptureEvent(c.code, 6);
        // Take also empties the recorder, so a line left by one case cannot satisfy the next.
        const auto lines = observer.Take();
        if (c.line)
            EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.code;
        else
            EXPECT_TRUE(lines.empty()) << c.code;
    }
}

}  // namespace
