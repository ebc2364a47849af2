/*
 * Tests the message queue in two ways. Some tests drive a Thread by hand with a FakeClock: RunDue
 * and RunFor then run the handlers on the test's own thread, and due times are exact. Others call
 * Start and learn of the outcome through Send, which waits, or through a Waiter, which signals a
 * condition variable. Messages refer to their handlers by plain pointer, so a handler has to
 * outlive what is queued for it or clear it first.
 */
#include "voip/base/Clock.h"
#include "voip/base/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <pthread.h>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace talk_base;

namespace {

struct Text final : MessageData {
    explicit Text(std::string t) : text(std::move(t)) {}
    std::string text;
};

// Records "id@time" for each message it gets.
class Recorder final : public MessageHandler {
public:
    explicit Recorder(Clock& clock) : _clock(clock) {}
    // Message 1 carrying the text "a" and run at 100 is logged as "1@100:a". Without data the cast
    // gives null and the suffix is left out.
    void OnMessage(Message* message) override
    {
        std::string entry = std::to_string(message->message_id) + "@" + std::to_string(_clock.NowMs());
        if (auto* text = dynamic_cast<Text*>(message->data.get()))
            entry += ":" + text->text;
        log.push_back(entry);
    }
    std::vector<std::string> log;

private:
    Clock& _clock;
};

TEST(Thread, RunsMessagesWhenDueInOrder)
{
    FakeClock clock(0);
    Thread thread(clock);
    Recorder recorder(clock);
    // Posted out of order on purpose. Messages 0 and 4 are due at 0, and 1 and 2 share 100, where
    // the order of posting decides; 3 comes last although it was posted first.
    thread.PostDelayed(300, &recorder, 3);
    thread.PostDelayed(100, &recorder, 1, std::make_unique<Text>("a"));
    thread.Post(&recorder, 0);
    thread.PostDelayed(100, &recorder, 2);
    thread.PostDelayed(-5, &recorder, 4);  // a negative delay is "now"

    EXPECT_EQ(thread.RunDue(), 2);
    EXPECT_EQ(thread.NextDueMs(), 100);
    // Runs 1 and 2 on the way to 250. The log shows them at 100, so the clock stands at each
    // message's due time while it runs, not at the end of the stretch. The next stretch ends at
    // 350 and takes in 3.
    RunFor(thread, clock, 250);
    EXPECT_EQ(clock.NowMs(), 250);
    RunFor(thread, clock, 100);
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"0@0", "4@0", "1@100:a", "2@100", "3@300"}));
    EXPECT_FALSE(thread.NextDueMs());
}

TEST(Thread, ClearDropsAHandlersMessagesByIdOrAll)
{
    FakeClock clock(0);
    Thread thread(clock);
    Recorder a(clock), b(clock);
    thread.Post(&a, 1);
    thread.Post(&a, 2);
    thread.PostDelayed(10, &a, 1);
    thread.Post(&b, 1);
    // Removes both messages with id 1 for a, the one due now and the one delayed. Its message 2
    // stays, and so does b's message 1, since handler and id must both match.
    thread.Clear(&a, 1);
    EXPECT_TRUE(thread.HasPending(&a));
    EXPECT_FALSE(thread.HasPending(&a, 1));
    RunFor(thread, clock, 20);
    EXPECT_EQ(a.log, (std::vector<std::string>{"2@0"}));
    EXPECT_EQ(b.log, (std::vector<std::string>{"1@0"}));

    thread.PostDelayed(5, &a, 7);
    thread.PostDelayed(6, &a, 8);
    // Without an id, everything pending for the handler goes, whatever its id.
    thread.Clear(&a);
    EXPECT_FALSE(thread.HasPending(&a));
}

// Reposts itself at once: each RunDue runs only what was queued when it began.
class Repeater final : public MessageHandler {
public:
    explicit Repeater(Thread& thread) : _thread(thread) {}
    void OnMessage(Message*) override
    {
        ++runs;
        _thread.Post(this);
    }
    // Each run leaves another message queued for this object, so it must be cleared while the
    // thread still exists. The thread therefore has to be declared before the repeater.
    ~Repeater() override { _thread.Clear(this); }
    int runs = 0;

private:
    Thread& _thread;
};

TEST(Thread, RunDueEndsWhenHandlersRepost)
{
    FakeClock clock(0);
    Thread thread(clock);
    Repeater repeater(thread);
    thread.Post(&repeater);
    EXPECT_EQ(thread.RunDue(), 1);
    EXPECT_EQ(thread.RunDue(), 1);
    EXPECT_EQ(repeater.runs, 2);
}

class Thrower final : public MessageHandler {
public:
    void OnMessage(Message*) override { throw std::runtime_error("bad packet"); }
};

TEST(Thread, AFailingHandlerDoesNotStopTheQueue)
{
    FakeClock clock(0);
    Thread thread(clock);
    Thrower thrower;
    Recorder recorder(clock);
    thread.Post(&thrower);
    thread.Post(&recorder, 5);
    // The message whose handler threw counts as run too, and the exception does not leave RunDue.
    EXPECT_EQ(thread.RunDue(), 2);
    EXPECT_EQ(recorder.log.size(), 1u);
}

// Signals the test once it has seen `expected` messages.
class Waiter final : public MessageHandler {
public:
    // Runs on the worker while the test waits, so ids and onWorker change under the mutex. One
    // delivery on a wrong thread leaves onWorker false for good. The thread pointer must be set
    // before a message is posted.
    void OnMessage(Message* message) override
    {
        std::lock_guard lock(mutex);
        ids.push_back(message->message_id);
        onWorker = onWorker && thread->IsCurrent();
        done.notify_all();
    }
    // Gives up with false after ten seconds. The count is checked under the lock before waiting,
    // so messages that arrived earlier are not missed.
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(10), [&] { return ids.size() >= count; });
    }
    Thread* thread = nullptr;
    std::mutex mutex;
    std::condition_variable done;
    std::vector<uint32_t> ids;
    bool onWorker = true;
};

