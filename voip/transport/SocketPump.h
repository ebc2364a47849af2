#pragma once
// Polls a socket dispatcher on a started thread between the runs of its
// queue, so that the ports living there hear their sockets. The poll waits
// until a socket is ready, the thread's next message falls due or another
// thread posts to it, so an idle call costs no wake-ups.
#include "voip/base/Thread.h"

#include <atomic>
#include <memory>

namespace talk_base {

class SocketDispatcher;

class SocketPump final : public MessageHandler {
public:
    SocketPump(Thread* thread, SocketDispatcher* dispatcher) : _thread(thread), _dispatcher(dispatcher) {}
    ~SocketPump() override { Stop(); }

    void Start();
    // Waits for a poll in progress; nothing is polled afterwards.
    void Stop();

    void OnMessage(Message* message) override;

    // The longest one poll waits with nothing due: a bound, not a pace.
    static constexpr int kMaxPollMs = 500;

private:
    class Waker;

    Thread* _thread;
    SocketDispatcher* _dispatcher;
    std::atomic<bool> _running = false;
    // Shared with the thread's wake-up, which a poster may still hold after Stop.
    std::shared_ptr<Waker> _waker;
};

}  // namespace talk_base
