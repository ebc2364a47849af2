/*
 * Checks the conversions between dates and text, and between dates and calendar days, against
 * answers obtained independently of them. Mail dates are compared with what the date program
 * prints in a child process; the other tests use instants built with utc() and expected values
 * written out by hand. Results that depend on the local zone or on the present moment are pinned
 * by LocalZone and FixedNow objects, which hold for the rest of their scope and undo themselves at
 * its end.
 */
#include "CoreLogic/DataModel/DateFunctions.h"

#include "DataModelTestSupport.h"

#include <QDate>

#include <gtest/gtest.h>

namespace {

using dmtest::utc;

// GNU date reads these texts in the zone the same way; the table spans the
// zone's changes of 2011 and 2014 and its older summer time.
TEST(DateFunctionsTest, MailDatesAgreeWithGnuDateInMoscow)
{
    // env is needed as well as date: it sets TZ for the child alone, so this process keeps its own
    // zone while the expected values are computed for Moscow.
    if (!zztest::haveProgram(QStringLiteral("date")) || !zztest::haveProgram(QStringLiteral("env")))
        GTEST_SKIP() << "date not available";
    // The texts without an offset take Moscow's; the last three carry their own, which must win
    // over the zone.
    const char* texts[] = {
        "Tue, 5 Mar 2013 14:30:00",
        "Fri, 15 Jan 2010 09:00:00",
        "Thu, 1 Jul 2010 23:59:59",
        "Mon, 31 Dec 2012 12:00:00",
        "Sat, 25 Oct 2014 12:00:00",
        "Sun, 26 Oct 2014 03:00:00",
        "Mon, 1 Jun 2015 00:00:01",
        "Wed, 9 May 1990 10:15:00",
        "Tue, 29 Feb 2000 18:00:00",
        "Sun, 27 Mar 2011 04:00:00",
        "Tue, 5 Mar 2013 14:30:00 +0000",
        "Fri, 1 Mar 2024 08:00:00 -0500",
        "Thu, 1 Jul 2010 23:59:59 +0400",
    };
    for (const char* text : texts) {
        const zztest::ProcessResult r = zztest::runProcess(
            QStringLiteral("env"), {QStringLiteral("TZ=Europe/Moscow"), QStringLiteral("date"), QStringLiteral("-d"),
                                    QString::fromLatin1(text), QStringLiteral("+%s")});
        ASSERT_EQ(r.exitCode, 0) << text << r.err.toStdString();
        const std::optional<Platform::Date> parsed = DateFromMailDateString(QString::fromLatin1(text));
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->timeIntervalSince1970(), r.out.trimmed().toDouble()) << text;
    }
    // In turn: nothing at all, no date in it, the weekday missing, text after the time, and an
    // hour of 25.
    for (const char* bad : {"", "garbage", "5 Mar 2013 14:30:00", "Tue, 5 Mar 2013 14:30:00 junk",
                            "Tue, 5 Mar 2013 25:30:00"}) {
        EXPECT_FALSE(DateFromMailDateString(QString::fromLatin1(bad)).has_value()) << bad;
    }
}

TEST(DateFunctionsTest, DayStrings)
{
    EXPECT_EQ(DateFromDayString(QStringLiteral("1920-03-04")), utc(1920, 3, 4));
    EXPECT_EQ(DateFromDayString(QStringLiteral("2024-02-29")), utc(2024, 2, 29));
    // Month 13, 29 February of a common year and a trailing letter must all fail rather than roll
    // over or be cut off.
    for (const char* bad : {"", "2020-13-01", "2021-02-29", "2020-01-01x", "01.02.2020"})
        EXPECT_FALSE(DateFromDayString(QString::fromLatin1(bad)).has_value()) << bad;
    EXPECT_FALSE(DateFromDayString(QString()).has_value());
}

