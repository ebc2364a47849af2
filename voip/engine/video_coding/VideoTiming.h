#pragma once
// When a decoded frame is to be shown: its RTP time placed on the local
// clock by the earliest arrivals seen (the base, which follows a drifting
// clock slowly upwards), plus the current video delay: how much later than
// that base frames arrive (the jitter), the decode time and a fixed render
// allowance, never below the minimum playout delay set for lip sync.
// Frames that needed a retransmission do not move the estimates. Not
// thread-safe: the coding module locks it.
#include "voip/engine/video_coding/VideoJitterBuffer.h"

#include <cstdint>
#include <deque>

namespace webrtc {

class VideoTiming {
public:
    static constexpr int kRenderDelayMs = 10;
    static constexpr int kMaxDelayMs = 1500;

    void Reset();
    // A frame whose last packet came at `completeMs`.
    void IncomingFrame(uint32_t timestamp, int64_t completeMs, bool retransmitted);
    void DecodeTime(int64_t ms);
    int64_t RenderTimeMs(uint32_t timestamp);
    // Jitter + decode time + render allowance, at least the minimum.
    int CurrentDelayMs() const;
    void SetMinimumDelay(int ms) { minimumDelayMs_ = ms < 0 ? 0 : ms; }
    int MinimumDelay() const { return minimumDelayMs_; }
    int JitterMs() const { return int(jitterMs_); }
    int DecodeMs() const;

private:
    WrapUnwrapper time_{32};
    bool haveBase_ = false;
    double baseMs_ = 0;  // arrival - RTP time (ms), the earliest
    double jitterMs_ = 0;
    std::deque<int64_t> decodeTimes_;
    int minimumDelayMs_ = 0;
};

}  // namespace webrtc
