/*
 * Opens one UDP socket on the port's host address, offers the bound address as a local candidate
 * and moves packets between the socket and the port. The socket is opened once, inside Create, and
 * the later methods use it without a check. Incoming packets go to DeliverPacket, outgoing ones
 * leave through SendToAddress.
 */
#include "voip/transport/UDPPort.h"

#include "voip/transport/Connection.h"
#include "voip/transport/DirectPort.h"
#include "voip/transport/PacketSocket.h"

namespace cricket {

UDPPort* UDPPort::Create(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory,
                         talk_base::Network* network, uint32_t ip, int min_port, int max_port)
{
    // The constructor is private, so make_unique cannot reach it. If the socket fails to open, the
    // holder deletes the half-made port and the caller gets null.
    auto port = std::unique_ptr<UDPPort>(new UDPPort(thread, factory, network, ip, min_port, max_port));
    return port->OpenSocket() ? port.release() : nullptr;
}

UDPPort::UDPPort(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory, talk_base::Network* network,
                 uint32_t ip, int min_port, int max_port)
    : Port(thread, "local", factory, network, ip, min_port, max_port)
{
}

UDPPort::~UDPPort() = default;

bool UDPPort::OpenSocket()
{
    if (!socket_factory())
        return false;
    _socket.reset(socket_factory()->CreateUdpSocket(talk_base::SocketAddress(ip(), 0), min_port(), max_port()));
    if (!_socket)
        return false;
    // Covers a socket whose address becomes known later; GatherAddresses covers one that is
    // already bound.
    _socket->SignalAddressReady.Connect(
        [this](talk_base::AsyncPacketSocket*, const talk_base::SocketAddress& address) {
            AddLocalCandidate(address, "udp", true);
        });
    _socket->SignalReadPacket.Connect([this](talk_base::AsyncPacketSocket*, const char* data, size_t size,
                                             const talk_base::SocketAddress& from) {
        DeliverPacket(this, data, size, from);
    });
    return true;
}

void UDPPort::GatherAddresses()
{
    if (_socket->GetState() == talk_base::AsyncPacketSocket::STATE_BOUND)
        AddLocalCandidate(_socket->GetLocalAddress(), "udp", true);
}

Connection* UDPPort::MakeConnection(const Candidate& remote, CandidateSource)
{
    // A null result means this port cannot reach the candidate: it sends plain UDP only and leaves
    // relay candidates to others.
    if (remote.protocol() != "udp" || IsRelayCandidateType(remote.type()))
        return nullptr;
    auto* connection = new ProxyConnection(this, 0, remote);
    RegisterConnection(connection);
    return connection;
}

int UDPPort::SendToAddress(const char* data, size_t size, const talk_base::SocketAddress& to, bool)
{
    const int sent = _socket->SendTo(data, size, to);
    if (sent < 0)
        _error = _socket->GetError();
    return sent;
}

int UDPPort::SetSocketOption(int option, int value)
{
    return _socket->SetOption(static_cast<talk_base::AsyncPacketSocket::Option>(option), value);
}

}  // namespace cricket
