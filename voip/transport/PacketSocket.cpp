/*
 * Nonblocking IPv4 packet sockets over POSIX descriptors, driven by one poll loop. The factory
 * opens and binds a descriptor and wraps it in a UDP, TCP or listening socket, which registers
 * itself with the dispatcher on construction. Each Poll then calls the ready sockets' handlers,
 * which read or flush and raise signals for packets, connections and closes. Signal handlers may
 * delete the socket that raised them, so the code checks a shared flag before touching members
 * again. The dispatcher is held by reference and must outlive its sockets; no locks are taken, so
 * all of this belongs on one thread.
 */
#include "voip/transport/PacketSocket.h"

#include "voip/base/ProxyInfo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace talk_base {

// Registering a descriptor again replaces both its events and its handler, so each descriptor has
// one entry.
void SocketDispatcher::Add(int fd, short events, Handler handler)
{
    _entries[fd] = Entry{events, std::move(handler)};
}

void SocketDispatcher::SetEvents(int fd, short events)
{
    if (auto it = _entries.find(fd); it != _entries.end())
        it->second.events = events;
}

void SocketDispatcher::Remove(int fd)
{
    _entries.erase(fd);
}

// Runs one pass and returns how many handlers were called, including those that threw. A timeout
// and a failed poll both return 0. The descriptors are copied first, so a socket added by a
// handler is first polled in the next pass.
int SocketDispatcher::Poll(int timeoutMs)
{
    std::vector<pollfd> fds;
    fds.reserve(_entries.size());
    for (const auto& [fd, entry] : _entries)
        fds.push_back(pollfd{fd, entry.events, 0});
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return 0;
    int ran = 0;
    for (const pollfd& ready : fds) {
        if (ready.revents == 0)
            continue;
        // A handler may have removed this or any other socket meanwhile.
        auto it = _entries.find(ready.fd);
        if (it == _entries.end())
            continue;
        // Call a copy: the handler may remove its own entry, which would destroy the stored
        // function while it is still running.
        Handler handler = it->second.handler;
        try {
            handler(ready.revents);
        } catch (...) {
            // Exceptions never leave the loop; the socket stays as it was.
        }
        ++ran;
    }
    return ran;
}

namespace {

// The largest datagram and the largest framed TCP packet (2-byte length).
constexpr size_t kMaxPacketSize = 65535;
constexpr size_t kFrameHeaderSize = 2;
// Limits how long one busy socket can hold the loop. Poll reports unread data again, so what is
// left over is picked up in the next pass.
constexpr int kMaxReadsPerWake = 64;

int OpenNonBlocking(int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && type == SOCK_STREAM) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    return fd;
}

// Binds to the first free port of the range, both ends included: 50000 to 50002 tries up to three
// ports in rising order. 0 and 0 together let the system choose; a range with only one end at 0,
// or with its ends reversed, is refused.
bool BindInRange(int fd, const SocketAddress& local, int min_port, int max_port)
{
    auto bindTo = [&](int port) {
        sockaddr_in address{};
        SocketAddress(local.ip(), port).ToSystemAddress(&address);
        return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    };
    if (min_port == 0 && max_port == 0)
        return bindTo(0);
    if (min_port <= 0 || max_port > 65535 || min_port > max_port)
        return false;
    for (int port = min_port; port <= max_port; ++port) {
        if (bindTo(port))
            return true;
    }
    return false;
}

// Returns a default address when the call fails, as it does for a closed descriptor. For a socket
// bound to port 0 the local address carries the port the system chose.
SocketAddress AddressOf(int fd, bool peer)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    SocketAddress out;
    if (result == 0 && length >= sizeof address)
        out.FromSystemAddress(address);
    return out;
}

bool OptionName(AsyncPacketSocket::Option option, int* level, int* name)
{
    switch (option) {
    case AsyncPacketSocket::OPT_RCVBUF: *level = SOL_SOCKET; *name = SO_RCVBUF; return true;
    case AsyncPacketSocket::OPT_SNDBUF: *level = SOL_SOCKET; *name = SO_SNDBUF; return true;
    case AsyncPacketSocket::OPT_NODELAY: *level = IPPROTO_TCP; *name = TCP_NODELAY; return true;
    }
    return false;
}

