/*
 * Gives the core its time and timers through one replaceable clock: current() hands out the
 * installed clock or a lazily built system one, whose schedule() wraps a running QTimer in a
 * handle. The handle and the timer's callback share a small state object, and each tick goes
 * through RunCatching(), so a throwing operation ends in the log.
 */
#include "CoreLogic/CoreClock.h"

#include "CoreLogic/DataModel/Logger.h"

#include <QTimer>

#include <climits>
#include <exception>

namespace {

CoreClock* g_currentClock = nullptr;

// A Qt timer behind a handle. The handle may go while the timer's own
// operation runs; the timer is then deleted later, and never runs again.
class QtCoreTimer final : public CoreTimer {
public:
    QtCoreTimer(double intervalSeconds, bool repeats, std::function<void()> operation)
        : _state(std::make_shared<State>())
    {
        _state->operation = std::move(operation);
        _timer->setSingleShot(!repeats);
        _timer->setTimerType(Qt::PreciseTimer);
        const double ms = intervalSeconds * 1000.0;
        // Rounds to the nearest millisecond and clamps to what QTimer takes: 0.0126 s becomes 13
        // ms, a negative interval 0, and anything past INT_MAX milliseconds becomes INT_MAX.
        _timer->setInterval(ms <= 0 ? 0 : ms >= double(INT_MAX) ? INT_MAX : int(ms + 0.5));
        // The callback owns a share of the state, because the operation may destroy the handle and
        // the flags are still written afterwards.
        QObject::connect(_timer, &QTimer::timeout, _timer, [state = _state] {
            if (state->cancelled)
                return;
            state->firing = true;
            RunCatching("timer", state->operation);
            state->firing = false;
        });
        _timer->start();
    }

    ~QtCoreTimer() override
    {
        _state->cancelled = true;
        _timer->stop();
        // Deleting the timer during its own timeout signal would destroy the callback that is
        // still running, so that case waits for the event loop.
        if (_state->firing)
            _timer->deleteLater();
        else
            delete _timer;
    }

private:
    struct State {
        std::function<void()> operation;
        bool cancelled = false;
        bool firing = false;
    };
    std::shared_ptr<State> _state;
    QTimer* _timer = new QTimer;
};

}  // namespace

Platform::Date CoreClock::now() const
{
    return Platform::Date::now();
}

std::unique_ptr<CoreTimer> CoreClock::schedule(double intervalSeconds, bool repeats,
                                               std::function<void()> operation)
{
    return std::make_unique<QtCoreTimer>(intervalSeconds, repeats, std::move(operation));
}

CoreClock& CoreClock::current()
{
    static CoreClock system;
    return g_currentClock ? *g_currentClock : system;
}

void CoreClock::setCurrent(CoreClock* clock)
{
    g_currentClock = clock;
}

void RunCatching(const char* what, const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const std::exception& e) {
        WriteToLog(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromLocal8Bit(e.what())));
    } catch (...) {
        WriteToLog(QStringLiteral("%1 failed").arg(QLatin1String(what)));
    }
}
