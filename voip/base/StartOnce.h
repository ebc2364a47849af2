#pragma once
// A start that runs once a process, ahead on a thread of its own or on the
// first thread that needs it, and that the others wait for. A process that
// stops stops waiting (Abandon): a start it cannot interrupt (a library's
// own initialisation) is left to end by itself, and reaches nothing but its
// own state, which it keeps alive.
#include <functional>
#include <memory>
#include <string>

namespace talk_base {

class StartOnce {
public:
    // True once started; false with the reason in `error` otherwise.
    using Start = std::function<bool(std::string& error)>;

    explicit StartOnce(Start start);
    ~StartOnce();
    StartOnce(const StartOnce&) = delete;
    StartOnce& operator=(const StartOnce&) = delete;

    // Runs the start on a detached thread unless it began already. Returns at once.
    void BeginAhead();
    // The start's outcome: run here when nothing began it, waited for when it
    // runs elsewhere; false at once when abandoned before it ended. The
    // reason of a failure goes to `failure` of the first caller to see it.
    bool Wait(std::string* failure = nullptr);
    // The process stops: waiters for a start under way return false, now and later.
    void Abandon();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace talk_base