// The descriptor, its dispatcher entry and the options every kind shares.
class PosixSocket : public AsyncPacketSocket {
public:
    PosixSocket(SocketDispatcher& dispatcher, int fd) : _dispatcher(dispatcher), _fd(fd) {}
    ~PosixSocket() override
    {
        *_alive = false;
        Close();
    }

    SocketAddress GetLocalAddress() const override { return AddressOf(_fd, false); }
    SocketAddress GetRemoteAddress() const override { return _fd >= 0 ? AddressOf(_fd, true) : SocketAddress(); }

    int GetOption(Option option, int* value) override
    {
        int level = 0, name = 0;
        socklen_t length = sizeof *value;
        if (_fd < 0 || !OptionName(option, &level, &name) || ::getsockopt(_fd, level, name, value, &length) != 0)
            return Fail(_fd < 0 ? EBADF : errno);
        return 0;
    }

    int SetOption(Option option, int value) override
    {
        int level = 0, name = 0;
        if (_fd < 0 || !OptionName(option, &level, &name) || ::setsockopt(_fd, level, name, &value, sizeof value) != 0)
            return Fail(_fd < 0 ? EBADF : errno);
        return 0;
    }

protected:
    void Watch(short events)
    {
        // The handler captures a bare pointer, so the entry must go before the object does; the
        // destructor sees to that through Close. Derived constructors call this, and OnReady runs
        // only later, from Poll, when the object is complete.
        _dispatcher.Add(_fd, events, [this](short ready) { OnReady(ready); });
    }
    // Can be called repeatedly, since the descriptor becomes -1 after the first time. The entry is
    // removed before the close because the system may hand the same number to the next socket
    // opened.
    void Close()
    {
        if (_fd < 0)
            return;
        _dispatcher.Remove(_fd);
        ::close(_fd);
        _fd = -1;
    }
    int Fail(int error)
    {
        _error = error;
        return -1;
    }
    virtual void OnReady(short ready) = 0;

    SocketDispatcher& _dispatcher;
    int _fd;
    // Cleared on destruction, so that a handler that deleted the socket from
    // a signal does not touch it again.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class UdpSocket final : public PosixSocket {
public:
    UdpSocket(SocketDispatcher& dispatcher, int fd) : PosixSocket(dispatcher, fd) { Watch(POLLIN); }

    int Send(const char*, size_t) override { return Fail(ENOTCONN); }
    int SendTo(const char* data, size_t size, const SocketAddress& to) override
    {
        if (_fd < 0)
            return Fail(EBADF);
        sockaddr_in address{};
        to.ToSystemAddress(&address);
        const ssize_t sent = ::sendto(_fd, data, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return sent < 0 ? Fail(errno) : static_cast<int>(sent);
    }
    State GetState() const override { return _fd < 0 ? STATE_CLOSED : STATE_BOUND; }

private:
    // Reads until the queue is empty, the limit is reached, or a handler deletes the socket. The
    // flag is copied to the stack and tested before any member, because the members are gone after
    // a deletion.
    void OnReady(short) override
    {
        const auto alive = _alive;
        for (int i = 0; i < kMaxReadsPerWake && *alive && _fd >= 0; ++i) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            // One byte more than the largest datagram tells a cut one apart.
            const ssize_t got = ::recvfrom(_fd, _buffer, sizeof _buffer, MSG_TRUNC,
                                           reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 0)
                return;
            if (static_cast<size_t>(got) > kMaxPacketSize || length < sizeof from)
                continue;
            SocketAddress source;
            source.FromSystemAddress(from);
            // The data points into the socket's own buffer, which the next read overwrites, so a
            // receiver that keeps the packet must copy it.
            SignalReadPacket(this, _buffer, static_cast<size_t>(got), source);
        }
    }

    char _buffer[kMaxPacketSize + 1];
};

