/*
 * Doubles the wait with each counted failure, then shifts it randomly.
 */
#include "OscarClient/OscarReconnectSchedule.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

double ExponentialReconnectSchedule::nextDelay()
{
    const double base = std::min(_settings.firstDelay * std::pow(2.0, std::min(_failures, 30)), _settings.ceiling);
    ++_failures;
    const double spread = base * _settings.jitter * (QRandomGenerator::global()->generateDouble() * 2.0 - 1.0);
    // Clamped again after the spread: 300 plus 60 would pass the ceiling.
    return std::max(0.0, std::min(base + spread, _settings.ceiling));
}