TEST(DateFunctionsTest, LongDateAndCalendarDays)
{
    dmtest::LocalZone zone("UTC");
    EXPECT_EQ(LongDateString(std::nullopt), QStringLiteral("N/A"));
    EXPECT_EQ(LongDateString(utc(1920, 3, 4, 12)), QStringLiteral("March 4, 1920"));

    std::tm day{};
    // Preset to 5 so that the zero expected below proves the hour is overwritten, not left alone.
    day.tm_hour = 5;
    EXPECT_EQ(DateToTm(&day, utc(1999, 12, 31, 23)), &day);
    EXPECT_EQ(day.tm_mday, 31);
    // The fields hold the plain month and year, not the C library's month from 0 and years since
    // 1900, so such a tm must not go to mktime or strftime as it is.
    EXPECT_EQ(day.tm_mon, 12);
    EXPECT_EQ(day.tm_year, 1999);
    EXPECT_EQ(day.tm_hour, 0);

    // Nested in the UTC zone: it is destroyed first and puts UTC back, then `zone` restores the
    // original. In Tokyo, nine hours ahead, 23:00 on the 31st is already 08:00 on 1 January.
    dmtest::LocalZone tokyo("Asia/Tokyo");
    EXPECT_EQ(Zorq::LocalCalendarDay(utc(1999, 12, 31, 23)), QDate(2000, 1, 1));
    EXPECT_EQ(Zorq::GmtCalendarDay(utc(1999, 12, 31, 23)), QDate(1999, 12, 31));
}

TEST(DateFunctionsTest, ChatRowCaptions)
{
    // The words depend on the day number within one month of one year: the 20th seen from the 15th
    // still gives "Today", while 29 February seen from 1 March gives a plain date.
    const struct {
        Platform::Date now;
        Platform::Date date;
        const char* startsWith;
        const char* contains;
    } cases[] = {
        {utc(2024, 3, 15, 12), utc(2024, 3, 15, 9, 5), "Today, ", "9:05"},
        {utc(2024, 3, 15, 12), utc(2024, 3, 20, 9, 5), "Today, ", "9:05"},  // later in the month
        {utc(2024, 3, 15, 12), utc(2024, 3, 14, 23, 59), "Yesterday, ", "11:59"},
        {utc(2024, 3, 15, 12), utc(2024, 3, 13, 9, 5), "Two days ago, ", "9:05"},
        {utc(2024, 3, 15, 12), utc(2024, 3, 12, 9, 5), "3/12/24", "9:05"},
        {utc(2024, 3, 1, 12), utc(2024, 2, 29, 9, 5), "2/29/24", "9:05"},  // yesterday, but last month
        {utc(2024, 3, 15, 12), utc(2023, 3, 14, 9, 5), "3/14/23", "9:05"},
    };
    for (const auto& c : cases) {
        // Made anew on each pass; its destructor clears the clock source instead of restoring an
        // earlier one, so two of these must not overlap.
        dmtest::FixedNow clock(c.now);
        const QString caption = ChatRowTimeCaption(c.date, true);
        EXPECT_TRUE(caption.startsWith(QLatin1String(c.startsWith))) << caption.toStdString();
        EXPECT_TRUE(caption.contains(QLatin1String(c.contains))) << caption.toStdString();
    }
    EXPECT_EQ(ChatRowTimeCaption(std::nullopt, true), QStringLiteral("N/A"));

    // Without the GMT flag the day and the time are the local ones.
    dmtest::LocalZone tokyo("Asia/Tokyo");
    dmtest::FixedNow clock(utc(2024, 3, 15, 12));  // 21:00 in Tokyo
    const QString local = ChatRowTimeCaption(utc(2024, 3, 14, 16), false);  // 01:00 on the 15th there
    EXPECT_TRUE(local.startsWith(QLatin1String("Today, "))) << local.toStdString();
    EXPECT_TRUE(local.contains(QLatin1String("1:00"))) << local.toStdString();
    // The same instant is 16:00 on the 14th in GMT, so the flag alone changes the day word.
    EXPECT_TRUE(ChatRowTimeCaption(utc(2024, 3, 14, 16), true).startsWith(QLatin1String("Yesterday, ")));
}

}  // namespace
