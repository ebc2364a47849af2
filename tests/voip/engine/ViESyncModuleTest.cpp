// Lip sync between a video channel and a voice channel: the steps of the
// delay rules run after run, the configuration answers, and the channel
// running its module on the processing thread.
#include "voip/engine/rtp_rtcp/RtpRtcp.h"
#include "voip/engine/system_wrappers/ProcessThread.h"
#include "voip/engine/video_engine/ViEChannel.h"
#include "voip/engine/video_engine/ViESyncModule.h"
#include "voip/engine/voice_engine/VoiceEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace webrtc;

namespace {

// Stands in for the voice engine with channel 0 as its only channel: it reports the delay a test
// sets and records each minimum delay it is given, in order.
class FakeVoiceSync final : public VoEVideoSync {
public:
    int Release() override { return 0; }
    int GetDelayEstimate(int channel, int& delayMs) override
    {
        if (channel != 0 || failing)
            return -1;
        delayMs = audioDelay;
        return 0;
    }
    int SetMinimumPlayoutDelay(int, int delayMs) override
    {
        applied.push_back(delayMs);
        return 0;
    }
    int GetRtpRtcp(int channel, RtpRtcp*& module) override
    {
        // The fake's own address serves as a non-null marker for the module. It is no RtpRtcp
        // object and must not be used as one.
        module = channel == 0 ? reinterpret_cast<RtpRtcp*>(this) : nullptr;
        return module ? 0 : -1;
    }
    std::atomic<int> audioDelay{0};
    bool failing = false;
    std::vector<int> applied;
};

// The video side of the same arrangement: the test sets the delay and whether video plays, and
// each minimum handed over is recorded.
class FakeVideo final : public ViESyncModule::VideoDelay {
public:
    int32_t CurrentVideoDelayMs() override { return delay; }
    bool VideoPlaying() override { return playing; }
    void SetMinimumPlayoutDelay(int32_t delayMs) override { minimum.push_back(delayMs); }
    int32_t delay = 0;
    bool playing = true;
    std::vector<int32_t> minimum;
};

// One run: the two measured delays going in, the state expected afterwards, and the values the
// voice and the video side must have received. The state lists videoExtra, videoTarget, audioExtra
// and direction.
struct SyncRun {
    int32_t video, audio;
    ViESyncModule::State after;  // E, T, X, S
    int32_t audioApplied, videoMinimum;
};

}  // namespace

TEST(ViESyncModule, DelayRulesStepByStep)
{
    // With the offset of 120 the audio is short by video + 120 - audio. For 100 and 100 that is
    // 120, and half of it, 60, is added per run; for 1500 and 100 it is 1520, whose half is held
    // to 80. For 50 and 400 it is -230, so once the audio extra is back at 0 the video target
    // climbs from 50 to 280 in steps of at most 80: 130, 210, 280.
    const struct {
        const char* name;
        std::vector<SyncRun> runs;
    } cases[] = {
        {"a small audio estimate leaves the audio extra alone",
         {{100, 100, {0, 100, 60, 1}, 60, 100}, {100, 30, {0, 100, 60, 1}, 60, 100}}},
        {"audio behind by 120: the audio waits 60, 120, 180 ms more",
         {{100, 100, {0, 100, 60, 1}, 60, 100},
          {100, 100, {0, 100, 120, 1}, 120, 100},
          {100, 100, {0, 100, 180, 1}, 180, 100}}},
        {"a large lead moves the audio by 80 at most and never past 1500",
         {{1500, 100, {0, 1500, 80, 1}, 80, 1500}}},
        {"video behind: the audio extra goes back to 0 before video waits, then 130, 210, 280",
         {{100, 100, {0, 100, 60, 1}, 60, 100},
          {50, 400, {0, 50, 0, 0}, 0, 50},
          {50, 400, {80, 130, 0, -1}, 0, 130},
          {50, 400, {160, 210, 0, -1}, 0, 210},
          {50, 400, {230, 280, 0, -1}, 0, 280},
          {50, 400, {230, 280, 0, -1}, 0, 280}}},
        {"then audio behind again: the video extra comes back first, by 80",
         {{50, 100, {0, 50, 35, 1}, 35, 50},
          {50, 400, {0, 50, 0, 0}, 0, 50},
          {50, 400, {80, 130, 0, -1}, 0, 130},
          {50, 400, {160, 210, 0, -1}, 0, 210},
          {50, 100, {80, 130, 0, -1}, 0, 130},
          {50, 100, {0, 50, 0, -1}, 0, 50},
          {50, 100, {0, 50, 0, 0}, 0, 50},
          {50, 100, {0, 50, 35, 1}, 35, 50}}},
    };
    // Each case gets new fakes and a new module, while the runs within a case share them: the
    // expected values build on the runs before, so their order matters.
    for (const auto& c : cases) {
        FakeVoiceSync voice;
        FakeVideo video;
        ViESyncModule sync(0, video);
        ASSERT_EQ(sync.ConfigureSync(0, &voice), 0);
        for (size_t i = 0; i < c.runs.size(); ++i) {
            const SyncRun& run = c.runs[i];
            // Both delays must be set before Process, which works from the values it finds during
            // that run.
            video.delay = run.video;
            voice.audioDelay = run.audio;
            ASSERT_EQ(sync.Process(), 0);
            const auto s = sync.CurrentState();
            EXPECT_EQ(s, run.after) << c.name << ", run " << i << ": E " << s.videoExtra << " T " << s.videoTarget
                                    << " X " << s.audioExtra << " S " << s.direction;
            EXPECT_EQ(voice.applied.back(), run.audioApplied) << c.name << ", run " << i;
            EXPECT_EQ(video.minimum.back(), run.videoMinimum) << c.name << ", run " << i;
        }
    }
}

