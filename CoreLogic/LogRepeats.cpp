/*
 * Thins out repeating log lines, with one open period per key and a single timer for all of them.
 * The timer is set for the period that ends first; closeDue then closes what is due and arms it
 * for the rest.
 */
#include "CoreLogic/LogRepeats.h"

#include "CoreLogic/CoreClock.h"

#include <limits>

LogRepeats::LogRepeats(Writer writer, double periodSeconds) : _writer(std::move(writer)), _period(periodSeconds) {}

// Sums still open are not written here; flush has to come first.
LogRepeats::~LogRepeats()
{
    _timer.reset();
}

double LogRepeats::now() const
{
    return CoreClock::current().now().timeIntervalSince1970();
}

void LogRepeats::write(const QString& key, const QString& line)
{
    const auto it = _open.find(key);
    if (it != _open.end() && now() - it->startedAt < _period) {
        ++it->repeats;
        return;
    }
    if (it != _open.end()) {
        // Its period is over: its sum goes before the new first line.
        writeSum(*it);
        _open.erase(it);
    }
    _writer(line);
    _open.insert(key, Open{line, now(), 0});
    armTimer();
}

void LogRepeats::writeSum(const Open& open)
{
    if (open.repeats > 0)
        _writer(QStringLiteral("%1 (%2 more within %3 s)").arg(open.line).arg(open.repeats).arg(_period));
}

void LogRepeats::flush()
{
    closeDue(true);
}

void LogRepeats::closeDue(bool all)
{
    // armTimer does nothing while a timer is held, so the old one goes first.
    _timer.reset();
    const double at = now();
    for (auto it = _open.begin(); it != _open.end();) {
        if (!all && at - it->startedAt < _period) {
            ++it;
            continue;
        }
        writeSum(*it);
        it = _open.erase(it);
    }
    armTimer();
}

void LogRepeats::armTimer()
{
    if (_timer || _open.isEmpty())
        return;
    double first = std::numeric_limits<double>::max();
    for (const Open& open : std::as_const(_open))
        first = std::min(first, open.startedAt);
    // With periods of 10 s begun at 100 and 104, a call at 103 waits 100 + 10 - 103 = 7 s.
    const double wait = std::max(0.0, first + _period - now());
    _timer = CoreClock::current().schedule(wait, false, [this] { closeDue(false); });
}
