#pragma once
// Pre-processing of the frames an encoder stage takes: temporal decimation
// to the target frame rate (measured against the rate frames arrive at) and
// scaling to the target resolution with libyuv. Thread-safe.
#include "voip/engine/common_video/VideoFrame.h"

#include <cstdint>
#include <deque>
#include <mutex>

namespace webrtc {

class VideoProcessingModule {
public:
    // Resampling: 0 frames keep their size, 1 fast (bilinear), 2 box filter.
    enum ResamplerMode { kNoRescaling = 0, kFastRescaling = 1, kBoxRescaling = 2 };
    static constexpr uint32_t kDefaultMaxFrameRate = 30;
    static constexpr uint32_t kMinTargetFrameRate = 5;

    void EnableTemporalDecimation(bool enable);
    void SetResamplerMode(ResamplerMode mode);
    // Frames are scaled to this size (0 x 0: as they come).
    int32_t SetTargetResolution(uint32_t width, uint32_t height);
    // The target rate stays at or below the maximum.
    int32_t SetMaxFrameRate(uint32_t fps);
    int32_t SetTargetFrameRate(uint32_t fps);
    uint32_t TargetFrameRate() const;
    uint32_t MaxFrameRate() const;

    // 0 with `*out` the frame to encode (`in` itself or the module's scaled
    // copy), 1 when the frame is dropped by decimation, -1 for a frame that
    // is not I420 of its size.
    int32_t PreprocessFrame(const VideoFrame& in, const VideoFrame** out);
    // The rate frames arrived at over the last second.
    uint32_t IncomingFrameRate() const;

private:
    bool Decimate(int64_t timeMs);  // under mutex_

    mutable std::mutex mutex_;
    bool decimation_ = false;
    ResamplerMode mode_ = kFastRescaling;
    uint32_t width_ = 0, height_ = 0;
    uint32_t maxFrameRate_ = kDefaultMaxFrameRate;
    uint32_t targetFrameRate_ = kDefaultMaxFrameRate;
    std::deque<int64_t> arrivals_;
    uint32_t credit_ = 0;
    VideoFrame scaled_;
};

}  // namespace webrtc
