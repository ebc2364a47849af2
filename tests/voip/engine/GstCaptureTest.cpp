// Cameras through the media framework, driven by a scripted device monitor:
// the device list and exact-id opening, device events as the engine codes
// them, the busy camera, and the live test source through the engine.
#include "voip/engine/video_capture/GstCapture.h"
#include "voip/engine/video_capture/TestPatternCapture.h"
#include "voip/engine/video_engine/VideoEngine.h"
#include "voip/engine/video_engine/VideoEngineImpl.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"
#include "tests/voip/engine/PrivatePulse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

using namespace webrtc;

namespace {

class ScriptedMonitor final : public CaptureDeviceMonitor {
public:
    std::vector<CaptureDevice> VideoDevices() override
    {
        std::lock_guard lock(mutex_);
        return cameras;
    }
    int Subscribe(Listener listener) override
    {
        std::lock_guard lock(mutex_);
        listeners_[++last_] = std::move(listener);
        return last_;
    }
    void Unsubscribe(int token) override
    {
        std::lock_guard lock(mutex_);
        listeners_.erase(token);
    }
    void Emit(const CaptureDevice& device, bool added)
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, listener] : listeners_)
            listener(device, added);
    }
    size_t Listeners()
    {
        std::lock_guard lock(mutex_);
        return listeners_.size();
    }

    std::vector<CaptureDevice> cameras;

private:
    std::mutex mutex_;
    std::map<int, Listener> listeners_;
    int last_ = 0;
};

// The codes the engine's observer would see.
class Codes final : public VideoCaptureObserverInternal {
public:
    void OnCaptureEvent(int32_t type, int32_t flag, int32_t) override
    {
        std::lock_guard lock(mutex_);
        codes_.push_back(ViECaptureImpl::EventCode(type, flag));
    }
    std::vector<int> Take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(codes_, {});
    }

private:
    std::mutex mutex_;
    std::vector<int> codes_;
};

class Frames final : public VideoCaptureDataCallback {
public:
    void OnIncomingCapturedFrame(int32_t, VideoFrame& frame, VideoCodecType) override
    {
        std::lock_guard lock(mutex_);
        ++count;
        last.CopyFrame(frame);
        last.SetWidth(frame.Width());
        last.SetHeight(frame.Height());
    }
    void OnCaptureDelayChanged(int32_t, int32_t) override {}
    int Count()
    {
        std::lock_guard lock(mutex_);
        return count;
    }
    bool LastIs(int width, int height)
    {
        std::lock_guard lock(mutex_);
        return last.Width() == uint32_t(width) && last.Height() == uint32_t(height);
    }

    std::mutex mutex_;
    int count = 0;
    VideoFrame last;
};

template <class T>
bool WaitForCapture(T condition, int ms = 5000)
{
    for (int i = 0; i < ms / 10 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

CaptureDevice Camera(const char* name, const char* path) { return {name, path, true, false}; }

// A monitor of the test's own with a private sound server: the process's
// monitor, once an earlier test made it, stays with the server it started
// with (the built-in factory keeps it).
class GstCaptureWithSoundServer : public PrivatePulse {};

}  // namespace

// A microphone that comes and goes at the sound server reaches the
// subscribers; the framework's sound-server provider reports it on its own
// thread, so the monitor's bus handler runs there.
TEST_F(GstCaptureWithSoundServer, AMicrophoneThatComesAndGoesReachesTheSubscribers)
{
#ifdef __SANITIZE_ADDRESS__
    // Once connected, the provider leaks the requests it makes on its own
    // thread, in frames without names that no leak suppression can tell from
    // this handler's under it.
    GTEST_SKIP() << "the sound-server provider's own leaks";
#endif
    std::shared_ptr<CaptureDeviceMonitor> monitor = NewSystemCaptureDeviceMonitor();
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> seen;
    const int token = monitor->Subscribe([&](const CaptureDevice& device, bool added) {
        if (device.audio && !device.video) {
            std::lock_guard lock(mutex);
            seen.emplace_back(device.name, added);
        }
    });
    const auto saw = [&](bool added) {
        return WaitForPulse([&] {
            std::lock_guard lock(mutex);
            return std::find(seen.begin(), seen.end(), std::pair<std::string, bool>{"Hot-Mic", added}) != seen.end();
        });
    };
    std::string module = Pactl("load-module module-null-source source_name=zz_hot description=Hot-Mic");
    module.erase(module.find_last_not_of('\n') + 1);
    ASSERT_FALSE(module.empty()) << "the sound server did not load the source";
    EXPECT_TRUE(saw(true));
    Pactl("unload-module " + module);
    EXPECT_TRUE(saw(false));
    monitor->Unsubscribe(token);
    // Cameras are not mixed up with microphones.
    for (const CaptureDevice& device : monitor->VideoDevices())
        EXPECT_NE(device.name, "Hot-Mic");
}

TEST(GstCapture, ListKeepsTheMonitorsOrderThenTheTestEntries)
{
    auto monitor = std::make_shared<ScriptedMonitor>();
    monitor->cameras = {Camera("Front", "/dev/video2"), Camera("Back", "/dev/video0")};
    GstCaptureFactory factory(monitor, true);
    auto info = factory.CreateDeviceInfo(0);
    ASSERT_EQ(info->NumberOfDevices(), 4u);
    const std::pair<const char*, const char*> expected[] = {
        {"Front", "/dev/video2"}, {"Back", "/dev/video0"}, {kTestSourceDeviceName, kTestSourceUniqueId},
        {kTestPatternDeviceName, kTestPatternUniqueId}};
    char name[256], uid[1024];
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(info->GetDeviceName(i, name, sizeof name, uid, sizeof uid), 0) << i;
        EXPECT_STREQ(name, expected[i].first);
        EXPECT_STREQ(uid, expected[i].second);
    }
    EXPECT_EQ(info->GetDeviceName(4, name, sizeof name, uid, sizeof uid), -1);
    // A name that does not fit is cleared, not cut.
    char small[4] = "xyz";
    EXPECT_EQ(info->GetDeviceName(0, small, sizeof small, uid, sizeof uid), -1);
    EXPECT_EQ(small[0], '\0');
    // Without the setting the test source is not offered.
    EXPECT_EQ(GstCaptureFactory(monitor, false).CreateDeviceInfo(0)->NumberOfDevices(), 3u);
    EXPECT_EQ(GstCaptureFactory(monitor, false).Create(1, kTestSourceUniqueId), nullptr);
}

