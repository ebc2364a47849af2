#include "voip/transport/SocketPump.h"

#include "voip/base/Clock.h"
#include "voip/transport/PacketSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace talk_base {

namespace {
constexpr uint32_t kPollMessage = 1;
constexpr uint32_t kStopMessage = 2;
}  // namespace

// An event counter in the poll set: a post from another thread ends the wait.
class SocketPump::Waker final {
public:
    Waker() : _fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Waker()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    int fd() const { return _fd; }
    void Signal() const
    {
        const uint64_t one = 1;
        if (_fd >= 0)
            (void)!::write(_fd, &one, sizeof one);  // a full counter is signalled already
    }
    void Drain() const
    {
        uint64_t count = 0;
        (void)!::read(_fd, &count, sizeof count);
    }

private:
    const int _fd;
};

void SocketPump::Start()
{
    if (_running.exchange(true))
        return;
    _waker = std::make_shared<Waker>();
    if (_waker->fd() >= 0) {
        _dispatcher->Add(_waker->fd(), POLLIN, [waker = _waker](short) { waker->Drain(); });
        _thread->SetWakeUp([waker = _waker] { waker->Signal(); });
    }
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
        _thread->SetWakeUp(nullptr);
        if (_waker && _waker->fd() >= 0)
            _dispatcher->Remove(_waker->fd());
        _waker.reset();
        return;
    }
    if (!_running.load())
        return;
    // A queue its owner runs by hand only looks; a started one waits here.
    int waitMs = 0;
    if (_thread->IsRunning() && _waker && _waker->fd() >= 0) {
        waitMs = kMaxPollMs;
        if (const std::optional<int64_t> due = _thread->NextDueMs())
            waitMs = int(std::clamp<int64_t>(*due - _thread->clock().NowMs(), 0, kMaxPollMs));
    }
    _dispatcher->Poll(waitMs);
    _thread->Post(this, kPollMessage);
}

}  // namespace talk_base
