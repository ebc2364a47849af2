/*
 * Runs registered modules on one worker thread, which sleeps until the earliest is due and then
 * calls those whose time has come. listMutex_ guards the list for short stretches, while
 * processMutex_ covers a whole pass, so that deregistering can wait for it. When both are needed,
 * processMutex_ comes first. wake_ ends a sleep early after a registration or a stop.
 */
#include "voip/engine/system_wrappers/ProcessThread.h"

#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/system_wrappers/ThreadWrapper.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webrtc {

namespace {

constexpr int64_t kMaxWaitMs = 100;

class ProcessThreadImpl final : public ProcessThread {
public:
    explicit ProcessThreadImpl(const char* name) : name_(name ? name : "ProcessThread"), wake_(EventWrapper::Create()) {}
    ~ProcessThreadImpl() override { Stop(); }

    int32_t Start() override
    {
        if (thread_)
            return -1;
        thread_ = ThreadWrapper::CreateThread(&ProcessThreadImpl::Run, this, kNormalPriority, name_.c_str());
        unsigned id = 0;
        return thread_->Start(id) ? 0 : -1;
    }

    int32_t Stop() override
    {
        if (!thread_)
            return 0;
        // Set before the wake, so the woken thread sees it; cleared again after the join so that
        // Start can follow.
        stopping_ = true;
        wake_->Set();
        thread_->Stop();
        thread_.reset();
        stopping_ = false;
        return 0;
    }

    int32_t RegisterModule(Module* module) override
    {
        std::lock_guard lock(listMutex_);
        if (!module || std::find(modules_.begin(), modules_.end(), module) != modules_.end())
            return -1;
        modules_.push_back(module);
        wake_->Set();
        return 0;
    }

    int32_t DeRegisterModule(const Module* module) override
    {
        // Holding the processing mutex waits out a Process in progress; the
        // processing thread itself already holds it.
        std::unique_lock processing(processMutex_, std::defer_lock);
        // Its own thread id here means the call comes from inside a module's Process, where
        // locking processMutex_ again would deadlock.
        if (std::this_thread::get_id() != processingThread_)
            processing.lock();
        std::lock_guard lock(listMutex_);
        const auto it = std::find(modules_.begin(), modules_.end(), module);
        if (it == modules_.end())
            return -1;
        modules_.erase(it);
        return 0;
    }

private:
    static bool Run(void* self) { return static_cast<ProcessThreadImpl*>(self)->Process(); }

    bool Process()
    {
        // With modules due in 30 and 250 ms the wait is 30; with none it is 100. A negative time
        // counts as 0, which skips the wait below.
        int64_t wait = kMaxWaitMs;
        {
            std::lock_guard lock(listMutex_);
            // TimeUntilNextProcess runs under listMutex_, so a module must not register or
            // deregister from inside it.
            for (Module* m : modules_)
                wait = std::min(wait, std::max<int64_t>(m->TimeUntilNextProcess(), 0));
        }
        if (wait > 0 && wake_->Wait(static_cast<unsigned long>(wait)) == kEventSignaled)
            return !stopping_;  // the list changed: compute again
        // Reached after a timeout or without any wait, so a stop has to be checked here too.
        if (stopping_)
            return false;
        std::lock_guard processing(processMutex_);
        processingThread_ = std::this_thread::get_id();
        std::vector<Module*> due;
        {
            std::lock_guard lock(listMutex_);
            for (Module* m : modules_)
                if (m->TimeUntilNextProcess() <= 0)
                    due.push_back(m);
        }
        // listMutex_ is free while a module runs, so its Process may register or deregister
        // modules.
        for (Module* m : due) {
            // Skip modules deregistered by an earlier one in this pass.
            bool registered;
            {
                std::lock_guard lock(listMutex_);
                registered = std::find(modules_.begin(), modules_.end(), m) != modules_.end();
            }
            if (registered)
                m->Process();
        }
        processingThread_ = std::thread::id();
        return true;
    }

    const std::string name_;
    std::unique_ptr<EventWrapper> wake_;
    std::unique_ptr<ThreadWrapper> thread_;
    std::atomic<bool> stopping_{false};
    std::mutex listMutex_;
    std::mutex processMutex_;
    std::atomic<std::thread::id> processingThread_{};
    std::vector<Module*> modules_;
};

}  // namespace

std::unique_ptr<ProcessThread> ProcessThread::Create(const char* name)
{
    return std::make_unique<ProcessThreadImpl>(name);
}

}  // namespace webrtc
