#include "voip/base/Clock.h"
#include "voip/base/RateTracker.h"

#include <gtest/gtest.h>

using namespace talk_base;

namespace {

TEST(RateTracker, ReportsTheLastWholeSecond)
{
    FakeClock clock(5000);
    RateTracker rate(clock);
    struct Step {
        int64_t atMs;
        size_t units;
        size_t lastSecond;  // read after the update
    };
    const Step steps[] = {
        {5000, 100, 0},    // the first second is still running
        {5900, 50, 0},
        {6000, 10, 150},   // second [5000, 6000) closed with 150
        {6999, 0, 150},
        {7500, 0, 10},     // [6000, 7000) saw 10
        {9200, 20, 0},     // [8000, 9000) was empty
        {10100, 0, 20},
    };
    for (const Step& step : steps) {
        clock.SetMs(step.atMs);
        rate.Update(step.units);
        EXPECT_EQ(rate.units_second(), step.lastSecond) << "at " << step.atMs;
    }
    EXPECT_EQ(rate.total_units(), 180u);
}

}  // namespace
