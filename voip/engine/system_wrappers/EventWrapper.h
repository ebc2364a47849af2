#pragma once
// Auto-reset event with an optional periodic timer that fires on absolute
// deadlines, so 10 ms pacing does not drift with the waiter's own delays.
#include <cstdint>
#include <memory>

namespace webrtc {

enum EventTypeWrapper { kEventSignaled = 1, kEventError = 2, kEventTimeout = 3 };

class EventWrapper {
public:
    static std::unique_ptr<EventWrapper> Create();
    virtual ~EventWrapper() = default;
    virtual bool Set() = 0;
    virtual bool Reset() = 0;
    virtual EventTypeWrapper Wait(unsigned long maxTimeMs) = 0;
    virtual bool StartTimer(bool periodic, unsigned long timeMs) = 0;
    virtual bool StopTimer() = 0;
};

// Milliseconds and microseconds of the monotonic clock.
struct TickTime {
    static int64_t MillisecondTimestamp();
    static int64_t MicrosecondTimestamp();
};

}  // namespace webrtc
