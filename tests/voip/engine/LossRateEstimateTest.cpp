// The send rate from the peer's reports: loss judged over at least twenty
// packets, from the cumulative counts, and moved at most once per interval.
#include "voip/engine/rtp_rtcp/LossRateEstimate.h"

#include <gtest/gtest.h>

using namespace webrtc;

TEST(LossRateEstimate, JudgesLossOverEnoughPacketsAndMovesAtMostOncePerInterval)
{
    LossRateEstimate estimate;
    estimate.SetBounds(500000, 30000, 800000);
    struct {
        const char* what;
        int64_t nowMs;
        uint32_t highest;
        int32_t cumulativeLost;
        uint32_t bps;
    } steps[] = {
        {"the first block only starts the count", 0, 100, 0, 500000},
        {"3 lost of 10: too few packets to judge", 100, 110, 3, 500000},
        {"3 lost of 21: 14 % lost, down by 7 %", 200, 121, 3, 464843},
        {"3 more of 20, but within 300 ms and the round trip", 300, 141, 6, 464843},
        {"2 of those repaired: nothing lost over 20", 700, 161, 4, 503030},
        {"nothing lost, but within a second of the rise", 900, 181, 4, 503030},
        {"an older block overtaken by the last tells nothing", 950, 170, 9, 503030},
        {"a report lost on the way: the next covers both spans", 1800, 221, 4, 544272},
        {"2 lost of 20: 10 %, held", 2900, 241, 6, 544272},
        {"a stream restarted far away starts a new count", 3000, 90000, 6, 544272},
    };
    for (const auto& s : steps) {
        RTCPReportBlock block;
        block.extendedHighSeqNum = s.highest;
        block.cumulativeLost = s.cumulativeLost;
        EXPECT_EQ(estimate.OnReportBlock(block, 100, s.nowMs), s.bps) << s.what;
    }
    // The peer's cap and the bounds hold at once, whatever the loss.
    estimate.SetCap(300000);
    RTCPReportBlock block;
    block.extendedHighSeqNum = 90001;
    block.cumulativeLost = 6;
    EXPECT_EQ(estimate.OnReportBlock(block, 100, 3100), 300000u);
    estimate.SetCap(0);
    estimate.SetBounds(20000, 30000, 800000);
    EXPECT_EQ(estimate.Bps(), 30000u);
}
