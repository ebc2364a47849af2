// The voip object: creation with both engines, the device-state cache, the
// pass-through codes, the sessions and the forwarding of device events.
#include "CoreFixtures.h"

#include "voip/base/Clock.h"
#include "voip/core/ViEWrap.h"
#include "voip/core/VoEWrap.h"
#include "voip/core/VoIPimpl.h"
#include "voip/transport/VoIPParams.h"

#include <gtest/gtest.h>

#include <thread>

using namespace voip;
using coretest::EventRecorder;
using coretest::FakeCameras;
using coretest::ParamsFolder;

namespace {

// Each test gets its own params file, camera list and clock from this fixture, and Make hands them
// to VoIPimpl::Create. The object is given the address of `clock`, so it must die before the
// fixture does; the tests see to that by holding it in a local of the test body.
class VoIPTest : public ::testing::Test {
protected:
    std::unique_ptr<VoIPimpl> Make()
    {
        VoIPimpl::Options options;
        options.clock = &clock;
        options.paramsPath = params.FileDevice();
        return VoIPimpl::Create(nullptr, options);
    }

    ParamsFolder params;
    FakeCameras cameras{{"/dev/video7"}};
    talk_base::FakeClock clock{5000};
};

TEST_F(VoIPTest, DeviceStateShowsBothEnginesAndTheCamera)
{
    struct Case {
        std::vector<std::string> cameras;
        unsigned state;
    };
    // The object is made anew after each change of the camera list, so no state cached by the
    // earlier one can answer. The two expected words differ in bit 0x200 alone, which is the
    // camera's.
    for (const Case& c : {Case{{"/dev/video7"}, 0xF07u}, Case{{}, 0xD07u}}) {
        cameras.ids = c.cameras;
        auto voip = Make();
        ASSERT_TRUE(voip);
        EXPECT_EQ(voip->GetDevicesState(), c.state);
    }
}

TEST_F(VoIPTest, DeviceStateIsCachedForThirtySeconds)
{
    cameras.ids.clear();
    auto voip = Make();
    ASSERT_TRUE(voip);
    EXPECT_EQ(voip->GetDevicesState(), 0xD07u);
    cameras.ids = {"/dev/video7"};  // plugged in meanwhile
    // The first reading was taken at 5000 on the fake clock. At 34999 it still holds; at 35000 its
    // age is exactly 30000 ms and the cameras are asked again, so the limit itself already counts
    // as expired.
    clock.AdvanceMs(29999);
    EXPECT_EQ(voip->GetDevicesState(), 0xD07u);
    clock.AdvanceMs(1);
    EXPECT_EQ(voip->GetDevicesState(), 0xF07u);
}

TEST_F(VoIPTest, PassThroughCodes)
{
    auto voip = Make();
    ASSERT_TRUE(voip);
    unsigned volume = 0;
    bool flag = false;
    // Starts at -1 so that the 0 expected after the failed GetAudioDeviceCount can only have been
    // written by that call.
    int count = -1;
    // Both 2 and -1 lie outside the two valid selectors, 0 and 1, which the second half of the
    // test uses; the code has to be -2 on either side of the range.
    EXPECT_EQ(voip->SetVolume(2, 10), -2);
    EXPECT_EQ(voip->GetVolume(-1, volume), -2);
    EXPECT_EQ(voip->SetMute(2, true), -2);
    EXPECT_EQ(voip->GetMute(2, flag), -2);
    EXPECT_EQ(voip->GetSpeechLevel(2, volume), -2);
    EXPECT_EQ(voip->GetAudioDeviceCount(2, count), -2);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(voip->SetAudioDevice(0, "no such device"), -2);
    EXPECT_EQ(voip->ShowVideoDeviceSettings("/dev/video7", "t", nullptr, 0, 0), -1);
    EXPECT_EQ(voip->ReservedOperation1(), -3);
    EXPECT_FALSE(voip->ReservedOperation3());

    EXPECT_EQ(voip->SetVolume(1, 120), 0);
    EXPECT_EQ(voip->GetVolume(1, volume), 0);
    EXPECT_EQ(volume, 120u);
    EXPECT_EQ(voip->SetMute(0, true), 0);
    EXPECT_EQ(voip->GetMute(0, flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(voip->GetVideoDeviceCount(count), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(VoIPTest, DeviceNamesAreTruncatedToTheBuffers)
{
    auto voip = Make();
    ASSERT_TRUE(voip);
    // Filled without a terminator, so the comparison below holds only if the call itself ends the
    // text: three letters and a zero in four bytes. The null id buffer of size 0 must be accepted
    // as "not wanted".
    char name[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(voip->GetAudioDeviceName(1, 0, name, sizeof name, nullptr, 0), 0);
    EXPECT_STREQ(name, "Fil");
    // Five bytes leave room for four characters, so "/dev/video7" comes back as "/dev" while the
    // longer camera buffer gets its whole name.
    char camera[64] = {}, id[5] = {};
    EXPECT_EQ(voip->GetVideoDeviceName(0, camera, sizeof camera, id, sizeof id), 0);
    EXPECT_STREQ(camera, "Camera 0");
    EXPECT_STREQ(id, "/dev");
    EXPECT_EQ(voip->GetVideoDeviceName(5, camera, sizeof camera, id, sizeof id), -1);
}

TEST_F(VoIPTest, AnUnreadableParamsFileFailsEveryCreate)
{
    std::vector<std::string> log;
    // The sink writes into a local by reference, so it has to be taken out again before the test
    // returns; any later log line would otherwise reach a dead vector.
    SetVoIPLogSink([&](const std::string& line) { log.push_back(line); });
    VoIPimpl::Options options;
    options.paramsPath = params.Write("{");
    EXPECT_FALSE(VoIPimpl::Create(nullptr, options));
    EXPECT_FALSE(VoIPimpl::Create(nullptr, options));
    SetVoIPLogSink({});
    int named = 0;
    for (const std::string& line : log)
        named += line.find("cannot be read") != std::string::npos && line.find(options.paramsPath) != std::string::npos;
    // One line from each Create: the second attempt must fail and name the file afresh, not fail
    // silently because the first one did.
    EXPECT_EQ(named, 2);
}

TEST_F(VoIPTest, VideoFollowsTheVoiceChannelForLipSync)
{
    auto voip = Make();
    ASSERT_TRUE(voip);
    // Declared after `voip` and therefore destroyed before it. The channels were given its
    // address, which is why both are deleted by hand at the end.
    coretest::PacketRecorder call;
    int audio = -1, video = -1;
    ASSERT_EQ(voip->Voice()->CreateChannel(audio, &call), 0);
    ASSERT_EQ(voip->Video()->CreateChannel(video, &call), 0);
    EXPECT_EQ(voip->Video()->SyncWithVoice(video, nullptr, audio), -2);
    EXPECT_EQ(voip->Video()->SyncWithVoice(video, voip->Voice(), audio), 0);
    EXPECT_EQ(voip->Video()->DeleteChannel(video), 0);
    EXPECT_EQ(voip->Voice()->DeleteChannel(audio), 0);
}

// Made by the session factory the tests install.
struct FakeSession {
    std::string name;
};
// At namespace scope because the destroy lambda captures nothing. It outlives a single test, so
// the test that fills it also clears it.
std::vector<std::string> destroyed;

TEST_F(VoIPTest, SessionsComeFromTheInstalledFactory)
{
    auto voip = Make();
    ASSERT_TRUE(voip);
    EXPECT_EQ(voip->CreateSession("a"), nullptr);  // no session layer yet

    SetSessionFactory({[](VoIPimpl&, const std::string& name) {
                           // There is no VoIP_Call behind this pointer. The voip object may store
                           // it, compare it and hand it back, but calling through it would be
                           // undefined.
                           return reinterpret_cast<VoIP_Call*>(new FakeSession{name});
                       },
                       [](VoIP_Call* session) {
                           auto* fake = reinterpret_cast<FakeSession*>(session);
                           destroyed.push_back(fake->name);
                           delete fake;
                       }});
    // The factory takes a std::string reference, and a string can't be built from a null pointer,
    // so the null name has to be turned into an empty one before the factory is called.
    VoIP_Call* unnamed = voip->CreateSession(nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(reinterpret_cast<FakeSession*>(unnamed)->name, "");
    // Null must stop short of the factory's destroy function, which reads the name through the
    // pointer without a check.
    voip->DestroySession(nullptr);
    EXPECT_TRUE(destroyed.empty());
    voip->DestroySession(unnamed);
    EXPECT_EQ(destroyed, std::vector<std::string>{""});
    // One not in the list is destroyed all the same.
    voip->DestroySession(reinterpret_cast<VoIP_Call*>(new FakeSession{"stray"}));
    EXPECT_EQ(destroyed.back(), "stray");
    // The factory is set for the process, not for one object; left in place, it would break the
    // null result that the start of this test relies on.
    SetSessionFactory({});
    destroyed.clear();
}

TEST_F(VoIPTest, EventsReachTheObserverUntilItIsCleared)
{
    auto voip = Make();
    ASSERT_TRUE(voip);
    EventRecorder observer;
    voip->RegisterObserver(&observer);
    float level = 0.5f;
    voip->Voice()->CallbackOnError(-1, 7002, &level);
    voip->Video()->OnCaptureEvent(1004, 3);
    voip->Video()->OnCaptureEvent(900, 7);
    // The level arrives as a fraction and is reported as a percentage, 0.5 as 50. Capture event
    // 1004 is told as 4, while 900 keeps its number and goes out as an engine event.
    EXPECT_EQ(observer.Take(), (std::vector<std::string>{"volume 1 50", "capture 4 3", "engine 900 7"}));
    voip->RegisterObserver(nullptr);
    voip->Voice()->CallbackOnError(-1, 7002, &level);
    voip->Video()->OnCaptureEvent(1001, 0);
    EXPECT_TRUE(observer.Take().empty());
}

// Engine threads raise events while the application swaps its observer.
TEST_F(VoIPTest, EventsRaceObserverChanges)
{
    auto voip = Make();
    ASSERT_TRUE(voip);
    EventRecorder observer;
    std::atomic<bool> stop{false};
    std::thread events([&] {
        bool muted = true;
        while (!stop.load()) {
            voip->Voice()->CallbackOnError(-1, 7003, &muted);
            voip->Video()->OnCaptureEvent(1002, 0);
        }
    });
    // Odd rounds clear the observer, and the last round, 1999, is odd. The recorder is a local of
    // this test, so the thread must be joined before it goes.
    for (int i = 0; i < 2000; ++i)
        voip->RegisterObserver(i % 2 ? nullptr : &observer);
    stop = true;
    events.join();
    voip->RegisterObserver(nullptr);
    // How many events get through depends on timing, even none, so only the content is checked:
    // with constant inputs, each line has to be one of these two.
    for (const std::string& line : observer.Take())
        EXPECT_TRUE(line == "mute 0 1" || line == "state 1 1") << line;
}

// Both wrappers go on the worker thread, before the object is gone.
TEST_F(VoIPTest, WrappersAreDestroyedOnTheWorker)
{
    // Static because a local class can't use the automatic variables of the function around it.
    // They are read only after reset(), which must therefore not return before both destructors
    // have run.
    static std::thread::id voiceThread, videoThread;
    struct Voice final : VoEWrap {
        ~Voice() override { voiceThread = std::this_thread::get_id(); }
    };
    struct Video final : ViEWrap {
        ~Video() override { videoThread = std::this_thread::get_id(); }
    };
    VoIPimpl::Options options;
    options.paramsPath = params.FileDevice();
    options.makeVoice = [] { return std::unique_ptr<VoEWrap>(new Voice); };
    options.makeVideo = [] { return std::unique_ptr<ViEWrap>(new Video); };
    auto voip = VoIPimpl::Create(nullptr, options);
    ASSERT_TRUE(voip);
    EXPECT_EQ(voip->Worker()->name(), "voip_worker");
    voip.reset();
    // A default id stands for no thread, so this shows that the destructor ran at all; without it
    // the next check would pass for a wrapper never destroyed.
    EXPECT_NE(voiceThread, std::thread::id());
    EXPECT_NE(voiceThread, std::this_thread::get_id());
    EXPECT_EQ(videoThread, voiceThread);
}

// The warm-up at start makes and drops a voip object on its own thread; one
// made meanwhile waits for it and comes up as any other, and the warm-up ends.
TEST_F(VoIPTest, AVoipObjectMadeDuringTheWarmUpWaitsForItAndComesUp)
{
    VoIPimpl::WarmUp();
    auto voip = Make();
    ASSERT_TRUE(voip);
    EXPECT_EQ(voip->GetDevicesState(), 0xF07u);
    VoIPimpl::FinishWarmUp();
    VoIPimpl::WarmUp();  // once a process
    // With no second warm-up to wait for, this call must still return.
    VoIPimpl::FinishWarmUp();
}

TEST(VoIPLibrary, VersionTexts)
{
    EXPECT_STREQ(GetVersionString(), "voip macos release version:1.6.1.22");
    EXPECT_STREQ(GetUserAgentVersion(), "");
    SetUserAgentVersion("5.2");
    EXPECT_STREQ(GetUserAgentVersion(), "5.2");
    // Null resets the text to empty, which also restores the process-wide value that the test
    // began with.
    SetUserAgentVersion(nullptr);
    EXPECT_STREQ(GetUserAgentVersion(), "");
}

}  // namespace
