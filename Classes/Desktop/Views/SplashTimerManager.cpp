/*
 * Runs one timer while registrations exist and, at each tick, moves the alpha and then calls the
 * registered callbacks. Adding the first object starts the timer; removing the last one, or
 * finding them all destroyed at a tick, stops it.
 */
#include "Classes/Desktop/Views/SplashTimerManager.h"

#include "CoreLogic/DataModel/SystemUtils.h"

namespace {

// Single-precision constants: 0.96f is 0.9599999785, 0.05f is 0.0500000007.
constexpr double kStep = 0.96f;
// With these values the alpha flips at each tick: 0.05 + 0.96 = 1.01 is capped to 1.0, then 1.0 -
// 0.96 = 0.04 is raised to 0.05.
constexpr double kLowest = 0.05f;

QObject* scheduleRepeatingTimer(SplashTimerManager* owner, double interval, std::function<void(QObject*)> tick)
{
    return ScheduleTimer(owner, [tick = std::move(tick)](QTimer* timer) { tick(timer); }, {}, true, interval);
}

}  // namespace

SplashTimerManager::SplashTimerManager(QObject* parent) : SplashTimerManager(scheduleRepeatingTimer, parent) {}

SplashTimerManager::SplashTimerManager(TimerFactory timerFactory, QObject* parent)
    : QObject(parent), _timerFactory(std::move(timerFactory))
{
    _delegates.reserve(5);
}

SplashTimerManager::~SplashTimerManager()
{
    stopTimer();
}

void SplashTimerManager::addSplashDelegate(QObject* object, Callback callback)
{
    if (!object)
        return;
    // Done before the search: a new object can get the address of a destroyed one and would match
    // its stale entry, whose null pointer would get the new callback dropped.
    dropDestroyed();
    bool replaced = false;
    for (Registration& r : _delegates)
        if (r.identity == object) {
            r.callback = std::move(callback);
            replaced = true;
            break;
        }
    if (!replaced)
        _delegates.append({object, object, std::move(callback)});
    if (!_indicationTimer)
        startTimer();
}

void SplashTimerManager::removeSplashDelegate(QObject* object)
{
    // The identity is a plain address, compared and not followed, so this also works once the
    // object's QPointer is cleared.
    _delegates.removeIf([object](const Registration& r) { return r.identity == object; });
    dropDestroyed();
    if (_delegates.isEmpty())
        stopTimer();
}

void SplashTimerManager::startTimer()
{
    _indicationAlpha = kLowest;
    _isIndicationAlphaIncreases = true;
    _indicationTimer = _timerFactory(this, kInterval, [this](QObject* timer) { onTick(timer); });
}

void SplashTimerManager::stopTimer()
{
    if (QObject* timer = _indicationTimer) {
        // Cleared first and deleted later, because this can run inside the timer's own tick; a
        // late tick then fails the check in onTick.
        _indicationTimer = nullptr;
        timer->deleteLater();
        if (auto* qtimer = qobject_cast<QTimer*>(timer))
            qtimer->stop();
    }
}

void SplashTimerManager::dropDestroyed()
{
    _delegates.removeIf([](const Registration& r) { return r.object.isNull(); });
}

void SplashTimerManager::onTick(QObject* timer)
{
    if (timer != _indicationTimer)
        return;
    dropDestroyed();
    if (_delegates.isEmpty()) {
        stopTimer();
        return;
    }
    if (_isIndicationAlphaIncreases) {
        _indicationAlpha += kStep;
        if (_indicationAlpha >= 1.0) {
            _indicationAlpha = 1.0;
            _isIndicationAlphaIncreases = false;
        }
    } else {
        _indicationAlpha -= kStep;
        if (_indicationAlpha <= kLowest) {
            _indicationAlpha = kLowest;
            _isIndicationAlphaIncreases = true;
        }
    }
    // On a copy: a callee may unregister itself or others.
    const QList<Registration> delegates = _delegates;
    // A living object unregistered by an earlier callee still gets this step's call; one added
    // during the step waits for the next.
    for (const Registration& r : delegates) {
        // An object an earlier callee destroyed is skipped.
        if (!r.object.isNull() && r.callback)
            r.callback(this);
    }
}
