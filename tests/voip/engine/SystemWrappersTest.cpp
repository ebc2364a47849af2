/*
 * Runs the thread, event, process thread and trace wrappers for real and checks what they do from
 * outside. Small probes run on the wrappers' own threads and count their calls in atomics; the
 * test thread polls those with short sleeps up to a limit, and reads a probe's plain fields only
 * after the thread has stopped. The timer checks depend on real time, so their limits leave room
 * for a busy machine. Trace settings are static, so the trace test clears them before its local
 * callback goes away.
 */
#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/system_wrappers/ProcessThread.h"
#include "voip/engine/system_wrappers/ThreadWrapper.h"
#include "voip/engine/system_wrappers/Trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <string>
#include <vector>

using namespace webrtc;

namespace {

TEST(ThreadWrapper, NamesAreCutTo15BytesOnCharacterBoundaries)
{
    // The name must fit 15 bytes and a terminator. In the last case é takes bytes 15 and 16, and a
    // plain cut would leave half of it, so the name ends at 14.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"videoShared", "videoShared"},
        {"VideoCapture_Capture", "VideoCapture_Ca"},
        {"123456789012345", "123456789012345"},
        {"12345678901234\xC3\xA9", "12345678901234"},  // é would straddle the cut
    };
    for (const auto& c : cases) {
        char out[16];
        CutThreadName(c.in, out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

struct PriorityProbe {
    std::atomic<int> passes{0};
    char name[16] = {};
    int policy = -1;
    static bool Run(void* self)
    {
        auto* p = static_cast<PriorityProbe*>(self);
        // Only the first pass reads the name and the policy, so both must be in place before the
        // thread function is first called.
        if (p->passes == 0) {
            pthread_getname_np(pthread_self(), p->name, sizeof p->name);
            sched_param param;
            pthread_getschedparam(pthread_self(), &p->policy, &param);
        }
        // Passes 1 and 2 return true and pass 3 returns false, which leaves the count at exactly
        // 3.
        return ++p->passes < 3;  // ends the loop itself
    }
};

TEST(ThreadWrapper, RunsNamedAtEveryPriority)
{
    for (ThreadPriority priority : {kLowPriority, kNormalPriority, kRealtimePriority}) {
        PriorityProbe probe;
        auto thread = ThreadWrapper::CreateThread(&PriorityProbe::Run, &probe, priority, "VideoStream_Incoming");
        unsigned id = 0;
        ASSERT_TRUE(thread->Start(id));
        // Waits up to a second for the third pass, so that Stop does not end the loop early.
        for (int i = 0; i < 500 && probe.passes < 3; ++i)
            usleep(2000);
        EXPECT_TRUE(thread->Stop());
        EXPECT_EQ(probe.passes, 3);
        EXPECT_STREQ(probe.name, "VideoStream_Inc");
        // Realtime without the right quietly stays on the normal policy.
        EXPECT_TRUE(probe.policy == SCHED_OTHER || (priority == kRealtimePriority && probe.policy == SCHED_FIFO));
    }
}

TEST(EventWrapper, SignalsOnceAndTimesOut)
{
    auto event = EventWrapper::Create();
    EXPECT_EQ(event->Wait(5), kEventTimeout);
    // A Set with nobody waiting is kept for the next Wait, which uses it up.
    event->Set();
    EXPECT_EQ(event->Wait(5), kEventSignaled);
    EXPECT_EQ(event->Wait(5), kEventTimeout);  // auto-reset
    event->Set();
    event->Reset();
    EXPECT_EQ(event->Wait(5), kEventTimeout);
}

TEST(EventWrapper, PeriodicTimerKeepsAbsoluteDeadlines)
{
    auto event = EventWrapper::Create();
    const int64_t start = TickTime::MillisecondTimestamp();
    ASSERT_TRUE(event->StartTimer(true, 10));
    // Never early: ten ticks take at least ten periods.
    for (int tick = 0; tick < 10; ++tick)
        ASSERT_EQ(event->Wait(1000), kEventSignaled);
    EXPECT_GE(TickTime::MillisecondTimestamp() - start, 100);
    // A waiter slower than the period finds its deadline passed and the event
    // set. Were the deadlines counted from the waiter's own calls, each Wait
    // would block a whole period, however fast or busy the machine.
    std::vector<int64_t> waits;
    // Sleeping 15 ms against a period of 10 means that a deadline has passed before each Wait,
    // which should then return almost at once.
    for (int tick = 0; tick < 30; ++tick) {
        usleep(15000);
        const int64_t before = TickTime::MicrosecondTimestamp();
        ASSERT_EQ(event->Wait(1000), kEventSignaled);
        waits.push_back(TickTime::MicrosecondTimestamp() - before);
    }
    event->StopTimer();
    // The median lets a few Waits be held up by the scheduler. Its limit of 5 ms lies between an
    // immediate return and a full 10 ms period.
    std::nth_element(waits.begin(), waits.begin() + waits.size() / 2, waits.end());
    EXPECT_LT(waits[waits.size() / 2], 5000) << "the median Wait in microseconds";
}

// Always due, so the process thread calls it over and over; the short sleep in Process keeps that
// from becoming a busy loop.
struct CountingModule : Module {
    std::atomic<int> calls{0};
    ProcessThread* owner = nullptr;
    int deregisterAfter = -1;
    int64_t TimeUntilNextProcess() override { return 0; }
    int32_t Process() override
    {
        // Removes itself from inside its own Process call. The count starts at 1 here, so the
        // default of -1 never matches.
        if (++calls == deregisterAfter)
            owner->DeRegisterModule(this);
        usleep(1000);
        return 0;
    }
};

TEST(ProcessThread, ProcessesUntilDeregistered)
{
    auto thread = ProcessThread::Create("voiceProcess");
    CountingModule outside;
    CountingModule inside;
    inside.owner = thread.get();
    inside.deregisterAfter = 3;
    ASSERT_EQ(thread->RegisterModule(&outside), 0);
    EXPECT_EQ(thread->RegisterModule(&outside), -1);
    ASSERT_EQ(thread->RegisterModule(&inside), 0);
    ASSERT_EQ(thread->Start(), 0);
    for (int i = 0; i < 1000 && outside.calls < 10; ++i)
        usleep(2000);
    EXPECT_EQ(thread->DeRegisterModule(&outside), 0);
    // Read after DeRegisterModule has returned: from then on no call may arrive, since a caller
    // may destroy the module.
    const int after = outside.calls;
    usleep(20000);
    EXPECT_EQ(outside.calls, after);
    EXPECT_EQ(inside.calls, 3);  // deregistered itself without a deadlock
    EXPECT_EQ(thread->DeRegisterModule(&inside), -1);
    EXPECT_EQ(thread->Stop(), 0);
}

struct Lines : TraceCallback {
    std::string last;
    int count = 0;
    void Print(TraceLevel, const char* message, int length) override
    {
        // Copies by the given length, not up to a terminator, so the size check below also tests
        // that length.
        last.assign(message, size_t(length));
        ++count;
    }
};

TEST(Trace, FiltersByLevelAndHandsLinesToTheCallback)
{
    Lines lines;
    Trace::SetTraceCallback(&lines);
    Trace::SetLevelFilter(kTraceError | kTraceWarning);
    Trace::Add(kTraceInfo, 1, "dropped %d", 1);
    Trace::Add(kTraceError, 7, "channel %d failed", 3);
    EXPECT_EQ(lines.count, 1);
    EXPECT_EQ(lines.last, "(7) channel 3 failed");
    // The line handed over is cut to 511 characters, however long the argument.
    Trace::Add(kTraceWarning, 1, "%s", std::string(2000, 'x').c_str());
    EXPECT_EQ(lines.last.size(), 511u);
    Trace::SetTraceCallback(nullptr);
    Trace::SetLevelFilter(kTraceNone);
}

}  // namespace