TEST(GstCapture, OpensOnlyByTheExactUniqueId)
{
    auto monitor = std::make_shared<ScriptedMonitor>();
    monitor->cameras = {Camera("Cam", "/dev/video1")};
    GstCaptureFactory factory(monitor, false);
    for (const char* id : {"/dev/video", "/dev/video1 ", "/DEV/VIDEO1", "", "Cam"})
        EXPECT_EQ(factory.Create(1, id), nullptr) << id;
    EXPECT_EQ(factory.Create(1, nullptr), nullptr);
    auto module = factory.Create(1, "/dev/video1");
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(module->CurrentDeviceName(), "/dev/video1");
    EXPECT_EQ(monitor->Listeners(), 1u);
    module.reset();
    EXPECT_EQ(monitor->Listeners(), 0u);
}

TEST(GstCapture, DeviceChangesBecomeEngineEventCodes)
{
    auto monitor = std::make_shared<ScriptedMonitor>();
    monitor->cameras = {Camera("Cam", "/dev/video1")};
    auto module = GstCaptureFactory(monitor, false).Create(1, "/dev/video1");
    Codes codes;
    module->RegisterCaptureObserver(&codes);
    const struct {
        CaptureDevice device;
        bool added;
        std::vector<int> expected;
    } cases[] = {
        {Camera("Cam", "/dev/video1"), false, {1001}},
        {Camera("Cam", "/dev/video1"), true, {1000}},
        {Camera("Other", "/dev/video4"), false, {1005}},
        {Camera("Other", "/dev/video4"), true, {1004}},
        {{"Mic", "Mic", false, true}, false, {900}},
        {{"Mic", "Mic", false, true}, true, {900}},
        // A camera with a microphone: both.
        {{"Headset cam", "/dev/video6", true, true}, false, {1005, 900}},
        // A device that is neither is ignored.
        {{"Screen", "", false, false}, true, {}},
    };
    for (const auto& c : cases) {
        monitor->Emit(c.device, c.added);
        EXPECT_EQ(codes.Take(), c.expected) << c.device.name << (c.added ? " added" : " removed");
    }
    module->RegisterCaptureObserver(nullptr);
    monitor->Emit(Camera("Cam", "/dev/video1"), false);
    EXPECT_TRUE(codes.Take().empty());
}

// The process's monitor lists its cameras again and again (every call asks)
// without a descriptor more: a provider that did not start (the sound
// server's, with none running) must not be probed anew each time.
TEST(GstCapture, TheSystemMonitorListsWithoutKeepingDescriptors)
{
    const auto descriptors = [] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++count;
        }
        return count;
    };
    std::shared_ptr<CaptureDeviceMonitor> monitor = SystemCaptureDeviceMonitor();
    GstCaptureDeviceInfo info(monitor, false);
    const std::vector<CaptureDevice> first = monitor->VideoDevices();
    const int before = descriptors();
    for (int round = 0; round < 8; ++round) {
        EXPECT_EQ(monitor->VideoDevices().size(), first.size());
        EXPECT_EQ(info.NumberOfDevices(), uint32_t(first.size() + 1));
    }
    EXPECT_EQ(descriptors(), before);
}

