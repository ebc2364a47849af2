/*
 * Keeps a time-ordered message queue and runs it on a worker thread or by hand. PostDelayed files
 * each message under its due time and a posting number; Run on the worker, or RunDue on the
 * caller's thread, takes the earliest due one out under the queue's mutex and calls its handler
 * with the mutex released. Send uses the same queue by wrapping the message in an envelope and
 * waiting on a shared state, and Invoke uses Send with a function as the data. Stop ends the loop
 * after the handler in progress; messages not yet run stay pending.
 */
#include "voip/base/Thread.h"

#include "voip/base/Clock.h"
#include "voip/base/ThreadCheck.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

namespace talk_base {

namespace {

// Disposals only need their message to end; dropping the data deletes the object.
class Disposer final : public MessageHandler {
public:
    void OnMessage(Message*) override {}
};

// What a caller of Send waits on. Shared: a message dropped unrun (its thread
// stopped) still releases the caller.
struct SendState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;

    void Finish()
    {
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    }
};

struct SendEnvelope final : MessageData {
    SendEnvelope(std::shared_ptr<SendState> s, MessageHandler* h, uint32_t i, std::unique_ptr<MessageData> d)
        : state(std::move(s)), inner{h, i, std::move(d)}
    {
    }
    // Covers an envelope dropped unrun and a handler that threw. After a normal run this is a
    // second Finish, which only sets the flag again.
    ~SendEnvelope() override { state->Finish(); }

    std::shared_ptr<SendState> state;
    Message inner;
};

class SendRunner final : public MessageHandler {
public:
    void OnMessage(Message* message) override
    {
        // The cast holds because Send posts to this handler with nothing but a SendEnvelope.
        auto* envelope = static_cast<SendEnvelope*>(message->data.get());
        envelope->inner.handler->OnMessage(&envelope->inner);
        envelope->state->Finish();
    }
};

}  // namespace

struct Thread::Impl {
    explicit Impl(Clock& c) : clock(c) {}

    using Key = std::pair<int64_t, uint64_t>;  // due time, posting order

    // Called with the mutex held. Takes only the first entry, and only if it is due and was posted
    // before seqLimit: with a limit of 5, numbers 0 to 4 may run and number 5 waits.
    bool TakeDue(int64_t now, uint64_t seqLimit, Message* out)
    {
        if (pending.empty())
            return false;
        auto first = pending.begin();
        if (first->first.first > now || first->first.second >= seqLimit)
            return false;
        *out = std::move(first->second);
        pending.erase(first);
        return true;
    }

    void Run();

    Clock& clock;
    mutable std::mutex mutex;
    std::condition_variable wake;
    // Sorted by key, so begin() is the next to run: {100, 7} comes before {100, 8}, and both
    // before {101, 2}.
    std::map<Key, Message> pending;
    // Never reused, so two messages due in the same millisecond still have distinct keys and
    // neither replaces the other.
    uint64_t nextSeq = 0;
    bool stopping = false;
    std::thread worker;
    std::string name;
    Disposer disposer;
    SendRunner sendRunner;
    std::function<void()> wakeUp;
};

namespace {

// Exceptions never leave the queue: one failing handler must not end the thread.
void Dispatch(Message& message)
{
    try {
        message.handler->OnMessage(&message);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "message %u: handler failed: %s\n", message.message_id, e.what());
    } catch (...) {
        std::fprintf(stderr, "message %u: handler failed\n", message.message_id);
    }
}

}  // namespace

void Thread::Impl::Run()
{
    if (!name.empty())
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (pending.empty()) {
            wake.wait(lock);
            continue;
        }
        const int64_t waitMs = pending.begin()->first.first - clock.NowMs();
        if (waitMs > 0) {
            // Stop or a new post can end the wait early, so the loop starts over and works the
            // wait out again. With the first message due at 500 and the clock at 460 it waits 40
            // ms; a post due at 470 cuts that short.
            wake.wait_for(lock, std::chrono::milliseconds(waitMs));
            continue;
        }
        Message message;
        // The lock is held since the due time was read, so this takes the same entry. UINT64_MAX
        // sets no posting limit.
        TakeDue(clock.NowMs(), UINT64_MAX, &message);
        lock.unlock();
        Dispatch(message);
        // Its data goes before the lock is taken again: a data's destructor may
        // take other locks (a Send's caller waits on one) or post to this thread.
        message.data.reset();
        lock.lock();
    }
}

