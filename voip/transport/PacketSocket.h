#pragma once
// Non-blocking packet sockets over POSIX. The thread that owns the ports also
// owns a SocketDispatcher and calls Poll between runs of its message queue;
// every socket event is raised from Poll, on that thread.
#include "voip/base/Signal.h"
#include "voip/transport/SocketAddress.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace talk_base {

struct ProxyInfo;

class SocketDispatcher final {
public:
    // Called with the poll flags that are ready.
    using Handler = std::function<void(short ready)>;

    void Add(int fd, short events, Handler handler);
    void SetEvents(int fd, short events);
    void Remove(int fd);

    // Waits at most `timeoutMs` (0: not at all) and runs the handlers of the
    // ready sockets; a handler that throws is stopped there. Returns how many ran.
    int Poll(int timeoutMs);

private:
    struct Entry {
        short events = 0;
        Handler handler;
    };
    std::map<int, Entry> _entries;
};

class AsyncPacketSocket {
public:
    enum State { STATE_CLOSED, STATE_BINDING, STATE_BOUND, STATE_CONNECTING, STATE_CONNECTED };
    enum Option : int { OPT_RCVBUF = 0, OPT_SNDBUF = 1, OPT_NODELAY = 2 };

    virtual ~AsyncPacketSocket() = default;

    virtual SocketAddress GetLocalAddress() const = 0;
    virtual SocketAddress GetRemoteAddress() const = 0;
    // Bytes sent or -1 with GetError set.
    virtual int Send(const char* data, size_t size) = 0;
    virtual int SendTo(const char* data, size_t size, const SocketAddress& to) = 0;
    virtual State GetState() const = 0;
    virtual int GetOption(Option option, int* value) = 0;
    virtual int SetOption(Option option, int value) = 0;
    int GetError() const { return _error; }

    Signal<AsyncPacketSocket*, const SocketAddress&> SignalAddressReady;
    Signal<AsyncPacketSocket*, const char*, size_t, const SocketAddress&> SignalReadPacket;
    Signal<AsyncPacketSocket*> SignalConnect;
    Signal<AsyncPacketSocket*, int> SignalClose;
    // A listening socket accepted a connection; the receiver owns the new socket.
    Signal<AsyncPacketSocket*, AsyncPacketSocket*> SignalNewConnection;

protected:
    int _error = 0;
};

// Makes the sockets of ports on one dispatcher. A local port range of 0, 0
// lets the system choose.
class PacketSocketFactory final {
public:
    explicit PacketSocketFactory(SocketDispatcher& dispatcher) : _dispatcher(dispatcher) {}

    // None when no port of the range can be bound.
    AsyncPacketSocket* CreateUdpSocket(const SocketAddress& local, int min_port, int max_port);
    // Plain (not SSL) TCP only: a request for SSL gets none.
    AsyncPacketSocket* CreateServerTcpSocket(const SocketAddress& local, int min_port, int max_port,
                                             bool ssl);
    // Direct connections only: a proxy or SSL gets none.
    AsyncPacketSocket* CreateClientTcpSocket(const SocketAddress& local, const SocketAddress& remote,
                                             const ProxyInfo& proxy, const std::string& user_agent,
                                             bool ssl);

private:
    SocketDispatcher& _dispatcher;
};

}  // namespace talk_base
