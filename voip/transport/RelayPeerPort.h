#pragma once
// The counterpart of the relay port on the side that does not allocate: it
// reaches the peer's "relay" candidates by talking to the relay servers of
// its own list, one server at a time, and runs the ordinary checks over that
// path. The server pairs the two sides; this side only expects the peer's
// packets to come from the server's address.
#include "voip/transport/Connection.h"
#include "voip/transport/Port.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace talk_base {
class AsyncPacketSocket;
}

namespace cricket {

// Connection message: leave the server unless writable by now.
inline constexpr uint32_t kRelayPeerNextServerMessage = 40000;
inline constexpr int kRelayPeerUdpWindowMs = 4000;
inline constexpr int kRelayPeerTcpWindowMs = 2000;

class RelayPeerPort final : public Port {
public:
    // The username and password replace the random ones; the token is kept
    // but travels in no packet of this port.
    static RelayPeerPort* Create(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory,
                                 talk_base::Network* network, uint32_t ip, int min_port, int max_port,
                                 std::string username, std::string password, std::string token);

    void AppendServer(const ProtocolAddress& server) { _servers.push_back(server); }
    const std::vector<ProtocolAddress>& servers() const { return _servers; }
    const std::vector<std::pair<int, int>>& socket_options() const { return _options; }
    const std::string& relay_token() const { return _token; }

    void GatherAddresses() override;
    Connection* MakeConnection(const Candidate& remote, CandidateSource source) override;
    int SendToAddress(const char* data, size_t size, const talk_base::SocketAddress& to, bool payload) override;
    int SetSocketOption(int option, int value) override;
    int GetError() override { return _error.load(); }

private:
    RelayPeerPort(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory, talk_base::Network* network,
                  uint32_t ip, int min_port, int max_port, std::string token);

    std::vector<ProtocolAddress> _servers;
    std::vector<std::pair<int, int>> _options;
    std::string _token;
    std::atomic<int> _error = 0;
};

class RelayPeerConnection final : public Connection {
public:
    // Takes the first server at once; the port must have one.
    RelayPeerConnection(RelayPeerPort* port, const Candidate& remote);
    ~RelayPeerConnection() override;

    int SendPayload(const char* data, size_t size) override;
    int GetError() override { return _error.load(); }
    void OnMessage(talk_base::Message* message) override;

    int server_index() const { return _serverIndex; }
    talk_base::AsyncPacketSocket* socket() const { return _socket.get(); }

private:
    void ConnectNextServer();
    void OnSocketClosed(talk_base::AsyncPacketSocket* socket);

    RelayPeerPort* _port;
    std::unique_ptr<talk_base::AsyncPacketSocket> _socket;
    int _serverIndex = -1;
    std::atomic<int> _error = 0;
};

}  // namespace cricket
