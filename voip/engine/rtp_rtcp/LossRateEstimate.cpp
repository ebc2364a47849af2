/*
 * Turns receiver reports into a send rate. OnReportBlock adds each block's advance in sequence
 * number and cumulative loss to a running span, judges the span once it covers enough packets,
 * then moves the rate and clamps it. SetBounds resets the rate but leaves the span and both timers
 * running.
 */
#include "voip/engine/rtp_rtcp/LossRateEstimate.h"

#include <algorithm>
#include <climits>

namespace webrtc {

namespace {
// Blocks further apart than this (a restarted stream) start a new span.
constexpr uint32_t kMaxSpan = 0x8000;
}

void LossRateEstimate::SetBounds(uint32_t startBps, uint32_t minBps, uint32_t maxBps)
{
    minBps_ = minBps;
    maxBps_ = maxBps ? maxBps : UINT32_MAX;
    // std::clamp requires minBps_ <= maxBps_, so callers must pass bounds in that order.
    bps_ = std::clamp(startBps, minBps_, maxBps_);
}

uint32_t LossRateEstimate::OnReportBlock(const RTCPReportBlock& block, int64_t rttMs, int64_t nowMs)
{
    // The signed 32-bit difference survives a wrap: from 0xFFFFFFFE to 3 is 5.
    const int64_t span = lastHighest_ ? int64_t(int32_t(block.extendedHighSeqNum - *lastHighest_)) : 0;
    if (!lastHighest_ || span > int64_t(kMaxSpan)) {
        lastHighest_ = block.extendedHighSeqNum;
        lastCumulative_ = block.cumulativeLost;
        expected_ = 0;
        lost_ = 0;
    } else if (span >= 0) {  // an older block, overtaken by a newer one, tells nothing new
        expected_ += uint32_t(span);
        lost_ += int64_t(block.cumulativeLost) - lastCumulative_;
        lastHighest_ = block.extendedHighSeqNum;
        lastCumulative_ = block.cumulativeLost;
    }
    uint64_t rate = bps_;
    if (expected_ >= kMinPackets) {
        // Late arrivals can lower the cumulative count, so lost_ may be negative. Losing 3 of 20
        // gives 3 * 256 / 20 = 38, above kLossHigh, and 300000 bps falls to 300000 * 474 / 512 =
        // 277734.
        const int64_t lost = std::clamp<int64_t>(lost_, 0, expected_);
        judgedLoss_ = uint8_t(std::min<int64_t>(255, lost * 256 / expected_));
        expected_ = 0;
        lost_ = 0;
        const int64_t decreaseInterval = kDecreaseIntervalMs + std::max<int64_t>(rttMs, 0);
        if (judgedLoss_ > kLossHigh && (lastDecreaseMs_ < 0 || nowMs - lastDecreaseMs_ >= decreaseInterval)) {
            rate = rate * (512 - judgedLoss_) / 512;  // back off by half the loss
            lastDecreaseMs_ = nowMs;
        } else if (judgedLoss_ < kLossLow && (lastIncreaseMs_ < 0 || nowMs - lastIncreaseMs_ >= kIncreaseIntervalMs)) {
            rate = rate * 108 / 100 + 1000;
            lastIncreaseMs_ = nowMs;
        }
    }
    rate = std::clamp<uint64_t>(rate, minBps_, maxBps_);
    if (capBps_)
        rate = std::min<uint64_t>(rate, capBps_);
    bps_ = uint32_t(rate);
    return bps_;
}

}  // namespace webrtc
