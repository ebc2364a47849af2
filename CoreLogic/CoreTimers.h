#pragma once
// One-shot timers of the application core on the current clock
// (CoreClock.h), for owners that keep a replaced timer running or keep many.
#include <functional>
#include <memory>
#include <vector>

class CoreTimer;

// The operation learns which timer fired, so that one its owner has replaced can tell it is stale.
std::unique_ptr<CoreTimer> ScheduleOnceTelling(double seconds, std::function<void(const CoreTimer*)> operation);
// A one-shot timer kept in the list, which it leaves when it fires; the list outlives it.
void ScheduleKept(std::vector<std::unique_ptr<CoreTimer>>& timers, double seconds, std::function<void()> operation);
