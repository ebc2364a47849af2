#pragma once
// Keeps a channel's video playout and one voice channel's playout in step:
// once a second it compares the video delay with the voice engine's delay
// estimate (corrected by the audio-video offset) and moves the two minimum
// playout delays toward each other in bounded steps. While no video plays
// the voice waits for nothing: its extra delay goes back to 0 at once.
#include "voip/engine/system_wrappers/ProcessThread.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace webrtc {

class RtpRtcp;
class VoEVideoSync;

class ViESyncModule final : public Module {
public:
    // What the module needs of the channel's video side.
    class VideoDelay {
    public:
        virtual ~VideoDelay() = default;
        virtual int32_t CurrentVideoDelayMs() = 0;
        // False while no video is played (a voice-only call, or the peer's
        // camera off): there is nothing to keep the voice in step with.
        virtual bool VideoPlaying() = 0;
        virtual void SetMinimumPlayoutDelay(int32_t delayMs) = 0;
    };

    static constexpr int32_t kDefaultOffsetMs = 120;

    ViESyncModule(int32_t id, VideoDelay& video);

    // Stores both; without an interface the voice channel becomes -1 (and
    // -1 is answered when a channel was given); with one, the voice
    // channel's RTP/RTCP module is taken as partner (-1 when there is none).
    int ConfigureSync(int voiceChannel, VoEVideoSync* sync);
    int VoiceChannel();
    RtpRtcp* SyncPartner();
    // From the channel's lip-sync report.
    void SetAudioVideoOffset(int32_t offsetMs) { offsetMs_ = offsetMs; }
    int32_t ChangeUniqueId(int32_t id);

    int64_t TimeUntilNextProcess() override;
    int32_t Process() override;

    struct State {
        int32_t videoExtra, videoTarget, audioExtra, direction;
        bool operator==(const State&) const = default;
    };
    State CurrentState();

private:
    std::mutex mutex_;
    int32_t id_;
    VideoDelay& video_;
    int voiceChannel_ = -1;
    VoEVideoSync* sync_ = nullptr;
    RtpRtcp* partner_ = nullptr;
    std::atomic<int64_t> lastProcessMs_;
    State state_{0, 0, 0, 0};
    std::atomic<int32_t> offsetMs_{kDefaultOffsetMs};
};

}  // namespace webrtc
