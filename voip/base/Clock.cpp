/*
 * Backs the system clock with steady_clock, so changes of the wall clock do not move it; Time
 * keeps the low 32 bits of its milliseconds.
 */
#include "voip/base/Clock.h"

#include <chrono>

namespace talk_base {

namespace {

class SystemClock final : public Clock {
public:
    int64_t NowMs() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

Clock& Clock::System()
{
    static SystemClock clock;
    return clock;
}

uint32_t Time(const Clock& clock)
{
    return static_cast<uint32_t>(clock.NowMs());
}

}  // namespace talk_base