Thread::Thread(Clock& clock) : _impl(std::make_unique<Impl>(clock)) {}

Thread::Thread() : Thread(Clock::System()) {}

Thread::~Thread()
{
    // The worker uses a plain pointer to Impl, so it has to be joined before Impl goes.
    Stop();
}

Clock& Thread::clock() const
{
    return _impl->clock;
}

void Thread::Post(MessageHandler* handler, uint32_t id, std::unique_ptr<MessageData> data)
{
    PostDelayed(0, handler, id, std::move(data));
}

void Thread::PostDelayed(int delayMs, MessageHandler* handler, uint32_t id,
                         std::unique_ptr<MessageData> data)
{
    // A negative delay counts as none.
    const int64_t due = _impl->clock.NowMs() + (delayMs > 0 ? delayMs : 0);
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(_impl->mutex);
        _impl->pending.emplace(Impl::Key{due, _impl->nextSeq++},
                               Message{handler, id, std::move(data)});
        // The worker's own posts need no hook, as it looks at the queue again before it waits. On
        // a queue not started the worker's id matches no running thread, so each post calls the
        // hook.
        if (_impl->wakeUp && _impl->worker.get_id() != std::this_thread::get_id())
            wakeUp = _impl->wakeUp;
    }
    _impl->wake.notify_one();
    // Called from a copy with the lock released, so the hook may use this queue. It can still run
    // once after SetWakeUp has replaced it.
    if (wakeUp)
        wakeUp();
}

void Thread::SetWakeUp(std::function<void()> wakeUp)
{
    std::lock_guard lock(_impl->mutex);
    _impl->wakeUp = std::move(wakeUp);
}

void Thread::Clear(MessageHandler* handler, uint32_t id)
{
    // Dropped outside the lock, as the worker drops what it ran.
    std::vector<Message> dropped;
    // Declared after `dropped`, so it is released before the messages are destroyed.
    std::lock_guard lock(_impl->mutex);
    // A message already taken out to run is no longer here, so Clear neither stops it nor waits
    // for it.
    for (auto it = _impl->pending.begin(); it != _impl->pending.end();) {
        const Message& m = it->second;
        if (m.handler == handler && (id == kAnyMessageId || m.message_id == id)) {
            dropped.push_back(std::move(it->second));
            it = _impl->pending.erase(it);
        } else {
            ++it;
        }
    }
}

bool Thread::HasPending(MessageHandler* handler, uint32_t id) const
{
    std::lock_guard lock(_impl->mutex);
    for (const auto& [key, m] : _impl->pending) {
        if (m.handler == handler && (id == kAnyMessageId || m.message_id == id))
            return true;
    }
    return false;
}

void Thread::Send(MessageHandler* handler, uint32_t id, std::unique_ptr<MessageData> data)
{
    bool started;
    {
        std::lock_guard lock(_impl->mutex);
        started = _impl->worker.joinable() && !_impl->stopping;
    }
    // IsCurrent takes the queue's mutex itself, so the lock above must be released first.
    if (!started || IsCurrent()) {
        Message message{handler, id, std::move(data)};
        // Called without Dispatch: an exception from the handler reaches the caller here, while on
        // the worker it is only logged.
        handler->OnMessage(&message);
        return;
    }
    // Shared with the envelope, which may still be queued when a stopped thread makes Send return
    // early.
    auto state = std::make_shared<SendState>();
    Post(&_impl->sendRunner, 0, std::make_unique<SendEnvelope>(state, handler, id, std::move(data)));
    // Rechecked now and then: a thread stopped meanwhile never runs the message.
    // The two locks are never held together.
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            if (state->done.wait_for(lock, std::chrono::milliseconds(50), [&] { return state->finished; }))
                return;
        }
        std::lock_guard threadLock(_impl->mutex);
        if (_impl->stopping || !_impl->worker.joinable())
            return;
    }
}

