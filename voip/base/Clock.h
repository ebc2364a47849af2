#pragma once
// Millisecond clocks of the media layers. Timers run on a 64-bit monotonic
// scale so that they never wrap; packets and requests carry the 32-bit form.
#include <atomic>
#include <cstdint>

namespace talk_base {

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t NowMs() const = 0;

    // The process's monotonic clock.
    static Clock& System();
};

// A clock that moves only when told to, for deterministic tests.
class FakeClock final : public Clock {
public:
    explicit FakeClock(int64_t startMs = 1000) : _nowMs(startMs) {}

    int64_t NowMs() const override { return _nowMs.load(); }
    void SetMs(int64_t nowMs) { _nowMs.store(nowMs); }
    void AdvanceMs(int64_t deltaMs) { _nowMs.fetch_add(deltaMs); }

private:
    std::atomic<int64_t> _nowMs;
};

// The 32-bit millisecond time (wraps after 49 days); differences of two such
// times are taken with TimeDiff.
uint32_t Time(const Clock& clock = Clock::System());
inline int32_t TimeDiff(uint32_t later, uint32_t earlier)
{
    return static_cast<int32_t>(later - earlier);
}

}  // namespace talk_base
