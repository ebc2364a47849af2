/*
 * Turns a count of failures into waiting times and runs one pending retry on a timer. schedule()
 * takes its wait from nextDelay(), which counts the failure and remembers the longest wait handed
 * out. sessionProvenAfter() reads that maximum, so it rises with the outage until reset() clears
 * both.
 */
#include "CoreLogic/ReconnectBackoff.h"

#include "CoreLogic/CoreClock.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

double processRandom()
{
    static std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

ReconnectBackoff::ReconnectBackoff(const ReconnectBackoffSettings& settings, std::function<double()> random)
    : _settings(settings), _random(random ? std::move(random) : processRandom)
{
}

ReconnectBackoff::~ReconnectBackoff() = default;

double ReconnectBackoff::nextDelay()
{
    const double first = std::max(0.0, _settings.firstDelay);
    const double ceiling = std::max(first, _settings.ceiling);
    // The exponent is the count before this failure, capped at 64 to keep the power in range. With
    // the default settings the bases run 5, 10, 20, 40, 80, 160 and then 300, where 320 meets the
    // ceiling.
    const double grown = first * std::pow(std::max(1.0, _settings.factor), std::min(_failures, 64));
    ++_failures;
    const double base = std::min(grown, ceiling);
    double delay = base;
    // The first delay is kept exact: it is the one the service documents.
    if (_failures > 1) {
        const double jitter = std::clamp(_settings.jitter, 0.0, 1.0);
        // Jitter only shortens: a base of 10 with jitter 0.2 gives 8 to 10, and no result falls
        // below the first delay.
        delay = std::max(first, base * (1.0 - jitter * std::clamp(_random(), 0.0, 1.0)));
    }
    _longestDelay = std::max(_longestDelay, delay);
    return delay;
}

double ReconnectBackoff::sessionProvenAfter() const
{
    return std::max(std::max(0.0, _settings.provenSession), _longestDelay);
}

double ReconnectBackoff::schedule(std::function<void()> operation)
{
    const double delay = nextDelay();
    _timer = CoreClock::current().schedule(delay, false, [this, operation = std::move(operation)] {
        // The handle goes first: the operation may schedule again.
        const std::unique_ptr<CoreTimer> fired = std::move(_timer);
        operation();
    });
    return delay;
}

void ReconnectBackoff::cancel()
{
    _timer.reset();
}

void ReconnectBackoff::reset()
{
    _failures = 0;
    _longestDelay = 0.0;
    _timer.reset();
}
