#pragma once
// Dates as the windows and the protocol clients read and show them. Parsing
// and formatting go through ICU (its patterns are the date-format patterns of
// the stored and received texts); calendar days through QDate.
#include "Platform/Date.h"

#include <QString>

#include <ctime>
#include <optional>

class QDate;

// A received message's date text, read in the time zone "Europe/Moscow" as
// "EEE, d MMM yyyy HH:mm:ss", else "EEE, d MMM yyyy HH:mm:ss ZZZ" (English
// names); the whole text must match. Nothing when neither fits.
std::optional<Platform::Date> DateFromMailDateString(const QString& text);

// "yyyy-MM-dd" at midnight GMT (profile birthdays); nothing for a null, empty
// or malformed text.
std::optional<Platform::Date> DateFromDayString(const QString& text);

// The long date style without time in the interface's locale (the localized
// "en_US_or_ru_RU_Caption"); localized "NA" for no date.
QString LongDateString(const std::optional<Platform::Date>& date);

// A chat row's time caption: the localized today, yesterday or day-before-
// yesterday format filled with the short time, else short date and time. With
// `inGmt` the day and the time are read in GMT, else in the local time zone.
QString ChatRowTimeCaption(const std::optional<Platform::Date>& date, bool inGmt);

// Fills `day` with the date's local calendar day: tm_mday, tm_mon as 1..12 and
// tm_year as the full year; every other field 0. Returns `day`.
std::tm* DateToTm(std::tm* day, Platform::Date date);

namespace Zorq {

// The calendar day a date falls on in the local time zone, or in GMT.
QDate LocalCalendarDay(Platform::Date date);
QDate GmtCalendarDay(Platform::Date date);

}  // namespace Zorq
