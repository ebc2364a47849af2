#pragma once
// The send rate the peer's receiver reports allow, from the loss they tell:
// up 8 % at most once a second while less than 2 % is lost, down by half the
// loss above 10 % at most once per 300 ms and round trip, held between, and
// always within the bounds and the peer's cap.
//
// A report block covers only the packets since the peer's previous report,
// and a peer sends one with every NACK and key-frame request, so under loss
// many cover a handful of packets: one lost (or only late) among three
// would read as a third lost, and a sender whose rate fell, sending fewer
// packets a report, would read its losses ever larger and fall to the
// floor. So the loss is judged over blocks summed until they cover at least
// kMinPackets, from their cumulative counts (which also bridge a report
// that was lost); retransmissions that arrived count as received, as the
// peer counts them. Not thread-safe: the module locks it.
#include "voip/engine/rtp_rtcp/RtcpPacket.h"

#include <cstdint>
#include <optional>

namespace webrtc {

class LossRateEstimate {
public:
    static constexpr uint32_t kMinPackets = 20;
    static constexpr uint8_t kLossHigh = 26;  // about 10 % in 1/256
    static constexpr uint8_t kLossLow = 5;    // about 2 %
    static constexpr int64_t kIncreaseIntervalMs = 1000;
    static constexpr int64_t kDecreaseIntervalMs = 300;  // and a round trip

    // Starts again at `startBps`, within the bounds (a maximum of 0: none).
    void SetBounds(uint32_t startBps, uint32_t minBps, uint32_t maxBps);
    // A limit the peer asked for (0: none), applied at the next report.
    void SetCap(uint32_t bps) { capBps_ = bps; }
    // A report block about this sender's stream: the rate from now on.
    uint32_t OnReportBlock(const RTCPReportBlock& block, int64_t rttMs, int64_t nowMs);
    uint32_t Bps() const { return bps_; }
    // The loss the last judged span of reports told (1/256), 0 before one.
    uint8_t LastJudgedLoss() const { return judgedLoss_; }

private:
    uint32_t minBps_ = 30000, maxBps_ = 2000000, bps_ = 300000, capBps_ = 0;
    std::optional<uint32_t> lastHighest_;
    int32_t lastCumulative_ = 0;
    uint32_t expected_ = 0;  // packets and losses of the span not yet judged
    int64_t lost_ = 0;
    uint8_t judgedLoss_ = 0;
    int64_t lastIncreaseMs_ = -1, lastDecreaseMs_ = -1;
};

}  // namespace webrtc
