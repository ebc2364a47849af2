/*
 * Schedules one-shot timers whose operation must know its own timer. The pointer exists only once
 * schedule() has returned, so a shared cell is captured empty and filled afterwards, before the
 * event loop can fire it.
 */
#include "CoreLogic/CoreTimers.h"

#include "CoreLogic/CoreClock.h"

#include <algorithm>

std::unique_ptr<CoreTimer> ScheduleOnceTelling(double seconds, std::function<void(const CoreTimer*)> operation)
{
    auto self = std::make_shared<const CoreTimer*>(nullptr);
    std::unique_ptr<CoreTimer> timer =
        CoreClock::current().schedule(seconds, false, [self, operation = std::move(operation)] { operation(*self); });
    *self = timer.get();
    return timer;
}

void ScheduleKept(std::vector<std::unique_ptr<CoreTimer>>& timers, double seconds, std::function<void()> operation)
{
    auto self = std::make_shared<const CoreTimer*>(nullptr);
    std::unique_ptr<CoreTimer> timer =
        CoreClock::current().schedule(seconds, false, [&timers, self, operation = std::move(operation)] {
            // Holds the handle until the operation has returned; leaving the list first lets the
            // operation add timers to it or clear it.
            std::unique_ptr<CoreTimer> fired;
            const auto it = std::find_if(timers.begin(), timers.end(),
                                         [&](const std::unique_ptr<CoreTimer>& t) { return t.get() == *self; });
            if (it != timers.end()) {
                fired = std::move(*it);
                timers.erase(it);
            }
            operation();
        });
    *self = timer.get();
    timers.push_back(std::move(timer));
}
