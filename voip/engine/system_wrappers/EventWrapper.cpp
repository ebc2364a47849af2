/*
 * Implements the event on a mutex, a flag and a condition variable, and its timer as a thread that
 * calls Set at each deadline. A waiter consumes the signal, so several Sets before one Wait count
 * once. The timer has a mutex and flag of its own; its thread holds that mutex while it takes the
 * event's, so code here must not take the two the other way round.
 */
#include "voip/engine/system_wrappers/EventWrapper.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace webrtc {

int64_t TickTime::MillisecondTimestamp() { return MicrosecondTimestamp() / 1000; }

int64_t TickTime::MicrosecondTimestamp()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

class EventPosix final : public EventWrapper {
public:
    ~EventPosix() override { StopTimer(); }

    bool Set() override
    {
        {
            std::lock_guard lock(mutex_);
            signaled_ = true;
        }
        cond_.notify_one();
        return true;
    }

    bool Reset() override
    {
        std::lock_guard lock(mutex_);
        signaled_ = false;
        return true;
    }

    EventTypeWrapper Wait(unsigned long maxTimeMs) override
    {
        std::unique_lock lock(mutex_);
        // The predicate ignores spurious wakeups and sees a Set made before the wait; with 0 ms it
        // just polls the flag.
        if (!cond_.wait_for(lock, std::chrono::milliseconds(maxTimeMs), [this] { return signaled_; }))
            return kEventTimeout;
        signaled_ = false;
        return kEventSignaled;
    }

    bool StartTimer(bool periodic, unsigned long timeMs) override
    {
        StopTimer();
        std::lock_guard lock(timerMutex_);
        timerStop_ = false;
        timer_ = std::thread([this, periodic, timeMs] {
            auto deadline = std::chrono::steady_clock::now();
            std::unique_lock lock(timerMutex_);
            do {
                // Built on the last deadline, not on the wake time: with 10 ms they fall 10, 20
                // and 30 ms after the start, even if one Set ran late.
                deadline += std::chrono::milliseconds(timeMs);
                if (timerCond_.wait_until(lock, deadline, [this] { return timerStop_; }))
                    return;
                Set();
            } while (periodic);
        });
        return true;
    }

    bool StopTimer() override
    {
        std::thread timer;
        {
            std::lock_guard lock(timerMutex_);
            timerStop_ = true;
            timer.swap(timer_);
        }
        timerCond_.notify_all();
        // Joined without timerMutex_, which the timer thread must take back before its wait can
        // return.
        if (timer.joinable())
            timer.join();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signaled_ = false;
    std::mutex timerMutex_;
    std::condition_variable timerCond_;
    bool timerStop_ = false;
    std::thread timer_;
};

}  // namespace

std::unique_ptr<EventWrapper> EventWrapper::Create() { return std::make_unique<EventPosix>(); }

}  // namespace webrtc
