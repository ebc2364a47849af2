/*
 * Answers and filters the STUN binding checks that reach a port and decides when the port ends.
 * HandleUnknownPacket takes packets from addresses without a connection, lets ParseStunPacket
 * match the username against the port's fragment and raises UnknownPeerRequest for valid requests.
 * Connections enter through RegisterConnection and leave through OnConnectionGone, which share the
 * address map and the set of owned connections. Once ArmTimeout's delay has run out, the port
 * deletes itself as soon as the map is empty, so a pointer to it must be dropped when
 * PortDestroyed is raised.
 */
#include "voip/transport/Port.h"

#include "voip/base/ByteBuffer.h"
#include "voip/base/Network.h"
#include "voip/base/Random.h"
#include "voip/base/ThreadCheck.h"
#include "voip/transport/Connection.h"
#include "voip/transport/StunMessage.h"

#include <array>
#include <utility>

namespace cricket {

namespace {

// Indexed by the ProtocolType value, so the order must follow the enum: PROTO_SSLTCP is 2 and
// finds "ssltcp".
constexpr std::array<const char*, 3> kProtocolNames = {"udp", "tcp", "ssltcp"};

constexpr int kPortBadRequestCode = 400;
constexpr std::string_view kPortBadRequestReason = "BAD REQUEST";

}  // namespace

const char* ProtocolName(ProtocolType protocol)
{
    // A code such as 3 gives null, so callers that compare or build strings from the result must
    // stay within the enum.
    const auto index = static_cast<size_t>(protocol);
    return index < kProtocolNames.size() ? kProtocolNames[index] : nullptr;
}

// Leaves *protocol untouched when no name matches, so the result must be checked before the value
// is used.
bool ParseProtocolName(std::string_view name, ProtocolType* protocol)
{
    for (size_t i = 0; i < kProtocolNames.size(); ++i) {
        if (name == kProtocolNames[i]) {
            *protocol = static_cast<ProtocolType>(i);
            return true;
        }
    }
    return false;
}

Port::Port(talk_base::Thread* thread, std::string type, talk_base::PacketSocketFactory* factory,
           talk_base::Network* network, uint32_t ip, int min_port, int max_port)
    : _thread(thread),
      _factory(factory),
      _type(std::move(type)),
      _network(network),
      _ip(ip),
      _minPort(min_port),
      _maxPort(max_port),
      _usernameFragment(talk_base::CreateRandomString(kPortCredentialLength)),
      _password(talk_base::CreateRandomString(kPortCredentialLength))
{
}

Port::~Port()
{
    // Timeout and destroy messages still queued point to this port and must not be delivered after
    // it is gone.
    _thread->Clear(this);
    // The members are emptied before the first delete, so that code reached from a connection's
    // destructor cannot look up one that is already deleted.
    const std::set<Connection*> owned = std::move(_owned);
    _owned.clear();
    _connections.clear();
    for (Connection* connection : owned)
        delete connection;
}

void Port::set_proxy(std::string user_agent, const talk_base::ProxyInfo& proxy)
{
    _userAgent = std::move(user_agent);
    _proxy = proxy;
}

// --- candidates and connections ---------------------------------------------

void Port::AddLocalCandidate(const talk_base::SocketAddress& address, std::string protocol, bool final)
{
    VOIP_CHECK_THREAD(_thread);
    Candidate candidate(_name, std::move(protocol), address, _preference, _usernameFragment, _password, _type,
                        _network ? _network->name() : std::string(), _generation);
    // Keep-alive answers repeat the same address; the list must not grow with them.
    for (const Candidate& known : _candidates) {
        // Returning here skips CandidateReady too: a repeated candidate announces nothing, even
        // with final set.
        if (known.IsEquivalent(candidate))
            return;
    }
    _candidates.push_back(std::move(candidate));
    if (final)
        CandidateReady(this);
}

void Port::RegisterConnection(Connection* connection)
{
    VOIP_CHECK_THREAD(_thread);
    // A newer connection for the same address takes over the map entry; the older one then stays
    // in _owned alone.
    _connections[connection->remote_candidate().address()] = connection;
    _owned.insert(connection);
    // Subscribed before ConnectionAdded is raised, so that a connection destroyed by one of its
    // listeners is still removed from both containers.
    connection->ConnectionDestroyed.Connect([this](Connection* gone) { OnConnectionGone(gone); });
    ConnectionAdded(this, connection);
}

// ParseStunPacket compares with the current fragment, so checks that still use the previous one
// stop matching from here on.
void Port::set_credentials(std::string username_fragment, std::string password)
{
    _usernameFragment = std::move(username_fragment);
    _password = std::move(password);
}

Connection* Port::FindConnection(const talk_base::SocketAddress& remote) const
{
    const auto it = _connections.find(remote);
    return it == _connections.end() ? nullptr : it->second;
}

void Port::OnConnectionGone(Connection* connection)
{
    VOIP_CHECK_THREAD(_thread);
    _owned.erase(connection);
    // Only its own entry: a newer connection may hold the address by now.
    const auto it = _connections.find(connection->remote_candidate().address());
    if (it != _connections.end() && it->second == connection)
        _connections.erase(it);
    // Before the timeout an empty map is normal and the port waits for connections; after it,
    // losing the last one ends the port.
    if (_lifetime == PortLifetime::TimedOut && _connections.empty())
        _thread->Post(this, kPortDestroyMessage);
}

// --- incoming STUN ----------------------------------------------------------

void Port::HandleUnknownPacket(const char* data, size_t size, const talk_base::SocketAddress& from)
{
    VOIP_CHECK_THREAD(_thread);
    std::unique_ptr<StunMessage> message;
    std::string remoteUsername;
    // True without a message means STUN that was ignored or already answered with an error, so
    // there is nothing left to pass on.
    if (!ParseStunPacket(data, size, from, &message, &remoteUsername) || !message)
        return;
    // Answers from addresses we never talked to are dropped unanswered.
    if (message->type() == kStunBindingRequest)
        UnknownPeerRequest(this, from, message, remoteUsername);
}

bool Port::ParseStunPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                           std::unique_ptr<StunMessage>* out, std::string* remote_username)
{
    // Cleared first, so that no early return leaves the caller with results of a previous packet.
    out->reset();
    remote_username->clear();

    auto message = std::make_unique<StunMessage>();
    talk_base::ByteBuffer buffer(data, size);
    // Bytes left over behind the message make the packet count as not STUN, just like a failed
    // read.
    if (!message->Read(&buffer) || buffer.Length() != 0)
        return false;

    const StunByteStringAttribute* usernameAttribute = message->FindBytes(kStunAttrUsername);
    const std::string_view username =
        usernameAttribute ? std::string_view(usernameAttribute->bytes()) : std::string_view();
    const std::string_view fragment = _usernameFragment;
    // Keeps the subtraction below from wrapping around. A missing username counts as empty; one
    // that is too short is ignored without an error answer.
    if (username.size() < fragment.size())
        return true;
    const size_t rest = username.size() - fragment.size();

    // The side being asked comes first in the username. With our fragment "AAAA" and the peer's
    // "BBBB", a request to us carries "AAAABBBB" and the answer to our own ping "BBBBAAAA"; both
    // yield "BBBB".
    switch (message->type()) {
    case kStunBindingRequest:
        if (username.substr(0, fragment.size()) != fragment) {
            SendBindingError(*message, from, kPortBadRequestCode, kPortBadRequestReason);
            return true;
        }
        *remote_username = username.substr(fragment.size());
        break;
    case kStunBindingResponse:
    case kStunBindingErrorResponse:
        // Our pings carry the peer's username followed by our fragment.
        if (username.substr(rest) != fragment)
            return true;
        // Callers that receive an error answer can therefore rely on FindErrorCode finding one.
        if (message->type() == kStunBindingErrorResponse && !message->FindErrorCode())
            return true;
        *remote_username = username.substr(0, rest);
        break;
    default:
        return true;
    }
    *out = std::move(message);
    return true;
}

