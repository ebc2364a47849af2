#include "voip/base/StartOnce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace talk_base;

namespace {

// A start that runs until released, counting its runs and the threads it ran on.
struct HeldStart {
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::promise<void> finished;
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    bool succeeds = true;

    StartOnce::Start start()
    {
        return [this](std::string& error) {
            ++runs;
            ranOn = std::this_thread::get_id();
            released.wait();
            const bool up = succeeds;
            if (!up)
                error = "no plugins";
            finished.set_value();  // the last it touches of this fixture
            return up;
        };
    }
};

}  // namespace

// The process stops while the start begun ahead still runs: a waiter stops
// waiting, and so does every later one; the start is not cut short and ends
// by itself, after its owner is gone, without reaching it.
TEST(StartOnce, AStopLeavesAStartUnderWayToEndByItself)
{
    HeldStart held;
    auto once = std::make_unique<StartOnce>(held.start());
    once->BeginAhead();
    once->BeginAhead();
    auto waiter = std::async(std::launch::async, [&] { return once->Wait(); });
    once->Abandon();
    EXPECT_FALSE(waiter.get());
    EXPECT_FALSE(once->Wait());
    once.reset();
    held.release.set_value();
    held.finished.get_future().wait();
    EXPECT_EQ(held.runs, 1);
    EXPECT_NE(held.ranOn, std::this_thread::get_id());
}

// Begun by nobody, the start runs on the first thread that needs it, once,
// even after a stop: that thread is the start. A failure's reason is told
// to the first caller to see it only.
TEST(StartOnce, NotBegunItRunsOnTheFirstWaiterAndTellsItsFailureOnce)
{
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds);
        HeldStart held;
        held.succeeds = succeeds;
        held.release.set_value();
        StartOnce once(held.start());
        once.Abandon();
        std::string first, second;
        EXPECT_EQ(once.Wait(&first), succeeds);
        EXPECT_EQ(once.Wait(&second), succeeds);
        once.BeginAhead();
        EXPECT_EQ(held.runs, 1);
        EXPECT_EQ(held.ranOn, std::this_thread::get_id());
        EXPECT_EQ(first, succeeds ? "" : "no plugins");
        EXPECT_EQ(second, "");
    }
}

// Waiters that do not stop get the outcome of the start begun ahead.
TEST(StartOnce, WaitersGetTheOutcomeOfTheStartBegunAhead)
{
    HeldStart held;
    StartOnce once(held.start());
    once.BeginAhead();
    auto waiter = std::async(std::launch::async, [&] { return once.Wait(); });
    held.release.set_value();
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(once.Wait());
    EXPECT_EQ(held.runs, 1);
}
