#pragma once
// Receive statistics of one RTP source (RFC 3550 appendix A.1, A.3, A.8):
// extended sequence numbers across wraps, losses and interarrival jitter.
#include "voip/engine/rtp_rtcp/RtcpPacket.h"

#include <cstdint>

namespace webrtc {

class StreamStatistician {
public:
    explicit StreamStatistician(int clockRateHz) : clockRateHz_(clockRateHz) {}

    // The RTP clock the jitter is measured in, when the peer's codec changes.
    void SetClockRate(int clockRateHz) { clockRateHz_ = clockRateHz; }

    void IncomingPacket(uint16_t sequenceNumber, uint32_t rtpTimestamp, int64_t arrivalMs);
    // The report block for the interval since the previous call.
    RTCPReportBlock Report(uint32_t sourceSSRC);

    uint32_t ExtendedHighestSequence() const { return cycles_ + maxSeq_; }
    uint32_t Jitter() const { return jitterQ4_ >> 4; }
    uint32_t Received() const { return received_; }

private:
    int clockRateHz_;
    bool started_ = false;
    uint16_t maxSeq_ = 0;
    uint32_t cycles_ = 0;
    uint32_t baseSeq_ = 0;
    uint32_t badSeq_ = 0x10000 + 1;
    uint32_t received_ = 0;
    uint32_t expectedPrior_ = 0;
    uint32_t receivedPrior_ = 0;
    uint32_t jitterQ4_ = 0;
    uint32_t lastTransit_ = 0;
    bool haveTransit_ = false;
};

}  // namespace webrtc