TEST(Thread, RunsOnItsOwnThreadWhenStarted)
{
    Thread thread;
    Waiter waiter;
    waiter.thread = &thread;
    thread.Start();
    EXPECT_FALSE(thread.IsCurrent());
    // Posted first but due 30 ms later, so ids of 1, 2 show that the worker goes by due time and
    // not by posting order.
    thread.PostDelayed(30, &waiter, 2);
    thread.Post(&waiter, 1);
    ASSERT_TRUE(waiter.waitFor(2));
    thread.Stop();
    std::lock_guard lock(waiter.mutex);
    EXPECT_EQ(waiter.ids, (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(waiter.onWorker);
}

}  // namespace

namespace {

// Runs a callback for each message, on whatever thread delivers it.
class Callback final : public MessageHandler {
public:
    explicit Callback(std::function<void(Message*)> f) : _f(std::move(f)) {}
    void OnMessage(Message* message) override { _f(message); }

private:
    std::function<void(Message*)> _f;
};

// Tells which thread deleted it by writing that thread's id through the pointer, whose target must
// outlive this object.
struct Tracked final {
    explicit Tracked(std::thread::id* where) : _where(where) {}
    ~Tracked() { *_where = std::this_thread::get_id(); }
    std::thread::id* _where;
};

}  // namespace

TEST(Thread, SendRunsOnTheThreadAndWaitsButNeverOnItself)
{
    Thread thread;
    thread.Start();
    std::thread::id ranOn;
    std::vector<int> order;
    Callback inner([&](Message* m) { order.push_back(static_cast<int>(m->message_id)); });
    // From outside: the caller waits until the handler ran on the thread.
    Callback outer([&](Message* m) {
        ranOn = std::this_thread::get_id();
        order.push_back(static_cast<int>(m->message_id));
        // From the thread itself: inline, so it does not wait on its own queue.
        thread.Send(&inner, 2);
        order.push_back(3);
    });
    // ranOn and order are written on the worker without a lock; the test may read them because
    // Send returns after the handler has finished.
    thread.Send(&outer, 1);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // A queue that is not started runs the message at once for its owner.
    FakeClock clock;
    Thread idle(clock);
    idle.Send(&inner, 4);
    EXPECT_EQ(order.back(), 4);
}

TEST(Thread, DisposeDeletesLaterOnTheThread)
{
    FakeClock clock;
    Thread thread(clock);
    std::thread::id deletedOn;
    thread.Dispose(std::make_unique<Tracked>(&deletedOn));
    // A default id stands for no thread, so it shows that the destructor has not run.
    EXPECT_EQ(deletedOn, std::thread::id());  // not yet
    thread.RunDue();
    EXPECT_EQ(deletedOn, std::this_thread::get_id());

    // Pending disposals of a thread that goes are deleted with it.
    std::thread::id dropped;
    {
        // The inner scope ends without RunDue, leaving the deletion to the destructor of the
        // thread.
        Thread other(clock);
        other.Dispose(std::make_unique<Tracked>(&dropped));
    }
    EXPECT_NE(dropped, std::thread::id());
}

TEST(Thread, SystemNameIsCutToFifteenCharacters)
{
    Thread thread;
    // The name is set before Start, which hands it to the system. Linux allows 16 bytes with the
    // closing zero, hence 15 characters there, while name() keeps the full text.
    thread.SetName("transport_signal_thread");
    EXPECT_EQ(thread.name(), "transport_signal_thread");
    thread.Start();
    std::string systemName;
    Callback read([&](Message*) {
        // Larger than the system's limit, so a shortened name is not the work of this buffer.
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        systemName = buffer;
    });
    thread.Send(&read);
    EXPECT_EQ(systemName, "transport_signa");
}

namespace {

// Posts to its thread as it goes: a disposal's object may do that from its destructor.
struct PostsWhenDropped final : MessageData {
    // Keeps a reference and a plain pointer, so both thread and handler must still exist when the
    // data is dropped.
    PostsWhenDropped(Thread& thread, MessageHandler* handler, uint32_t id) : _thread(thread), _handler(handler), _id(id) {}
    ~PostsWhenDropped() override { _thread.Post(_handler, _id); }
    Thread& _thread;
    MessageHandler* _handler;
    uint32_t _id;
};

}  // namespace

// A message's data is dropped outside the queue's lock, whether the message ran
// on the worker or was cleared unrun.
TEST(Thread, DroppedDataMayPostToItsThread)
{
    Thread thread;
    Waiter waiter;
    waiter.thread = &thread;
    Callback nothing([](Message*) {});
    thread.Start();
    // The worker runs the empty handler, then drops the data, whose destructor posts message 1 to
    // the waiter. Posting needs the queue's lock, so dropping the data with that lock held would
    // block the worker on itself.
    thread.Post(&nothing, 0, std::make_unique<PostsWhenDropped>(thread, &waiter, 1));
    ASSERT_TRUE(waiter.waitFor(1));
    // A minute is far beyond the waiter's ten seconds, so message 2 can arrive in time just
    // through Clear, which drops the data on the test's thread.
    thread.PostDelayed(60000, &nothing, 0, std::make_unique<PostsWhenDropped>(thread, &waiter, 2));
    thread.Clear(&nothing);
    ASSERT_TRUE(waiter.waitFor(2));
    thread.Stop();
    std::lock_guard lock(waiter.mutex);
    EXPECT_EQ(waiter.ids, (std::vector<uint32_t>{1, 2}));
}