// A connected TCP socket carrying packets behind a 2-byte big-endian length.
class TcpSocket final : public PosixSocket {
public:
    TcpSocket(SocketDispatcher& dispatcher, int fd, bool connecting)
        : PosixSocket(dispatcher, fd), _state(connecting ? STATE_CONNECTING : STATE_CONNECTED)
    {
        // While connecting, writability is what reports the outcome, so only that is watched;
        // reading starts once the connection is up.
        Watch(connecting ? POLLOUT : POLLIN);
    }

    int Send(const char* data, size_t size) override
    {
        if (_state != STATE_CONNECTED)
            return Fail(ENOTCONN);
        if (size > kMaxPacketSize)
            return Fail(EMSGSIZE);
        // One packet in flight at a time; a later one is dropped as datagrams are.
        if (!_out.empty())
            return static_cast<int>(size);
        // The length goes high byte first: 300 bytes give 1 and 44, which Read turns back into 1 *
        // 256 + 44 = 300.
        _out.push_back(static_cast<char>(size >> 8));
        _out.push_back(static_cast<char>(size & 0xFF));
        _out.append(data, size);
        if (!Flush())
            return -1;
        return static_cast<int>(size);
    }
    int SendTo(const char* data, size_t size, const SocketAddress&) override { return Send(data, size); }
    State GetState() const override { return _state; }

private:
    // Sends as much as the system takes. A partly sent frame keeps its tail in the buffer, since
    // the peer would lose the frame boundaries if the rest never came. Writability is watched only
    // while something is left; otherwise an idle socket would wake every poll.
    bool Flush()
    {
        while (!_out.empty()) {
            const ssize_t sent = ::send(_fd, _out.data(), _out.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                _out.clear();
                Fail(errno);
                return false;
            }
            _out.erase(0, static_cast<size_t>(sent));
        }
        _dispatcher.SetEvents(_fd, _out.empty() ? POLLIN : POLLIN | POLLOUT);
        return true;
    }

    void OnReady(short ready) override
    {
        const auto alive = _alive;
        if (_state == STATE_CONNECTING) {
            // The result of a nonblocking connect is fetched from the socket itself. A hangup
            // without a stored error is reported as a refused connection.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(_fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0 || (ready & (POLLERR | POLLHUP)))
                return Closed(error != 0 ? error : ECONNREFUSED);
            _state = STATE_CONNECTED;
            _dispatcher.SetEvents(_fd, POLLIN);
            SignalConnect(this);
            return;
        }
        if ((ready & POLLOUT) && !Flush())
            return Closed(_error);
        // Hangups and errors also go through a read: it delivers data that is still queued, and
        // then its own result tells how the connection ended.
        if (ready & (POLLIN | POLLHUP | POLLERR))
            Read(alive);
    }

    // Takes at most 16384 bytes per wake and hands on every complete frame. The largest frame,
    // 65537 bytes, therefore needs at least five reads, and an incomplete one stays in the buffer
    // between them.
    void Read(const std::shared_ptr<bool>& alive)
    {
        char chunk[16384];
        const ssize_t got = ::recv(_fd, chunk, sizeof chunk, 0);
        if (got == 0)
            return Closed(0);
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                Closed(errno);
            return;
        }
        _in.append(chunk, static_cast<size_t>(got));
        // Each frame is at most 2 + 65535 bytes, so the buffer stays bounded.
        size_t offset = 0;
        // Fetched once, before any handler runs, so the loop does not need the socket for it.
        const SocketAddress remote = GetRemoteAddress();
        while (*alive && _in.size() - offset >= kFrameHeaderSize) {
            const size_t length = (static_cast<uint8_t>(_in[offset]) << 8) | static_cast<uint8_t>(_in[offset + 1]);
            if (_in.size() - offset - kFrameHeaderSize < length)
                break;
            // A copy, so the packet stays valid even if the handler deletes the socket along with
            // its input buffer.
            const std::string packet = _in.substr(offset + kFrameHeaderSize, length);
            offset += kFrameHeaderSize + length;
            SignalReadPacket(this, packet.data(), packet.size(), remote);
        }
        // Consumed frames are cut off in one go after the loop, so the remaining bytes are moved
        // once rather than per packet.
        if (*alive)
            _in.erase(0, offset);
    }

    // The signal comes last because its handler may delete the socket; callers return straight
    // afterwards without touching members. By then the state is already closed and the descriptor
    // released. An error of 0 means the peer ended the stream.
    void Closed(int error)
    {
        _state = STATE_CLOSED;
        _error = error;
        Close();
        SignalClose(this, error);
    }

    State _state;
    std::string _out;
    std::string _in;
};

