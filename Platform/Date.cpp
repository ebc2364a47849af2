#include "Platform/Date.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace Platform {
namespace {

constexpr qint64 kReferenceDateMSecsSince1970 = 978307200000;
// QDateTime covers far more than this; beyond it the double has lost the milliseconds anyway.
constexpr double kMaxMSecs = 9.0e15;

std::atomic<bool> g_nowReplaced{false};
std::mutex g_nowMutex;
std::function<Date()> g_nowSource;

Date systemNow()
{
    using namespace std::chrono;
    const auto sinceEpoch = system_clock::now().time_since_epoch();
    const auto whole = duration_cast<seconds>(sinceEpoch);
    const auto fraction = duration_cast<nanoseconds>(sinceEpoch - whole);
    // whole seconds and the fraction apart, so the sum is rounded once
    return Date::fromTimeIntervalSinceReferenceDate(double(whole.count() - qint64(Date::kReferenceDateSince1970)) +
                                                    double(fraction.count()) / 1e9);
}

Date fromMSecsSince1970(qint64 msecs)
{
    return Date::fromTimeIntervalSinceReferenceDate(double(msecs - kReferenceDateMSecsSince1970) / 1000.0);
}

}  // namespace

Date Date::now()
{
    if (g_nowReplaced.load(std::memory_order_acquire)) {
        std::function<Date()> source;
        {
            std::lock_guard lock(g_nowMutex);
            source = g_nowSource;
        }
        if (source)
            return source();
    }
    return systemNow();
}

void Date::setNowSource(std::function<Date()> source)
{
    std::lock_guard lock(g_nowMutex);
    g_nowSource = std::move(source);
    g_nowReplaced.store(bool(g_nowSource), std::memory_order_release);
}

double Date::timeIntervalSinceNow() const
{
    return timeIntervalSince(now());
}

std::optional<Date> Date::fromDateTime(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return std::nullopt;
    return fromMSecsSince1970(dateTime.toMSecsSinceEpoch());
}

QDateTime Date::toDateTime() const
{
    const double msecs = _seconds * 1000.0;
    if (!std::isfinite(msecs) || std::fabs(msecs) > kMaxMSecs)
        return {};
    // A value that is exactly the double of a whole millisecond is that
    // millisecond, even where the product above rounded just below it.
    qint64 whole = qint64(std::llround(msecs));
    if (fromMSecsSince1970(whole + kReferenceDateMSecsSince1970) != *this) {
        whole = qint64(std::floor(msecs));
        if (*this < fromMSecsSince1970(whole + kReferenceDateMSecsSince1970))
            --whole;  // the product rounded up onto the next millisecond
    }
    return QDateTime::fromMSecsSinceEpoch(whole + kReferenceDateMSecsSince1970, Qt::UTC);
}

}  // namespace Platform
