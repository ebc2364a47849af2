#pragma once
// Counts units (bytes) and tells the total and how many arrived in the last
// whole second.
#include <cstddef>
#include <cstdint>

namespace talk_base {

class Clock;

class RateTracker final {
public:
    explicit RateTracker(const Clock& clock);

    void Update(size_t units);
    size_t total_units() const { return _total; }
    // Units of the last whole second; 0 when that second saw none.
    size_t units_second();

private:
    void Roll(int64_t nowMs);

    const Clock& _clock;
    size_t _total = 0;
    size_t _unitsThisSecond = 0;
    size_t _unitsLastSecond = 0;
    int64_t _secondStartMs;
};

}  // namespace talk_base
