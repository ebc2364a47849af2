/*
 * Obtains relayed addresses from a list of servers and carries packets through them. A RelayEntry
 * works down the port's list by its own index: ConnectToServer opens a RelayConnection, whose
 * AllocateRequest leads to OnAllocated and a later refresh, or on timeout to TryNextServer.
 * Outgoing packets enter at SendToAddress, which picks an entry by destination, and SendWrapped
 * sends them raw or wrapped; incoming ones pass through OnServerPacket to DeliverFromRelay.
 * Connecting, timeouts and clean-up run on the port's thread, while a mutex guards the entry list
 * because sends can come from another thread.
 */
#include "voip/transport/RelayPort.h"

#include "voip/base/ByteBuffer.h"
#include "voip/base/Clock.h"
#include "voip/base/DiagnosticLog.h"
#include "voip/base/Random.h"
#include "voip/transport/Connection.h"
#include "voip/transport/PacketSocket.h"
#include "voip/transport/StunMessage.h"
#include "voip/transport/StunRequest.h"

#include <algorithm>
#include <cstring>

namespace cricket {

namespace {

// The cookie is the value of a message's first attribute, after the 20-byte
// header and the 4-byte attribute header.
constexpr size_t kRelayCookieOffset = 24;
constexpr int kAllocateMinDelayMs = 200;
constexpr int kAllocateBaseDelayMs = 100;
constexpr int kAllocateTransmissions = 5;
constexpr uint32_t kLockOption = 1;
constexpr size_t kKeptFragmentPrefix = 2;

std::unique_ptr<StunByteStringAttribute> BytesAttribute(uint16_t type, std::string_view bytes)
{
    auto attribute = StunAttribute::NewBytesAttribute(type);
    attribute->CopyInBytes(bytes);
    return attribute;
}

}  // namespace

// The socket to one server and the allocate requests sent on it.
class RelayConnection final {
public:
    // Takes ownership of the socket. The lambda below captures this object, so it has to stay at
    // one address, which its owners ensure by holding it through a unique_ptr.
    RelayConnection(const ProtocolAddress& server, talk_base::AsyncPacketSocket* socket, talk_base::Thread* thread)
        : _server(server), _socket(socket), _requests(std::make_unique<StunTransactionTable>(thread))
    {
        _requests->PacketToSend.Connect(
            [this](const char* data, size_t size, StunRequest*) { Send(data, size); });
    }
    ~RelayConnection()
    {
        // Requests first: they point at the entry.
        _requests.reset();
    }

    const ProtocolAddress& server() const { return _server; }
    talk_base::AsyncPacketSocket* socket() const { return _socket.get(); }
    StunTransactionTable& requests() { return *_requests; }

    int Send(const char* data, size_t size) { return _socket->SendTo(data, size, _server.address); }
    int GetError() const { return _socket->GetError(); }

    // Out of service: no more requests, no more socket events.
    void Retire()
    {
        // Also drops a refresh still waiting to be sent. The object itself has to survive this
        // call, which can come from inside one of its own requests or socket signals.
        _requests->Clear();
        _socket->SignalReadPacket.DisconnectAll();
        _socket->SignalConnect.DisconnectAll();
        _socket->SignalClose.DisconnectAll();
    }

private:
    ProtocolAddress _server;
    std::unique_ptr<talk_base::AsyncPacketSocket> _socket;
    std::unique_ptr<StunTransactionTable> _requests;
};

namespace {

// Serves both the first allocation and the refreshes. It sits in the request table of the
// connection it points to, so its plain pointers rely on the connection and the entry outliving
// that table.
class AllocateRequest final : public StunRequest {
public:
    AllocateRequest(RelayEntry* entry, RelayPort* port, RelayConnection* connection)
        : _entry(entry),
          _port(port),
          _connection(connection),
          _createdMs(talk_base::Time(port->thread()->clock()))
    {
    }

protected:
    void Prepare(StunMessage* message) override
    {
        message->SetType(kStunAllocateRequest);
        // The cookie has to be the first attribute: that puts its value at byte 24, the same
        // position where OnServerPacket looks for it in packets from the server.
        message->AddAttribute(BytesAttribute(kStunAttrMagicCookie, _port->relay_cookie()));
        message->AddAttribute(BytesAttribute(kStunAttrUsername, _port->username_fragment()));
        if (!_port->relay_token().empty())
            message->AddAttribute(BytesAttribute(kStunAttrRelayToken, _port->relay_token()));
    }