void Thread::PostDisposal(std::unique_ptr<MessageData> data)
{
    Post(&_impl->disposer, 0, std::move(data));
}

void Thread::SetName(std::string name)
{
    std::lock_guard lock(_impl->mutex);
    _impl->name = std::move(name);
}

std::string Thread::name() const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->name;
}

int Thread::RunDue()
{
    uint64_t seqLimit;
    {
        std::lock_guard lock(_impl->mutex);
        // Messages posted from here on get this number or a higher one, so a handler that posts to
        // itself cannot keep the loop going.
        seqLimit = _impl->nextSeq;
    }
    int ran = 0;
    for (;;) {
        Message message;
        {
            std::lock_guard lock(_impl->mutex);
            // The clock is read anew each round, so an older message that falls due during the
            // call still runs in it.
            if (!_impl->TakeDue(_impl->clock.NowMs(), seqLimit, &message))
                break;
        }
        Dispatch(message);
        ++ran;
    }
    return ran;
}

std::optional<int64_t> Thread::NextDueMs() const
{
    std::lock_guard lock(_impl->mutex);
    if (_impl->pending.empty())
        return std::nullopt;
    return _impl->pending.begin()->first.first;
}

void Thread::Start()
{
    std::lock_guard lock(_impl->mutex);
    // Also true for a worker stopped from its own handler and not joined yet; Stop must be called
    // from another thread before a new start.
    if (_impl->worker.joinable())
        return;
    _impl->stopping = false;
    // Run needs the mutex held here before it reaches the queue, so `worker` is set by the time a
    // handler calls IsCurrent.
    _impl->worker = std::thread([impl = _impl.get()] { impl->Run(); });
}

void Thread::Stop()
{
    {
        std::lock_guard lock(_impl->mutex);
        if (!_impl->worker.joinable())
            return;
        // Set under the mutex, so the worker cannot miss it between testing the flag and starting
        // to wait.
        _impl->stopping = true;
    }
    _impl->wake.notify_all();
    if (_impl->worker.get_id() == std::this_thread::get_id())
        return;  // from one of its own handlers: the loop ends after it, the owner joins later
    // Joined without the lock, which the worker needs to leave its loop.
    _impl->worker.join();
}

bool Thread::IsCurrent() const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->worker.get_id() == std::this_thread::get_id();
}

bool Thread::IsRunning() const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->worker.joinable() && !_impl->stopping;
}

bool IsOwnThread(const Thread* thread)
{
    // No thread, or one that is not running, has no owner to compare with, so the caller passes.
    return !thread || !thread->IsRunning() || thread->IsCurrent();
}

void FailWrongThread(const char* where)
{
    std::fprintf(stderr, "voip: %s called off its thread\n", where);
    std::abort();
}

namespace {

struct TaskData final : MessageData {
    explicit TaskData(std::function<void()> f) : task(std::move(f)) {}
    std::function<void()> task;
};

class TaskRunner final : public MessageHandler {
public:
    void OnMessage(Message* message) override { static_cast<TaskData*>(message->data.get())->task(); }
};

}  // namespace

void Invoke(Thread& thread, std::function<void()> task)
{
    // Holds no state, so one instance serves every call.
    static TaskRunner runner;
    thread.Send(&runner, 0, std::make_unique<TaskData>(std::move(task)));
}

void RunFor(Thread& thread, FakeClock& clock, int64_t ms)
{
    // With the clock at 1000, ms of 500 and messages due at 1200 and 1600, the clock moves to
    // 1200, the first runs, and the clock ends at 1500 with the second still pending.
    const int64_t end = clock.NowMs() + ms;
    for (;;) {
        const std::optional<int64_t> next = thread.NextDueMs();
        if (!next || *next > end)
            break;
        // An overdue message runs at the present time; the clock is not set back to its due time.
        if (*next > clock.NowMs())
            clock.SetMs(*next);
        thread.RunDue();
    }
    clock.SetMs(end);
}

}  // namespace talk_base
