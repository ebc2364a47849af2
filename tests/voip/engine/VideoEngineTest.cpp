// The video engine through its sub-interfaces: creation, counted
// sub-interfaces and deletion, channels and their encoder stages, the voice
// engine binding, capture devices on a fake factory and on the built-in test
// pattern, frame delivery, device events, and the network and RTP/RTCP codes.
#include "voip/engine/common_video/VideoFrameSink.h"
#include "voip/engine/rtp_rtcp/RtcpFeedbackPacket.h"
#include "voip/engine/rtp_rtcp/RtpRtcpModule.h"
#include "voip/engine/rtp_rtcp/Transport.h"
#include "voip/engine/video_capture/TestPatternCapture.h"
#include "voip/engine/video_capture/VideoCaptureImpl.h"
#include "voip/engine/video_coding/VideoCodingModule.h"
#include "voip/engine/video_engine/VideoEngine.h"
#include "voip/engine/video_engine/VideoEngineImpl.h"
#include "voip/engine/video_engine/ViECapturer.h"
#include "voip/engine/video_engine/ViECaptureRegistry.h"
#include "voip/engine/video_engine/ViEChannel.h"
#include "voip/engine/video_engine/ViEChannelRegistry.h"
#include "voip/engine/video_engine/ViEEncoder.h"
#include "voip/engine/video_processing/VideoProcessingModule.h"
#include "voip/engine/voice_engine/VoiceEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>

using namespace webrtc;

