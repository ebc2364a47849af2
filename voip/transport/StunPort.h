#pragma once
// A port offering the address a STUN server sees for its UDP socket; it keeps
// asking the server so that the mapping stays alive.
#include "voip/transport/Port.h"

#include <memory>

namespace talk_base {
class AsyncPacketSocket;
class AsyncResolver;
}  // namespace talk_base

namespace cricket {

class StunTransactionTable;

// Between keep-alive requests once one is answered.
inline constexpr int kStunKeepAliveDelayMs = 10000;
// After a timeout, the next request goes soon.
inline constexpr int kStunRetryDelayMs = 50;
// A request keeps its series going after a failure only within this window.
inline constexpr int kStunKeepAliveWindowMs = 50000;

class StunPort final : public Port {
public:
    // None when the socket cannot be made.
    static StunPort* Create(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory,
                            talk_base::Network* network, uint32_t ip, int min_port, int max_port,
                            const talk_base::SocketAddress& server);
    ~StunPort() override;

    const talk_base::SocketAddress& server_addr() const { return _server; }
    StunTransactionTable& requests() { return *_requests; }

    void GatherAddresses() override;
    Connection* MakeConnection(const Candidate& remote, CandidateSource source) override;
    int SendToAddress(const char* data, size_t size, const talk_base::SocketAddress& to, bool payload) override;
    int SetSocketOption(int option, int value) override;
    int GetError() override { return _error; }

    // Sends a keep-alive binding request to `server` after `delayMs`.
    void SendBindingRequest(const talk_base::SocketAddress& server, int delayMs);
    // From the binding requests.
    void AddMappedAddress(const talk_base::SocketAddress& address) { AddLocalCandidate(address, "udp", true); }

private:
    StunPort(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory, talk_base::Network* network,
             uint32_t ip, int min_port, int max_port, const talk_base::SocketAddress& server);
    bool OpenSocket();
    void ResolveServer();
    void OnResolved(talk_base::AsyncResolver* resolver);

    talk_base::SocketAddress _server;
    std::unique_ptr<StunTransactionTable> _requests;
    std::unique_ptr<talk_base::AsyncPacketSocket> _socket;
    int _error = 0;
    std::unique_ptr<talk_base::AsyncResolver> _resolver;
};

}  // namespace cricket
