/*
 * Carries traffic over TCP with a socket for each peer. An accepted socket waits in _incoming,
 * keyed by its remote address, and its packets go to HandleUnknownPacket until MakeConnection
 * moves it into a TCPConnection; with no waiting socket, the connection opens one outward.
 * SendToAddress looks for a connection first and then for a waiting socket, so a peer can be
 * answered before its connection exists. A port that may not listen has a null _socket and can
 * still connect out.
 */
#include "voip/transport/TCPPort.h"

#include "voip/base/Network.h"
#include "voip/transport/DirectPort.h"
#include "voip/transport/PacketSocket.h"

namespace cricket {

TCPPort* TCPPort::Create(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory,
                         talk_base::Network* network, uint32_t ip, int min_port, int max_port, bool allow_listen)
{
    auto port =
        std::unique_ptr<TCPPort>(new TCPPort(thread, factory, network, ip, min_port, max_port, allow_listen));
    return port->OpenSocket() ? port.release() : nullptr;
}

TCPPort::TCPPort(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory, talk_base::Network* network,
                 uint32_t ip, int min_port, int max_port, bool allow_listen)
    : Port(thread, "local", factory, network, ip, min_port, max_port), _allowListen(allow_listen)
{
}

TCPPort::~TCPPort()
{
    // Sockets no connection has taken still belong to the list, which holds plain pointers.
    for (const Incoming& incoming : _incoming)
        delete incoming.socket;
}

bool TCPPort::OpenSocket()
{
    if (!_allowListen)
        return true;
    if (!socket_factory())
        return false;
    _socket.reset(socket_factory()->CreateServerTcpSocket(talk_base::SocketAddress(ip(), 0), min_port(),
                                                          max_port(), false));
    if (!_socket)
        return false;
    _socket->SignalNewConnection.Connect(
        [this](talk_base::AsyncPacketSocket*, talk_base::AsyncPacketSocket* socket) { OnIncomingSocket(socket); });
    // When GatherAddresses finds the socket in neither of the states it accepts, the candidate
    // comes from here instead.
    _socket->SignalAddressReady.Connect(
        [this](talk_base::AsyncPacketSocket*, const talk_base::SocketAddress& address) {
            AddLocalCandidate(address, "tcp", true);
        });
    return true;
}

void TCPPort::GatherAddresses()
{
    if (!_socket) {
        // The peer still recognises this port's outgoing connections by it.
        AddLocalCandidate(talk_base::SocketAddress(ip(), 0), "tcp", true);
        return;
    }
    const auto state = _socket->GetState();
    if (state == talk_base::AsyncPacketSocket::STATE_BOUND || state == talk_base::AsyncPacketSocket::STATE_CLOSED)
        AddLocalCandidate(_socket->GetLocalAddress(), "tcp", true);
}

void TCPPort::OnIncomingSocket(talk_base::AsyncPacketSocket* socket)
{
    Incoming incoming{socket->GetRemoteAddress(), socket};
    incoming.slot = socket->SignalReadPacket.Connect(
        [this](talk_base::AsyncPacketSocket*, const char* data, size_t size, const talk_base::SocketAddress& from) {
            HandleUnknownPacket(data, size, from);
        });
    _incoming.push_back(incoming);
}

talk_base::AsyncPacketSocket* TCPPort::TakeIncoming(const talk_base::SocketAddress& address, bool remove)
{
    for (auto it = _incoming.begin(); it != _incoming.end(); ++it) {
        if (it->address == address) {
            talk_base::AsyncPacketSocket* socket = it->socket;
            if (remove) {
                // Otherwise packets would reach HandleUnknownPacket as well as the new owner. The
                // erase invalidates the iterator, so the loop must not go on after it.
                socket->SignalReadPacket.Disconnect(it->slot);
                _incoming.erase(it);
            }
            return socket;
        }
    }
    return nullptr;
}

Connection* TCPPort::MakeConnection(const Candidate& remote, CandidateSource source)
{
    // A remote ssltcp candidate is refused when the source is this port, but accepted from sources
    // other than the two named here.
    if ((remote.protocol() != "tcp" && remote.protocol() != "ssltcp") || IsRelayCandidateType(remote.type())
        || source == CandidateSource::FromOtherPort
        || (source == CandidateSource::FromThisPort && remote.protocol() == "ssltcp"))
        return nullptr;
    auto* connection = new TCPConnection(this, remote, TakeIncoming(remote.address(), true));
    RegisterConnection(connection);
    return connection;
}

int TCPPort::SendToAddress(const char* data, size_t size, const talk_base::SocketAddress& to, bool)
{
    talk_base::AsyncPacketSocket* socket = nullptr;
    // A connection without a socket gives -1 even if an accepted socket waits, and _error stays as
    // it was. The cast relies on this port registering only TCPConnection objects.
    if (auto* connection = static_cast<TCPConnection*>(FindConnection(to)))
        socket = connection->socket();
    else
        socket = TakeIncoming(to, false);
    if (!socket)
        return -1;
    const int sent = socket->Send(data, size);
    if (sent < 0)
        _error = socket->GetError();
    return sent;
}

int TCPPort::SetSocketOption(int option, int value)
{
    // This reaches the listening socket only, not the sockets of connections; a port that does not
    // listen returns -1.
    return _socket ? _socket->SetOption(static_cast<talk_base::AsyncPacketSocket::Option>(option), value) : -1;
}

int TCPPort::GetSocketOption(int option, int* value)
{
    return _socket ? _socket->GetOption(static_cast<talk_base::AsyncPacketSocket::Option>(option), value) : -1;
}

TCPConnection::TCPConnection(TCPPort* port, const Candidate& remote, talk_base::AsyncPacketSocket* socket)
    : Connection(port, 0, remote), _socket(socket)
{
    // A socket passed in was accepted already, so the connected state is not reset and no connect
    // handler is set.
    if (!_socket) {
        const uint32_t ip = port->network() ? port->network()->ip() : port->ip();
        _socket.reset(port->socket_factory()
                          ? port->socket_factory()->CreateClientTcpSocket(
                                talk_base::SocketAddress(ip, 0), remote.address(), port->proxy(),
                                port->user_agent(), remote.protocol() == "ssltcp")
                          : nullptr);
        // With no socket the object still exists and MakeConnection registers it; its SendPayload
        // then fails with kErrorNotConnected.
        if (!_socket)
            return;
        SetConnected(false);
        _socket->SignalConnect.Connect([this](talk_base::AsyncPacketSocket*) { SetConnected(true); });
    }
    _socket->SignalReadPacket.Connect(
        [this](talk_base::AsyncPacketSocket*, const char* data, size_t size, const talk_base::SocketAddress&) {
            HandlePacket(data, size);
        });
    // After a close the write state is no longer Writable, so SendPayload returns -1 with
    // kErrorWouldBlock without trying the socket.
    _socket->SignalClose.Connect([this](talk_base::AsyncPacketSocket*, int) {
        SetConnected(false);
        SetWriteState(WriteTimedOut);
    });
}

// Defined here because the header only forward-declares AsyncPacketSocket, and unique_ptr needs
// the full type to delete it.
TCPConnection::~TCPConnection() = default;

int TCPConnection::SendPayload(const char* data, size_t size)
{
    if (!_socket) {
        _error.store(kErrorNotConnected);
        return -1;
    }
    if (write_state() != Writable) {
        _error.store(kErrorWouldBlock);
        return -1;
    }
    // A result of 0 changes neither the stored error nor the send rate.
    const int sent = _socket->Send(data, size);
    if (sent < 0)
        _error.store(_socket->GetError());
    else if (sent > 0)
        send_rate().Update(static_cast<size_t>(sent));
    return sent;
}

}  // namespace cricket
