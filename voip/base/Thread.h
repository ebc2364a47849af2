#pragma once
// A thread with a message queue: handlers get messages posted now or after a
// delay, on the thread that runs the queue. A queue that is never started is
// run by its owner with RunDue, which with a FakeClock makes timers
// deterministic. Every handler clears its own messages before it goes away.
#include <cstdint>
#include <memory>
#include <optional>

namespace talk_base {

class Clock;
class FakeClock;
class MessageHandler;

struct MessageData {
    virtual ~MessageData() = default;
};

struct Message {
    MessageHandler* handler = nullptr;
    uint32_t message_id = 0;
    std::unique_ptr<MessageData> data;
};

class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    virtual void OnMessage(Message* message) = 0;
};

inline constexpr uint32_t kAnyMessageId = 0xFFFFFFFF;

class Thread final {
public:
    explicit Thread(Clock& clock);
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    Clock& clock() const;

    void Post(MessageHandler* handler, uint32_t id = 0, std::unique_ptr<MessageData> data = {});
    void PostDelayed(int delayMs, MessageHandler* handler, uint32_t id = 0,
                     std::unique_ptr<MessageData> data = {});
    // Drops the pending messages of `handler` with `id` (any id by default).
    void Clear(MessageHandler* handler, uint32_t id = kAnyMessageId);
    bool HasPending(MessageHandler* handler, uint32_t id = kAnyMessageId) const;

    // Runs the messages due now, on the calling thread, in the order they fall
    // due (posting order among equals); those posted meanwhile wait for the
    // next call. Returns how many ran.
    int RunDue();
    // When the earliest pending message falls due.
    std::optional<int64_t> NextDueMs() const;

    // Runs the queue on a thread of its own until Stop (also on destruction).
    void Start();
    void Stop();
    bool IsCurrent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// Moves `clock` forward by `ms`, running each message of `thread` as it falls due.
void RunFor(Thread& thread, FakeClock& clock, int64_t ms);

}  // namespace talk_base
