/*
 * Runs a function in a loop on a std::thread until it returns false or Stop is called. Start
 * launches the thread, which first sets its own name and priority and registers with the profiler
 * under the uncut name. Even after the function has ended the loop, Stop must join the thread
 * before Start works again.
 */
#include "voip/engine/system_wrappers/ThreadWrapper.h"

#include "voip/base/Profiling.h"

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace webrtc {

void CutThreadName(const char* name, char out[16])
{
    size_t n = name ? std::strlen(name) : 0;
    if (n > 15) {
        n = 15;
        // name[n] is the first byte left out; if it continues a character, the cut moves back.
        // With 14 ASCII letters and a two-byte character, n goes from 15 to 14 and the character
        // is dropped whole.
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;  // do not end inside a multi-byte character
    }
    if (n)
        std::memcpy(out, name, n);
    out[n] = '\0';
}

namespace {

void ApplyPriority(ThreadPriority priority)
{
    if (priority >= kHighPriority) {
        // FIFO scheduling needs CAP_SYS_NICE or an rtprio limit; without
        // either the thread keeps the normal policy.
        sched_param param{};
        const int low = sched_get_priority_min(SCHED_FIFO);
        const int high = sched_get_priority_max(SCHED_FIFO);
        // On Linux, where the FIFO range is 1 to 99, high gives 3, highest 5 and realtime 98.
        param.sched_priority = priority == kRealtimePriority ? high - 1 : low + (priority - kHighPriority + 1) * 2;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
            return;
    }
    if (priority == kLowPriority)
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 5);  // lowering needs no right
}

class ThreadPosix final : public ThreadWrapper {
public:
    ThreadPosix(ThreadRunFunction run, void* object, ThreadPriority priority, const char* name)
        : run_(run), object_(object), priority_(priority), name_(name ? name : "")
    {
    }
    ~ThreadPosix() override { Stop(); }

    bool Start(unsigned int& id) override
    {
        if (thread_.joinable() || !run_)
            return false;
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
        // A hash of the C++ thread id cut to an unsigned, not the system's thread id.
        id = unsigned(std::hash<std::thread::id>{}(thread_.get_id()));
        return true;
    }

    bool Stop() override
    {
        if (!thread_.joinable())
            return true;
        stop_ = true;
        // stop_ is set by now, so the loop ends after the current pass; the thread stays joinable
        // until another thread calls Stop.
        if (thread_.get_id() == std::this_thread::get_id())
            return false;  // a thread cannot join itself
        thread_.join();
        return true;
    }

private:
    void Run()
    {
        char name[16];
        CutThreadName(name_.c_str(), name);
        pthread_setname_np(pthread_self(), name);
        ApplyPriority(priority_);
        ProfThreadRegister(name_.c_str());
        while (!stop_ && run_(object_)) {
        }
        ProfThreadUnregister();
    }

    ThreadRunFunction run_;
    void* object_;
    ThreadPriority priority_;
    std::string name_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<ThreadWrapper> ThreadWrapper::CreateThread(ThreadRunFunction run, void* object,
                                                           ThreadPriority priority, const char* name)
{
    return std::make_unique<ThreadPosix>(run, object, priority, name);
}

}  // namespace webrtc
