/*
 * Turns date texts into instants, and instants into captions or calendar days. Parsing goes
 * through parseStrict, formatting through formatWith, which takes over both the ICU formatter and
 * its zone. ChatRowTimeCaption uses both date libraries: calendarDay picks the wording, ICU
 * supplies the clock time.
 */
#include "CoreLogic/DataModel/DateFunctions.h"

#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/StringFormat.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace {

icu::UnicodeString toIcu(const QString& s)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString& s)
{
    // The buffer need not end in a null character, so the length goes along.
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

UDate toUDate(Platform::Date date)
{
    // ICU counts milliseconds, Platform::Date seconds: 1.5 becomes 1500.
    return date.timeIntervalSince1970() * 1000.0;
}

std::unique_ptr<icu::TimeZone> zoneNamed(const QString& id)
{
    // For an unknown id ICU returns its unknown zone, which behaves like GMT, and not null.
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(toIcu(id)));
}

std::unique_ptr<icu::TimeZone> localZone()
{
    // The zone Qt reads local time in, so that the day compared and the time
    // shown agree.
    return zoneNamed(QString::fromUtf8(QTimeZone::systemTimeZoneId()));
}

// The whole text must match the pattern, as a strict formatter demands.
std::optional<Platform::Date> parseStrict(const QString& text, const char* pattern, const char* locale,
                                          const QString& zone)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(pattern, -1, US_INV), icu::Locale(locale), status);
    if (U_FAILURE(status))
        return std::nullopt;
    // The format takes ownership, hence the release. This zone serves texts that name none; an
    // offset parsed from the text overrides it.
    format.adoptTimeZone(zoneNamed(zone).release());
    // Out-of-range fields fail instead of rolling over: 2011-02-30 does not become 2 March.
    format.setLenient(false);
    const icu::UnicodeString input = toIcu(text);
    icu::ParsePosition position(0);
    const UDate parsed = format.parse(input, position);
    // ICU stops at the first character it can't use and still reports success. "2011-05-04x" ends
    // at index 10 of 11 and is refused here.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
        return std::nullopt;
    return Platform::Date::fromTimeIntervalSince1970(parsed / 1000.0);
}

icu::Locale interfaceLocale()
{
    return icu::Locale(Zorq::loc(QStringLiteral("en_US_or_ru_RU_Caption")).toLatin1().constData());
}

QString formatWith(icu::DateFormat* format, Platform::Date date, std::unique_ptr<icu::TimeZone> zone)
{
    // ICU's create functions can return null; the zone is then freed by its own pointer.
    if (!format)
        return {};
    std::unique_ptr<icu::DateFormat> owned(format);
    owned->adoptTimeZone(zone.release());
    icu::UnicodeString out;
    owned->format(toUDate(date), out);
    return fromIcu(out);
}

QDate calendarDay(Platform::Date date, const QTimeZone* zone)
{
    // Rounding down keeps instants before 1970 on their own day: -0.5 ms becomes -1, still 31
    // December 1969 in GMT, where a cast would give 0.
    const double msecs = std::floor(date.timeIntervalSince1970() * 1000.0);
    // Keeps the cast to qint64 defined; an instant outside the range gives an invalid QDate.
    if (!std::isfinite(msecs) || std::fabs(msecs) > 9.0e15)
        return {};
    return zone ? QDateTime::fromMSecsSinceEpoch(qint64(msecs), *zone).date()
                : QDateTime::fromMSecsSinceEpoch(qint64(msecs), Qt::LocalTime).date();
}

}  // namespace

std::optional<Platform::Date> DateFromMailDateString(const QString& text)
{
    const QString moscow = QStringLiteral("Europe/Moscow");
    // A text ending in " +0300" leaves characters over here, fails the full match and goes on to
    // the second pattern.
    if (auto date = parseStrict(text, "EEE, d MMM yyyy HH:mm:ss", "en_US", moscow))
        return date;
    return parseStrict(text, "EEE, d MMM yyyy HH:mm:ss ZZZ", "en_US", moscow);
}

std::optional<Platform::Date> DateFromDayString(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    return parseStrict(text, "yyyy-MM-dd", "en_US_POSIX", QStringLiteral("GMT"));
}

QString LongDateString(const std::optional<Platform::Date>& date)
{
    if (!date)
        return Zorq::loc(QStringLiteral("NA"));
    return formatWith(icu::DateFormat::createDateInstance(icu::DateFormat::kLong, interfaceLocale()), *date,
                      localZone());
}

QString ChatRowTimeCaption(const std::optional<Platform::Date>& date, bool inGmt)
{
    if (!date)
        return Zorq::loc(QStringLiteral("NA"));
    const QTimeZone utc = QTimeZone::utc();
    const QDate day = calendarDay(*date, inGmt ? &utc : nullptr);
    const QDate today = calendarDay(Platform::Date::now(), inGmt ? &utc : nullptr);
    // formatWith uses up its zone and may run twice below, so a new zone is made per call.
    const auto zone = [inGmt] { return inGmt ? zoneNamed(QStringLiteral("GMT")) : localZone(); };
    const icu::Locale locale = interfaceLocale();

    QString key;
    // With today 12 May, 10 May gives 2 and the before-yesterday key; 9 May gives 3 and no key. A
    // later day of the month gives a negative number and counts as today.
    if (day.year() == today.year() && day.month() == today.month()) {
        const int daysBefore = today.day() - day.day();
        if (daysBefore <= 0)
            key = QStringLiteral("ChatRowCaptionTodayDateFormat");
        else if (daysBefore == 1)
            key = QStringLiteral("ChatRowCaptionYesterdayDateFormat");
        else if (daysBefore == 2)
            key = QStringLiteral("ChatRowCaptionBeforeYesterdayDateFormat");
    }
    if (!key.isEmpty()) {
        const QString time = formatWith(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale), *date,
                                        zone());
        const QString format = Zorq::loc(key);
        // An empty translation turns the named format off: today then shows the bare time, the
        // other two days fall through to date and time.
        if (!format.isEmpty())
            return Platform::StringWithFormat(format, time);
        if (key == QLatin1String("ChatRowCaptionTodayDateFormat"))
            return time;
    }
    return formatWith(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, locale),
                      *date, zone());
}

std::tm* DateToTm(std::tm* day, Platform::Date date)
{
    *day = std::tm{};
    const QDate d = Zorq::LocalCalendarDay(date);
    // 4 May 2011 gives 4, 5 and 2011, where C library functions would expect 4, 4 and 111.
    day->tm_mday = d.day();
    day->tm_mon = d.month();
    day->tm_year = d.year();
    return day;
}

namespace Zorq {

QDate LocalCalendarDay(Platform::Date date)
{
    return calendarDay(date, nullptr);
}

QDate GmtCalendarDay(Platform::Date date)
{
    const QTimeZone utc = QTimeZone::utc();
    return calendarDay(date, &utc);
}

}  // namespace Zorq
