#pragma once
// A port offering a host TCP address: it accepts connections on its listening
// socket and opens outgoing ones, each carried by a TCPConnection.
#include "voip/transport/Connection.h"
#include "voip/transport/Port.h"

#include <atomic>
#include <list>
#include <memory>

namespace talk_base {
class AsyncPacketSocket;
}

namespace cricket {

// A connection asked to send before it has a socket.
inline constexpr int kErrorNotConnected = 57;

class TCPPort final : public Port {
public:
    // None when listening is allowed but the listening socket cannot be made.
    static TCPPort* Create(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory,
                           talk_base::Network* network, uint32_t ip, int min_port, int max_port, bool allow_listen);
    ~TCPPort() override;

    void GatherAddresses() override;
    Connection* MakeConnection(const Candidate& remote, CandidateSource source) override;
    int SendToAddress(const char* data, size_t size, const talk_base::SocketAddress& to, bool payload) override;
    int SetSocketOption(int option, int value) override;
    int GetError() override { return _error; }
    int GetSocketOption(int option, int* value);

private:
    struct Incoming {
        talk_base::SocketAddress address;
        talk_base::AsyncPacketSocket* socket = nullptr;
        int slot = 0;
    };

    TCPPort(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory, talk_base::Network* network,
            uint32_t ip, int min_port, int max_port, bool allow_listen);
    bool OpenSocket();
    void OnIncomingSocket(talk_base::AsyncPacketSocket* socket);
    // The accepted socket from `address`; the caller owns it when `remove` is set.
    talk_base::AsyncPacketSocket* TakeIncoming(const talk_base::SocketAddress& address, bool remove);

    bool _allowListen;
    std::unique_ptr<talk_base::AsyncPacketSocket> _socket;
    int _error = 0;
    std::list<Incoming> _incoming;
};

class TCPConnection final : public Connection {
public:
    // Without `socket` it connects out; with one it owns it.
    TCPConnection(TCPPort* port, const Candidate& remote, talk_base::AsyncPacketSocket* socket = nullptr);
    ~TCPConnection() override;

    int SendPayload(const char* data, size_t size) override;
    int GetError() override { return _error.load(); }
    talk_base::AsyncPacketSocket* socket() const { return _socket.get(); }

private:
    std::unique_ptr<talk_base::AsyncPacketSocket> _socket;
    std::atomic<int> _error = 0;
};

}  // namespace cricket