class TcpListenSocket final : public PosixSocket {
public:
    TcpListenSocket(SocketDispatcher& dispatcher, int fd) : PosixSocket(dispatcher, fd) { Watch(POLLIN); }

    int Send(const char*, size_t) override { return Fail(ENOTCONN); }
    int SendTo(const char*, size_t, const SocketAddress&) override { return Fail(ENOTCONN); }
    State GetState() const override { return _fd < 0 ? STATE_CLOSED : STATE_BOUND; }

private:
    void OnReady(short) override
    {
        const auto alive = _alive;
        for (int i = 0; i < kMaxReadsPerWake && *alive && _fd >= 0; ++i) {
            const int fd = ::accept4(_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // The accepted socket is already connected and registered. The listener keeps no
            // pointer to it, so the receiver of the signal has to take ownership.
            SignalNewConnection(this, new TcpSocket(_dispatcher, fd, false));
        }
    }
};

}  // namespace

AsyncPacketSocket* PacketSocketFactory::CreateUdpSocket(const SocketAddress& local, int min_port, int max_port)
{
    const int fd = OpenNonBlocking(SOCK_DGRAM);
    if (fd < 0)
        return nullptr;
    if (!BindInRange(fd, local, min_port, max_port)) {
        ::close(fd);
        return nullptr;
    }
    return new UdpSocket(_dispatcher, fd);
}

AsyncPacketSocket* PacketSocketFactory::CreateServerTcpSocket(const SocketAddress& local, int min_port,
                                                              int max_port, bool ssl)
{
    if (ssl)
        return nullptr;
    // Checked before the loop because a range such as 0 to 5000 would otherwise start with port 0
    // and get a port of the system's choosing. With 0 and 0 the loop runs exactly once.
    if (!(min_port == 0 && max_port == 0) && (min_port <= 0 || max_port > 65535 || min_port > max_port))
        return nullptr;
    // Two sockets with SO_REUSEADDR may both bind a port that neither listens
    // on yet; the loser finds out at listen(). Either way the next port of
    // the range is tried, on a fresh socket.
    for (int port = min_port; port <= max_port; ++port) {
        const int fd = OpenNonBlocking(SOCK_STREAM);
        if (fd < 0)
            return nullptr;
        const bool bound = BindInRange(fd, SocketAddress(local.ip(), port), port, port);
        if (bound && ::listen(fd, SOMAXCONN) == 0)
            return new TcpListenSocket(_dispatcher, fd);
        // Saved before the close, which may overwrite it. A failed bind moves on to the next port,
        // while a listen that fails for any reason other than a port in use ends the search.
        const int error = errno;
        ::close(fd);
        if (bound && error != EADDRINUSE)
            return nullptr;
    }
    return nullptr;
}

AsyncPacketSocket* PacketSocketFactory::CreateClientTcpSocket(const SocketAddress& local,
                                                              const SocketAddress& remote,
                                                              const ProxyInfo& proxy, const std::string&,
                                                              bool ssl)
{
    if (ssl || proxy.type != ProxyType::None)
        return nullptr;
    const int fd = OpenNonBlocking(SOCK_STREAM);
    if (fd < 0)
        return nullptr;
    sockaddr_in to{};
    remote.ToSystemAddress(&to);
    // A nonblocking connect normally reports that it is in progress, which counts as success here.
    // Even one that completes immediately is announced through the dispatcher, so the caller has
    // the socket in hand before the connect signal is raised.
    if (!BindInRange(fd, SocketAddress(local.ip(), 0), 0, 0)
        || (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return nullptr;
    }
    return new TcpSocket(_dispatcher, fd, true);
}

}  // namespace talk_base