// --- answers ----------------------------------------------------------------

namespace {

// Transaction id and username are echoed unchanged, because the asker recognises its answer by
// them.
std::unique_ptr<StunMessage> NewAnswer(uint16_t type, const StunMessage& request,
                                       const StunByteStringAttribute& username)
{
    auto answer = std::make_unique<StunMessage>();
    answer->SetType(type);
    answer->AssignTransactionId(request.transaction_id());
    auto copy = StunAttribute::NewBytesAttribute(kStunAttrUsername);
    copy->CopyInBytes(username.bytes());
    answer->AddAttribute(std::move(copy));
    return answer;
}

}  // namespace

// Reports to the peer the address its request came from. A request without a username gets no
// answer and does not count as a ping.
void Port::SendBindingSuccess(const StunMessage& request, const talk_base::SocketAddress& to)
{
    const StunByteStringAttribute* username = request.FindBytes(kStunAttrUsername);
    if (!username)
        return;
    auto answer = NewAnswer(kStunBindingResponse, request, *username);
    auto mapped = StunAttribute::NewAddressAttribute(kStunAttrMappedAddress);
    mapped->SetFamily(StunAddressAttribute::kFamilyIPv4);
    mapped->SetPort(to.port());
    mapped->SetIP(to.ip());
    answer->AddAttribute(std::move(mapped));

    talk_base::ByteBuffer packet;
    if (answer->Write(&packet))
        SendToAddress(packet.Data(), packet.Length(), to, false);  // a lost answer is pinged again

    // Counted even if the answer could not be written or sent: the request did arrive.
    if (Connection* connection = FindConnection(to))
        connection->MarkPingReceived();
}

void Port::SendBindingError(const StunMessage& request, const talk_base::SocketAddress& to, int code,
                            std::string_view reason)
{
    const StunByteStringAttribute* username = request.FindBytes(kStunAttrUsername);
    if (!username)
        return;
    auto answer = NewAnswer(kStunBindingErrorResponse, request, *username);
    auto error = StunAttribute::NewErrorCodeAttribute();
    error->SetCode(code);
    error->SetReason(reason);
    answer->AddAttribute(std::move(error));

    talk_base::ByteBuffer packet;
    if (answer->Write(&packet))
        SendToAddress(packet.Data(), packet.Length(), to, false);
}

// --- lifetime ---------------------------------------------------------------

void Port::ArmTimeout()
{
    // Callers may arm freely; the session does so when it adds a port while running and again when
    // gathering starts.
    if (_lifetime != PortLifetime::NotStarted)
        return;
    _lifetime = PortLifetime::Running;
    _thread->PostDelayed(kPortTimeoutMs, this, kPortTimeoutMessage);
}

void Port::OnMessage(talk_base::Message* message)
{
    VOIP_CHECK_THREAD(_thread);
    if (message->message_id == kPortDestroyMessage) {
        // A connection may have come since the destruction was asked for.
        if (_lifetime == PortLifetime::TimedOut && _connections.empty())
            DestroySelf();
        return;
    }
    // Any id but the destroy message is taken as the timeout, so a kind with messages of its own
    // must handle them before calling this.
    _lifetime = PortLifetime::TimedOut;
    if (_connections.empty())
        DestroySelf();
}

// Listeners drop their pointers while the object still exists. No member may be touched after this
// returns.
void Port::DestroySelf()
{
    VOIP_CHECK_THREAD(_thread);
    PortDestroyed(this);
    delete this;
}

}  // namespace cricket
