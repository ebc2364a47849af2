/*
 * Decides for each incoming frame whether it is dropped, passed on as it is or scaled. The frame's
 * render time feeds a sliding window from which the arrival rate is measured, and that rate is
 * compared with the target to thin out frames. Settings, window and scaled copy share one mutex,
 * so a change takes effect between two frames.
 */
#include "voip/engine/video_processing/VideoProcessingModule.h"

#include <libyuv/scale.h>

#include <algorithm>

namespace webrtc {

void VideoProcessingModule::EnableTemporalDecimation(bool enable)
{
    std::lock_guard lock(mutex_);
    decimation_ = enable;
}

void VideoProcessingModule::SetResamplerMode(ResamplerMode mode)
{
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

int32_t VideoProcessingModule::SetTargetResolution(uint32_t width, uint32_t height)
{
    // Both zero turns scaling off; only one zero is refused. Odd sizes are rounded down, 641 x 361
    // to 640 x 360, so that the chroma planes are exactly half as wide and high.
    if ((width == 0) != (height == 0))
        return -1;
    std::lock_guard lock(mutex_);
    width_ = width & ~1u;
    height_ = height & ~1u;
    return 0;
}

int32_t VideoProcessingModule::SetMaxFrameRate(uint32_t fps)
{
    if (fps == 0)
        return -1;
    std::lock_guard lock(mutex_);
    maxFrameRate_ = fps;
    // Lowering the maximum pulls the target down with it; raising it later does not bring the
    // target back up.
    targetFrameRate_ = std::min(targetFrameRate_, maxFrameRate_);
    return 0;
}

int32_t VideoProcessingModule::SetTargetFrameRate(uint32_t fps)
{
    std::lock_guard lock(mutex_);
    // The maximum is applied last and wins over the minimum of 5. With a maximum of 30, 2 becomes
    // 5 and 60 becomes 30; with a maximum of 3, the result is 3.
    targetFrameRate_ = std::min(std::max(fps, kMinTargetFrameRate), maxFrameRate_);
    return 0;
}

uint32_t VideoProcessingModule::TargetFrameRate() const
{
    std::lock_guard lock(mutex_);
    return targetFrameRate_;
}

uint32_t VideoProcessingModule::MaxFrameRate() const
{
    std::lock_guard lock(mutex_);
    return maxFrameRate_;
}

uint32_t VideoProcessingModule::IncomingFrameRate() const
{
    std::lock_guard lock(mutex_);
    if (arrivals_.size() < 2)
        return 0;
    const int64_t span = arrivals_.back() - arrivals_.front();
    // Intervals are counted, not frames, and half the span is added to round to nearest: 31
    // arrivals over 1000 ms give 30.
    return span > 0 ? uint32_t((int64_t(arrivals_.size() - 1) * 1000 + span / 2) / span) : 0;
}

bool VideoProcessingModule::Decimate(int64_t timeMs)
{
    // Recorded even with decimation off and for frames then dropped, so the window shows the true
    // arrival rate.
    arrivals_.push_back(timeMs);
    while (arrivals_.size() > 1 && timeMs - arrivals_.front() > 1000)
        arrivals_.pop_front();
    if (!decimation_ || arrivals_.size() < 2)
        return false;
    const int64_t span = arrivals_.back() - arrivals_.front();
    if (span <= 0)
        return false;
    const uint32_t incoming = uint32_t((int64_t(arrivals_.size() - 1) * 1000 + span / 2) / span);
    if (incoming <= targetFrameRate_)
        return false;
    // Keep `target` frames of every `incoming`, spread evenly.
    credit_ += targetFrameRate_;
    // With a target of 20 and 30 arriving, the credit reaches 20 (drop), 40 (keep, 10 left), 30
    // (keep, 0 left): two of three frames stay.
    if (credit_ >= incoming) {
        credit_ -= incoming;
        return false;
    }
    return true;
}

int32_t VideoProcessingModule::PreprocessFrame(const VideoFrame& in, const VideoFrame** out)
{
    const uint32_t w = in.Width(), h = in.Height();
    if (w == 0 || h == 0 || in.Length() < I420Size(w, h))
        return -1;
    std::lock_guard lock(mutex_);
    // Dropping comes before scaling, so no work is spent on a frame that is not encoded.
    if (Decimate(in.RenderTimeMs()))
        return 1;
    if (mode_ == kNoRescaling || width_ == 0 || (w == width_ && h == height_)) {
        *out = &in;
        return 0;
    }
    // One buffer serves every scaled frame, so the caller must finish with the returned frame
    // before the next call overwrites it.
    scaled_.VerifyAndAllocate(I420Size(width_, height_));
    const uint8_t* src = in.Buffer();
    // Source chroma is rounded up because incoming sizes may be odd.
    const uint32_t sw2 = (w + 1) / 2, sh2 = (h + 1) / 2;
    uint8_t* dst = scaled_.Buffer();
    const uint32_t dw2 = width_ / 2, dh2 = height_ / 2;
    const int result = libyuv::I420Scale(src, int(w), src + w * h, int(sw2), src + w * h + sw2 * sh2, int(sw2), int(w),
                                         int(h), dst, int(width_), dst + width_ * height_, int(dw2),
                                         dst + width_ * height_ + dw2 * dh2, int(dw2), int(width_), int(height_),
                                         mode_ == kBoxRescaling ? libyuv::kFilterBox : libyuv::kFilterBilinear);
    if (result != 0)
        return -1;
    scaled_.SetLength(I420Size(width_, height_));
    scaled_.SetWidth(width_);
    scaled_.SetHeight(height_);
    scaled_.SetTimeStamp(in.TimeStamp());
    scaled_.SetRenderTime(in.RenderTimeMs());
    scaled_.SetRotation(in.Rotation());
    *out = &scaled_;
    return 0;
}

}  // namespace webrtc
