#include "voip/base/Clock.h"
#include "voip/base/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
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
    thread.PostDelayed(300, &recorder, 3);
    thread.PostDelayed(100, &recorder, 1, std::make_unique<Text>("a"));
    thread.Post(&recorder, 0);
    thread.PostDelayed(100, &recorder, 2);
    thread.PostDelayed(-5, &recorder, 4);  // a negative delay is "now"

    EXPECT_EQ(thread.RunDue(), 2);
    EXPECT_EQ(thread.NextDueMs(), 100);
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
    thread.Clear(&a, 1);
    EXPECT_TRUE(thread.HasPending(&a));
    EXPECT_FALSE(thread.HasPending(&a, 1));
    RunFor(thread, clock, 20);
    EXPECT_EQ(a.log, (std::vector<std::string>{"2@0"}));
    EXPECT_EQ(b.log, (std::vector<std::string>{"1@0"}));

    thread.PostDelayed(5, &a, 7);
    thread.PostDelayed(6, &a, 8);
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
    EXPECT_EQ(thread.RunDue(), 2);
    EXPECT_EQ(recorder.log.size(), 1u);
}

// Signals the test once it has seen `expected` messages.
class Waiter final : public MessageHandler {
public:
    void OnMessage(Message* message) override
    {
        std::lock_guard lock(mutex);
        ids.push_back(message->message_id);
        onWorker = onWorker && thread->IsCurrent();
        done.notify_all();
    }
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
    thread.PostDelayed(30, &waiter, 2);
    thread.Post(&waiter, 1);
    ASSERT_TRUE(waiter.waitFor(2));
    thread.Stop();
    std::lock_guard lock(waiter.mutex);
    EXPECT_EQ(waiter.ids, (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(waiter.onWorker);
}

}  // namespace
