/*
 * Checks a date held as a double of seconds since the start of 2001 in UTC, and its conversions to
 * and from QDateTime and the 1970 epoch. Whole milliseconds must survive both ways exactly, while
 * finer fractions stay in the double and are rounded down only when a QDateTime is made. The
 * remaining tests cover values that have no QDateTime, arithmetic, and the clock behind now(),
 * which is global and has to be restored after being replaced.
 */
#include "Platform/Date.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <limits>
#include <random>

using Platform::Date;

// Readable failures: gtest finds this through the argument's namespace.
static void PrintTo(const QDateTime& dt, std::ostream* os)
{
    *os << qPrintable(dt.toString(Qt::ISODateWithMs)) << " (" << dt.toMSecsSinceEpoch() << " ms)";
}

namespace {

// The trailing Z in the strings makes the result UTC. A string that cannot be parsed gives an
// invalid QDateTime rather than an error.
QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

TEST(Date, ConvertsWholeMillisecondsBothWays)
{
    // The two epochs lie 978307200 seconds apart, so the start of 1970 is -978307200 and one
    // millisecond earlier is -978307200.001. The comparisons below are exact, without a tolerance.
    struct {
        const char* iso;
        double sinceReference;
    } cases[] = {
        {"2001-01-01T00:00:00.000Z", 0},
        {"1970-01-01T00:00:00.000Z", -978307200},
        {"1969-12-31T23:59:59.999Z", -978307200.001},
        {"1931-12-31T23:59:59.500Z", -2177539200.5},  // before 1932
        {"1900-01-01T00:00:00.000Z", -3187296000},
        {"1601-01-01T00:00:00.000Z", -12622780800},
        {"2038-01-19T03:14:08.000Z", 1169176448},
        {"2106-02-07T06:28:16.001Z", 3316660096.001},
    };
    for (const auto& c : cases) {
        const QDateTime dt = utc(c.iso);
        ASSERT_TRUE(dt.isValid()) << c.iso;
        const std::optional<Date> d = Date::fromDateTime(dt);
        ASSERT_TRUE(d) << c.iso;
        EXPECT_EQ(d->timeIntervalSinceReferenceDate(), c.sinceReference) << c.iso;
        EXPECT_EQ(d->timeIntervalSince1970(), c.sinceReference + 978307200) << c.iso;
        EXPECT_EQ(d->toDateTime(), dt) << c.iso;
        EXPECT_EQ(d->toDateTime().timeSpec(), Qt::UTC) << c.iso;
        EXPECT_EQ(Date::fromTimeIntervalSinceReferenceDate(c.sinceReference).toDateTime(), dt) << c.iso;
    }
}

TEST(Date, EveryMillisecondSurvivesTheRoundTrip)
{
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 rng(20010101);
    // The range reaches 8e10 seconds from 1970. Doubles of that size are about 0.000015 seconds
    // apart, far finer than a millisecond, so an exact round trip is possible throughout.
    std::uniform_int_distribution<qint64> msecs(-80'000'000'000'000, 80'000'000'000'000);  // about 500 BC to AD 4500
    for (int i = 0; i < 200000; ++i) {
        const QDateTime dt = QDateTime::fromMSecsSinceEpoch(msecs(rng), QTimeZone::utc());
        ASSERT_EQ(Date::fromDateTime(dt)->toDateTime(), dt) << dt.toMSecsSinceEpoch();
    }
}

TEST(Date, FractionsBelowAMillisecondStayInTheDouble)
{
    const Date d = Date::fromTimeIntervalSince1970(1700000000.123456);
    // A tolerance is needed because moving between the two epochs can round the last bits. The
    // next line stays in one epoch and is compared exactly.
    EXPECT_NEAR(d.timeIntervalSince1970(), 1700000000.123456, 1e-6);
    EXPECT_EQ(Date::fromTimeIntervalSinceReferenceDate(123.000001).timeIntervalSinceReferenceDate(), 123.000001);

    // The rounding goes towards the past, not towards zero: -1e-9 shows as the last millisecond of
    // 2000, although 0.0004 shows as the first of 2001.
    struct {
        double sinceReference;
        const char* shownAs;  // the whole millisecond at or before the date
    } cases[] = {
        {0.0004, "2001-01-01T00:00:00.000Z"},
        {0.0019999, "2001-01-01T00:00:00.001Z"},
        {-1e-9, "2000-12-31T23:59:59.999Z"},
        {-978307200.0005, "1969-12-31T23:59:59.999Z"},
        {-2177539200.4996, "1931-12-31T23:59:59.500Z"},
        {-2177539200.5004, "1931-12-31T23:59:59.499Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Date::fromTimeIntervalSinceReferenceDate(c.sinceReference).toDateTime(), utc(c.shownAs)) << c.sinceReference;
}

TEST(Date, UnrepresentableValuesGiveInvalidDateTimes)
{
    for (double s : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 1e300, -1e300})
        EXPECT_FALSE(Date::fromTimeIntervalSinceReferenceDate(s).toDateTime().isValid()) << s;
    // An invalid QDateTime gives an empty optional, so no Date is made from it.
    EXPECT_FALSE(Date::fromDateTime(QDateTime()));
}

TEST(Date, ArithmeticAndOrdering)
{
    // 30.25 has an exact binary form, which is why these differences can be compared without a
    // tolerance.
    const Date a = Date::fromTimeIntervalSince1970(100);
    const Date b = a.addingTimeInterval(30.25);
    EXPECT_EQ(b.timeIntervalSince(a), 30.25);
    EXPECT_EQ(a.timeIntervalSince(b), -30.25);
    EXPECT_LT(a, b);
    EXPECT_EQ(b, Date::fromTimeIntervalSince1970(130.25));
    EXPECT_EQ(Date(), Date::fromTimeIntervalSince1970(978307200));
}

TEST(Date, NowComesFromAReplaceableClock)
{
    Date::setNowSource([] { return Date::fromTimeIntervalSince1970(1000); });
    EXPECT_EQ(Date::now().timeIntervalSince1970(), 1000);
    EXPECT_EQ(Date::fromTimeIntervalSince1970(1010).timeIntervalSinceNow(), 10);
    // An empty source brings the system clock back. Left out, later calls in this process would
    // still get second 1000.
    Date::setNowSource({});

    const double system = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    EXPECT_NEAR(Date::now().timeIntervalSince1970(), system, 1.0);
    // Even a fine clock can happen to read a whole millisecond, so up to five readings are taken
    // and one with a remainder is enough.
    bool finerThanMilliseconds = false;
    for (int i = 0; i < 5 && !finerThanMilliseconds; ++i)
        finerThanMilliseconds = std::fmod(Date::now().timeIntervalSinceReferenceDate() * 1000.0, 1.0) != 0.0;
    EXPECT_TRUE(finerThanMilliseconds);
}

}  // namespace
