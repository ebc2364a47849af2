/*
 * Learns a UDP socket's public address from a STUN server. GatherAddresses resolves the server's
 * name when needed and then queues a binding request, whose packet comes back through the table's
 * PacketToSend signal to go out on the socket. Datagrams from the server's address go to the table
 * for matching, and the rest go to DeliverPacket. An answer can offer the mapped address as a
 * candidate and queues the next request, so the requests chain themselves.
 */
#include "voip/transport/StunPort.h"

#include "voip/base/Clock.h"
#include "voip/transport/AsyncResolver.h"
#include "voip/transport/Connection.h"
#include "voip/transport/DirectPort.h"
#include "voip/transport/PacketSocket.h"
#include "voip/transport/StunMessage.h"
#include "voip/transport/StunRequest.h"

namespace cricket {

namespace {

class StunPortBindingRequest final : public StunRequest {
public:
    // The start time is taken here, before any queued delay, so that delay counts towards the
    // keep-alive window.
    StunPortBindingRequest(StunPort* port, bool keep_alive, const talk_base::SocketAddress& server)
        : _port(port), _keepAlive(keep_alive), _server(server), _startTime(talk_base::Time(port->thread()->clock()))
    {
    }

    const talk_base::SocketAddress& server() const { return _server; }

protected:
    void Prepare(StunMessage* message) override { message->SetType(kStunBindingRequest); }

    void OnResponse(StunMessage* response) override
    {
        // The attribute may be absent or not IPv4; then no candidate is added, but the keep-alive
        // series still goes on.
        const StunAddressAttribute* mapped = response->FindAddress(kStunAttrMappedAddress);
        if (mapped && mapped->family() == StunAddressAttribute::kFamilyIPv4)
            _port->AddMappedAddress(talk_base::SocketAddress(mapped->ip(), mapped->port()));
        if (_keepAlive)
            _port->SendBindingRequest(_server, kStunKeepAliveDelayMs);
    }

    // An error answer waits the full 10000 ms, while silence retries after 50 ms.
    void OnErrorResponse(StunMessage*) override { Failed(kStunKeepAliveDelayMs); }
    void OnTimeout() override { Failed(kStunRetryDelayMs); }

private:
    void Failed(int retryDelayMs)
    {
        _port->CandidateFailed(_port);
        const uint32_t now = talk_base::Time(_port->thread()->clock());
        // A request queued with a 10000 ms delay and then unanswered for 9500 ms of sends stands
        // at about 19500 ms here, inside the 50000 ms window, so another follows. The new request
        // copies _server before this one is deleted.
        if (_keepAlive && talk_base::TimeDiff(now, _startTime) <= kStunKeepAliveWindowMs)
            _port->SendBindingRequest(_server, retryDelayMs);
    }

    StunPort* _port;
    bool _keepAlive;
    talk_base::SocketAddress _server;
    uint32_t _startTime;
};

}  // namespace

StunPort* StunPort::Create(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory,
                           talk_base::Network* network, uint32_t ip, int min_port, int max_port,
                           const talk_base::SocketAddress& server)
{
    // The holder deletes the port if the socket fails; on success the caller takes ownership.
    auto port = std::unique_ptr<StunPort>(new StunPort(thread, factory, network, ip, min_port, max_port, server));
    return port->OpenSocket() ? port.release() : nullptr;
}

StunPort::StunPort(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory, talk_base::Network* network,
                   uint32_t ip, int min_port, int max_port, const talk_base::SocketAddress& server)
    : Port(thread, "stun", factory, network, ip, min_port, max_port),
      _server(server),
      _requests(std::make_unique<StunTransactionTable>(thread))
{
    // The cast holds only while every request in this table is a StunPortBindingRequest, so
    // nothing else may be added through requests().
    _requests->PacketToSend.Connect([this](const char* data, size_t size, StunRequest* request) {
        SendToAddress(data, size, static_cast<StunPortBindingRequest*>(request)->server(), false);
    });
}

StunPort::~StunPort()
{
    // Requests first: their callbacks reach back into the port.
    _requests->Clear();
    _resolver.reset();
}

bool StunPort::OpenSocket()
{
    if (!socket_factory())
        return false;
    _socket.reset(socket_factory()->CreateUdpSocket(talk_base::SocketAddress(ip(), 0), min_port(), max_port()));
    if (!_socket)
        return false;
    _socket->SignalReadPacket.Connect([this](talk_base::AsyncPacketSocket*, const char* data, size_t size,
                                             const talk_base::SocketAddress& from) {
        // _server is read on arrival, so a resolved address counts as soon as OnResolved stores
        // it. A server packet that matches no request is dropped, not delivered.
        if (from == _server)
            _requests->MatchAnswer(data, size);
        else
            DeliverPacket(this, data, size, from);
    });
    return true;
}

void StunPort::GatherAddresses()
{
    if (_server.NeedsLookup())
        ResolveServer();
    else
        SendBindingRequest(_server, 0);
}

void StunPort::SendBindingRequest(const talk_base::SocketAddress& server, int delayMs)
{
    _requests->SendAfterDelay(std::make_unique<StunPortBindingRequest>(this, true, server), delayMs);
}

void StunPort::ResolveServer()
{
    // The resolver is kept after it finishes, so a port starts at most one lookup, and a result
    // that still needs one cannot loop.
    if (_resolver)
        return;
    _resolver = std::make_unique<talk_base::AsyncResolver>(thread(), _server);
    _resolver->SignalDone.Connect([this](talk_base::AsyncResolver* resolver) { OnResolved(resolver); });
    _resolver->Start();
}

void StunPort::OnResolved(talk_base::AsyncResolver* resolver)
{
    if (resolver->error() != 0) {
        CandidateFailed(this);
        return;
    }
    _server = resolver->address();
    GatherAddresses();
}

Connection* StunPort::MakeConnection(const Candidate& remote, CandidateSource)
{
    if (remote.protocol() != "udp" || IsRelayCandidateType(remote.type()))
        return nullptr;
    auto* connection = new ProxyConnection(this, 0, remote);
    RegisterConnection(connection);
    return connection;
}

int StunPort::SendToAddress(const char* data, size_t size, const talk_base::SocketAddress& to, bool)
{
    const int sent = _socket->SendTo(data, size, to);
    if (sent < 0)
        _error = _socket->GetError();
    return sent;
}

int StunPort::SetSocketOption(int option, int value)
{
    return _socket->SetOption(static_cast<talk_base::AsyncPacketSocket::Option>(option), value);
}

}  // namespace cricket
