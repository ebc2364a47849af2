/*
 * Learns from frame arrivals how far the local clock stands from RTP time (90 ticks per
 * millisecond) and how late frames run, then turns a timestamp into a show time. IncomingFrame and
 * RenderTimeMs unwrap through the same counter, so both move its reference point. The delay added
 * at the end counts the slowest of the recent decodes.
 */
#include "voip/engine/video_coding/VideoTiming.h"

#include <algorithm>

namespace webrtc {

namespace {
constexpr size_t kDecodeTimesKept = 32;
constexpr double kBaseRise = 1.0 / 256;   // of the distance, per frame
constexpr double kJitterFall = 1.0 / 32;  // of the distance, per frame
}  // namespace

void VideoTiming::Reset()
{
    time_.Reset();
    haveBase_ = false;
    baseMs_ = jitterMs_ = 0;
    decodeTimes_.clear();
}

void VideoTiming::IncomingFrame(uint32_t timestamp, int64_t completeMs, bool retransmitted)
{
    const double offset = double(completeMs) - double(time_.Unwrap(timestamp)) / 90.0;
    // The first frame or an earlier arrival sets the base at once, even a retransmitted one: with
    // base 100 and offset 90 the jitter grows by 10.
    if (!haveBase_ || offset < baseMs_) {
        if (haveBase_)
            jitterMs_ += baseMs_ - offset;  // the frames seen so far stay as late as they were
        baseMs_ = offset;
        haveBase_ = true;
    } else if (!retransmitted) {
        baseMs_ += (offset - baseMs_) * kBaseRise;
    }
    if (retransmitted)
        return;
    const double late = offset - baseMs_;
    // Rises at once, falls slowly: from 64, a frame with no lateness brings it to 62.
    jitterMs_ = late > jitterMs_ ? late : jitterMs_ + (late - jitterMs_) * kJitterFall;
    jitterMs_ = std::min<double>(jitterMs_, kMaxDelayMs);
}

void VideoTiming::DecodeTime(int64_t ms)
{
    decodeTimes_.push_back(std::max<int64_t>(ms, 0));
    if (decodeTimes_.size() > kDecodeTimesKept)
        decodeTimes_.pop_front();
}

int VideoTiming::DecodeMs() const
{
    return decodeTimes_.empty() ? 0 : int(*std::max_element(decodeTimes_.begin(), decodeTimes_.end()));
}

int VideoTiming::CurrentDelayMs() const
{
    const int delay = int(jitterMs_ + 0.5) + DecodeMs() + kRenderDelayMs;
    return std::min(std::max(delay, minimumDelayMs_), kMaxDelayMs);
}

int64_t VideoTiming::RenderTimeMs(uint32_t timestamp)
{
    const double rtpMs = double(time_.Unwrap(timestamp)) / 90.0;
    return int64_t(rtpMs + baseMs_ + 0.5) + CurrentDelayMs();
}

}  // namespace webrtc
