#include "voip/transport/SocketPump.h"

#include "voip/transport/PacketSocket.h"

namespace talk_base {

namespace {
constexpr uint32_t kPollMessage = 1;
constexpr uint32_t kStopMessage = 2;
}  // namespace

void SocketPump::Start()
{
    if (_running.exchange(true))
        return;
    _thread->Post(this, kPollMessage);
}

void SocketPump::Stop()
{
    if (!_running.load())
        return;
    // On the thread itself: the poll message cannot be re-posted behind the clear.
    _thread->Send(this, kStopMessage);
    _thread->Clear(this);
}

void SocketPump::OnMessage(Message* message)
{
    if (message->message_id == kStopMessage) {
        _running = false;
        _thread->Clear(this);
        return;
    }
    if (!_running.load())
        return;
    _dispatcher->Poll(kPollMs);
    _thread->Post(this, kPollMessage);
}

}  // namespace talk_base
