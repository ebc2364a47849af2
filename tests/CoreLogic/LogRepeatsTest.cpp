// Repeated log lines: the first at once, the repeats of its period summed up
// in one line when the period ends (or at a flush), each kind on its own.
#include "AccountTestSupport.h"

#include "CoreLogic/LogRepeats.h"

#include <gtest/gtest.h>

TEST(LogRepeats, FirstLineAtOnceRepeatsSummedWhenThePeriodEnds)
{
    accounttest::FakeClock clock;
    CoreClock::setCurrent(&clock);
    QStringList lines;
    {
        LogRepeats repeats([&](const QString& line) { lines << line; }, 10.0);
        for (int i = 0; i < 5000; ++i)
            repeats.write(QStringLiteral("a"), QStringLiteral("a came online"));
        repeats.write(QStringLiteral("b"), QStringLiteral("b came online"));
        EXPECT_EQ(lines, (QStringList{"a came online", "b came online"}));

        clock.advance(9.9);
        EXPECT_EQ(lines.size(), 2);
        repeats.write(QStringLiteral("a"), QStringLiteral("a came online"));
        clock.advance(0.1);
        // A kind seen once has nothing to sum.
        EXPECT_EQ(lines, (QStringList{"a came online", "b came online", "a came online (5000 more within 10 s)"}));

        // A new period starts with a line of its own; a flush ends it.
        repeats.write(QStringLiteral("a"), QStringLiteral("a came online"));
        repeats.write(QStringLiteral("a"), QStringLiteral("a came online"));
        repeats.flush();
        EXPECT_EQ(lines.mid(3), (QStringList{"a came online", "a came online (1 more within 10 s)"}));
    }
    EXPECT_EQ(clock.pendingTimers(), 0);
    CoreClock::setCurrent(nullptr);
}