namespace {

// Polls by sleeping 10 ms between checks, so the default of 3000 allows 300 sleeps. The condition
// runs once more after the loop and that last answer is the result: it must have no side effects
// and must stay true once it has become true. With ms below 10 there is no sleep, just one check.
template <class T>
bool WaitForVideo(T condition, int ms = 3000)
{
    for (int i = 0; i < ms / 10 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

// A camera that starts and stops on request and delivers what a test pushes.
class FakeCamera final : public VideoCaptureImpl {
public:
    FakeCamera(int32_t id, const std::string& uniqueId) : VideoCaptureImpl(id, uniqueId) {}
    int32_t StartCapture(const VideoCaptureCapability& capability) override
    {
        // The four overrides share one lock because a test reads the settings while engine code
        // may start, stop or reconfigure the camera.
        std::lock_guard lock(mutex_);
        settings_ = capability;
        started_ = true;
        ++starts;
        return 0;
    }
    int32_t StopCapture() override
    {
        std::lock_guard lock(mutex_);
        started_ = false;
        return 0;
    }
    bool CaptureStarted() override
    {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int32_t CaptureSettings(VideoCaptureCapability& settings) override
    {
        std::lock_guard lock(mutex_);
        settings = settings_;
        return 0;
    }
    // An I420 frame filled with `value`.
    int32_t Push(int width, int height, uint8_t value, int64_t timeMs)
    {
        // The buffer gets exactly the I420 size of the given dimensions, for example 16 x 8 gives
        // 16 * 8 * 3 / 2 = 192 bytes. One value fills all three planes, so a test can compare a
        // whole delivered frame with a constant vector.
        std::vector<uint8_t> data(I420Size(uint32_t(width), uint32_t(height)), value);
        VideoCaptureCapability c;
        c.width = width;
        c.height = height;
        c.rawType = kVideoI420;
        // The base class decides whether the frame is accepted, and its result goes back
        // unchanged. That lets a test see a refusal, such as -1 for a repeated capture time,
        // directly from Push.
        return IncomingFrame(data.data(), uint32_t(data.size()), c, timeMs);
    }
    // Plays a device event on the calling thread through the base class.
    // DeviceEventsReachTheOneObserver relies on this, as it reads the observer's codes right after
    // raising.
    void Raise(int32_t type, int32_t flag) { RaiseEvent(type, flag); }
    std::atomic<int> starts{0};

private:
    std::mutex mutex_;
    VideoCaptureCapability settings_;
    bool started_ = false;
};

class FakeDevices final : public VideoCaptureDeviceInfo {
public:
    // The list is taken by value, so the device info is a snapshot of the factory's ids. Changing
    // the factory's list later does not alter one already created.
    explicit FakeDevices(std::vector<std::string> ids) : ids_(std::move(ids)) {}
    uint32_t NumberOfDevices() override { return uint32_t(ids_.size()); }
    int32_t GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* uniqueId,
                          uint32_t uniqueIdLength) override
    {
        // An index at or past the end fails before either buffer is written. The two snprintf
        // calls below cut overlong text to the given lengths and still end it with a zero byte.
        if (index >= ids_.size())
            return -1;
        std::snprintf(name, nameLength, "Camera %u", index);
        std::snprintf(uniqueId, uniqueIdLength, "%s", ids_[index].c_str());
        return 0;
    }

private:
    std::vector<std::string> ids_;
};

// Hands the engine its device list and cameras, while keeping a way for tests to reach each camera
// by unique id. The id "broken" is listed like the others but cannot be created, which separates
// "no such device" (12301) from "device could not be made" (12310) in the allocation test.
class FakeFactory final : public VideoCaptureFactory {
public:
    std::vector<std::string> ids = {"/dev/video1", "/dev/video10", "broken"};
    // Borrowed pointers: the shared pointer returned by Create owns the camera, so an entry
    // dangles once the last owner lets go. Creating the same id again replaces its entry.
    std::map<std::string, FakeCamera*> cameras;

    std::unique_ptr<VideoCaptureDeviceInfo> CreateDeviceInfo(int32_t) override
    {
        return std::make_unique<FakeDevices>(ids);
    }
    std::shared_ptr<VideoCaptureModule> Create(int32_t id, const char* uniqueId) override
    {
        // The null result leaves no entry in the map, so a lookup of "broken" with at() would
        // throw.
        if (std::strcmp(uniqueId, "broken") == 0)
            return nullptr;
        auto camera = std::make_shared<FakeCamera>(id, uniqueId);
        cameras[uniqueId] = camera.get();
        return camera;
    }
};

// Prefers a size, counts and keeps what it gets; may change its copy.
class Receiver final : public ViEFrameCallback {
public:
    // A width of 0, the default, means no preference. GetPreferedFrameSettings then answers -1 and
    // leaves the outputs as they were.
    Receiver(int width = 0, int height = 0, int rate = 0) : width_(width), height_(height), rate_(rate) {}
    void DeliverVideoFrame(VideoFrame& frame) override
    {
        // Counted before the lock and the gate, so a test can tell that a delivery thread has
        // arrived even while it is held up. The later `count` says that the delivery has finished.
        ++entered;
        std::unique_lock lock(mutex_);
        // Waiting gives up the mutex while the gate is closed. Without that, Open could not take
        // the lock to let the thread through.
        gate_.wait(lock, [&] { return open_; });
        // The copy is made before any scribbling, so `frames` shows what arrived, not what this
        // receiver did to it. A byte of 0xEE in another receiver's copy would then prove that the
        // buffer was shared.
        frames.push_back(std::vector<uint8_t>(frame.Buffer(), frame.Buffer() + frame.Length()));
        sizes.emplace_back(frame.Width(), frame.Height());
        if (scribble && frame.Length())
            std::memset(frame.Buffer(), 0xEE, frame.Length());
        // The hook runs with the receiver's mutex held. It must not call Hold, Open or Frame on
        // the same receiver, since std::mutex cannot be locked twice by one thread.
        if (onFrame)
            onFrame();
        // Raised last, so a test that has waited for a count can rely on the stored frame, its
        // size and the effects of onFrame being complete.
        ++count;
    }
    void DelayChanged(int32_t delayMs) override { delay = delayMs; }
    int GetPreferedFrameSettings(int& width, int& height, int& rate) override
    {
        // Only the width is tested. Height and rate count just when a width was given.
        if (!width_)
            return -1;
        width = width_;
        height = height_;
        rate = rate_;
        return 0;
    }
    // Closes the gate for deliveries that have not passed it yet. It has to be called before the
    // frame is pushed if the test wants that frame to block.
    void Hold()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void Open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        // Notified after the inner scope has released the lock, so a woken delivery thread need
        // not wait for it again.
        gate_.notify_all();
    }
    std::vector<uint8_t> Frame(size_t i)
    {
        // Returns a copy under the lock because a delivery may grow the vector and move its
        // elements meanwhile. An index with no frame throws through at() instead of reading past
        // the end.
        std::lock_guard lock(mutex_);
        return frames.at(i);
    }

    std::atomic<int> entered{0};
    std::atomic<int> count{0};
    std::atomic<int> delay{-1};
    bool scribble = false;
    std::function<void()> onFrame;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;

private:
    int width_, height_, rate_;
    std::mutex mutex_;
    std::condition_variable gate_;
    bool open_ = true;
};

// Keeps the codes in arrival order and drops the second argument. The vector has no lock, as the
// test raises events and reads the codes on its own thread.
class CaptureObserver final : public VideoCaptureObserver {
public:
    void OnCaptureEvent(int32_t code, int32_t) override { codes.push_back(code); }
    std::vector<int> codes;
};

// An engine with every sub-interface, on the fake camera factory unless
// told otherwise.
struct VideoEngineSet {
    // Takes exactly one reference on each of the seven sub-interfaces, which the destructor gives
    // back. With init false the engine stays uninitialised, for checking what is refused in that
    // state.
    explicit VideoEngineSet(VideoCaptureFactory* factory, bool init = true)
    {
        // The current factory is a global setting that matters while the engine is being created.
        // It is set back to null straight after, so a factory living in one test is not picked up
        // by an engine of the next.
        VideoCaptureFactory::SetCurrent(factory);
        engine = VideoEngine::Create();
        VideoCaptureFactory::SetCurrent(nullptr);
        base = ViEBase::GetInterface(engine);
        capture = ViECapture::GetInterface(engine);
        codec = ViECodec::GetInterface(engine);
        network = ViENetwork::GetInterface(engine);
        render = ViERender::GetInterface(engine);
        rtp = ViERTP_RTCP::GetInterface(engine);
        frameSource = ViEFrameSource::GetInterface(engine);
        if (init)
            base->Init();
    }
    // All seven references must go before Delete, which refuses while one is held. The check at
    // the end therefore also catches a test that took an extra reference and forgot it. It is an
    // EXPECT because a fatal gtest assertion cannot be used in a destructor.
    ~VideoEngineSet()
    {
        base->Release();
        capture->Release();
        codec->Release();
        network->Release();
        render->Release();
        rtp->Release();
        frameSource->Release();
        EXPECT_TRUE(VideoEngine::Delete(engine));
    }
    // The downcast relies on VideoEngine::Create making a VideoEngineImpl. It opens the registries
    // to the tests, which the public sub-interfaces do not expose.
    VideoEngineImpl& Impl() { return *static_cast<VideoEngineImpl*>(engine); }
    // These three lookups return pointers the engine owns. They must not be used after the capture
    // device is released, the channel is deleted or the engine is gone.
    ViECapturer* Capturer(int id) { return Impl().Captures().Capturer(id); }
    ViEChannel* Channel(int id) { return Impl().Channels().Channel(id); }
    ViEEncoder* Encoder(int id) { return Impl().Channels().Encoder(id); }

    VideoEngine* engine = nullptr;
    ViEBase* base;
    ViECapture* capture;
    ViECodec* codec;
    ViENetwork* network;
    ViERender* render;
    ViERTP_RTCP* rtp;
    ViEFrameSource* frameSource;
};

class VideoEngineTest : public ::testing::Test {
protected:
    // Declared before the engine set on purpose: members are built in order and destroyed in
    // reverse, so the factory exists before the engine uses it and outlives it.
    FakeFactory factory;
    VideoEngineSet e{&factory};
};

// Looks through the process's threads in the Linux /proc tree and compares each one's name. The
// kernel keeps at most 15 characters of a thread name, so a longer name passed here would not
// match. A thread that ends during the scan merely yields no line.
bool ThreadNamed(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

TEST(VideoEngine, InstancesAreNumberedAndRunTheSharedThread)
{
    FakeFactory factory;
    // Built on the heap so that both can be destroyed before the third engine is made in the same
    // test.
    auto* first = new VideoEngineSet(&factory);
    auto* second = new VideoEngineSet(&factory);
    EXPECT_EQ(second->Impl().InstanceId(), first->Impl().InstanceId() + 1);
    // Polled because a new thread may need a moment before it runs and carries its name.
    EXPECT_TRUE(WaitForVideo([] { return ThreadNamed("videoShared"); }));
    delete first;
    delete second;
    VideoEngineSet third(&factory);
    // Numbers go on rising after deletion: with two engines already made, the third must be above
    // 2. The exact value is left open, since other tests in the same process create engines too.
    EXPECT_GT(third.Impl().InstanceId(), 2);
}

TEST(VideoEngine, DeleteWaitsForEverySubInterface)
{
    VideoEngine* none = nullptr;
    // Delete takes the pointer by reference and answers false for null. It sets the pointer to
    // null only on success, which the end of this test checks.
    EXPECT_FALSE(VideoEngine::Delete(none));
    EXPECT_EQ(ViEBase::GetInterface(nullptr), nullptr);
    EXPECT_EQ(ViEFrameSource::GetInterface(nullptr), nullptr);
    VideoCaptureFactory::SetCurrent(nullptr);
    VideoEngine* engine = VideoEngine::Create();
    using Release = std::function<int()>;
    // Takes one reference and gives back what releases it.
    const std::pair<const char*, std::function<Release()>> subs[] = {
        {"base", [&] { return Release([s = ViEBase::GetInterface(engine)] { return s->Release(); }); }},
        {"capture", [&] { return Release([s = ViECapture::GetInterface(engine)] { return s->Release(); }); }},
        {"codec", [&] { return Release([s = ViECodec::GetInterface(engine)] { return s->Release(); }); }},
        {"network", [&] { return Release([s = ViENetwork::GetInterface(engine)] { return s->Release(); }); }},
        {"render", [&] { return Release([s = ViERender::GetInterface(engine)] { return s->Release(); }); }},
        {"rtp", [&] { return Release([s = ViERTP_RTCP::GetInterface(engine)] { return s->Release(); }); }},
        {"frame source", [&] { return Release([s = ViEFrameSource::GetInterface(engine)] { return s->Release(); }); }},
    };
    for (const auto& [name, take] : subs) {
        // The reference is taken here, when the table entry is called, and not when the table is
        // built. Each pass thus holds a single sub-interface, and a wrongly successful Delete
        // points to that one.
        const Release release = take();
        EXPECT_FALSE(VideoEngine::Delete(engine)) << name << " is held";
        EXPECT_EQ(release(), 0) << name;
    }
    // The seven refused calls before this must have left the engine whole, for this one has to
    // succeed on it.
    EXPECT_TRUE(VideoEngine::Delete(engine));
    EXPECT_EQ(engine, nullptr);
}

TEST(VideoEngine, ReleasingTooOftenIsRecordedByTheCountedInterfaces)
{
    VideoCaptureFactory::SetCurrent(nullptr);
    VideoEngine* engine = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(engine);
    // Each sub-interface released once more than taken.
    struct Extra {
        const char* name;
        int (*release)(VideoEngine*);
        int error;
    } extras[] = {
        {"capture", [](VideoEngine* v) { auto* s = ViECapture::GetInterface(v); s->Release(); return s->Release(); }, 12004},
        {"codec", [](VideoEngine* v) { auto* s = ViECodec::GetInterface(v); s->Release(); return s->Release(); }, 12004},
        {"network", [](VideoEngine* v) { auto* s = ViENetwork::GetInterface(v); s->Release(); return s->Release(); }, 12004},
        {"rtp", [](VideoEngine* v) { auto* s = ViERTP_RTCP::GetInterface(v); s->Release(); return s->Release(); }, 12004},
        {"render", [](VideoEngine* v) { auto* s = ViERender::GetInterface(v); s->Release(); return s->Release(); }, 0},
        {"frame source", [](VideoEngine* v) { auto* s = ViEFrameSource::GetInterface(v); s->Release(); return s->Release(); }, 0},
    };
    for (const Extra& x : extras) {
        EXPECT_EQ(x.release(engine), -1) << x.name;
        // Reading the error also clears it, so a 0 in the later rows cannot be a leftover 12004
        // from an earlier one.
        EXPECT_EQ(base->LastError(), x.error) << x.name;
    }
    EXPECT_EQ(base->Release(), 0);
    // The base interface goes last because the errors are read through it. Releasing lowers a
    // count and leaves the object in place, so it still answers LastError on the next line, until
    // the engine is deleted.
    EXPECT_EQ(base->Release(), -1);
    EXPECT_EQ(base->LastError(), 12004);
    EXPECT_TRUE(VideoEngine::Delete(engine)) << "negative counts do not hold the engine";
    EXPECT_EQ(engine, nullptr);
}

TEST_F(VideoEngineTest, ChannelsAreNumberedZeroToThreeAndReused)
{
    int ids[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(e.base->CreateChannel(ids[i]), 0);
        EXPECT_EQ(ids[i], i);
    }
    // Starts at 7 so that the -1 below shows the output was written on failure.
    int fifth = 7;
    EXPECT_EQ(e.base->CreateChannel(fifth), -1);
    EXPECT_EQ(fifth, -1);
    EXPECT_EQ(e.base->LastError(), 12002);
    EXPECT_EQ(e.base->LastError(), 0) << "read once";
    // Leaves 0, 2 and 3 in use, so the next channel can only get the freed number 1.
    ASSERT_EQ(e.base->DeleteChannel(1), 0);
    int again = -1;
    ASSERT_EQ(e.base->CreateChannel(again), 0);
    EXPECT_EQ(again, 1);
    EXPECT_EQ(e.base->DeleteChannel(9), -1);
    EXPECT_EQ(e.base->LastError(), 12003);
    // Each channel's module is a child of its own stage's module.
    EXPECT_TRUE(e.Encoder(2)->SendRtpRtcpModule().HasChildModules());
}

TEST(VideoEngine, OperationsBeforeInitFail)
{
    FakeFactory factory;
    VideoEngineSet e(&factory, false);
    int id = 5;
    // The error tells which check comes first. Calls that would create or bind something report
    // 12000 for the missing Init, while StartSend and StopReceive look up the channel first and
    // report 12003.
    struct {
        const char* name;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"CreateChannel", [&] { return e.base->CreateChannel(id); }, 12000},
        {"SetVoiceEngine", [&] { return e.base->SetVoiceEngine(nullptr, 0); }, 12000},
        {"NumberOfCaptureDevices", [&] { return e.capture->NumberOfCaptureDevices(); }, 12000},
        {"AllocateCaptureDevice", [&] { return e.capture->AllocateCaptureDevice("/dev/video1", 11, id); }, 12000},
        {"AddRenderer", [&] { Receiver r; return e.render->AddRenderer(0, r); }, 12000},
        {"ConnectFrameSink records nothing", [&] { return e.frameSource->ConnectFrameSink(0, 1, nullptr); }, 0},
        {"StartSend of no channel", [&] { return e.base->StartSend(0); }, 12003},
        {"StopReceive of no channel", [&] { return e.base->StopReceive(0); }, 12003},
    };
    // LastError is read once for each row, including the row that expects 0, so every row begins
    // with no error pending.
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(e.base->LastError(), c.error) << c.name;
    }
}

TEST_F(VideoEngineTest, RenderersAttachToCapturersAboveIdTwoFiftyFiveAndToChannelsBelow)
{
    int captureId = 0, channel = -1;
    ASSERT_EQ(e.capture->AllocateCaptureDevice("/dev/video1", 11, captureId), 0);
    ASSERT_EQ(captureId, 4097);
    ASSERT_EQ(e.base->CreateChannel(channel), 0);
    ASSERT_EQ(channel, 0);
    Receiver preview, peer, stranger;
    // The id alone selects where a source is looked up. 300 is above 255 and is sought among the
    // capturers, 3 among the channels; neither exists, and both give 12200. 4098 is one past the
    // only capturer allocated here.
    const struct {
        int id;
        Receiver* renderer;
        int result, error;
    } adds[] = {
        {4097, &preview, 0, 0}, {0, &peer, 0, 0}, {300, &stranger, -1, 12200}, {3, &stranger, -1, 12200},
        {4098, &stranger, -1, 12200},
        // Attached twice to the same source: refused, nothing recorded.
        {4097, &preview, -1, 0},
    };
    for (const auto& a : adds) {
        EXPECT_EQ(e.render->AddRenderer(a.id, *a.renderer), a.result) << a.id;
        EXPECT_EQ(e.base->LastError(), a.error) << a.id;
    }
    EXPECT_TRUE(e.Capturer(4097)->IsFrameCallbackRegistered(&preview));
    EXPECT_TRUE(e.Channel(0)->IsFrameCallbackRegistered(&peer));
    // Removing one never added succeeds; an unknown source records 12200.
    EXPECT_EQ(e.render->RemoveRenderer(4097, stranger), 0);
    EXPECT_EQ(e.render->RemoveRenderer(5, peer), -1);
    EXPECT_EQ(e.base->LastError(), 12200);
    // The receivers are locals while the engine belongs to the fixture and lives longer. They have
    // to be detached before the test returns, or the engine would keep pointers to dead objects.
    EXPECT_EQ(e.render->RemoveRenderer(4097, preview), 0);
    EXPECT_EQ(e.render->RemoveRenderer(0, peer), 0);
    EXPECT_FALSE(e.Capturer(4097)->IsFrameCallbackRegistered(&preview));
    EXPECT_FALSE(e.Channel(0)->IsFrameCallbackRegistered(&peer));
}

TEST_F(VideoEngineTest, FrameSinksConnectToTheReceiveSideOrTheEncoderStage)
{
    struct Sink final : VideoFrameSink {
        bool OnEncodedFrame(const EncodedImage&) override { return true; }
        void OnRawFrame(const VideoFrame&) override {}
    } sink;
    int ch = -1;
    ASSERT_EQ(e.base->CreateChannel(ch), 0);
    // Type 1 connects to the channel's receive side and type 2 to its encoder stage. Types 0 and 3
    // are refused even for an existing channel, and both valid types are refused for channel 3,
    // which does not exist.
    const struct {
        int channel, type, result;
    } connects[] = {{ch, 1, 0}, {ch, 2, 0}, {ch, 3, -1}, {ch, 0, -1}, {3, 1, -1}, {3, 2, -1}};
    for (const auto& c : connects) {
        EXPECT_EQ(e.frameSource->ConnectFrameSink(c.channel, c.type, &sink), c.result) << c.channel << "/" << c.type;
        EXPECT_EQ(e.base->LastError(), 0) << "nothing is recorded";
    }
    EXPECT_TRUE(e.Channel(ch)->ReceiveSink().Connected());
    EXPECT_TRUE(e.Encoder(ch)->SendSink().Connected());
    // A null sink disconnects. Only the side named by the type is affected, which is why the
    // receive side must still be connected afterwards.
    ASSERT_EQ(e.frameSource->ConnectFrameSink(ch, 2, nullptr), 0);
    EXPECT_FALSE(e.Encoder(ch)->SendSink().Connected());
    EXPECT_TRUE(e.Channel(ch)->ReceiveSink().Connected());
    VideoFrame frame;
    e.Encoder(ch)->SendSink().OfferRaw(frame);  // without a sink: nothing
}

TEST_F(VideoEngineTest, SendingStartsOnceAndStopsOnce)
{
    int ch = -1;
    ASSERT_EQ(e.base->CreateChannel(ch), 0);
    ASSERT_EQ(e.base->StartSend(ch), 0);
    // Starting asks for one key frame, so that a peer can begin decoding, and takes the stage out
    // of its pause.
    EXPECT_EQ(e.Encoder(ch)->KeyFramesRequested(), 1);
    EXPECT_FALSE(e.Encoder(ch)->Paused());
    EXPECT_TRUE(e.Encoder(ch)->SendRtpRtcpModule().SendingMedia());
    // A second start is an error but must not disturb the running stream: the stage is still not
    // paused afterwards.
    EXPECT_EQ(e.base->StartSend(ch), -1);
    EXPECT_EQ(e.base->LastError(), 12006);
    EXPECT_FALSE(e.Encoder(ch)->Paused());
    ASSERT_EQ(e.base->StopSend(ch), 0);
    EXPECT_EQ(e.base->StopSend(ch), -1);
    EXPECT_EQ(e.base->LastError(), 12007);
    EXPECT_EQ(e.base->StartReceive(ch), 0);
    EXPECT_TRUE(e.Channel(ch)->Receiving());
    EXPECT_EQ(e.base->StopReceive(ch), 0);
    EXPECT_EQ(e.base->StartSend(3), -1);
    EXPECT_EQ(e.base->LastError(), 12003);
}

TEST_F(VideoEngineTest, VoiceEngineBinding)
{
    int ch = -1;
    ASSERT_EQ(e.base->CreateChannel(ch), 0);
    // The channel exists, so 12001 here means the missing voice engine and not the channel. With a
    // voice engine bound, an unknown channel gives 12003 further down.
    EXPECT_EQ(e.base->ConnectAudioChannel(ch, 0), -1);
    EXPECT_EQ(e.base->LastError(), 12001) << "no voice engine bound";
    VoiceEngine* voice = VoiceEngine::Create();
    // Binding with voice channel 3 also sets it on the channel that already exists, without a
    // ConnectAudioChannel call.
    ASSERT_EQ(e.base->SetVoiceEngine(voice, 3), 0);
    EXPECT_EQ(e.Channel(ch)->VoiceChannel(), 3);
    ASSERT_EQ(e.base->ConnectAudioChannel(ch, 1), 0);
    EXPECT_EQ(e.Channel(ch)->VoiceChannel(), 1);
    // The binding holds a reference on the voice engine. It lasts until SetVoiceEngine(nullptr)
    // near the end, and only then does deleting `voice` succeed.
    EXPECT_FALSE(VoiceEngine::Delete(voice)) << "its synchronisation interface is held";

    // A voice engine without video synchronisation leaves the binding.
    e.Impl().Channels().SetSyncLookupForTesting([](VoiceEngine*) { return nullptr; });
    VoiceEngine* other = VoiceEngine::Create();
    EXPECT_EQ(e.base->SetVoiceEngine(other, 0), -1);
    EXPECT_EQ(e.base->LastError(), 12001);
    // Succeeds because the refused engine did not replace the first binding. `other` can be
    // deleted at once, so the failed attempt kept no reference on it either.
    EXPECT_EQ(e.base->ConnectAudioChannel(ch, 2), 0);
    EXPECT_TRUE(VoiceEngine::Delete(other));

    ASSERT_EQ(e.base->DisconnectAudioChannel(ch), 0);
    EXPECT_EQ(e.Channel(ch)->VoiceChannel(), -1);
    EXPECT_EQ(e.base->ConnectAudioChannel(7, 0), -1);
    EXPECT_EQ(e.base->LastError(), 12003);
    ASSERT_EQ(e.base->SetVoiceEngine(nullptr, 0), 0);
    EXPECT_EQ(e.base->ConnectAudioChannel(ch, 0), -1);
    EXPECT_EQ(e.base->LastError(), 12001);
    EXPECT_TRUE(VoiceEngine::Delete(voice));
}

TEST_F(VideoEngineTest, SharedEncoderStageOutlivesTheFirstChannel)
{
    int first = -1, second = -1, id = -1;
    ASSERT_EQ(e.base->CreateChannel(first), 0);
    // Channel 3 does not exist, so there is no encoder stage to share and the call fails with
    // 12003.
    EXPECT_EQ(e.base->CreateChannel(id, 3), -1);
    EXPECT_EQ(e.base->LastError(), 12003);
    // The second argument names the channel whose encoder stage is to be shared, so both channels
    // return the same stage pointer.
    ASSERT_EQ(e.base->CreateChannel(second, first), 0);
    ViEEncoder* stage = e.Encoder(first);
    EXPECT_EQ(e.Encoder(second), stage);
    int capture = -1;
    ASSERT_EQ(e.capture->AllocateCaptureDevice("/dev/video1", 11, capture), 0);
    ASSERT_EQ(e.capture->StartCapture(capture, CaptureFormat{176, 144, 15}), 0);
    ASSERT_TRUE(e.Capturer(capture)->IsFrameCallbackRegistered(stage));
    // Deleting the channel that made the stage must not destroy it, since the second channel still
    // uses it. The stage stays registered with the capturer and keeps the second channel's module
    // as its child.
    ASSERT_EQ(e.base->DeleteChannel(first), 0);
    EXPECT_EQ(e.Encoder(second), stage);
    EXPECT_TRUE(e.Capturer(capture)->IsFrameCallbackRegistered(stage));
    EXPECT_TRUE(stage->SendRtpRtcpModule().HasChildModules());
    ASSERT_EQ(e.base->DeleteChannel(second), 0);
    // With the last channel gone the stage goes too, and it must have left the capturer first. A
    // remaining callback would be a pointer to a destroyed stage.
    EXPECT_EQ(e.Capturer(capture)->NumberOfRegisteredFrameCallbacks(), 0);
}

TEST_F(VideoEngineTest, CaptureDevicesAreAllocatedByExactId)
{
    // Filled before the second engine is built, because the device list is copied when the factory
    // is asked for it. Three fixed ids and nine cams make the 12 devices expected below.
    factory.ids = {"/dev/video1", "/dev/video10", "broken"};
    for (int i = 0; i < 9; ++i)
        factory.ids.push_back("cam" + std::to_string(i));
    VideoEngineSet engine(&factory);
    ViECapture* capture = engine.capture;
    EXPECT_EQ(capture->NumberOfCaptureDevices(), 12);
    char name[256], uid[1024];
    ASSERT_EQ(capture->GetCaptureDevice(1, name, sizeof name, uid, sizeof uid), 0);
    EXPECT_STREQ(uid, "/dev/video10");
    int id = 0;
    ASSERT_EQ(capture->AllocateCaptureDevice("/dev/video1", 11, id), 0);
    EXPECT_EQ(id, 4097);
    ASSERT_EQ(capture->AllocateCaptureDevice("/dev/video10", 12, id), 0);
    EXPECT_EQ(id, 4098);
    const std::string tooLong(1025, 'x');
    // Matching is by the whole id: "/dev/video" is a prefix of two devices and "/dev/video100"
    // extends one, and both are unknown (12301). Devices already allocated give 12306. An id of
    // 1025 characters is over the length limit and records -1.
    struct {
        const char* uniqueId;
        unsigned length;
        int error;
    } refused[] = {
        {"/dev/video1", 11, 12306},
        {"/dev/video10", 64, 12306},  // the id ends at its zero byte
        {"/dev/video", 10, 12301},
        {"/dev/video100", 13, 12301},
        {"", 0, 12301},
        {"broken", 6, 12310},
        {tooLong.c_str(), 1025, -1},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(capture->AllocateCaptureDevice(r.uniqueId, r.length, id), -1) << r.uniqueId;
        EXPECT_EQ(engine.base->LastError(), r.error) << r.uniqueId;
    }
    // The refused calls used up no ids, so the eight cams get 4099 to 4106. Together with 4097 and
    // 4098 that makes ten devices, the most that can be allocated at once; cam8 would be the
    // eleventh and gets 12307.
    for (int i = 0; i < 8; ++i) {
        const std::string cam = "cam" + std::to_string(i);
        ASSERT_EQ(capture->AllocateCaptureDevice(cam.c_str(), unsigned(cam.size()), id), 0);
        EXPECT_EQ(id, 4099 + i);
    }
    EXPECT_EQ(capture->AllocateCaptureDevice("cam8", 4, id), -1);
    EXPECT_EQ(engine.base->LastError(), 12307);
    // Frees one id in the middle, and the next allocation reuses it instead of going on to 4107.
    ASSERT_EQ(capture->ReleaseCaptureDevice(4098), 0);
    ASSERT_EQ(capture->AllocateCaptureDevice("cam8", 4, id), 0);
    EXPECT_EQ(id, 4098);
    // Releasing an unknown capture id fails without recording an error, unlike starting or
    // stopping one, which records 12301.
    EXPECT_EQ(capture->ReleaseCaptureDevice(4200), -1);
    EXPECT_EQ(engine.base->LastError(), 0);
}

TEST_F(VideoEngineTest, CaptureStartsAtTheAskedOrBestFormat)
{
    int id = 0;
    ASSERT_EQ(e.capture->AllocateCaptureDevice("/dev/video1", 11, id), 0);
    FakeCamera* camera = factory.cameras.at("/dev/video1");
    VideoCaptureCapability settings;
    // A size in the format passed to StartCapture comes first, then the preference of a registered
    // receiver, and with neither the camera runs at 352 x 288 and 15 frames a second.
    struct {
        const char* name;
        CaptureFormat format;
        int preferWidth, preferHeight, preferRate;
        int width, height, rate;
    } cases[] = {
        {"asked exactly", {640, 480, 30}, 0, 0, 0, 640, 480, 30},
        {"no preference", {}, 0, 0, 0, 352, 288, 15},
        {"a stage sending 320 x 240", {}, 320, 240, 30, 320, 240, 30},
        {"asked size wins", {160, 120, 10}, 320, 240, 30, 160, 120, 10},
    };
    for (const auto& c : cases) {
        Receiver receiver(c.preferWidth, c.preferHeight, c.preferRate);
        // Registered before the start so that its preference is known when the format is chosen.
        // It is removed at the end of each pass because the receiver dies with the loop body.
        e.Capturer(id)->RegisterFrameCallback(&receiver);
        ASSERT_EQ(e.capture->StartCapture(id, c.format), 0) << c.name;
        camera->CaptureSettings(settings);
        EXPECT_EQ(settings.width, c.width) << c.name;
        EXPECT_EQ(settings.height, c.height) << c.name;
        EXPECT_EQ(settings.maxFPS, c.rate) << c.name;
        // A second start is refused with 12305 while the device runs. The stop after it must still
        // succeed, so the refused call left the capture going.
        EXPECT_EQ(e.capture->StartCapture(id, c.format), -1) << c.name;
        EXPECT_EQ(e.base->LastError(), 12305) << c.name;
        ASSERT_EQ(e.capture->StopCapture(id), 0) << c.name;
        e.Capturer(id)->DeregisterFrameCallback(&receiver);
    }
    EXPECT_EQ(e.capture->StopCapture(id), -1);
    EXPECT_EQ(e.base->LastError(), 12304);

    // Started without a size, the camera follows the largest receiver.
    ASSERT_EQ(e.capture->StartCapture(id, CaptureFormat{}), 0);
    Receiver large(640, 480, 30);
    // Registering is enough to reconfigure the running camera, with no new StartCapture. Removing
    // the receiver below returns it to the default width of 352.
    e.Capturer(id)->RegisterFrameCallback(&large);
    camera->CaptureSettings(settings);
    EXPECT_EQ(settings.width, 640);
    EXPECT_EQ(settings.maxFPS, 30);
    e.Capturer(id)->DeregisterFrameCallback(&large);
    camera->CaptureSettings(settings);
    EXPECT_EQ(settings.width, 352);
}

TEST_F(VideoEngineTest, CaptureCodes)
{
    int id = 0;
    ASSERT_EQ(e.capture->AllocateCaptureDevice("/dev/video1", 11, id), 0);
    // Starts at 5 so that the 0 checked after the loop proves the output is written although the
    // call fails.
    int orientation = 5;
    CaptureFormat format;
    // 4100 is not an allocated capture id, so the first five rows fail in the lookup with 12301.
    // The last four fail for a device that the factory does list or, for the dialog, whatever is
    // named.
    struct {
        const char* name;
        std::function<int()> call;
        int error;
    } cases[] = {
        {"start unknown", [&] { return e.capture->StartCapture(4100); }, 12301},
        {"stop unknown", [&] { return e.capture->StopCapture(4100); }, 12301},
        {"rotation unknown", [&] { return e.capture->SetCaptureRotation(4100, 90); }, 12301},
        {"option unknown", [&] { return e.capture->SetCaptureOption(4100, true); }, 12301},
        {"delay unknown", [&] { return e.capture->SetCaptureDelay(4100, 10); }, 12301},
        {"capabilities", [&] { return e.capture->NumberOfCapabilities("/dev/video1", 11); }, 12311},
        {"capability", [&] { return e.capture->GetCaptureCapability("/dev/video1", 11, 0, format); }, 12311},
        {"settings dialog", [&] { return e.capture->ShowCaptureSettingsDialog("x", 1, "t", nullptr, 0, 0); }, 12311},
        {"orientation", [&] { return e.capture->GetCaptureOrientation("/dev/video1", orientation); }, 12310},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(e.base->LastError(), c.error) << c.name;
    }
    EXPECT_EQ(orientation, 0);
    // An angle that is no quarter turn is accepted by this call.
    EXPECT_EQ(e.capture->SetCaptureRotation(id, 45), 0);
    EXPECT_EQ(e.capture->SetCaptureOption(id, false), 0);
}

// Two callbacks of a capturer each get their own copy, delivered on the
// capturer's thread, with the delay the camera reported.
TEST_F(VideoEngineTest, FramesReachEveryCallbackAsItsOwnCopy)
{
    int id = 0;
    ASSERT_EQ(e.capture->AllocateCaptureDevice("/dev/video1", 11, id), 0);
    FakeCamera* camera = factory.cameras.at("/dev/video1");
    ASSERT_EQ(e.capture->StartCapture(id, CaptureFormat{16, 8, 30}), 0);
    Receiver first, second;
    // The first receiver overwrites its buffer with 0xEE after copying it. If the second were
    // handed the same buffer, its frame would not be all 0x42.
    first.scribble = true;
    e.Capturer(id)->RegisterFrameCallback(&first);
    e.Capturer(id)->RegisterFrameCallback(&second);
    ASSERT_EQ(e.capture->SetCaptureDelay(id, 40), 0);
    ASSERT_EQ(camera->Push(16, 8, 0x42, 1000), 0);
    ASSERT_TRUE(WaitForVideo([&] { return first.count == 1 && second.count == 1; }));
    EXPECT_EQ(first.Frame(0), std::vector<uint8_t>(192, 0x42));
    EXPECT_EQ(second.Frame(0), std::vector<uint8_t>(192, 0x42)) << "the first one's scribbles stay in its copy";
    EXPECT_EQ(second.delay, 40);
    EXPECT_EQ(second.sizes[0], (std::pair<uint32_t, uint32_t>{16, 8}));
    // The capture base drops repeated times, wrong lengths and coded frames.
    EXPECT_EQ(camera->Push(16, 8, 0x43, 1000), -1);
    // A capture time of 0 stands for "now" and so does not count as a repeat of 1000. This is the
    // second and last frame that gets through.
    EXPECT_EQ(camera->Push(16, 8, 0x43, 0), 0);  // stamped now
    std::vector<uint8_t> shortFrame(100);
    VideoCaptureCapability c;
    c.width = 16;
    c.height = 8;
    c.rawType = kVideoI420;
    // 100 bytes are announced where a 16 x 8 I420 frame needs 192, so the length check refuses it.
    EXPECT_EQ(camera->IncomingFrame(shortFrame.data(), 100, c, 2000), -1);
    c.codecType = kVideoCodecVP8;
    EXPECT_EQ(camera->IncomingFrame(shortFrame.data(), 192, c, 3000), -1);
    // Of the five frames offered, two were accepted. Waiting for the second also lets its delivery
    // finish before the receivers are removed.
    ASSERT_TRUE(WaitForVideo([&] { return second.count == 2; }));
    e.Capturer(id)->DeregisterFrameCallback(&first);
    e.Capturer(id)->DeregisterFrameCallback(&second);
}

TEST_F(VideoEngineTest, ASlowReceiverGetsTheNewestFrame)
{
    int id = 0;
    ASSERT_EQ(e.capture->AllocateCaptureDevice("/dev/video1", 11, id), 0);
    FakeCamera* camera = factory.cameras.at("/dev/video1");
    ASSERT_EQ(e.capture->StartCapture(id, CaptureFormat{4, 4, 30}), 0);
    Receiver slow;
    e.Capturer(id)->RegisterFrameCallback(&slow);
    // Closed before the first push, so the delivery thread is sure to stop inside the callback.
    slow.Hold();
    ASSERT_EQ(camera->Push(4, 4, 1, 100), 0);
    // The delivery thread now waits inside the callback with frame 1.
    ASSERT_TRUE(WaitForVideo([&] { return slow.entered == 1; }));
    // All three pushes succeed although nobody can take them yet. The capturer keeps one waiting
    // frame and each new one replaces it, so 2 and 3 are lost and 4 remains.
    for (uint8_t v = 2; v <= 4; ++v)
        ASSERT_EQ(camera->Push(4, 4, v, 100 + v), 0);
    slow.Open();
    ASSERT_TRUE(WaitForVideo([&] { return slow.count == 2; }));
    // The count has already reached 2, so the pause gives a wrongly queued third frame time to
    // show up. Without it the next check could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(slow.count, 2);
    EXPECT_EQ(slow.Frame(0)[0], 1);
    EXPECT_EQ(slow.Frame(1)[0], 4);
    e.Capturer(id)->DeregisterFrameCallback(&slow);
}

TEST_F(VideoEngineTest, ACallbackCannotChangeItsProvidersCallbacks)
{
    int id = 0;
    ASSERT_EQ(e.capture->AllocateCaptureDevice("/dev/video1", 11, id), 0);
    FakeCamera* camera = factory.cameras.at("/dev/video1");
    ASSERT_EQ(e.capture->StartCapture(id, CaptureFormat{4, 4, 30}), 0);
    Receiver receiver, other;
    // Atomic because the hook sets them on the capturer's delivery thread while the test thread
    // reads them. Both start at 0 so that -1 shows the calls were made and refused.
    std::atomic<int> registered{0}, deregistered{0};
    ViECapturer* capturer = e.Capturer(id);
    // The hook runs while the capturer is going through its callbacks. Adding or removing one at
    // that point would change the list in use, so both calls must fail and neither may wait for
    // the delivery to end.
    receiver.onFrame = [&] {
        registered = capturer->RegisterFrameCallback(&other);
        deregistered = capturer->DeregisterFrameCallback(&receiver);
    };
    capturer->RegisterFrameCallback(&receiver);
    ASSERT_EQ(camera->Push(4, 4, 1, 100), 0);
    // The receiver raises its count after the hook has returned, so both results are set by the
    // time this wait ends.
    ASSERT_TRUE(WaitForVideo([&] { return receiver.count == 1; }));
    EXPECT_EQ(registered, -1);
    EXPECT_EQ(deregistered, -1);
    EXPECT_TRUE(capturer->IsFrameCallbackRegistered(&receiver));
    EXPECT_FALSE(capturer->IsFrameCallbackRegistered(&other));
    capturer->DeregisterFrameCallback(&receiver);
}

TEST_F(VideoEngineTest, DeviceEventsReachTheOneObserver)
{
    int id = 0;
    ASSERT_EQ(e.capture->AllocateCaptureDevice("/dev/video1", 11, id), 0);
    FakeCamera* camera = factory.cameras.at("/dev/video1");
    camera->Raise(0, 1);  // nobody listens yet: dropped
    CaptureObserver observer, second;
    ASSERT_EQ(e.capture->RegisterObserver(observer), 0);
    // One observer at a time: the second is turned down without an error being recorded and must
    // not displace the first.
    EXPECT_EQ(e.capture->RegisterObserver(second), -1);
    EXPECT_EQ(e.base->LastError(), 0);
    // The code depends on type and flag together, so type 1 gives 1000 with flag 1 and 1004 with
    // flag 0. Pairs with no code of their own, such as type 4 with flag 1, still reach the
    // observer, as code 0.
    const struct {
        int type, flag, code;
    } events[] = {{0, 1, 1001}, {1, 1, 1000},  {2, 1, 1002},  {3, 1, 1003}, {0, 0, 1005}, {1, 0, 1004},
                  {4, 0, 1008}, {5, 0, 1009},  {100, 0, 900}, {101, 0, 900}, {4, 1, 0},   {2, 0, 0}};
    std::vector<int> expected;
    for (const auto& ev : events) {
        camera->Raise(ev.type, ev.flag);
        expected.push_back(ev.code);
    }
    // Comparing whole vectors checks order and number as well as values. It also shows that the
    // event raised before registration was not kept for later.
    EXPECT_EQ(observer.codes, expected);
    ASSERT_EQ(e.capture->DeregisterObserver(), 0);
    ASSERT_EQ(e.capture->RegisterObserver(second), 0);
    camera->Raise(1, 0);
    EXPECT_EQ(second.codes, std::vector<int>{1004});
    // The observer is a local and the engine outlives it, so it has to be taken off before the
    // test ends.
    e.capture->DeregisterObserver();
}

TEST(VideoEngine, TestPatternDeviceDeliversMovingFrames)
{
    // With no factory set the engine uses the built-in devices. The machine may have real cameras
    // as well, so the test asks for at least one device and searches for the pattern's id.
    VideoEngineSet e(nullptr);
    const int count = e.capture->NumberOfCaptureDevices();
    ASSERT_GE(count, 1);
    char name[256], uid[1024];
    bool found = false;
    // The loop ends as soon as the id is found, which leaves that id in `uid` for the allocation
    // below. One more pass would overwrite it.
    for (int i = 0; i < count && !found; ++i)
        found = e.capture->GetCaptureDevice(unsigned(i), name, sizeof name, uid, sizeof uid) == 0 &&
                std::strcmp(uid, kTestPatternUniqueId) == 0;
    ASSERT_TRUE(found);
    int id = 0;
    ASSERT_EQ(e.capture->AllocateCaptureDevice(uid, unsigned(std::strlen(uid)), id), 0);
    Receiver receiver;
    e.Capturer(id)->RegisterFrameCallback(&receiver);
    ASSERT_EQ(e.capture->StartCapture(id, CaptureFormat{160, 120, 30}), 0);
    // Three frames are needed because the first and the third are compared later. The longer limit
    // leaves room for the device to start on a busy machine.
    ASSERT_TRUE(WaitForVideo([&] { return receiver.count >= 3; }, 5000));
    e.capture->StopCapture(id);
    // After this no delivery can add to the receiver's vectors, so `sizes` can be read below
    // without its lock.
    e.Capturer(id)->DeregisterFrameCallback(&receiver);
    EXPECT_EQ(receiver.sizes[0], (std::pair<uint32_t, uint32_t>{160, 120}));
    // 160 * 120 luma bytes and half as many for the two chroma planes: 19200 + 9600 = 28800.
    EXPECT_EQ(receiver.Frame(0).size(), 160u * 120 * 3 / 2);
    EXPECT_NE(receiver.Frame(0), receiver.Frame(2));
    EXPECT_EQ(e.capture->ReleaseCaptureDevice(id), 0);
}

// Returns the full length, which tells the sender that the packet went out, and drops the data.
class NullTransport final : public Transport {
public:
    int SendPacket(int, const void*, int length) override { return length; }
    int SendRTCPPacket(int, const void*, int length) override { return length; }
};

TEST_F(VideoEngineTest, NetworkAndRtpRtcpCodes)
{
    int ch = -1;
    ASSERT_EQ(e.base->CreateChannel(ch), 0);
    NullTransport transport;
    // The first byte, 0x80, carries RTP version 2, so the packet looks right but is too short at 7
    // bytes. It fails without recording an error, whereas an unknown channel records 12500.
    const uint8_t seven[7] = {0x80, 0, 0, 0, 0, 0, 0};
    const char sixBytes[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    char cname[256];
    unsigned u = 0;
    uint16_t fraction = 0;
    unsigned lost = 0, highest = 0, jitter = 0;
    int rtt = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        int error;
    };
    // The rows run in order and depend on each other. "start send" changes the answers to the
    // transport, sequence number and CNAME calls until "stop send", and "RTCP off" makes the
    // 4-byte APP packet fail with 12603 after it had just succeeded. Moving a row changes what it
    // should expect.
    const Case cases[] = {
        {"transport, unknown channel", [&] { return e.network->RegisterSendTransport(3, transport); }, -1, 12500},
        {"deregister without transport", [&] { return e.network->DeregisterSendTransport(ch); }, -1, 12511},
        {"register transport", [&] { return e.network->RegisterSendTransport(ch, transport); }, 0, 0},
        {"7 bytes", [&] { return e.network->ReceivedPacket(ch, seven, 7); }, -1, 0},
        {"packet, unknown channel", [&] { return e.network->ReceivedPacket(2, seven, 7); }, -1, 12500},
        {"MTU 1501", [&] { return e.network->SetMTU(ch, 1501); }, -1, 12511},
        {"MTU 1372", [&] { return e.network->SetMTU(ch, 1372); }, 0, 0},
        {"MTU, unknown channel", [&] { return e.network->SetMTU(3, 1372); }, -1, 12500},
        {"APP while not sending", [&] { return e.rtp->SendApplicationDefinedRTCPPacket(ch, 1, 1, sixBytes, 4); }, -1, 12602},
        {"SSRC, unknown channel", [&] { return e.rtp->GetLocalSSRC(3, u); }, -1, 12600},
        {"remote SSRC type", [&] { return e.rtp->SetRemoteSSRCType(ch, kViEStreamTypeRtx, 1); }, -1, 0},
        {"statistics before any report", [&] { return e.rtp->GetReceivedRTCPStatistics(ch, fraction, lost, highest, jitter, rtt); }, -1, 12606},
        {"sent statistics before any report", [&] { return e.rtp->GetSentRTCPStatistics(ch, fraction, lost, highest, jitter, rtt); }, -1, 12606},
        {"remote CNAME before any report", [&] { return e.rtp->GetRemoteRTCPCName(ch, cname); }, -1, 12606},
        {"CNAME", [&] { return e.rtp->SetRTCPCName(ch, "me@here"); }, 0, 0},
        {"start send", [&] { return e.base->StartSend(ch); }, 0, 0},
        {"transport while sending", [&] { return e.network->RegisterSendTransport(ch, transport); }, -1, 12503},
        {"deregister while sending", [&] { return e.network->DeregisterSendTransport(ch); }, -1, 12503},
        {"sequence number while sending", [&] { return e.rtp->SetStartSequenceNumber(ch, 9); }, -1, 12601},
        {"CNAME while sending", [&] { return e.rtp->SetRTCPCName(ch, "x"); }, -1, 12601},
        {"APP of 6 bytes", [&] { return e.rtp->SendApplicationDefinedRTCPPacket(ch, 1, 1, sixBytes, 6); }, -1, 12606},
        {"APP without data", [&] { return e.rtp->SendApplicationDefinedRTCPPacket(ch, 1, 1, nullptr, 4); }, -1, 12606},
        {"APP of 4 bytes", [&] { return e.rtp->SendApplicationDefinedRTCPPacket(ch, 1, 1, sixBytes, 4); }, 0, 0},
        {"RTCP off", [&] { return e.rtp->SetRTCPStatus(ch, kRtcpNone); }, 0, 0},
        {"APP with RTCP off", [&] { return e.rtp->SendApplicationDefinedRTCPPacket(ch, 1, 1, sixBytes, 4); }, -1, 12603},
        {"stop send", [&] { return e.base->StopSend(ch); }, 0, 0},
        {"transport after stop", [&] { return e.network->RegisterSendTransport(ch, transport); }, 0, 0},
        {"sequence number", [&] { return e.rtp->SetStartSequenceNumber(ch, 9); }, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(e.base->LastError(), c.error) << c.name;
    }
    // The accepted MTU of 1372 less 28 bytes for the IPv4 and UDP headers, 20 + 8, leaves 1344.
    // The refused 1501 had no effect on it.
    EXPECT_EQ(e.Channel(ch)->RtpRtcp().MaxPayloadLength(), 1344);
    EXPECT_EQ(e.rtp->GetRTCPCName(ch, cname), 0);
    // The name set before sending began; the attempt to change it to "x" while sending was refused
    // and left it alone.
    EXPECT_STREQ(cname, "me@here");
}

TEST_F(VideoEngineTest, RtcpModeKeyFrameMethodAndProtection)
{
    int ch = -1;
    ASSERT_EQ(e.base->CreateChannel(ch), 0);
    RtpRtcpModule& module = e.Channel(ch)->RtpRtcp();
    ViERTCPMode mode = kRtcpNone;
    ASSERT_EQ(e.rtp->GetRTCPStatus(ch, mode), 0);
    EXPECT_EQ(mode, kRtcpCompound_RFC4585);
    // A mode number outside the known ones is accepted and turns RTCP off, rather than failing.
    ASSERT_EQ(e.rtp->SetRTCPStatus(ch, ViERTCPMode(7)), 0);
    ASSERT_EQ(e.rtp->GetRTCPStatus(ch, mode), 0);
    EXPECT_EQ(mode, kRtcpNone);
    EXPECT_EQ(module.RTCP(), kRtcpOff);
    // Only 1 and 3 select an RTCP method. 2, 0 and the unknown 7 all end up with the request sent
    // over RTP, so an unknown number falls back instead of failing.
    const std::pair<int, KeyFrameRequestMethod> methods[] = {
        {1, kKeyFrameReqPliRtcp}, {3, kKeyFrameReqFirRtcp}, {2, kKeyFrameReqFirRtp}, {0, kKeyFrameReqFirRtp},
        {7, kKeyFrameReqFirRtp}};
    for (const auto& [asked, expected] : methods) {
        ASSERT_EQ(e.rtp->SetKeyFrameRequestMethod(ch, ViEKeyFrameRequestMethod(asked)), 0);
        EXPECT_EQ(module.KeyFrameMethod(), expected) << asked;
    }

    // NACK needs RTCP: it fails with RTCP off, after FEC was switched off.
    ASSERT_EQ(e.rtp->SetFECStatus(ch, true, 96, 97), 0);
    EXPECT_TRUE(e.Encoder(ch)->FecEnabled());
    // The call fails halfway: FEC is already off when NACK is refused, and it is not switched back
    // on. A caller that gets -1 here is left with neither protection.
    EXPECT_EQ(e.rtp->SetNACKStatus(ch, true), -1);
    EXPECT_EQ(e.base->LastError(), 12606);
    // Starts as true so that the false below must come from the module.
    bool fec = true;
    uint8_t red = 0, fecType = 0;
    module.GenericFECStatus(&fec, &red, &fecType);
    EXPECT_FALSE(fec);
    // RTCP has to be back on before NACK can be enabled, since lost packets are asked for in RTCP
    // messages.
    ASSERT_EQ(e.rtp->SetRTCPStatus(ch, kRtcpCompound_RFC4585), 0);
    ASSERT_EQ(e.rtp->SetNACKStatus(ch, true), 0);
    EXPECT_EQ(module.NACK(), kNackRtcp);
    // Resending needs the packets that were sent, so NACK makes the module store them. Storing
    // ends again when FEC replaces NACK below.
    EXPECT_TRUE(module.StorePackets());
    EXPECT_TRUE(e.Encoder(ch)->NackEnabled());
    EXPECT_FALSE(e.Encoder(ch)->FecEnabled());
    // FEC on switches NACK off; the hybrid has both.
    ASSERT_EQ(e.rtp->SetFECStatus(ch, true, 96, 97), 0);
    EXPECT_EQ(module.NACK(), kNackOff);
    EXPECT_FALSE(module.StorePackets());
    ASSERT_EQ(e.rtp->SetHybridNACKFECStatus(ch, true, 96, 97), 0);
    EXPECT_TRUE(e.Encoder(ch)->NackEnabled());
    EXPECT_TRUE(e.Encoder(ch)->FecEnabled());
    EXPECT_TRUE(e.Channel(ch)->ProtectionOn(kProtectionNackFec));
    EXPECT_EQ(e.rtp->SetNACKStatus(3, true), -1);
    EXPECT_EQ(e.base->LastError(), 12600);
    EXPECT_EQ(e.rtp->SetTMMBRStatus(ch, true), 0);
    EXPECT_TRUE(module.TMMBR());
}

// The order in which the call layer sets up each new channel.
TEST_F(VideoEngineTest, TheCallLayersChannelSetUpSucceeds)
{
    int ch = -1;
    ASSERT_EQ(e.base->CreateChannel(ch), 0);
    NullTransport transport;
    EXPECT_EQ(e.rtp->SetRTCPStatus(ch, kRtcpCompound_RFC4585), 0);
    EXPECT_EQ(e.rtp->SetKeyFrameRequestMethod(ch, kViEKeyFrameRequestPliRtcp), 0);
    EXPECT_EQ(e.rtp->SetTMMBRStatus(ch, false), 0);
    EXPECT_EQ(e.rtp->SetFECStatus(ch, false, 96, 97), 0);
    EXPECT_EQ(e.rtp->SetNACKStatus(ch, true), 0);
    EXPECT_EQ(e.network->RegisterSendTransport(ch, transport), 0);
    EXPECT_EQ(e.network->SetMTU(ch, 1372), 0);
    // One check for the whole sequence: since an error stays until it is read, 0 here means that
    // no earlier step recorded one.
    EXPECT_EQ(e.base->LastError(), 0);
    RtpRtcpModule& module = e.Channel(ch)->RtpRtcp();
    EXPECT_EQ(module.KeyFrameMethod(), kKeyFrameReqPliRtcp);
    EXPECT_EQ(module.NACK(), kNackRtcp);
    EXPECT_EQ(module.FecOverhead(), 0);
    EXPECT_EQ(module.MaxPayloadLength(), 1344);
    EXPECT_TRUE(e.Encoder(ch)->NackEnabled());
    EXPECT_FALSE(e.Encoder(ch)->FecEnabled());
}

// Packets queued by one engine's transport and handed to the other engine
// by the test thread, as a network would (never from inside a send).
class QueueTransport final : public Transport {
public:
    int SendPacket(int, const void* data, int length) override { return Queue(data, length); }
    int SendRTCPPacket(int, const void* data, int length) override { return Queue(data, length); }
    // Hands what is queued to `network`'s channel; the number handed.
    int Deliver(ViENetwork* network, int channel)
    {
        std::deque<std::vector<uint8_t>> packets;
        {
            std::lock_guard lock(mutex_);
            packets.swap(queue_);
        }
        for (const auto& p : packets)
            network->ReceivedPacket(channel, p.data(), uint16_t(p.size()));
        return int(packets.size());
    }

private:
    // Copies the bytes, since the sender's buffer belongs to the caller and may be reused after
    // the return. The full length reports success to the engine.
    int Queue(const void* data, int length)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        std::lock_guard lock(mutex_);
        queue_.emplace_back(p, p + length);
        return length;
    }
    std::mutex mutex_;
    std::deque<std::vector<uint8_t>> queue_;
};

TEST(VideoEngine, TwoEnginesExchangeMediaAndReports)
{
    FakeFactory factory;
    // The transports outlive the engines: their threads may still send RTCP
    // until the engines are gone.
    QueueTransport aOut, bOut;
    VideoEngineSet a(&factory), b(&factory);
    int ca = -1, cb = -1;
    ASSERT_EQ(a.base->CreateChannel(ca), 0);
    ASSERT_EQ(b.base->CreateChannel(cb), 0);
    ASSERT_EQ(a.network->RegisterSendTransport(ca, aOut), 0);
    ASSERT_EQ(b.network->RegisterSendTransport(cb, bOut), 0);
    ASSERT_EQ(a.rtp->SetNACKStatus(ca, true), 0);
    ASSERT_EQ(b.rtp->SetNACKStatus(cb, true), 0);
    // Both send, as in a call: each learns the other's source from its media.
    for (auto [engine, channel] : {std::pair{&a, ca}, std::pair{&b, cb}}) {
        ASSERT_EQ(engine->Channel(channel)->RegisterSendPayload("H264", 122), 0);
        ASSERT_EQ(engine->Channel(channel)->RtpRtcp().RegisterReceivePayload("H264", 122), 0);
        ASSERT_EQ(engine->base->StartSend(channel), 0);
    }
    ASSERT_EQ(b.base->StartReceive(cb), 0);
    // An H.264 start code and the byte 0x65, whose low five bits give type 5, a picture slice that
    // needs no earlier one. Grown to 4000 bytes, the frame is too large for one network packet and
    // has to be split.
    std::vector<uint8_t> frame = {0, 0, 0, 1, 0x65};
    frame.resize(4000, 0x55);
    RtpRtcpModule& stage = a.Encoder(ca)->SendRtpRtcpModule();
    RtpRtcpModule& peerStage = b.Encoder(cb)->SendRtpRtcpModule();
    uint16_t fraction = 0;
    unsigned lost = 0, highest = 0, jitter = 0;
    // Starts at -1 so that the check for 0 or more shows that a round-trip time was written.
    int rtt = -1;
    // Frames every 20 ms until A has heard B's report on them (about a
    // second of RTCP interval), at most 6 s.
    bool reported = false;
    for (uint32_t n = 0; n < 300 && !reported; ++n) {
        // The timestamps rise by 1800 a frame, which is 20 ms on the 90 kHz video clock and
        // matches the sleep at the end of the loop.
        ASSERT_EQ(stage.SendOutgoingData(kVideoFrameDelta, 122, n * 1800, frame.data(), uint32_t(frame.size()),
                                         nullptr, nullptr),
                  0);
        // B sends just 100 bytes of the frame: enough for A to learn B's source, which it needs to
        // make use of B's reports.
        peerStage.SendOutgoingData(kVideoFrameDelta, 122, n * 1800, frame.data(), 100, nullptr, nullptr);
        aOut.Deliver(b.network, cb);
        bOut.Deliver(a.network, ca);
        // Fails until a report from B about A's packets has arrived, so success is the sign to
        // leave the loop.
        reported = a.rtp->GetSentRTCPStatistics(ca, fraction, lost, highest, jitter, rtt) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(reported);
    EXPECT_EQ(lost, 0u);
    EXPECT_GE(rtt, 0);
    EXPECT_GT(b.Channel(cb)->PayloadsReceived(), 0);
    unsigned ssrcA = 0, remote = 0;
    a.rtp->GetLocalSSRC(ca, ssrcA);
    b.rtp->GetRemoteSSRC(cb, remote);
    // B learned this source number from the packets alone, as nothing in the test tells it.
    EXPECT_EQ(remote, ssrcA);
    unsigned bytesSent = 0, packetsSent = 0, bytesReceived = 0, packetsReceived = 0;
    ASSERT_EQ(b.rtp->GetRTPStatistics(cb, bytesSent, packetsSent, bytesReceived, packetsReceived), 0);
    EXPECT_GT(packetsReceived, 0u);
    // Starts at 7 so that the 0 expected later is known to have been written.
    unsigned total = 0, video = 0, fec = 7, nack = 0;
    ASSERT_EQ(a.rtp->GetBandwidthUsage(ca, total, video, fec, nack), 0);
    EXPECT_GT(video, 0u);
    EXPECT_EQ(fec, 0u);
    char cname[256];
    EXPECT_EQ(b.rtp->GetRemoteRTCPCName(cb, cname), 0);
    a.base->StopSend(ca);
    b.base->StopSend(cb);
    aOut.Deliver(b.network, cb);
}


// Builds a codec with limits of 30 and 800 for the bitrate and 30 frames a second. The arguments
// cover what the tests vary, and a start rate of 29 therefore falls just below the minimum.
VideoCodecSettings SendCodec(VideoCodecType type, const char* name, uint8_t payloadType, uint16_t width = 320,
                             uint16_t height = 240, uint32_t startKbps = 300)
{
    VideoCodecSettings codec;
    codec.codecType = type;
    std::snprintf(codec.plName, sizeof codec.plName, "%s", name);
    codec.plType = payloadType;
    codec.width = width;
    codec.height = height;
    codec.startBitrate = startKbps;
    codec.minBitrate = 30;
    codec.maxBitrate = 800;
    codec.maxFramerate = 30;
    return codec;
}

TEST_F(VideoEngineTest, CodecListNamesTheCodecsThenRedAndUlpfec)
{
    EXPECT_EQ(e.codec->NumberOfCodecs(), 4);
    const struct {
        int type;
        const char* name;
        int payloadType;
    } expected[] = {{kVideoCodecVP8, "VP8", 120}, {kVideoCodecH264, "H264", 122}, {kVideoCodecRED, "RED", 96},
                    {kVideoCodecULPFEC, "ULPFEC", 97}};
    for (uint8_t i = 0; i < 4; ++i) {
        VideoCodecSettings codec;
        // A marker: a codec entry that is filled completely overwrites the 77, while RED and
        // ULPFEC leave it.
        codec.width = 77;
        ASSERT_EQ(e.codec->GetCodec(i, codec), 0) << int(i);
        EXPECT_EQ(codec.codecType, expected[i].type) << int(i);
        EXPECT_STREQ(codec.plName, expected[i].name);
        EXPECT_EQ(codec.plType, expected[i].payloadType);
        // RED and ULPFEC fill only what names them.
        EXPECT_EQ(codec.width, i < 2 ? 0 : 77) << int(i);
    }
    VideoCodecSettings codec;
    EXPECT_EQ(e.codec->GetCodec(4, codec), -1);
    EXPECT_EQ(e.base->LastError(), 12100);
}

TEST_F(VideoEngineTest, SendCodecLimitsAndValidity)
{
    int ch = -1;
    ASSERT_EQ(e.base->CreateChannel(ch), 0);
    VideoCodecSettings none;
    EXPECT_EQ(e.codec->GetSendCodec(ch, none), -1);
    EXPECT_EQ(e.base->LastError(), 0) << "no codec yet is no error";
    // 1920 x 1200 with a start rate of 30 is the edge that is still accepted, and one step beyond
    // in width, height or rate is refused with 12103. Names must match the codec exactly,
    // including case. Payload type 0 passes these checks and fails later, in the coder, with
    // 12106.
    const struct {
        VideoCodecSettings codec;
        int error;
    } cases[] = {
        {SendCodec(kVideoCodecH264, "H264", 122, 1920, 1200, 30), 0},
        {SendCodec(kVideoCodecH264, "H264", 122, 1921, 1200), 12103},
        {SendCodec(kVideoCodecH264, "H264", 122, 1920, 1201), 12103},
        {SendCodec(kVideoCodecH264, "H264", 122, 320, 240, 29), 12103},
        {SendCodec(kVideoCodecVP8, "VP8", 120), 0},
        {SendCodec(kVideoCodecVP8, "VP80", 120), 12103},
        {SendCodec(kVideoCodecH264, "h264", 122), 12103},
        {SendCodec(kVideoCodecUnknown, "H264", 122), 12103},
        {SendCodec(kVideoCodecH264, "H264", 0), 12106},  // the coder refuses payload type 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(e.codec->SetSendCodec(ch, c.codec), c.error ? -1 : 0) << c.codec.plName << " " << c.codec.width;
        EXPECT_EQ(e.base->LastError(), c.error) << c.codec.plName << " " << c.codec.width;
    }
    // The refused codec left the stage paused; a good one resumes it.
    EXPECT_TRUE(e.Encoder(ch)->Paused());
    // Channel settings changed by a failed call are not undone by themselves; a valid codec has to
    // follow before frames are encoded again.
    ASSERT_EQ(e.codec->SetSendCodec(ch, SendCodec(kVideoCodecVP8, "VP8", 120, 640, 480)), 0);
    EXPECT_FALSE(e.Encoder(ch)->Paused());
    VideoCodecSettings read;
    ASSERT_EQ(e.codec->GetSendCodec(ch, read), 0);
    EXPECT_EQ(read.width, 640);
    EXPECT_STREQ(read.plName, "VP8");
    EXPECT_EQ(e.codec->SetSendCodec(3, SendCodec(kVideoCodecVP8, "VP8", 120)), -1);
    EXPECT_EQ(e.base->LastError(), 12104);

    // Requests are pulled into a range: 2 is raised to 5, and 100 is lowered to 30, the codec's
    // maximum frame rate. Both calls succeed.
    EXPECT_EQ(e.codec->SetTargetFrameRate(ch, 2), 0);
    EXPECT_EQ(e.Encoder(ch)->ProcessingModule().TargetFrameRate(), 5u);
    EXPECT_EQ(e.codec->SetTargetFrameRate(ch, 100), 0);
    EXPECT_EQ(e.Encoder(ch)->ProcessingModule().TargetFrameRate(), 30u) << "kept at the maximum";

    EXPECT_EQ(e.codec->SetReceiveCodec(ch, SendCodec(kVideoCodecH264, "H264", 122)), 0);
    // RED is accepted under a lower-case name, but "vp8" on the next line is not, so the name
    // rules differ between the two.
    EXPECT_EQ(e.codec->SetReceiveCodec(ch, SendCodec(kVideoCodecRED, "red", 96)), 0);
    EXPECT_EQ(e.codec->SetReceiveCodec(ch, SendCodec(kVideoCodecVP8, "vp8", 120)), -1);
    EXPECT_EQ(e.base->LastError(), 12103);
}

TEST_F(VideoEngineTest, ASharedStageKeepsItsFormat)
{
    int first = -1, second = -1;
    ASSERT_EQ(e.base->CreateChannel(first), 0);
    ASSERT_EQ(e.codec->SetSendCodec(first, SendCodec(kVideoCodecH264, "H264", 122)), 0);
    ASSERT_EQ(e.base->CreateChannel(second, first), 0);
    // Taken after the second channel has joined, so that only the key frames asked for by the rate
    // change could raise it.
    const int keys = e.Encoder(first)->KeyFramesRequested();
    VideoCodecSettings rate = SendCodec(kVideoCodecH264, "H264", 122, 320, 240, 500);
    EXPECT_EQ(e.codec->SetSendCodec(second, rate), 0) << "same format, another rate";
    EXPECT_EQ(e.Encoder(first)->KeyFramesRequested(), keys) << "no key frame for a rate change";
    // The stage encodes once for both channels, so a new size or codec from one would change the
    // other's stream as well. Both are refused with 12105.
    EXPECT_EQ(e.codec->SetSendCodec(second, SendCodec(kVideoCodecH264, "H264", 122, 640, 480)), -1);
    EXPECT_EQ(e.base->LastError(), 12105);
    EXPECT_EQ(e.codec->SetSendCodec(second, SendCodec(kVideoCodecVP8, "VP8", 120)), -1);
    EXPECT_EQ(e.base->LastError(), 12105);
}

// Frames reaching a sending stage: what the coding module was given.
class EncodedCounter final : public VideoFrameSink {
public:
    bool OnEncodedFrame(const EncodedImage& frame) override
    {
        std::lock_guard lock(mutex);
        timestamps.push_back(frame.timeStamp);
        sizes.emplace_back(frame.encodedWidth, frame.encodedHeight);
        types.push_back(frame.frameType);
        return answer;
    }
    void OnRawFrame(const VideoFrame&) override {}
    std::mutex mutex;
    std::vector<uint32_t> timestamps;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    std::vector<uint32_t> types;
    bool answer = false;  // whether the sink asks for a key frame
};

// Filling all planes with 0x80 gives medium grey without colour. Allocating sets just the
// capacity, so the length, width and height must be set separately for the frame to count as
// filled.
VideoFrame GreyFrame(uint32_t width, uint32_t height, int64_t renderMs)
{
    VideoFrame frame;
    frame.VerifyAndAllocate(I420Size(width, height));
    std::memset(frame.Buffer(), 0x80, frame.Size());
    frame.SetLength(I420Size(width, height));
    frame.SetWidth(width);
    frame.SetHeight(height);
    frame.SetRenderTime(renderMs);
    return frame;
}

TEST_F(VideoEngineTest, EncoderStageStampsAndEncodesWhileSending)
{
    int ch = -1;
    ASSERT_EQ(e.base->CreateChannel(ch), 0);
    NullTransport transport;
    ASSERT_EQ(e.network->RegisterSendTransport(ch, transport), 0);
    ASSERT_EQ(e.codec->SetSendCodec(ch, SendCodec(kVideoCodecVP8, "VP8", 120, 160, 120)), 0);
    ViEEncoder& stage = *e.Encoder(ch);
    EncodedCounter sink;
    stage.SendSink().Set(&sink);
    // Offered before StartSend, so the stage should drop it without encoding.
    VideoFrame idle = GreyFrame(160, 120, 1000);
    stage.DeliverVideoFrame(idle);
    EXPECT_TRUE(sink.timestamps.empty()) << "nothing sends media yet";
    ASSERT_EQ(e.base->StartSend(ch), 0);
    ASSERT_EQ(e.codec->SetTargetFrameRate(ch, 30), 0);
    // The 90 kHz stamp from the render time, wrapping in 32 bits; a frame
    // of another size is scaled to the codec's.
    const struct {
        int64_t renderMs;
        uint32_t stamp;
        uint32_t width, height;
    } cases[] = {{1000, 90000, 160, 120}, {47721859, 14, 320, 240}, {47721859 + 1000, 90014, 160, 120}};
    for (const auto& c : cases) {
        VideoFrame frame = GreyFrame(c.width, c.height, c.renderMs);
        stage.DeliverVideoFrame(frame);
        // The stage writes the stamp into the caller's frame, so it can be read here as well as
        // from the encoded image.
        EXPECT_EQ(frame.TimeStamp(), c.stamp) << c.renderMs;
    }
    // Must stop the test on failure, since the next line reads the second element.
    ASSERT_EQ(sink.timestamps.size(), 3u);
    EXPECT_EQ(sink.timestamps[1], 14u);
    for (const auto& size : sink.sizes)
        EXPECT_EQ(size, std::make_pair(160u, 120u));
    stage.Pause();
    VideoFrame paused = GreyFrame(160, 120, 2000);
    stage.DeliverVideoFrame(paused);
    EXPECT_EQ(sink.timestamps.size(), 3u) << "a paused stage drops frames";
    stage.Restart();
    // The sink is a local of this test and the stage outlives it, so it is disconnected first.
    stage.SendSink().Set(nullptr);
    e.base->StopSend(ch);
}

TEST_F(VideoEngineTest, AnEncoderSinkAskingForKeyFramesGetsOnlyKeyFrames)
{
    constexpr uint32_t K = kKeyFrame, D = kDeltaFrame;
    // The first frame of a new channel is a key frame in every row. A sink that answers true asks
    // again after each frame, so the following three are key frames too; with false they are delta
    // frames.
    const struct {
        VideoCodecType type;
        const char* name;
        uint8_t payload;
        bool answer;
        std::vector<uint32_t> types;
    } cases[] = {
        {kVideoCodecH264, "H264", 122, false, {K, D, D, D}},
        {kVideoCodecH264, "H264", 122, true, {K, K, K, K}},
        {kVideoCodecVP8, "VP8", 120, false, {K, D, D, D}},
        {kVideoCodecVP8, "VP8", 120, true, {K, K, K, K}},
    };
    // Each row gets a new channel, because the expected leading key frame depends on a stage that
    // has encoded nothing yet.
    for (const auto& c : cases) {
        int ch = -1;
        ASSERT_EQ(e.base->CreateChannel(ch), 0);
        NullTransport transport;
        ASSERT_EQ(e.network->RegisterSendTransport(ch, transport), 0);
        ASSERT_EQ(e.codec->SetSendCodec(ch, SendCodec(c.type, c.name, c.payload, 160, 120)), 0);
        EncodedCounter sink;
        sink.answer = c.answer;
        ASSERT_EQ(e.frameSource->ConnectFrameSink(ch, kVideoEncoderSource, &sink), 0);
        ASSERT_EQ(e.base->StartSend(ch), 0);
        ASSERT_EQ(e.codec->SetTargetFrameRate(ch, 30), 0);
        // Four frames, at 1000, 1100, 1200 and 1300 ms, one for each entry in the expected types.
        for (int64_t ms = 1000; ms < 1400; ms += 100) {
            VideoFrame frame = GreyFrame(160, 120, ms);
            e.Encoder(ch)->DeliverVideoFrame(frame);
        }
        EXPECT_EQ(sink.types, c.types) << c.name << " answering " << c.answer;
        // The sink and the transport live in the loop body, so both are detached before the pass
        // ends. Sending stops first because a transport cannot be removed while the channel sends
        // (12503).
        ASSERT_EQ(e.frameSource->ConnectFrameSink(ch, kVideoEncoderSource, nullptr), 0);
        e.base->StopSend(ch);
        e.network->DeregisterSendTransport(ch);
        ASSERT_EQ(e.base->DeleteChannel(ch), 0);
    }
}

TEST_F(VideoEngineTest, PeerKeyFrameRequestsAreThrottled)
{
    int ch = -1;
    ASSERT_EQ(e.base->CreateChannel(ch), 0);
    ViEEncoder& stage = *e.Encoder(ch);
    const int before = stage.KeyFramesRequested();
    stage.OnReceivedIntraFrameRequest(0, kVideoFrameKey, 0);
    // Read after the first request has returned, so it is no earlier than the time the stage noted
    // for it. Waiting a full interval from here therefore covers the stage's interval too.
    const auto honoured = std::chrono::steady_clock::now();
    stage.OnReceivedIntraFrameRequest(0, kVideoFrameKey, 0);
    EXPECT_EQ(stage.KeyFramesRequested(), before + 1) << "right after the honoured one";
    // However late this thread wakes: a sleep only ever lasts longer.
    std::this_thread::sleep_until(honoured + std::chrono::milliseconds(ViEEncoder::kMinKeyFrameRequestIntervalMs));
    stage.OnReceivedIntraFrameRequest(0, kVideoFrameKey, 0);
    EXPECT_EQ(stage.KeyFramesRequested(), before + 2) << "the interval after the honoured one";
}

// A picture-loss indication from the peer, as it arrives from the network:
// the stage's very next frame is a key frame, whatever the codec.
TEST_F(VideoEngineTest, APictureLossIndicationMakesTheNextFrameAKeyFrame)
{
    constexpr uint32_t K = kKeyFrame, D = kDeltaFrame;
    for (const auto& [type, name, payload] : {std::tuple{kVideoCodecH264, "H264", uint8_t(122)},
                                              std::tuple{kVideoCodecVP8, "VP8", uint8_t(120)}}) {
        int ch = -1;
        ASSERT_EQ(e.base->CreateChannel(ch), 0);
        NullTransport transport;
        ASSERT_EQ(e.network->RegisterSendTransport(ch, transport), 0);
        ASSERT_EQ(e.rtp->SetRTCPStatus(ch, kRtcpCompound_RFC4585), 0);
        ASSERT_EQ(e.codec->SetSendCodec(ch, SendCodec(type, name, payload, 160, 120)), 0);
        EncodedCounter sink;
        ASSERT_EQ(e.frameSource->ConnectFrameSink(ch, kVideoEncoderSource, &sink), 0);
        ASSERT_EQ(e.base->StartSend(ch), 0);
        ASSERT_EQ(e.codec->SetTargetFrameRate(ch, 30), 0);
        unsigned ssrc = 0;
        ASSERT_EQ(e.rtp->GetLocalSSRC(ch, ssrc), 0);
        std::vector<uint8_t> pli;
        // The last argument is the stream that lost a picture, and it must be this channel's own
        // source number for the stage to react. The one before it is an invented number for the
        // peer.
        AppendPli(pli, 0x5EED, ssrc);
        int64_t ms = 1000;
        // Moves the time on by 100 ms before each frame, so the four frames carry 1100 to 1400 and
        // none repeats.
        const auto frame = [&] {
            VideoFrame picture = GreyFrame(160, 120, ms += 100);
            e.Encoder(ch)->DeliverVideoFrame(picture);
        };
        frame();
        frame();
        ASSERT_EQ(e.network->ReceivedPacket(ch, pli.data(), uint16_t(pli.size())), 0);
        frame();
        frame();
        // The third frame is the key frame, straight after the indication. The fourth is a delta
        // frame again, so one indication leads to one key frame.
        EXPECT_EQ(sink.types, (std::vector<uint32_t>{K, D, K, D})) << name;
        ASSERT_EQ(e.frameSource->ConnectFrameSink(ch, kVideoEncoderSource, nullptr), 0);
        e.base->StopSend(ch);
        e.network->DeregisterSendTransport(ch);
        ASSERT_EQ(e.base->DeleteChannel(ch), 0);
    }
}

TEST_F(VideoEngineTest, HelloFromThePeerTurnsTheQualityModeOn)
{
    // Sub-type 1, name 1 and four bytes of data are needed, read with the lowest byte first: {1,
    // 0, 0, 0} is 1 and {0xCD, 0xAB, 0, 0} is 0xABCD, and either turns the mode on. The same bytes
    // in the upper half, three bytes, or the value 2 do not.
    const struct {
        uint8_t subType;
        uint32_t name;
        std::vector<uint8_t> data;
        bool on;
    } cases[] = {
        {1, 1, {0xCD, 0xAB, 0, 0}, true},  {1, 1, {1, 0, 0, 0}, true},     {1, 2, {0xCD, 0xAB, 0, 0}, false},
        {2, 1, {0xCD, 0xAB, 0, 0}, false}, {1, 1, {2, 0, 0, 0}, false},    {1, 1, {0xCD, 0xAB, 0}, false},
        {1, 1, {0, 0, 0xCD, 0xAB}, false},
    };
    for (const auto& c : cases) {
        // A new channel for each row, because the mode must be off at the start for the result to
        // mean anything.
        int ch = -1;
        ASSERT_EQ(e.base->CreateChannel(ch), 0);
        ViEEncoder& stage = *e.Encoder(ch);
        EXPECT_FALSE(stage.CodingModule().QualityModeAdaptation());
        stage.OnApplicationDataReceived(0, c.subType, c.name, uint16_t(c.data.size()), c.data.data());
        EXPECT_EQ(stage.CodingModule().QualityModeAdaptation(), c.on)
            << int(c.subType) << "/" << c.name << " " << c.data.size();
        ASSERT_EQ(e.base->DeleteChannel(ch), 0);
    }
}

// The RTCP APP packets a channel sends: (sub-type, data) of each.
class AppRecorder final : public Transport {
public:
    int SendPacket(int, const void*, int length) override { return length; }
    int SendRTCPPacket(int, const void* data, int length) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        // Locked because an engine thread may send RTCP while the test counts.
        std::lock_guard lock(mutex);
        // Walk the compound packet for APP (204) parts.
        for (int at = 0; at + 4 <= length;) {
            // An RTCP header gives the part's length in 32-bit words minus one. A hello has 12
            // bytes of header and 4 of data, so the field holds 3 and the size is 4 * (3 + 1) =
            // 16. The result is at least 4, so the loop moves on even for a field of 0.
            const int size = 4 * ((p[at + 2] << 8 | p[at + 3]) + 1);
            // The data starts after 12 bytes: the common header, the sender's source number and
            // the packet's name. The sub-type sits in the low five bits of the first byte. A part
            // that would run past the end of the packet is not recorded.
            if (p[at + 1] == 204 && at + 12 <= length && at + size <= length)
                apps.emplace_back(p[at] & 0x1F, std::vector<uint8_t>(p + at + 12, p + at + size));
            at += size;
        }
        return length;
    }
    // Counts only packets whose sub-type and data both match exactly, so a hello and a reply,
    // which share sub-type 1, are told apart by their data.
    int Count(uint8_t subType, std::vector<uint8_t> data)
    {
        std::lock_guard lock(mutex);
        return int(std::count(apps.begin(), apps.end(), std::make_pair(subType, data)));
    }
    std::mutex mutex;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> apps;
};

TEST_F(VideoEngineTest, HelloUntilThePeerAnswersAndRepliesToEveryHello)
{
    int ch = -1;
    ASSERT_EQ(e.base->CreateChannel(ch), 0);
    ViEChannel& channel = *e.Channel(ch);
    // Without a transport both kinds of packet fail with -1, so the sender knows that nothing went
    // out.
    EXPECT_EQ(channel.SendPacket(0, "x", 1), -1) << "no transport yet";
    EXPECT_EQ(channel.SendRTCPPacket(0, "x", 1), -1);
    AppRecorder transport;
    ASSERT_EQ(e.network->RegisterSendTransport(ch, transport), 0);
    const std::vector<uint8_t> hello = {1, 0, 0, 0}, reply = {0xCD, 0xAB, 0, 0};
    // The first pass says hello at once; the next within the second does not.
    channel.DecodeIteration();
    channel.DecodeIteration();
    EXPECT_EQ(transport.Count(1, hello), 1);
    EXPECT_EQ(channel.Statistics().hellosSent, 1);
    // Each hello of the peer is answered; other values are not.
    for (const auto& data : {hello, hello, std::vector<uint8_t>{2, 0, 0, 0}})
        channel.OnApplicationDataReceived(0, 1, 1, uint16_t(data.size()), data.data());
    // Two replies for the two hellos, and none for the value 2.
    EXPECT_EQ(transport.Count(1, reply), 2);
    // Getting the peer's hello is not an answer to our own. Only the reply value, fed in on the
    // next line, sets the flag and ends the hellos.
    EXPECT_FALSE(channel.Statistics().helloAcknowledged);
    channel.OnApplicationDataReceived(0, 1, 1, 4, reply.data());
    EXPECT_TRUE(channel.Statistics().helloAcknowledged);
    // Longer than the one-second interval, so an unanswered channel would say hello again on the
    // next pass. Only the acknowledgement can be what keeps the count at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(1010));
    channel.DecodeIteration();
    EXPECT_EQ(transport.Count(1, hello), 1) << "no hello once answered";
    // The recorder is destroyed at the end of the test while the engine still exists, so the
    // channel must let go of it here.
    e.network->DeregisterSendTransport(ch);
}

}  // namespace
