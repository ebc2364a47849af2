// The video engine wrapper on an engine that records what it is asked, in
// order: a channel's configuration, the camera switch and the release of
// everything at the end.
#include "CoreFixtures.h"

#include "voip/core/ViEWrap.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace voip;
using namespace webrtc;

namespace {

// Pins down the sequence of engine calls behind each wrapper operation. One object implements the
// engine interfaces the wrapper is handed, and its logging methods append a line of name and
// arguments to a shared log. A test drives the wrapper, takes the log, which also empties it, and
// compares it with the expected list, so a reordered, missing or extra logged call fails. Ids come
// from counters in the engine, which keeps the expected text exact. The engine object must outlive
// the wrapper, whose destruction still writes to the log.
std::string Args() { return ""; }
template <class... T>
std::string Args(T... values)
{
    // Each value gets a leading space, so Args(0, 120) is " 0 120" and the entry becomes
    // "SetReceiveCodec 0 120". std::to_string prints bool as 0 or 1 and uint8_t as a number, not a
    // character.
    std::string text;
    ((text += " " + std::to_string(values)), ...);
    return text;
}

// Each operation adds "Name args" to the log and succeeds.
#define LOGGED(name, ...)                    \
    {                                        \
        log.push_back(#name + Args(__VA_ARGS__)); \
        return 0;                            \
    }

// Methods without LOGGED return a fixed result and leave no entry, so the expected lists say
// nothing about whether or when the wrapper calls them. To put such a call under test, log it and
// extend the lists it then appears in.
class RecordingEngine final : public VideoEngine, public ViEBase, public ViECapture, public ViENetwork,
                              public ViERender, public ViECodec, public ViERTP_RTCP, public ViEFrameSource {
public:
    std::vector<std::string> log;
    // One override of Release serves the interfaces of this object, so the count is a total over
    // them and cannot tell which one was released.
    int released = 0;

    int Release() override
    {
        ++released;
        return 0;
    }
    // ViEBase
    int Init() override LOGGED(Init)
    int SetVoiceEngine(VoiceEngine*, int voiceChannel) override LOGGED(SetVoiceEngine, voiceChannel)
    int CreateChannel(int& channel) override
    {
        // The id is assigned before logging, so the entry shows the id just given out: the first
        // channel is logged as "CreateChannel 0".
        channel = nextChannel++;
        LOGGED(CreateChannel, channel)
    }
    // Ignores the extra argument and forwards, so both overloads draw on the same counter and log
    // the same entry.
    int CreateChannel(int& channel, int) override { return CreateChannel(channel); }
    int DeleteChannel(int channel) override LOGGED(DeleteChannel, channel)
    int ConnectAudioChannel(int channel, int audio) override LOGGED(ConnectAudioChannel, channel, audio)
    int DisconnectAudioChannel(int channel) override LOGGED(DisconnectAudioChannel, channel)
    int StartSend(int channel) override LOGGED(StartSend, channel)
    int StopSend(int channel) override LOGGED(StopSend, channel)
    int StartReceive(int channel) override LOGGED(StartReceive, channel)
    int StopReceive(int channel) override LOGGED(StopReceive, channel)
    int LastError() override { return 0; }
    // ViECodec: two codecs
    int NumberOfCodecs() override { return 2; }
    // Index 0 is H264 with payload type 120, index 1 is VP8 with 100. From 2 on the fields are
    // still filled but the result is -1, so the caller has to go by the result.
    int GetCodec(uint8_t index, VideoCodecSettings& codec) override
    {
        std::snprintf(codec.plName, sizeof codec.plName, "%s", index ? "VP8" : "H264");
        codec.plType = uint8_t(index ? 100 : 120);
        return index < 2 ? 0 : -1;
    }
    // The rates are logged as start, maximum, minimum, so "500 800 30" at the end of an entry does
    // not read in ascending order.
    int SetSendCodec(int channel, const VideoCodecSettings& c) override
        LOGGED(SetSendCodec, channel, c.width, c.height, c.startBitrate, c.maxBitrate, c.minBitrate)
    int SetTargetFrameRate(int channel, uint32_t fps) override LOGGED(SetTargetFrameRate, channel, fps)
    int GetSendCodec(int, VideoCodecSettings&) override { return -1; }
    int SetReceiveCodec(int channel, const VideoCodecSettings& c) override LOGGED(SetReceiveCodec, channel, c.plType)
    int SetDecodedFrameObserver(int, VideoDecodedFrameObserver*) override { return 0; }
    // ViECapture: one camera, "cam"
    int NumberOfCaptureDevices() override { return 1; }
    // Index 0 reports the id "cam0". A higher index also gets its text written, but with result
    // -1.
    int GetCaptureDevice(unsigned index, char* name, unsigned nameLength, char* id, unsigned idLength) override
    {
        std::snprintf(name, nameLength, "Camera");
        std::snprintf(id, idLength, "cam%u", index);
        return index < 1 ? 0 : -1;
    }
    // Accepts whatever id it is given and hands out a new number each time. Numbers are not reused
    // after a release, so the log tells the old capture from the new one during a switch.
    int AllocateCaptureDevice(const char*, unsigned, int& captureId) override
    {
        captureId = nextCapture++;
        LOGGED(AllocateCaptureDevice, captureId)
    }
    int ReleaseCaptureDevice(int id) override LOGGED(ReleaseCaptureDevice, id)
    int StartCapture(int id, const CaptureFormat&) override LOGGED(StartCapture, id)
    int StopCapture(int id) override LOGGED(StopCapture, id)
    int SetCaptureRotation(int, int) override { return 0; }
    int SetCaptureOption(int id, bool on) override LOGGED(SetCaptureOption, id, on)
    int SetCaptureDelay(int, int) override { return 0; }
    int NumberOfCapabilities(const char*, unsigned) override { return -1; }
    int GetCaptureCapability(const char*, unsigned, unsigned, CaptureFormat&) override { return -1; }
    int ShowCaptureSettingsDialog(const char*, unsigned, const char*, void*, unsigned, unsigned) override
    {
        return -1;
    }
    int GetCaptureOrientation(const char*, int&) override { return 0; }
    int RegisterObserver(VideoCaptureObserver&) override LOGGED(RegisterObserver)
    int DeregisterObserver() override LOGGED(DeregisterObserver)
    // ViENetwork
    int RegisterSendTransport(int channel, Transport&) override LOGGED(RegisterSendTransport, channel)
    int DeregisterSendTransport(int channel) override LOGGED(DeregisterSendTransport, channel)
    int ReceivedPacket(int, const void*, uint16_t) override { return 0; }
    int SetMTU(int channel, uint16_t mtu) override LOGGED(SetMTU, channel, mtu)
    // ViERender
    int AddRenderer(int id, ViEFrameCallback&) override LOGGED(AddRenderer, id)
    int RemoveRenderer(int id, ViEFrameCallback&) override LOGGED(RemoveRenderer, id)
    // ViERTP_RTCP
    int SetLocalSSRC(int, unsigned) override { return 0; }
    int GetLocalSSRC(int, unsigned&) override { return 0; }
    int SetRemoteSSRCType(int, StreamType, unsigned) override { return -1; }
    int GetRemoteSSRC(int, unsigned&) override { return 0; }
    int GetRemoteCSRCs(int, unsigned (&)[15]) override { return 0; }
    int SetStartSequenceNumber(int, uint16_t) override { return 0; }
    int SetRTCPStatus(int channel, ViERTCPMode mode) override LOGGED(SetRTCPStatus, channel, int(mode))
    int GetRTCPStatus(int, ViERTCPMode&) override { return 0; }
    int SetRTCPCName(int, const char*) override { return 0; }
    int GetRTCPCName(int, char*) override { return 0; }
    int GetRemoteRTCPCName(int, char*) override { return 0; }
    int SendApplicationDefinedRTCPPacket(int, uint8_t, uint32_t, const char*, uint16_t) override { return 0; }
    int SetNACKStatus(int channel, bool on) override LOGGED(SetNACKStatus, channel, on)
    int SetFECStatus(int channel, bool on, uint8_t red, uint8_t fec) override
        LOGGED(SetFECStatus, channel, on, red, fec)
    int SetHybridNACKFECStatus(int, bool, uint8_t, uint8_t) override { return 0; }
    int SetKeyFrameRequestMethod(int channel, ViEKeyFrameRequestMethod m) override
        LOGGED(SetKeyFrameRequestMethod, channel, int(m))
    int SetTMMBRStatus(int channel, bool on) override LOGGED(SetTMMBRStatus, channel, on)
    int GetReceivedRTCPStatistics(int, uint16_t&, unsigned&, unsigned&, unsigned&, int&) override { return 0; }
    int GetSentRTCPStatistics(int, uint16_t&, unsigned&, unsigned&, unsigned&, int&) override { return 0; }
    int GetRTPStatistics(int, unsigned&, unsigned&, unsigned&, unsigned&) override { return 0; }
    int GetBandwidthUsage(int, unsigned&, unsigned&, unsigned&, unsigned&) override { return 0; }
    // ViEFrameSource
    int ConnectFrameSink(int, int, VideoFrameSink*) override { return 0; }

private:
    int nextChannel = 0;
    // The first allocation gets 4097, yet the tests find the running capture at 4098. Init logs no
    // allocation, so one more takes place between choosing the camera and capturing; StartCamera
    // discards its entries.
    int nextCapture = 4097;
};

#undef LOGGED

// The wrapper on `engine`; "deleted" marks where its own destructor ran.
class RecordedViEWrap final : public ViEWrap {
public:
    // The base class is constructed before engine_, so the lambdas capture the constructor's
    // parameter and not the member. The captured reference denotes the test's engine object and
    // stays valid after the constructor returns.
    explicit RecordedViEWrap(RecordingEngine& engine)
        : ViEWrap({[&engine] {
                       // The same object is passed eight times, converted to a different base
                       // class each time.
                       return Interfaces{&engine, &engine, &engine, &engine, &engine, &engine, &engine, &engine};
                   },
                   [&engine](VideoEngine*& deleted) {
                       // The engine is a local variable of the test, so there is nothing to free:
                       // the callback logs the moment and sets the caller's pointer to null.
                       engine.log.push_back("DeleteEngine");
                       deleted = nullptr;
                   }}),
          engine_(engine)
    {
    }
    // A derived destructor body runs before the base destructor, so whatever ViEWrap asks of the
    // engine while being destroyed is logged after "deleted".
    ~RecordedViEWrap() override { engine_.log.push_back("deleted"); }

private:
    RecordingEngine& engine_;
};

// Serves as an object to register. The engine above logs the id it was registered for and does not
// call it.
class NullSink final : public ViEFrameCallback {
public:
    void DeliverVideoFrame(VideoFrame&) override {}
};

// std::exchange moves the entries out and leaves an empty log, so the next Take returns what was
// logged since this one.
std::vector<std::string> Take(RecordingEngine& engine) { return std::exchange(engine.log, {}); }

// Set up, the first camera chosen and capturing (capture id 4098), the log emptied.
void StartCamera(RecordedViEWrap& video, RecordingEngine& engine)
{
    // gtest's fatal assertions require a function returning void, and the expected capture id
    // holds only if these three calls run in this order on a fresh engine.
    ASSERT_EQ(video.Init(), 0);
    ASSERT_EQ(video.SetCaptureDevice(""), 0);
    ASSERT_EQ(video.StartCapture(), 0);
    Take(engine);
}

// The receive codecs are set in the order GetCodec lists them, 120 before 100. The transport is
// registered after the RTCP, FEC and NACK settings, and the MTU comes last.
TEST(ViEWrapOrder, AChannelIsConfiguredInOrder)
{
    RecordingEngine engine;
    RecordedViEWrap video(engine);
    ASSERT_EQ(video.Init(), 0);
    EXPECT_EQ(Take(engine), (std::vector<std::string>{"Init", "RegisterObserver"}));
    coretest::PacketRecorder call;
    int channel = -1;
    ASSERT_EQ(video.CreateChannel(channel, &call), 0);
    EXPECT_EQ(Take(engine), (std::vector<std::string>{
                                "CreateChannel 0", "SetRTCPStatus 0 1", "SetKeyFrameRequestMethod 0 1",
                                "SetTMMBRStatus 0 0", "SetReceiveCodec 0 120", "SetReceiveCodec 0 100",
                                "SetFECStatus 0 0 96 97", "SetNACKStatus 0 1", "RegisterSendTransport 0",
                                "SetMTU 0 1372"}));
    // The lower-case name finds the codec the engine calls "VP8". With 0 as the last argument the
    // rates come out as 500 to start, 800 at most and 30 at least.
    EXPECT_EQ(video.SetSendCodec(channel, "vp8", 640, 480, 0), 0);
    EXPECT_EQ(Take(engine), std::vector<std::string>{"SetSendCodec 0 640 480 500 800 30"});
}

// Capture 4099 is allocated and started while 4098 still runs. The preview then leaves 4098 before
// that capture is stopped and released, and joins 4099 at the very end.
TEST(ViEWrapOrder, SwitchingCamerasStartsTheNewOneFirst)
{
    RecordingEngine engine;
    RecordedViEWrap video(engine);
    StartCamera(video, engine);
    NullSink preview;
    // The switch sets the option again on the new capture: after true here, the expected entry is
    // "SetCaptureOption 4099 0".
    video.SetCaptureOption(true);
    ASSERT_EQ(video.SetLocalRender(&preview), 0);
    // Drops the entries made by the option and the preview, leaving the switch alone to be
    // compared.
    Take(engine);
    ASSERT_EQ(video.SetCaptureDevice("cam1"), 0);
    EXPECT_EQ(Take(engine), (std::vector<std::string>{
                                "AllocateCaptureDevice 4099", "StartCapture 4099", "SetCaptureOption 4099 0",
                                "RemoveRenderer 4098", "StopCapture 4098", "ReleaseCaptureDevice 4098",
                                "AddRenderer 4099"}));
}

TEST(ViEWrapOrder, DestructionStopsTheCameraBeforeTheEngineGoes)
{
    RecordingEngine engine;
    {
        // The inner scope destroys the wrapper while the engine is still alive, so its log and
        // release count can be read afterwards.
        RecordedViEWrap video(engine);
        StartCamera(video, engine);
    }
    EXPECT_EQ(Take(engine), (std::vector<std::string>{"deleted", "StopCapture 4098", "ReleaseCaptureDevice 4098",
                                                      "DeregisterObserver", "DeleteEngine"}));
    // Interfaces carries eight pointers, but seven releases are expected: the VideoEngine itself
    // ends through the delete callback.
    EXPECT_EQ(engine.released, 7);
}

}  // namespace
