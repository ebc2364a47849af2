/*
 * Computes the leaky-bucket decision from the caller's clock, in milliseconds.
 */
#include "voip/engine/video_coding/FrameDropper.h"

#include <algorithm>

namespace webrtc {

namespace {
constexpr double kWindowSeconds = 0.5;
}

bool FrameDropper::DropFrame(int64_t nowMs)
{
    if (lastMs_ >= 0)
        accountKbit_ = std::max(0.0, accountKbit_ - double(targetKbps_) * double(nowMs - lastMs_) / 1000);
    lastMs_ = nowMs;
    // At 300 kbit/s frames go above 150 kbit; a target of 0 drops none.
    return targetKbps_ > 0 && accountKbit_ > double(targetKbps_) * kWindowSeconds;
}

void FrameDropper::Reset()
{
    accountKbit_ = 0;
    lastMs_ = -1;
}

}  // namespace webrtc
