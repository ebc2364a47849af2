#pragma once
// Looks up the IPv4 address of a host name on a worker thread and reports the
// result on the thread that started it.
#include "voip/base/Signal.h"
#include "voip/base/Thread.h"
#include "voip/transport/SocketAddress.h"

#include <mutex>
#include <thread>

namespace talk_base {

class AsyncResolver final : public MessageHandler {
public:
    AsyncResolver(Thread* thread, const SocketAddress& address) : _thread(thread), _address(address) {}
    // Waits for a lookup still running; its result is dropped.
    ~AsyncResolver() override;
    AsyncResolver(const AsyncResolver&) = delete;
    AsyncResolver& operator=(const AsyncResolver&) = delete;

    void Start();
    // The address with the IP filled in when the lookup found one.
    SocketAddress address() const;
    // 0, or the resolver's code; also set when no address was found.
    int error() const;

    Signal<AsyncResolver*> SignalDone;

    void OnMessage(Message* message) override;

private:
    Thread* _thread;
    mutable std::mutex _mutex;
    SocketAddress _address;
    int _error = 0;
    std::thread _worker;
};

}  // namespace talk_base
