#pragma once
// A point in time held as Foundation dates hold it: a double of seconds since
// the reference date 2001-01-01 00:00:00 UTC. Stored files and peers use these
// seconds (and Unix seconds) directly, so the double is the value; QDateTime,
// which keeps only whole milliseconds, is a conversion at the edges.
#include <compare>
#include <functional>
#include <optional>

class QDateTime;

namespace Platform {

class Date final {
public:
    // The reference date in Unix time.
    static constexpr double kReferenceDateSince1970 = 978307200.0;

    constexpr Date() = default;  // the reference date itself

    static constexpr Date fromTimeIntervalSinceReferenceDate(double seconds) { return Date(seconds); }
    static constexpr Date fromTimeIntervalSince1970(double seconds) { return Date(seconds - kReferenceDateSince1970); }
    static Date now();
    // Whole milliseconds, as QDateTime holds them; nothing for an invalid QDateTime.
    static std::optional<Date> fromDateTime(const QDateTime& dateTime);

    constexpr double timeIntervalSinceReferenceDate() const { return _seconds; }
    constexpr double timeIntervalSince1970() const { return _seconds + kReferenceDateSince1970; }
    constexpr double timeIntervalSince(Date other) const { return _seconds - other._seconds; }
    double timeIntervalSinceNow() const;
    constexpr Date addingTimeInterval(double seconds) const { return Date(_seconds + seconds); }

    // The date in UTC, cut to the whole millisecond at or before it (a date made
    // from a QDateTime comes back unchanged); invalid when the seconds are not
    // finite or beyond what QDateTime holds.
    QDateTime toDateTime() const;

    friend constexpr auto operator<=>(Date, Date) = default;

    // Replaces the clock behind now() (tests); an empty function restores the
    // system clock. Safe from any thread.
    static void setNowSource(std::function<Date()> source);

private:
    constexpr explicit Date(double seconds) : _seconds(seconds) {}

    double _seconds = 0;
};

}  // namespace Platform
