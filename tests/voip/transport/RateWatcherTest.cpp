// Meters and leaky-bucket limiters of the statistics.
#include "voip/transport/RateWatcher.h"

#include <gtest/gtest.h>

namespace {

TEST(RateLimiter, BucketCapsAtHalfASecondAndDrainsAtTheRate)
{
    RateWatcher::ChannelRateLimiter limiter;
    limiter.rate = 8000;
    limiter.lastTime = 10000;
    uint32_t admittedBytes = 0;
    int packets = 0;
    // Each packet has the time of lastTime, so nothing drains and the level grows by 100 until the
    // cap refuses one. The bound of 100 packets, 10000 bytes, ends the loop if no cap applies.
    while (limiter.onPacket({10000, 100}) && packets < 100) {
        admittedBytes += 100;
        ++packets;
    }
    EXPECT_GE(admittedBytes, 3900u);  // the cap lies between 4000 and 4800 bytes
    EXPECT_LE(admittedBytes, 4800u);
    EXPECT_EQ(limiter.level, admittedBytes);
    // The refused packet that ended the loop counts among all packets but not among the admitted
    // ones, and adds nothing to the level.
    EXPECT_EQ(limiter.all.packets, static_cast<uint32_t>(packets + 1));
    EXPECT_EQ(limiter.admitted.packets, static_cast<uint32_t>(packets));

    const uint32_t level = limiter.level;
    limiter.rate = 8000;
    // 8000 bytes per second over 100 ms make 800. At 5000 bytes the packet exceeds even the
    // highest cap of 4800, so it is refused whichever cap is drawn.
    limiter.onPacket({10100, 5000});  // refused, but the bucket drained 800 bytes meanwhile
    EXPECT_EQ(limiter.level, level - 800);
    EXPECT_EQ(limiter.lastTime, 10100u);
}

TEST(RateLimiter, GapsDrainAsTenSecondsAtMost)
{
    struct Case {
        uint32_t from, to;
        uint32_t level;  // from a full 20000-byte level at 1000 bytes per second
    };
    const Case cases[] = {
        {1000, 21000, 10000},  // 20 s count as 10 s
        {1000, 6000, 15000},
        {50000, 1000, 10000},  // time going back counts as 10 s
    };
    for (const Case& c : cases) {
        RateWatcher::ChannelRateLimiter limiter;
        limiter.rate = 1000;
        // High enough that no case empties the bucket: 10 s at 1000 bytes per second leave 10000,
        // and 5 s leave 15000.
        limiter.level = 20000;
        limiter.lastTime = c.from;
        limiter.onPacket({c.to, 10000});  // above any cap at this rate: refused, level only drains
        EXPECT_EQ(limiter.level, c.level) << c.from << " -> " << c.to;
    }
}

TEST(RateLimiter, CapRange)
{
    // The second argument moves the cap from 0.5 to 0.6 seconds' worth of the rate.
    EXPECT_EQ(RateWatcher::ChannelRateLimiter::Cap(8000, 0.0f), 4000u);
    EXPECT_EQ(RateWatcher::ChannelRateLimiter::Cap(8000, 1.0f), 4800u);
    RateWatcher::ChannelRateLimiter open;
    EXPECT_TRUE(open.onPacket({5, 1000000}));  // rate 0 admits everything
    EXPECT_EQ(open.level, 0u);
}

TEST(RateMeter, ReadsTheNewestSecond)
{
    RateWatcher::ChannelRateWatcher meter;
    EXPECT_EQ(meter.GetRateKbps(), 0.0f);
    meter.Add({1000, 400});
    meter.Add({1500, 600});
    meter.Add({2000, 1000});
    // 400 + 600 + 1000 bytes within the second read as 2.0, so the unit is thousands of bytes, not
    // bits.
    EXPECT_FLOAT_EQ(meter.GetRateKbps(), 2.0f);  // 1000 ms back from the newest, inclusive
    meter.Add({3500, 300});
    EXPECT_FLOAT_EQ(meter.GetRateKbps(), 0.3f);  // the previous one is 1500 ms older
    // The totals keep counting packets that have left the one-second window.
    EXPECT_EQ(meter.packets, 4u);
    EXPECT_EQ(meter.bytes, 2300u);
}

TEST(RateMeter, HistoryCompactsToTheNewest70)
{
    RingBuffer<PacketInfo> ring(70);
    for (uint32_t i = 0; i < 1024; ++i)
        ring.push_back({i, 1});
    EXPECT_EQ(ring.size(), 1024u);
    // The ring grows to 1024 entries before it compacts. This push first cuts it to the newest 70,
    // times 954 to 1023, and then appends 1024, which makes 71.
    ring.push_back({1024, 1});
    ASSERT_EQ(ring.size(), 71u);
    EXPECT_EQ(ring[0].time, 954u);
    EXPECT_EQ(ring[70].time, 1024u);
}

TEST(RateWatcherRoute, ChangeEmptiesTheMetersAndKeepsTheLevels)
{
    RateWatcher watcher("audio_rtp");
    watcher.outgoing.rate = 8000;
    watcher.outgoing.onPacket({1000, 500});
    watcher.incoming.onPacket({1000, 700});
    const cricket::Candidate local("audio_rtp", "udp", talk_base::SocketAddress("127.0.0.1", 4000), 1, "", "", "local",
                                   "lo", 0);
    watcher.onRouteChange(local, local);
    RateInfo info;
    watcher.GetInfo(&info);
    EXPECT_EQ(info.name, "audio_rtp");
    EXPECT_EQ(info.local.address().port(), 4000);
    for (const RateReading* reading : {&info.outAll, &info.outAdmitted, &info.inAll, &info.inAdmitted}) {
        EXPECT_EQ(reading->packets, 0u);
        EXPECT_EQ(reading->bytes, 0u);
        EXPECT_EQ(reading->rate, 0.0f);
    }
    // The 500 bytes admitted before the change still count against the limit on the new route.
    EXPECT_EQ(watcher.outgoing.level, 500u);
    EXPECT_EQ(watcher.outgoing.rate, 8000);
}

}  // namespace
