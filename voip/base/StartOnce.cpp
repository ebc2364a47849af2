#include "voip/base/StartOnce.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace talk_base {

struct StartOnce::State {
    enum class Phase { NotBegun, Running, Up, Failed };

    Start start;
    std::mutex mutex;
    std::condition_variable ended;
    Phase phase = Phase::NotBegun;
    bool abandoned = false;
    bool failureTold = false;
    std::string error;

    // Outside the lock: the start takes as long as it takes.
    void Run()
    {
        std::string why;
        const bool up = start(why);
        const std::lock_guard lock(mutex);
        phase = up ? Phase::Up : Phase::Failed;
        error = std::move(why);
        ended.notify_all();
    }
};

StartOnce::StartOnce(Start start) : state_(std::make_shared<State>())
{
    state_->start = std::move(start);
}

StartOnce::~StartOnce() = default;

void StartOnce::BeginAhead()
{
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->phase != State::Phase::NotBegun)
            return;
        state_->phase = State::Phase::Running;
    }
    try {
        // Detached: a stopping process does not wait for it, and it holds
        // the state it reaches itself.
        std::thread([state = state_] { state->Run(); }).detach();
    } catch (const std::system_error&) {
        // No thread: the first one that needs the start runs it.
        const std::lock_guard lock(state_->mutex);
        state_->phase = State::Phase::NotBegun;
    }
}

bool StartOnce::Wait(std::string* failure)
{
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.phase == State::Phase::NotBegun) {
        state.phase = State::Phase::Running;
        lock.unlock();
        state.Run();
        lock.lock();
    } else {
        state.ended.wait(lock, [&] { return state.phase != State::Phase::Running || state.abandoned; });
    }
    if (state.phase == State::Phase::Failed && failure && !state.failureTold) {
        state.failureTold = true;
        *failure = state.error;
    }
    return state.phase == State::Phase::Up;
}

void StartOnce::Abandon()
{
    const std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    state_->ended.notify_all();
}

}  // namespace talk_base