TEST(GstCapture, TestSourceGivesExactSizesAndReportsABusyDevice)
{
    auto monitor = std::make_shared<ScriptedMonitor>();
    auto module = GstCaptureFactory(monitor, true).Create(1, kTestSourceUniqueId);
    ASSERT_NE(module, nullptr);
    Frames frames;
    Codes codes;
    module->RegisterCaptureDataCallback(frames);
    module->RegisterCaptureObserver(&codes);
    for (const VideoCaptureCapability bad : {VideoCaptureCapability{0, 480, 30}, VideoCaptureCapability{640, 5000, 30},
                                              VideoCaptureCapability{640, 480, 121}})
        EXPECT_EQ(module->StartCapture(bad), -1);
    EXPECT_FALSE(module->CaptureStarted());

    // Odd sizes and a chroma row that the framework pads.
    for (const auto& [w, h] : {std::pair{636, 478}, std::pair{161, 99}}) {
        ASSERT_EQ(module->StartCapture({w, h, 30}), 0);
        // A frame of the size before may still be on its way on a loaded machine.
        ASSERT_TRUE(WaitForCapture([&] { return frames.LastIs(w, h); })) << w << "x" << h;
        std::lock_guard lock(frames.mutex_);
        EXPECT_EQ(frames.last.Width(), uint32_t(w));
        EXPECT_EQ(frames.last.Height(), uint32_t(h));
        EXPECT_EQ(frames.last.Length(), I420Size(uint32_t(w), uint32_t(h)));
        // The test picture's bars are vertical: with rows read by stride
        // every row of the upper part of U equals the first one.
        const uint8_t* u = frames.last.Buffer() + w * h;
        const int cw = (w + 1) / 2;
        for (int row = 1; row < (h + 1) / 2 / 2; ++row)
            ASSERT_EQ(std::memcmp(u, u + row * cw, size_t(cw)), 0) << w << "x" << h << " row " << row;
    }
    // The same start again changes nothing.
    EXPECT_EQ(module->StartCapture({161, 99, 30}), 0);
    VideoCaptureCapability settings;
    module->CaptureSettings(settings);
    EXPECT_EQ(settings.width, 161);

    // A busy camera is reported once; its next frame reports it free.
    auto* capture = static_cast<GstCapture*>(module.get());
    capture->OnError(true, "busy");
    capture->OnError(true, "busy");
    const int before = frames.Count();
    ASSERT_TRUE(WaitForCapture([&] { return frames.Count() > before; }));
    EXPECT_EQ(codes.Take(), (std::vector<int>{1008, 1009}));
    EXPECT_EQ(module->StopCapture(), 0);
    EXPECT_FALSE(module->CaptureStarted());
}

TEST(GstCapture, EngineDeliversTheTestSourceToARenderer)
{
    auto monitor = std::make_shared<ScriptedMonitor>();
    GstCaptureFactory factory(monitor, true);
    VideoCaptureFactory::SetCurrent(&factory);
    VideoEngine* engine = VideoEngine::Create();
    VideoCaptureFactory::SetCurrent(nullptr);
    ViEBase* base = ViEBase::GetInterface(engine);
    ViECapture* capture = ViECapture::GetInterface(engine);
    ViERender* render = ViERender::GetInterface(engine);
    base->Init();

    struct Counter final : ViEFrameCallback {
        void DeliverVideoFrame(VideoFrame& frame) override
        {
            if (frame.Width() == 320 && frame.Height() == 240)
                ++count;
        }
        std::atomic<int> count{0};
    } renderer;
    int id = 0;
    ASSERT_EQ(capture->AllocateCaptureDevice(kTestSourceUniqueId, unsigned(std::strlen(kTestSourceUniqueId)), id), 0);
    ASSERT_EQ(render->AddRenderer(id, renderer), 0);
    ASSERT_EQ(capture->StartCapture(id, CaptureFormat{320, 240, 30}), 0);
    EXPECT_TRUE(WaitForCapture([&] { return renderer.count >= 3; }));
    EXPECT_EQ(render->RemoveRenderer(id, renderer), 0);
    const int seen = renderer.count;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(renderer.count, seen);
    EXPECT_EQ(capture->ReleaseCaptureDevice(id), 0);
    render->Release();
    capture->Release();
    base->Release();
    EXPECT_TRUE(VideoEngine::Delete(engine));
}