    // 200, 200, 400, 800 and 1600 ms; gives up 1600 ms after the fifth sending.
    int GetNextDelay() override
    {
        const int delay = std::max(kAllocateMinDelayMs, kAllocateBaseDelayMs << _count);
        if (++_count == kAllocateTransmissions)
            _timedOut = true;
        return delay;
    }

    void OnResponse(StunMessage*) override
    {
        // Every answer queues the next request, so the allocation is renewed for as long as the
        // server replies. OnAllocated therefore runs again on each refresh, and the code behind it
        // has to accept repeats.
        _entry->OnAllocated(_connection->server());
        _entry->ScheduleRefresh();
    }

    void OnErrorResponse(StunMessage*) override
    {
        const uint32_t now = talk_base::Time(_port->thread()->clock());
        // The age is measured from the construction of the request, not from its last sending.
        // Within the window an error leads to another request on the same connection after the
        // refresh delay; later errors queue nothing here.
        if (static_cast<uint32_t>(talk_base::TimeDiff(now, _createdMs)) <= kRelayErrorRefreshWindowMs)
            _entry->ScheduleRefresh();
    }

    void OnTimeout() override { _entry->TryNextServer(_connection->socket()); }

private:
    RelayEntry* _entry;
    RelayPort* _port;
    RelayConnection* _connection;
    uint32_t _createdMs;
};

}  // namespace

// --- entry ------------------------------------------------------------------

RelayEntry::RelayEntry(RelayPort* port, const talk_base::SocketAddress& remote) : _port(port), _remote(remote) {}

RelayEntry::~RelayEntry()
{
    // Removes connect and timeout messages addressed to this entry before it goes, as the thread
    // would otherwise deliver them to freed memory.
    _port->thread()->Clear(this);
    _current.reset();
}

void RelayEntry::ConnectToServer()
{
    if (_connected.load())
        return;
    const ProtocolAddress* server = _port->ServerAt(_serverIndex);
    // With two servers, indexes 0 and 1 are tried and index 2 yields null. Nothing is posted then,
    // so this entry's search ends here.
    if (!server) {
        DIAG_LOG(talk_base::LS_WARNING) << "relay: no server left for " << _remote << " (port "
                                        << _port->name() << ")";
        return;
    }
    // Handed to the port rather than destroyed, because this method may be running inside a
    // callback of that same connection. The move also leaves _current null, which marks that there
    // is no socket until a new one is made.
    if (_current)
        _port->RetireRelayConnection(std::move(_current));

    talk_base::PacketSocketFactory* factory = _port->socket_factory();
    talk_base::AsyncPacketSocket* socket = nullptr;
    const talk_base::SocketAddress local(_port->ip(), 0);
    if (factory && (server->proto == PROTO_TCP || server->proto == PROTO_SSLTCP))
        socket = factory->CreateClientTcpSocket(local, server->address, _port->proxy(), _port->user_agent(),
                                                server->proto == PROTO_SSLTCP);
    else if (factory && server->proto == PROTO_UDP)
        socket = factory->CreateUdpSocket(local, _port->min_port(), _port->max_port());
    if (!socket) {
        // Going through the message queue instead of calling TryNextServer directly keeps a list
        // of unusable servers from nesting one call per server.
        _port->thread()->Post(this, kRelayEntryTimeoutMessage);
        return;
    }

    socket->SignalReadPacket.Connect([this](talk_base::AsyncPacketSocket* from, const char* data, size_t size,
                                            const talk_base::SocketAddress&) { OnServerPacket(from, data, size); });
    _current = std::make_unique<RelayConnection>(*server, socket, _port->thread());
    for (const auto& [option, value] : _port->socket_options())
        socket->SetOption(static_cast<talk_base::AsyncPacketSocket::Option>(option), value);

    RelayConnection* connection = _current.get();
    // UDP needs no handshake, so the request goes out at once and its own limit on repeats decides
    // when to give up. TCP has to wait for the connect signal, before which no request exists that
    // could time out, so it gets a timer as well.
    if (server->proto == PROTO_UDP) {
        connection->requests().Send(std::make_unique<AllocateRequest>(this, _port, connection));
        return;
    }
    socket->SignalClose.Connect([this](talk_base::AsyncPacketSocket* closed, int) { TryNextServer(closed); });
    socket->SignalConnect.Connect([this, connection](talk_base::AsyncPacketSocket*) {
        connection->requests().Send(std::make_unique<AllocateRequest>(this, _port, connection));
    });
    _port->thread()->PostDelayed(kRelaySoftTimeoutMs, this, kRelayEntryTimeoutMessage);
}

void RelayEntry::OnMessage(talk_base::Message* message)
{
    if (message->message_id == kRelayEntryConnectMessage) {
        ConnectToServer();
        return;
    }
    if (message->message_id != kRelayEntryTimeoutMessage)
        return;
    // No connection means that the last attempt got no socket, so there is no server to report as
    // slow and the search just moves on.
    if (!_current) {
        TryNextServer(nullptr);
        return;
    }
    if (_connected.load())
        return;
    // A server that times out here is reported twice: as slow now, and as failed by TryNextServer.
    _port->ServerSlow(_current->server());
    TryNextServer(_current->socket());
}

void RelayEntry::TryNextServer(talk_base::AsyncPacketSocket* socket)
{
    // Events of sockets already replaced are ignored.
    if (socket && (!_current || _current->socket() != socket))
        return;
    if (_current)
        _port->ServerFailed(_current->server());
    ++_serverIndex;
    // Has to come before ConnectToServer, because AllocateRequest reads the username fragment when
    // it is prepared and the next server should get the new one.
    _port->RenewUsernameFragment();
    ConnectToServer();
}

void RelayEntry::OnAllocated(const ProtocolAddress& server)
{
    // Set before anything is announced: a listener may send as soon as the candidate is ready, and
    // SendToAddress refuses while no entry is connected. The address is added next, so that it is
    // among the candidates when CandidateReady fires.
    _connected.store(true);
    _port->AddRelayedAddress(server);
    _port->OnAllocatedEntry();
}

void RelayEntry::ScheduleRefresh()
{
    if (!_current)
        return;
    _current->requests().SendAfterDelay(std::make_unique<AllocateRequest>(this, _port, _current.get()),
                                        kRelayRefreshDelayMs);
}

int RelayEntry::SendWrapped(const char* data, size_t size, const talk_base::SocketAddress& to)
{
    if (!_current) {
        _error.store(0);
        return -1;
    }
    int sent;
    // Once the server has confirmed the lock, packets to this entry's own destination go out
    // without any header. Another destination, as when the first entry stands in for one that is
    // still connecting, needs the wrapping to tell the server where to send.
    if (_locked.load() && to == _remote) {
        sent = _current->Send(data, size);
    } else {
        StunMessage request;
        request.SetType(kStunSendRequest);
        request.AssignTransactionId(talk_base::CreateRandomString(kStunTransactionIdLength));
        request.AddAttribute(BytesAttribute(kStunAttrMagicCookie, _port->relay_cookie()));
        request.AddAttribute(BytesAttribute(kStunAttrUsername, _port->username_fragment()));
        auto destination = StunAttribute::NewAddressAttribute(kStunAttrDestinationAddress);
        destination->SetFamily(StunAddressAttribute::kFamilyIPv4);
        destination->SetIP(to.ip());
        destination->SetPort(to.port());
        request.AddAttribute(std::move(destination));
        // -1 marks an address without a relay channel, and the attribute is then left out.
        if (to.relayChannel() != -1) {
            auto channel = StunAttribute::NewUInt32Attribute(kStunAttrRelayChannel);
            channel->SetValue(static_cast<uint32_t>(to.relayChannel()));
            request.AddAttribute(std::move(channel));
        }
        // Asks the server to lock onto this destination, repeated with each wrapped packet until
        // the confirmation arrives. It is not sent for other destinations, since the raw path
        // holds for _remote alone.
        if (to == _remote) {
            auto options = StunAttribute::NewUInt32Attribute(kStunAttrOptions);
            options->SetValue(kLockOption);
            request.AddAttribute(std::move(options));
        }
        request.AddAttribute(BytesAttribute(kStunAttrData, std::string_view(data, size)));
        talk_base::ByteBuffer packet;
        if (!request.Write(&packet)) {
            _error.store(0);
            return -1;
        }
        sent = _current->Send(packet.Data(), packet.Length());
    }
    // A wrapped packet is longer than its payload, so the caller is told the payload size and not
    // the number of bytes put on the socket.
    if (sent > 0)
        return static_cast<int>(size);
    _error.store(_current->GetError());
    return -1;
}

void RelayEntry::OnServerPacket(talk_base::AsyncPacketSocket* socket, const char* data, size_t size)
{
    if (!_current || _current->socket() != socket)
        return;
    const std::string& cookie = _port->relay_cookie();
    // The length is checked first so that the comparison stays inside the packet: a 4-byte cookie
    // needs at least 28 bytes. Anything shorter, or with other bytes there, is treated as raw
    // data.
    const bool relayMessage = size >= cookie.size() + kRelayCookieOffset
        && std::memcmp(data + kRelayCookieOffset, cookie.data(), cookie.size()) == 0;
    if (!relayMessage) {
        // Raw packets come only from the locked destination.
        if (_locked.load())
            _port->DeliverFromRelay(data, size, _remote);
        return;
    }

    StunMessage message;
    talk_base::ByteBuffer buffer(data, size);
    if (!message.Read(&buffer))
        return;
    // Tried before the type checks, so answers to allocate requests are consumed by the table and
    // never reach the data path.
    if (_current->requests().MatchAnswer(&message))
        return;
    if (message.type() == kStunSendResponse) {
        const StunUInt32Attribute* options = message.FindUInt32(kStunAttrOptions);
        // Bit 0 is the same bit as kLockOption, so this is the server's confirmation of the lock.
        // From here on SendWrapped sends raw and raw packets are accepted.
        if (options && options->GetBit(0))
            _locked.store(true);
        return;
    }
    if (message.type() != kStunDataIndication)
        return;
    const StunAddressAttribute* source = message.FindAddress(kStunAttrMappedAddress);
    const StunByteStringAttribute* payload = message.FindBytes(kStunAttrData);
    const StunUInt32Attribute* channel = message.FindUInt32(kStunAttrRelayChannel);
    if (!source || !payload || !channel || source->family() != StunAddressAttribute::kFamilyIPv4)
        return;
    talk_base::SocketAddress from(source->ip(), source->port());
    // The channel becomes part of the sender address before the lookup in DeliverFromRelay, which
    // is why an indication without one was dropped above.
    from.SetRelayChannel(static_cast<int32_t>(channel->value()));
    _port->DeliverFromRelay(payload->bytes().data(), payload->bytes().size(), from);
}

// --- port -------------------------------------------------------------------

RelayPort* RelayPort::Create(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory,
                             talk_base::Network* network, uint32_t ip, int min_port, int max_port,
                             std::string username, std::string password, const std::string& cookie,
                             std::string token)
{
    // An empty cookie selects the default. The explicit length takes exactly four bytes, even if
    // one of them is zero.
    auto* port = new RelayPort(thread, factory, network, ip, min_port, max_port,
                               cookie.empty() ? std::string(kDefaultRelayCookie, 4) : cookie, std::move(token));
    port->set_credentials(std::move(username), std::move(password));
    return port;
}

RelayPort::RelayPort(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory, talk_base::Network* network,
                     uint32_t ip, int min_port, int max_port, std::string cookie, std::string token)
    : Port(thread, "relay", factory, network, ip, min_port, max_port),
      _cookie(std::move(cookie)),
      _token(std::move(token))
{
    // The first entry starts without a destination so that gathering can allocate before any peer
    // is known; the first payload sent claims it.
    _entries.push_back(std::make_unique<RelayEntry>(this, talk_base::SocketAddress()));
}

RelayPort::~RelayPort()
{
    // The port's own messages go first, then the entries, each of which clears its messages on the
    // thread, and last the connections still waiting to be reaped.
    thread()->Clear(this);
    std::lock_guard lock(_entriesMutex);
    _entries.clear();
    _retired.clear();
}

void RelayPort::AppendServer(const ProtocolAddress& server)
{
    // Read at the time of the call, so the proxy has to be set before servers are appended. Behind
    // an HTTPS or unknown proxy, adding UDP server A and then SSLTCP server B gives the order B,
    // A, and B is tried first.
    const talk_base::ProxyType proxy = this->proxy().type;
    if (server.proto == PROTO_SSLTCP
        && (proxy == talk_base::ProxyType::Https || proxy == talk_base::ProxyType::Unknown))
        _servers.push_front(server);
    else
        _servers.push_back(server);
}

const ProtocolAddress* RelayPort::ServerAt(uint64_t index) const
{
    return index < _servers.size() ? &_servers[index] : nullptr;
}

void RelayPort::AddRelayedAddress(const ProtocolAddress& address)
{
    // Refreshes and later entries allocate on the same server again.
    AddLocalCandidate(address.address, ProtocolName(address.proto), false);
}

size_t RelayPort::entry_count() const
{
    std::lock_guard lock(_entriesMutex);
    return _entries.size();
}

RelayEntry* RelayPort::entry(size_t index) const
{
    std::lock_guard lock(_entriesMutex);
    // The pointer is used after the lock is released. That works because entries are removed only
    // in the destructor and keep their address when the vector grows.
    return index < _entries.size() ? _entries[index].get() : nullptr;
}

void RelayPort::GatherAddresses()
{
    entry(0)->ConnectToServer();
    _ready = false;
}

void RelayPort::OnAllocatedEntry()
{
    // Refreshes and further entries also end up here, but only the first allocation after
    // GatherAddresses raises CandidateReady.
    if (_ready)
        return;
    _ready = true;
    CandidateReady(this);
}

void RelayPort::RenewUsernameFragment()
{
    // The first two characters survive and the rest is drawn anew, so "abcdef" might become
    // "abXYZW" if the credential length were 6. The password stays as it was.
    std::string fragment = username_fragment().substr(0, kKeptFragmentPrefix);
    fragment += talk_base::CreateRandomString(kPortCredentialLength - kKeptFragmentPrefix);
    set_credentials(std::move(fragment), password());
}

void RelayPort::RetireRelayConnection(std::unique_ptr<RelayConnection> connection)
{
    connection->Retire();
    // Kept alive until the reap message, when the callback that led here has returned. One pending
    // message is enough, as it empties the whole list.
    _retired.push_back(std::move(connection));
    if (!thread()->HasPending(this, kRelayReapMessage))
        thread()->Post(this, kRelayReapMessage);
}

void RelayPort::OnMessage(talk_base::Message* message)
{
    if (message->message_id == kRelayReapMessage) {
        _retired.clear();
        return;
    }
    Port::OnMessage(message);
}

void RelayPort::DeliverFromRelay(const char* data, size_t size, const talk_base::SocketAddress& from)
{
    if (Connection* connection = FindConnection(from))
        connection->HandlePacket(data, size);
    else
        HandleUnknownPacket(data, size, from);
}

Connection* RelayPort::MakeConnection(const Candidate& remote, CandidateSource source)
{
    Candidate target = remote;
    // Two pairings are accepted: a "relaypstn" candidate from a message, which is given the fixed
    // channel, and a "relaypeer" candidate that this port itself produced. Other combinations give
    // null.
    if (remote.type() == "relaypstn" && source == CandidateSource::FromMessage) {
        talk_base::SocketAddress address = remote.address();
        address.SetRelayChannel(kRelayPstnChannel);
        target.set_address(address);
    } else if (remote.type() != "relaypeer" || source != CandidateSource::FromThisPort) {
        return nullptr;
    }
    // Stays at 0, the first candidate, when no local one shares the remote's protocol.
    size_t localIndex = 0;
    const std::vector<Candidate>& locals = candidates();
    for (size_t i = 0; i < locals.size(); ++i) {
        if (locals[i].protocol() == target.protocol()) {
            localIndex = i;
            break;
        }
    }
    auto* connection = new ProxyConnection(this, localIndex, target);
    RegisterConnection(connection);
    return connection;
}

int RelayPort::SendToAddress(const char* data, size_t size, const talk_base::SocketAddress& to, bool payload)
{
    RelayEntry* chosen = nullptr;
    RelayEntry* first = nullptr;
    RelayEntry* added = nullptr;
    {
        std::lock_guard lock(_entriesMutex);
        first = _entries.front().get();
        for (const auto& entry : _entries) {
            // An entry without a destination is taken over by the first payload. Packets that are
            // not payload neither claim an entry nor add one, so they cannot use up the limited
            // number of entries.
            if (entry->remote_address().ip() == 0) {
                if (payload) {
                    entry->set_remote_address(to);
                    chosen = entry.get();
                    break;
                }
                continue;
            }
            if (entry->remote_address() == to) {
                chosen = entry.get();
                break;
            }
        }
        if (!chosen && payload) {
            if (_entries.size() < kMaxRelayEntries) {
                _entries.push_back(std::make_unique<RelayEntry>(this, to));
                added = chosen = _entries.back().get();
                // Starts at the server the first entry has reached, instead of working through the
                // ones already given up.
                added->set_server_index(first->server_index());
            } else {
                DIAG_LOG(talk_base::LS_WARNING) << "relay: no entry for " << to << ", port " << name() << " has "
                                                << kMaxRelayEntries << " already";
            }
        }
    }
    // On the port's own thread this runs inline; from the media thread the
    // caller waits for it.
    if (added)
        thread()->Send(added, kRelayEntryConnectMessage);

    // While a new entry is still allocating, or when none could be added, the packet goes through
    // the first entry, wrapped with its real destination.
    if (!chosen || !chosen->connected())
        chosen = first;
    if (!chosen->connected()) {
        _error.store(kErrorWouldBlock);
        return -1;
    }
    const int sent = chosen->SendWrapped(data, size, to);
    if (sent < 0)
        _error.store(chosen->GetError());
    return sent;
}

int RelayPort::SetSocketOption(int option, int value)
{
    int result = 0;
    {
        std::lock_guard lock(_entriesMutex);
        for (const auto& entry : _entries) {
            RelayConnection* connection = entry->current_connection();
            // An entry between servers has no socket to set; it gets the option from the recorded
            // list when ConnectToServer opens the next one.
            if (!connection)
                continue;
            if (connection->socket()->SetOption(static_cast<talk_base::AsyncPacketSocket::Option>(option), value)
                < 0) {
                _error.store(connection->GetError());
                result = -1;
            }
        }
    }
    // Recorded even if a socket refused it, so later sockets are offered it as well; the result is
    // -1 as soon as one current socket fails.
    _options.emplace_back(option, value);
    return result;
}

}  // namespace cricket
