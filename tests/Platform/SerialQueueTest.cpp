/*
 * Checks that tasks given to a SerialQueue run one after another on a worker thread, and how the
 * queue ends. async() takes a plain task; asyncThenMain() adds a completion that comes back
 * through the main thread's event loop, provided the work did not throw and its context object
 * still exists. Tests waiting for a completion must therefore keep processing events. Shutdown and
 * the destructor join the worker, after which plain variables the tasks wrote can be read without
 * a lock.
 */
#include "Platform/SerialQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>

using Platform::SerialQueue;

namespace {

// Processes events until the condition holds or the time limit passes. The condition is evaluated
// once more for the result, so one that came true in the last turn still counts.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < zztest::limitMs(timeoutMs))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(SerialQueue, RunsTasksInOrderOnOneNamedThread)
{
    std::vector<int> order;  // touched by the worker only until shutdown
    std::set<std::thread::id> threads;
    // Room for the 15 characters a thread name may have on Linux, plus the terminating null.
    char name[16] = {};
    {
        SerialQueue queue(QStringLiteral("FileUploadQueue-0"));
        for (int i = 0; i < 1000; ++i) {
            // i is captured by value because the task may run after the loop has moved on. The
            // containers are captured by reference and declared outside the inner scope, so they
            // outlive the queue.
            ASSERT_TRUE(queue.async([&, i] {
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
            }));
        }
        queue.async([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    }  // the destructor runs what is pending
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[size_t(i)], i);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_STREQ(name, "FileUploadQueue");  // cut to the kernel's 15 characters
}

TEST(SerialQueue, CompletionsRunOnTheMainThreadInOrderWithResults)
{
    SerialQueue queue(QStringLiteral("results"));
    QStringList got;
    std::vector<QThread*> completionThreads;
    for (int i = 0; i < 5; ++i) {
        queue.asyncThenMain([i] { return QString::number(i * i); }, nullptr, [&](QString r) {
            got << r;
            completionThreads.push_back(QThread::currentThread());
        });
    }
    bool voidDone = false;
    // Completions keep their order, so this last one also marks that the five before it have run.
    queue.asyncThenMain([] {}, nullptr, [&] { voidDone = true; });
    EXPECT_TRUE(got.isEmpty());  // never inline
    ASSERT_TRUE(pumpUntil([&] { return voidDone; }));
    EXPECT_EQ(got, QStringList({"0", "1", "4", "9", "16"}));
    for (QThread* t : completionThreads)
        EXPECT_EQ(t, qApp->thread());
}

TEST(SerialQueue, CompletionIsDroppedWhenWorkThrowsOrItsContextIsGone)
{
    SerialQueue queue(QStringLiteral("drops"));
    std::promise<void> release;
    // A shared_future can be copied into the task, which a plain future would not allow.
    std::shared_future<void> released = release.get_future().share();
    auto context = std::make_unique<QObject>();
    bool afterGoneContext = false, afterThrow = false, afterLive = false;
    // This work blocks the worker until the release below, which ensures that the context is
    // destroyed before the completion could be posted.
    queue.asyncThenMain([released] { released.wait(); }, context.get(), [&] { afterGoneContext = true; });
    queue.asyncThenMain([]() -> void { throw std::runtime_error("work failed"); }, nullptr, [&] { afterThrow = true; });
    QObject live;
    queue.asyncThenMain([] {}, &live, [&] { afterLive = true; });
    context.reset();  // destroyed while its work still runs
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return afterLive; }));
    // One more turn of the loop gives a completion that should have been dropped the chance to
    // show itself.
    QCoreApplication::processEvents();
    EXPECT_FALSE(afterGoneContext);
    EXPECT_FALSE(afterThrow);
}

// Signals when the last copy of the task holding it is destroyed, run or not.
struct DestroySignal {
    std::promise<void> promise;
    ~DestroySignal() { promise.set_value(); }
};

TEST(SerialQueue, ShutdownRunsOrDiscardsPendingTasksAndJoins)
{
    for (const auto mode : {SerialQueue::PendingTasks::Run, SerialQueue::PendingTasks::Discard}) {
        SerialQueue queue(QStringLiteral("shutdown"));
        std::atomic<int> ran{0};
        // Each pending task holds a copy of this pointer, so the promise is set once all ten tasks
        // have been destroyed.
        auto signal = std::make_shared<DestroySignal>();
        std::shared_future<void> pendingGone = signal->promise.get_future().share();
        // The first task holds the worker until the pending ones are run or dropped:
        // in Run mode they cannot run before it, so it waits only when discarding.
        queue.async([mode, pendingGone] {
            // Without this wait the worker could run some of the ten tasks before shutdown() gets
            // to discard them, and the expected count of 0 would depend on timing.
            if (mode == SerialQueue::PendingTasks::Discard)
                pendingGone.wait();
        });
        for (int i = 0; i < 10; ++i)
            queue.async([&ran, signal] { ++ran; });
        // Gives up the test's own reference; otherwise the signal would outlive the tasks and the
        // discarding worker would wait forever.
        signal.reset();
        queue.shutdown(mode);
        EXPECT_EQ(ran.load(), mode == SerialQueue::PendingTasks::Run ? 10 : 0);
        // After shutdown a task is refused with false.
        EXPECT_FALSE(queue.async([&ran] { ++ran; }));
        queue.shutdown(mode);  // a second shutdown is harmless
    }
}

TEST(SerialQueue, TaskThatThrowsDoesNotStopTheQueue)
{
    std::atomic<bool> after{false};
    {
        SerialQueue queue(QStringLiteral("throws"));
        queue.async([] { throw std::logic_error("task failed"); });
        queue.async([&] { after = true; });
    }
    EXPECT_TRUE(after);
}

TEST(SerialQueue, TaskMayEndItsOwnQueue)
{
    auto queue = std::make_unique<SerialQueue>(QStringLiteral("self"));
    std::promise<void> done;
    queue->async([&] {
        // The queue is destroyed on its own worker thread, which cannot join itself. The next line
        // is reached only if that neither blocks nor throws, and it needs the running task's
        // captures to be still alive.
        queue.reset();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(MainThread, PostIsQueuedAndWaitingRunsThereBeforeReturning)
{
    EXPECT_TRUE(Platform::isMainThread());
    bool posted = false;
    Platform::postToMainThread([&] { posted = true; });
    // Posting is queued even when the caller is already on the main thread.
    EXPECT_FALSE(posted);
    ASSERT_TRUE(pumpUntil([&] { return posted; }));

    auto context = std::make_unique<QObject>();
    bool dropped = true;
    Platform::postToMainThread([&] { dropped = false; }, context.get());
    context.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dropped);

    SerialQueue queue(QStringLiteral("waits"));
    std::atomic<bool> sawResult{false};
    // Starts as true so that the check at the end fails unless the worker really wrote false.
    std::atomic<bool> workerIsMain{true};
    queue.async([&] {
        workerIsMain = Platform::isMainThread();
        QThread* ranOn = nullptr;
        // ranOn is a local of the worker's task, so capturing it by reference and reading it
        // straight afterwards relies on the call returning only when the function has finished.
        Platform::runOnMainThreadAndWait([&] { ranOn = QThread::currentThread(); });
        sawResult = ranOn == qApp->thread();
    });
    // The main thread has to process events here: the worker is waiting for it, so a blocking wait
    // would leave both stuck.
    ASSERT_TRUE(pumpUntil([&] { return sawResult.load(); }));
    EXPECT_FALSE(workerIsMain);
}

}  // namespace