// A voice-only call (or the peer's camera switched off): no video plays,
// so the default offset must not hold the voice back; an extra delay
// already given goes back to 0 at once, and sync starts afresh with video.
TEST(ViESyncModule, WithoutVideoTheVoiceWaitsForNothing)
{
    FakeVoiceSync voice;
    FakeVideo video;
    ViESyncModule sync(0, video);
    ASSERT_EQ(sync.ConfigureSync(0, &voice), 0);
    video.playing = false;
    voice.audioDelay = 50;
    for (int run = 0; run < 3; ++run)
        sync.Process();
    // Without video each run still hands the voice a 0; it does not just stay silent, which would
    // leave an earlier extra in force.
    EXPECT_EQ(voice.applied, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(sync.CurrentState(), (ViESyncModule::State{0, 0, 0, 0}));
    video.playing = true;
    video.delay = 100;
    voice.audioDelay = 100;
    sync.Process();
    // 100 + 120 - 100 = 120, and half of that is the first step of 60.
    EXPECT_EQ(voice.applied.back(), 60);
    video.playing = false;
    sync.Process();
    // The 60 goes in a single run once the video stops, with no steps on the way down.
    EXPECT_EQ(voice.applied.back(), 0);
    EXPECT_EQ(sync.CurrentState(), (ViESyncModule::State{0, 0, 0, 0}));
}

TEST(ViESyncModule, OffsetAndConfiguration)
{
    FakeVoiceSync voice;
    FakeVideo video;
    ViESyncModule sync(0, video);
    // Without a voice channel only the time is kept.
    EXPECT_EQ(sync.Process(), 0);
    EXPECT_TRUE(video.minimum.empty());
    // Process restarts the interval even with nothing to synchronise; otherwise the module would
    // stay due and be called without a break.
    EXPECT_GT(sync.TimeUntilNextProcess(), 900);
    EXPECT_EQ(sync.ConfigureSync(3, &voice), -1);  // no RTP/RTCP module for it
    // A channel number needs an interface with it. Both refused calls leave the module without a
    // voice channel.
    EXPECT_EQ(sync.ConfigureSync(2, nullptr), -1);
    EXPECT_EQ(sync.VoiceChannel(), -1);
    // Channel -1 with a null interface means disconnect, and it succeeds even when nothing is
    // connected.
    EXPECT_EQ(sync.ConfigureSync(-1, nullptr), 0);
    ASSERT_EQ(sync.ConfigureSync(0, &voice), 0);
    EXPECT_NE(sync.SyncPartner(), nullptr);
    // A failing estimate skips the run.
    voice.failing = true;
    sync.Process();
    EXPECT_TRUE(voice.applied.empty());
    voice.failing = false;
    // With the offset at 0 instead of 120 equal delays give the audio no
    // extra; the video target moves toward them from 0 by one step.
    sync.SetAudioVideoOffset(0);
    video.delay = 100;
    voice.audioDelay = 100;
    sync.Process();
    // The target moves from 0 by one step of 80, and the extra is the target less the current
    // delay: 80 - 100 = -20.
    EXPECT_EQ(sync.CurrentState(), (ViESyncModule::State{-20, 80, 0, -1}));
    EXPECT_EQ(voice.applied.back(), 0);
    // The video gets 100 and not the target of 80, as the minimum handed over does not fall below
    // its current delay.
    EXPECT_EQ(video.minimum.back(), 100);
}

TEST(ViESyncModule, ChannelRunsItWhileConnectedToAVoiceChannel)
{
    auto thread = ProcessThread::Create("syncTest");
    thread->Start();
    FakeVoiceSync voice;
    voice.audioDelay = 100;
    {
        // The inner scope destroys the channel, which was given a reference to the thread, before
        // the thread is stopped and destroyed.
        ViEChannel channel(0, 0, *thread);
        ASSERT_EQ(channel.Init(), 0);
        // The video delay is set before the voice channel is connected, so that the first run
        // already sees 100 on both sides.
        channel.SetCurrentVideoDelay(100);
        channel.SetVoiceChannel(0, &voice);
        // Allows up to 3 seconds, because the module runs at intervals of about a second.
        for (int i = 0; i < 300 && voice.applied.empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        channel.SetVoiceChannel(-1, nullptr);
        ASSERT_FALSE(voice.applied.empty());
        // The first value is checked, not the last: a second run before the disconnect would
        // already have raised the audio extra to 120.
        EXPECT_EQ(voice.applied.front(), 60);
        EXPECT_EQ(channel.MinimumPlayoutDelay(), 100);
        EXPECT_EQ(channel.SyncModule().VoiceChannel(), -1);
    }
    thread->Stop();
}
