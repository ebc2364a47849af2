// The schedule of new attempt series after connection errors, on a fake clock
// (the account's reconnects end to end are in QebLoginTest.cpp).
#include "AccountTestSupport.h"

#include "CoreLogic/ReconnectBackoff.h"

#include <gtest/gtest.h>

namespace {

// ---- the schedule ----

TEST(ReconnectBackoff, GrowsToTheCeilingWithJitterAndStartsOverAfterReset)
{
    double random = 0.0;
    ReconnectBackoff backoff({5.0, 2.0, 60.0, 0.2}, [&] { return random; });
    std::vector<double> delays;
    for (int i = 0; i < 7; ++i)
        delays.push_back(backoff.nextDelay());
    EXPECT_EQ(delays, (std::vector<double>{5, 10, 20, 40, 60, 60, 60}));

    random = 1.0;  // the most jitter takes a fifth off, never below the first delay
    EXPECT_DOUBLE_EQ(backoff.nextDelay(), 48.0);
    backoff.reset();
    EXPECT_DOUBLE_EQ(backoff.nextDelay(), 5.0);  // the first delay is exact
    EXPECT_DOUBLE_EQ(backoff.nextDelay(), 8.0);
}

// A session must stay up the proven time, and no less than the longest delay
// the outage waited, before it counts as a success.
TEST(ReconnectBackoff, ASessionIsProvenAfterTheLongerOfItsTimeAndTheOutagesLongestDelay)
{
    ReconnectBackoff backoff({5.0, 2.0, 300.0, 0.2, 60.0}, [] { return 0.5; });
    EXPECT_DOUBLE_EQ(backoff.sessionProvenAfter(), 60.0);
    std::vector<double> proven;
    for (int i = 0; i < 6; ++i) {
        backoff.nextDelay();  // 5, 9, 18, 36, 72, 144
        proven.push_back(backoff.sessionProvenAfter());
    }
    EXPECT_EQ(proven, (std::vector<double>{60, 60, 60, 60, 72, 144}));
    backoff.reset();
    EXPECT_DOUBLE_EQ(backoff.sessionProvenAfter(), 60.0);
}

TEST(ReconnectBackoff, ScheduledSeriesRunOnTheClockAndCancelOrResetDropsThem)
{
    accounttest::FakeClock clock;
    CoreClock::setCurrent(&clock);
    ReconnectBackoff backoff({5.0, 2.0, 300.0, 0.0});
    int runs = 0;
    EXPECT_DOUBLE_EQ(backoff.schedule([&] { ++runs; }), 5.0);
    clock.advance(4.9);
    EXPECT_EQ(runs, 0);
    clock.advance(0.2);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(backoff.isScheduled());

    // The operation may schedule the next one itself.
    std::function<void()> again = [&] {
        ++runs;
        backoff.schedule(again);
    };
    EXPECT_DOUBLE_EQ(backoff.schedule(again), 10.0);
    clock.advance(10.0);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(backoff.isScheduled());  // 20 s now
    clock.advance(19.0);
    EXPECT_EQ(runs, 2);
    backoff.cancel();
    clock.advance(5.0);
    EXPECT_EQ(runs, 2);

    backoff.schedule([&] { ++runs; });
    backoff.reset();
    clock.advance(600.0);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(backoff.failures(), 0);
    CoreClock::setCurrent(nullptr);
}

}  // namespace
