#pragma once
// A thread with a message queue: handlers get messages posted now or after a
// delay, on the thread that runs the queue. A queue that is never started is
// run by its owner with RunDue, which with a FakeClock makes timers
// deterministic. Every handler clears its own messages before it goes away.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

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

// Carries an object to its thread to be deleted there, when its message runs
// (or when the message is dropped).
template <typename T>
struct DisposeData final : MessageData {
    explicit DisposeData(std::unique_ptr<T> object) : data(std::move(object)) {}
    std::unique_ptr<T> data;
};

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

    // Runs the message on this thread and waits for it. Inline when called
    // on the thread itself, or on a queue that is not started (its owner runs
    // it), so a thread never waits on itself.
    void Send(MessageHandler* handler, uint32_t id = 0, std::unique_ptr<MessageData> data = {});

    // Deletes `object` later on this thread, out of the call stack that
    // still uses it.
    template <typename T>
    void Dispose(std::unique_ptr<T> object)
    {
        if (object)
            PostDisposal(std::make_unique<DisposeData<T>>(std::move(object)));
    }

    // Called, outside the queue's lock, each time another thread posts to
    // this queue: a thread that waits in a socket poll between its messages
    // is woken there. Null removes it.
    void SetWakeUp(std::function<void()> wakeUp);

    // The name shows in logs in full; the system thread gets its first 15
    // characters (the system's limit) when the thread starts.
    void SetName(std::string name);
    std::string name() const;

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
    // Start ran and Stop has not.
    bool IsRunning() const;

private:
    void PostDisposal(std::unique_ptr<MessageData> data);

    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// Runs `task` on `thread` and waits for it (inline where Send runs inline):
// for work on objects that belong to that thread.
void Invoke(Thread& thread, std::function<void()> task);

// Moves `clock` forward by `ms`, running each message of `thread` as it falls due.
void RunFor(Thread& thread, FakeClock& clock, int64_t ms);

}  // namespace talk_base
