/*
 * Declares a port that sends and receives through one UDP socket; Create is the only way to build
 * it and returns one only after OpenSocket has succeeded.
 */
#pragma once
// A port offering the host address of one UDP socket.
#include "voip/transport/Port.h"

#include <memory>

namespace talk_base {
class AsyncPacketSocket;
}

namespace cricket {

class UDPPort final : public Port {
public:
    // None when the socket cannot be made.
    static UDPPort* Create(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory,
                           talk_base::Network* network, uint32_t ip, int min_port, int max_port);
    ~UDPPort() override;

    void GatherAddresses() override;
    Connection* MakeConnection(const Candidate& remote, CandidateSource source) override;
    int SendToAddress(const char* data, size_t size, const talk_base::SocketAddress& to, bool payload) override;
    int SetSocketOption(int option, int value) override;
    int GetError() override { return _error; }

private:
    UDPPort(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory, talk_base::Network* network,
            uint32_t ip, int min_port, int max_port);
    bool OpenSocket();

    // Its signal handlers hold a plain pointer to this port, so the socket must not outlive it;
    // keep the ownership here.
    std::unique_ptr<talk_base::AsyncPacketSocket> _socket;
    // The error of the last failed send; a later successful send does not clear it.
    int _error = 0;
};

}  // namespace cricket
