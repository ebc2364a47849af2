#include "voip/engine/rtp_rtcp/ReceiveStatistics.h"

#include <cstdlib>

namespace webrtc {

namespace {
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;
}

void StreamStatistician::IncomingPacket(uint16_t seq, uint32_t rtpTimestamp, int64_t arrivalMs)
{
    bool inOrder = true;
    if (!started_) {
        started_ = true;
        maxSeq_ = seq;
        baseSeq_ = seq;
    } else {
        const uint16_t delta = uint16_t(seq - maxSeq_);
        if (delta == 0) {
            return;  // duplicate
        } else if (delta < kMaxDropout) {
            if (seq < maxSeq_)
                cycles_ += 0x10000;
            maxSeq_ = seq;
        } else if (delta <= 0x10000 - kMaxMisorder) {
            // A large jump: the sender restarted unless two packets in a
            // row agree on the new place.
            if (seq == badSeq_) {
                maxSeq_ = seq;
                baseSeq_ = seq;
                cycles_ = 0;
                received_ = expectedPrior_ = receivedPrior_ = 0;
                haveTransit_ = false;
            } else {
                badSeq_ = uint32_t(uint16_t(seq + 1));
                return;
            }
        } else {
            inOrder = false;  // late or duplicate from the recent past
        }
    }
    ++received_;
    if (!inOrder)
        return;
    // Transit times in timestamp units, modulo 2^32 so that wraps cancel.
    const uint32_t transit = uint32_t(arrivalMs * clockRateHz_ / 1000) - rtpTimestamp;
    if (haveTransit_) {
        const int64_t d = std::llabs(int64_t(int32_t(transit - lastTransit_)));
        // A change above a second is the sender's timeline jumping, not jitter.
        if (d <= clockRateHz_)
            jitterQ4_ = uint32_t(int64_t(jitterQ4_) + d - ((int64_t(jitterQ4_) + 8) >> 4));
    }
    lastTransit_ = transit;
    haveTransit_ = true;
}

RTCPReportBlock StreamStatistician::Report(uint32_t sourceSSRC)
{
    RTCPReportBlock b;
    b.sourceSSRC = sourceSSRC;
    if (!started_)
        return b;
    const uint32_t expected = ExtendedHighestSequence() - baseSeq_ + 1;
    b.cumulativeLost = int32_t(int64_t(expected) - int64_t(received_));
    const uint32_t expectedInterval = expected - expectedPrior_;
    const uint32_t receivedInterval = received_ - receivedPrior_;
    expectedPrior_ = expected;
    receivedPrior_ = received_;
    const int64_t lostInterval = int64_t(expectedInterval) - int64_t(receivedInterval);
    if (expectedInterval != 0 && lostInterval > 0)
        b.fractionLost = uint8_t((lostInterval << 8) / expectedInterval);
    b.extendedHighSeqNum = ExtendedHighestSequence();
    b.jitter = Jitter();
    return b;
}

}  // namespace webrtc
