/*
 * Checks that SystemIdleTime() passes on a provider's answer and turns none or a negative one into
 * 0.
 */
#include "CoreLogic/DataModel/System/IdleTime.h"

#include <gtest/gtest.h>

namespace {

TEST(IdleTimeTest, AnswersTheProviderOrZero)
{
    const struct {
        std::optional<double> answer;
        double idle;
    } cases[] = {
        {12.5, 12.5},
        {std::nullopt, 0},  // nobody answers
        {-3.0, 0},
    };
    for (const auto& c : cases) {
        SetIdleTimeProvider([&c] { return c.answer; });
        EXPECT_EQ(SystemIdleTime(), c.idle);
    }
    // The last provider refers to a case in this frame, so it must not outlive the test.
    SetIdleTimeProvider({});
}

TEST(IdleTimeTest, SystemProvidersNeverFail)
{
    SetIdleTimeProvider({});
    EXPECT_GE(SystemIdleTime(), 0);  // headless: whatever answers, or 0
}

}  // namespace
