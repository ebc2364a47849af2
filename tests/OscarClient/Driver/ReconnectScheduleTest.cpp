/*
 * Checks the exponential retry delay: it doubles from the base, stops at the ceiling, keeps its
 * spread within bounds and returns to the base on reset.
 */
#include "OscarClient/OscarReconnectSchedule.h"

#include <gtest/gtest.h>

namespace {

TEST(ExponentialReconnectSchedule, DoublesUpToTheCeilingSpreadsAndStartsOver)
{
    ExponentialReconnectSchedule plain({5.0, 60.0, 0.0});
    for (const double want : {5.0, 10.0, 20.0, 40.0, 60.0, 60.0})
        EXPECT_DOUBLE_EQ(plain.nextDelay(), want);
    plain.reset();
    EXPECT_DOUBLE_EQ(plain.nextDelay(), 5.0);

    // The spread never leaves [base * (1 - jitter), min(base * (1 + jitter), ceiling)].
    ExponentialReconnectSchedule spread({5.0, 60.0, 0.2});
    for (int i = 0; i < 200; ++i) {
        // The shift stops at 10: 5 * 1024 is already past 60.
        const double base = std::min(5.0 * (1 << std::min(i, 10)), 60.0);
        const double d = spread.nextDelay();
        EXPECT_GE(d, base * 0.8) << i;
        EXPECT_LE(d, std::min(base * 1.2, 60.0)) << i;
    }
}

}  // namespace
