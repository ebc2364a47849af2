/*
 * Runs one host lookup on its own thread, keeps the result under a mutex and announces it through
 * a message to `_thread`.
 */
#include "voip/transport/AsyncResolver.h"

#include <cerrno>

namespace talk_base {

AsyncResolver::~AsyncResolver()
{
    // Joined before the Clear, or a lookup still running could post to a destroyed object.
    if (_worker.joinable())
        _worker.join();
    _thread->Clear(this);
}

void AsyncResolver::Start()
{
    // A finished thread stays joinable, so a second Start does nothing.
    if (_worker.joinable())
        return;
    SocketAddress lookup = address();
    _worker = std::thread([this, lookup]() mutable {
        int code = 0;
        const bool found = lookup.LookUpHost(false, &code);
        {
            std::lock_guard lock(_mutex);
            _address = lookup;
            // A failure without a code becomes EHOSTUNREACH, so it never reads as 0.
            _error = found ? 0 : (code != 0 ? code : EHOSTUNREACH);
        }
        _thread->Post(this);
    });
}

SocketAddress AsyncResolver::address() const
{
    std::lock_guard lock(_mutex);
    return _address;
}

int AsyncResolver::error() const
{
    std::lock_guard lock(_mutex);
    return _error;
}

void AsyncResolver::OnMessage(Message*)
{
    SignalDone(this);
}

}  // namespace talk_base
