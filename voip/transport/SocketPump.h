#pragma once
// Polls a socket dispatcher on a started thread between the runs of its
// queue, so that the ports living there hear their sockets.
#include "voip/base/Thread.h"

#include <atomic>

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

    // How long one poll may hold the thread: other messages wait at most this.
    static constexpr int kPollMs = 2;

private:
    Thread* _thread;
    SocketDispatcher* _dispatcher;
    std::atomic<bool> _running = false;
};

}  // namespace talk_base
