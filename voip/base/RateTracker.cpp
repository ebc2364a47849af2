#include "voip/base/RateTracker.h"

#include "voip/base/Clock.h"

namespace talk_base {

namespace {
constexpr int64_t kSecondMs = 1000;
}

RateTracker::RateTracker(const Clock& clock) : _clock(clock), _secondStartMs(clock.NowMs()) {}

void RateTracker::Roll(int64_t nowMs)
{
    const int64_t elapsed = nowMs - _secondStartMs;
    if (elapsed < kSecondMs)
        return;
    // A gap of more than one second means the last whole second was empty.
    _unitsLastSecond = elapsed < 2 * kSecondMs ? _unitsThisSecond : 0;
    _unitsThisSecond = 0;
    _secondStartMs = nowMs - elapsed % kSecondMs;
}

void RateTracker::Update(size_t units)
{
    Roll(_clock.NowMs());
    _total += units;
    _unitsThisSecond += units;
}

size_t RateTracker::units_second()
{
    Roll(_clock.NowMs());
    return _unitsLastSecond;
}

}  // namespace talk_base
