/*
 * Each run takes the video delay plus the offset, less the voice delay, and lets one side wait:
 * the voice when the result is positive, the video when it is negative. Extra delay on one side is
 * taken back before the other gets any. What was decided carries over between runs in state_, and
 * mutex_ keeps ConfigureSync from swapping the voice channel in mid-run.
 */
#include "voip/engine/video_engine/ViESyncModule.h"

#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/voice_engine/VoiceEngine.h"

#include <algorithm>

namespace webrtc {

namespace {
constexpr int32_t kMaxStepMs = 80;
constexpr int32_t kHalfStepLimitMs = 161;  // up to here a step is half the difference
constexpr int32_t kMaxSyncDelayMs = 1500;
constexpr int32_t kAudioOnlyBelowMs = 40;  // estimates this small leave the audio alone
}  // namespace

ViESyncModule::ViESyncModule(int32_t id, VideoDelay& video)
    : id_(id), video_(video), lastProcessMs_(TickTime::MillisecondTimestamp())
{
}

int ViESyncModule::ConfigureSync(int voiceChannel, VoEVideoSync* sync)
{
    std::lock_guard lock(mutex_);
    voiceChannel_ = voiceChannel;
    sync_ = sync;
    // Cleared before the lookup, so a failed one leaves no stale partner. The channel and
    // interface stay stored even then, and Process goes on using them.
    partner_ = nullptr;
    if (!sync) {
        voiceChannel_ = -1;
        return voiceChannel >= 0 ? -1 : 0;
    }
    RtpRtcp* voiceModule = nullptr;
    if (sync->GetRtpRtcp(voiceChannel, voiceModule) != 0 || !voiceModule)
        return -1;
    partner_ = voiceModule;
    return 0;
}

int ViESyncModule::VoiceChannel()
{
    std::lock_guard lock(mutex_);
    return voiceChannel_;
}

RtpRtcp* ViESyncModule::SyncPartner()
{
    std::lock_guard lock(mutex_);
    return partner_;
}

int32_t ViESyncModule::ChangeUniqueId(int32_t id)
{
    std::lock_guard lock(mutex_);
    id_ = id;
    return 0;
}

int64_t ViESyncModule::TimeUntilNextProcess()
{
    // Negative once a run is overdue. The time is atomic, so asking does not wait for a running
    // Process.
    return 1000 - (TickTime::MillisecondTimestamp() - lastProcessMs_.load());
}

ViESyncModule::State ViESyncModule::CurrentState()
{
    std::lock_guard lock(mutex_);
    return state_;
}

int32_t ViESyncModule::Process()
{
    std::lock_guard lock(mutex_);
    // Stamped before the early returns, so a run with nothing to do also waits its full second.
    lastProcessMs_ = TickTime::MillisecondTimestamp();
    const int32_t video = video_.CurrentVideoDelayMs();
    if (voiceChannel_ == -1 || !sync_)
        return 0;
    if (!video_.VideoPlaying()) {
        // Without video the offset (120 ms until a report comes) would hold
        // the voice back for nothing.
        state_ = {0, 0, 0, 0};
        sync_->SetMinimumPlayoutDelay(voiceChannel_, 0);
        return 0;
    }
    int audio = 0;
    if (sync_->GetDelayEstimate(voiceChannel_, audio) != 0)
        return 0;
    // References into state_, so the assignments below are remembered for the next run. Direction
    // is 1 while the voice is held back, -1 while the video is, and 0 for neither.
    auto& [extra, target, audioExtra, direction] = state_;
    int32_t applyAudio = audioExtra, videoMinimum = video;
    if (audio > kAudioOnlyBelowMs) {
        const int32_t diff = video + offsetMs_.load() - audio;
        if (diff > 0 && extra > 0) {
            // Video waits longer than needed: take its extra delay back first.
            if (video >= target - kMaxStepMs) {
                extra = 0;
                target = video;
            } else {
                // With target 400 and video 250 the target drops to 320 and extra to 70. If video
                // is still 250 in the next run, it lies within 80 of the target and the rest goes
                // at once.
                extra = target - kMaxStepMs - video;
                target -= kMaxStepMs;
            }
            direction = -1;
            audioExtra = 0;
            applyAudio = 0;
            videoMinimum = target;
        } else if (diff > 0 && direction >= 0) {
            // A difference of 100 adds 50, one of 300 adds 80.
            const int32_t step = diff <= kHalfStepLimitMs ? diff / 2 : kMaxStepMs;
            audioExtra = std::min(audioExtra + step, kMaxSyncDelayMs);
            extra = 0;
            target = video;
            direction = 1;
            applyAudio = audioExtra;
        } else if (diff > 0) {
            // The video was the side held back until now: one run at neutral comes before the
            // voice starts to wait.
            audioExtra = extra = 0;
            target = video;
            direction = 0;
            applyAudio = 0;
        } else if (audioExtra > 0) {
            // Audio waits longer than needed: bring it back before video waits.
            const int32_t step = diff >= -kHalfStepLimitMs ? diff / 2 : -kMaxStepMs;
            // The step is zero or negative here: a difference of -100 takes 50 off, -300 takes 80.
            audioExtra += step;
            if (audioExtra < 0) {
                audioExtra = 0;
                direction = 0;
            } else {
                direction = 1;
            }
            extra = 0;
            target = video;
            applyAudio = audioExtra;
        } else {
            audioExtra = 0;
            const int32_t wanted = audio - offsetMs_.load();
            // The target moves by at most 80 a run, upwards to no more than 1500, downwards to no
            // less than the video's own delay. With audio 500, offset 120 and target 100, wanted
            // is 380 and the new target 180.
            const int32_t newTarget = wanted > target ? std::min({wanted, target + kMaxStepMs, kMaxSyncDelayMs})
                                                      : std::max({wanted, target - kMaxStepMs, video});
            extra = newTarget - video;
            target = newTarget;
            direction = -1;
            applyAudio = 0;
            videoMinimum = newTarget;
        }
    }
    sync_->SetMinimumPlayoutDelay(voiceChannel_, applyAudio);
    // A target still climbing can lie below the video's own delay, so the larger one counts: video
    // 100 and target 80 give 100.
    video_.SetMinimumPlayoutDelay(std::max({video, videoMinimum, 0}));
    return 0;
}

}  // namespace webrtc
