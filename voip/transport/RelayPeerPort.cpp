/*
 * Reaches a peer's relay candidate through the servers on this side's own list. The port opens no
 * socket itself: MakeConnection creates a RelayPeerConnection, which opens a socket to one server,
 * pings through it and moves to the next one when it is not writable in time. Moving on is driven
 * by kRelayPeerNextServerMessage on the port's thread, and a connection that has used up the list
 * deletes itself. Payload goes from SendToAddress to the connection's current server.
 */
#include "voip/transport/RelayPeerPort.h"

#include "voip/base/DiagnosticLog.h"
#include "voip/transport/PacketSocket.h"

namespace cricket {

RelayPeerPort* RelayPeerPort::Create(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory,
                                     talk_base::Network* network, uint32_t ip, int min_port, int max_port,
                                     std::string username, std::string password, std::string token)
{
    auto* port = new RelayPeerPort(thread, factory, network, ip, min_port, max_port, std::move(token));
    port->set_credentials(std::move(username), std::move(password));
    return port;
}

RelayPeerPort::RelayPeerPort(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory,
                             talk_base::Network* network, uint32_t ip, int min_port, int max_port,
                             std::string token)
    : Port(thread, "relaypeer", factory, network, ip, min_port, max_port), _token(std::move(token))
{
}

void RelayPeerPort::GatherAddresses()
{
    // Port 0, because only the connections have sockets and none exists yet.
    AddLocalCandidate(talk_base::SocketAddress(ip(), 0), "udp", true);
}

Connection* RelayPeerPort::MakeConnection(const Candidate& remote, CandidateSource source)
{
    if (remote.type() != "relay" || source != CandidateSource::FromMessage)
        return nullptr;
    // Must be refused before construction: the connection's constructor takes the first server at
    // once, and with an empty list it would delete the object while it is still being built.
    if (_servers.empty()) {
        DIAG_LOG(talk_base::LS_WARNING) << "relaypeer: no relay server to reach " << remote.address();
        return nullptr;
    }
    auto* connection = new RelayPeerConnection(this, remote);
    RegisterConnection(connection);
    return connection;
}

int RelayPeerPort::SendToAddress(const char* data, size_t size, const talk_base::SocketAddress& to, bool)
{
    Connection* connection = FindConnection(to);
    if (!connection)
        return -1;
    const int sent = connection->SendPayload(data, size);
    if (sent < 0)
        _error.store(connection->GetError());
    return sent;
}

int RelayPeerPort::SetSocketOption(int option, int value)
{
    // Only recorded here; ConnectNextServer applies the list to each socket it opens.
    _options.emplace_back(option, value);
    return 0;
}

// --- connection -------------------------------------------------------------

RelayPeerConnection::RelayPeerConnection(RelayPeerPort* port, const Candidate& remote)
    : Connection(port, 0, remote), _port(port)
{
    ConnectNextServer();
}

RelayPeerConnection::~RelayPeerConnection()
{
    // A next-server message still queued would otherwise reach a deleted object.
    _port->thread()->Clear(this);
}

void RelayPeerConnection::ConnectNextServer()
{
    // Drops the timers of the server being left, so they cannot cut short the window of the next
    // one.
    _port->thread()->Clear(this, kRelayPeerNextServerMessage);
    DropPendingPings();

    const std::vector<ProtocolAddress>& servers = _port->servers();
    // With two servers the index goes -1, 0, 1 and ends at 2. The object is then gone, so a caller
    // must not touch any member after this method returns.
    if (++_serverIndex >= static_cast<int>(servers.size())) {
        _serverIndex = -1;
        _socket.reset();
        ConnectionDestroyed(this);
        delete this;
        return;
    }
    _socket.reset();

    const ProtocolAddress& server = servers[static_cast<size_t>(_serverIndex)];
    talk_base::PacketSocketFactory* factory = _port->socket_factory();
    const talk_base::SocketAddress local(_port->ip(), 0);
    if (factory && (server.proto == PROTO_TCP || server.proto == PROTO_SSLTCP))
        _socket.reset(factory->CreateClientTcpSocket(local, server.address, _port->proxy(), _port->user_agent(),
                                                     server.proto == PROTO_SSLTCP));
    else if (factory && server.proto == PROTO_UDP)
        _socket.reset(factory->CreateUdpSocket(local, _port->min_port(), _port->max_port()));

    if (!_socket) {
        // OnMessage ignores the next-server message while the state is Writable, so the state has
        // to change before the message is posted.
        if (write_state() == Writable)
            SetWriteState(WriteTimedOut);
        // Posted rather than called, so that a run of failures started by the constructor cannot
        // delete the object before construction is done.
        _port->thread()->Post(this, kRelayPeerNextServerMessage);
        return;
    }
    // Copied because `server` refers into the port's vector, which may move its elements when
    // another server is appended.
    const talk_base::SocketAddress serverAddress = server.address;
    _socket->SignalReadPacket.Connect([this, serverAddress](talk_base::AsyncPacketSocket* socket, const char* data,
                                                            size_t size, const talk_base::SocketAddress& from) {
        // Only the peer's packets, which the server sends from its own address.
        if (socket == _socket.get() && from == serverAddress)
            HandlePacket(data, size);
    });
    for (const auto& [option, value] : _port->socket_options())
        _socket->SetOption(static_cast<talk_base::AsyncPacketSocket::Option>(option), value);

    if (server.proto == PROTO_UDP) {
        SetConnected(true);
        SendPing(Now());
    } else {
        SetConnected(false);
        _socket->SignalConnect.Connect([this](talk_base::AsyncPacketSocket* socket) {
            if (socket != _socket.get())
                return;
            SetConnected(true);
            SendPing(Now());
        });
        _socket->SignalClose.Connect([this](talk_base::AsyncPacketSocket* socket, int) { OnSocketClosed(socket); });
        // A TCP server is checked at 2000 ms and, if writable then, again at 4000 ms by the timer
        // below; a UDP server only at 4000 ms.
        _port->thread()->PostDelayed(kRelayPeerTcpWindowMs, this, kRelayPeerNextServerMessage);
    }
    _port->thread()->PostDelayed(kRelayPeerUdpWindowMs, this, kRelayPeerNextServerMessage);
}

void RelayPeerConnection::OnSocketClosed(talk_base::AsyncPacketSocket* socket)
{
    if (socket != _socket.get())
        return;
    SetConnected(false);
    SetWriteState(WriteTimedOut);
    // Deferred because this runs inside the socket's own close signal, and moving on destroys that
    // socket.
    _port->thread()->Post(this, kRelayPeerNextServerMessage);
}

void RelayPeerConnection::OnMessage(talk_base::Message* message)
{
    if (message->message_id != kRelayPeerNextServerMessage) {
        Connection::OnMessage(message);
        return;
    }
    // A connection writable when its window ends stays on its server.
    if (write_state() != Writable)
        ConnectNextServer();
}

int RelayPeerConnection::SendPayload(const char* data, size_t size)
{
    if (!_socket || _serverIndex < 0) {
        _error.store(kErrorWouldBlock);
        return -1;
    }
    const ProtocolAddress& server = _port->servers()[static_cast<size_t>(_serverIndex)];
    const int sent = _socket->SendTo(data, size, server.address);
    if (sent >= 0) {
        send_rate().Update(size);
        return static_cast<int>(size);
    }
    _error.store(_socket->GetError());
    return sent;
}

}  // namespace cricket
