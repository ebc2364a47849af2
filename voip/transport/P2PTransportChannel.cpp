/*
 * Pairs local ports with remote candidates, checks the pairs and picks the one that carries the
 * channel's packets. SignalingNeeded is answered by BeginAfterSignaling, which makes an allocator
 * session; its ports and the remote candidates are paired in whichever order they arrive. Sort is
 * the centre: it orders the pairs, chooses _best, retires redundant ones and derives readability
 * and writability, asking for a new session when writability is lost. Connection events request it
 * through one posted message, and a ping loop that reposts itself drives the checks. Sessions own
 * ports and ports own connections, so the raw pointers held here must go when those do.
 */
#include "voip/transport/P2PTransportChannel.h"

#include "voip/base/Clock.h"
#include "voip/base/DiagnosticLog.h"
#include "voip/base/Network.h"
#include "voip/transport/Connection.h"
#include "voip/transport/Port.h"
#include "voip/transport/PortAllocator.h"
#include "voip/transport/StunMessage.h"
#include "voip/transport/Transport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cricket {

namespace {

constexpr int kStaleCredentialsCode = 430;
constexpr int kServerErrorCode = 500;

// Higher for newer pairs: port generation 1 with candidate generation 2 gives 3.
uint32_t GenerationSum(const Connection* connection)
{
    return connection->port()->generation() + connection->remote_candidate().generation();
}

// The place of `name` in `names`, or past the end when it is not there.
size_t RankOf(const std::vector<std::string>& names, const std::string& name)
{
    return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Appends `name` when it is new and there is room.
void ListNetwork(std::vector<std::string>& names, const std::string& name)
{
    // A name left out for lack of room gets RankOf's past-the-end place, so it ranks behind the
    // listed ones.
    if (names.size() < kMaxRemoteCandidates && RankOf(names, name) == names.size())
        names.push_back(name);
}

// A candidate's priority as the standard lays it out, with its network's
// rank in the place of the type: on a host with many networks the network
// decides whether a pair works, the kind of candidate much less.
uint32_t CandidatePriority(size_t rank, float preference)
{
    // The rank is capped so that this stays in one byte: rank 0 gives 255, rank 1 gives 254, rank
    // 255 and beyond 0.
    const uint32_t network = 255u - static_cast<uint32_t>(std::min<size_t>(rank, 255));
    // Held to one byte as well, so it cannot spill into the network's. Rank 0 with preference 1.0
    // gives 0xFF6400FF; rank 1 reaches 0xFEFF00FF at most and stays below any rank 0 candidate.
    const uint32_t kind = static_cast<uint32_t>(std::clamp(preference * 100.0f, 0.0f, 255.0f));
    constexpr uint32_t kComponent = 1;
    return network << 24 | kind << 16 | (256u - kComponent);
}

}  // namespace

// --- the channel interfaces --------------------------------------------------

TransportChannel::TransportChannel(std::string name, std::string content_type)
    : _name(std::move(name)), _contentType(std::move(content_type))
{
}

// A channel "rtp" that is readable but not writable prints as "Channel[rtp|R_]".
std::string TransportChannel::ToString() const
{
    return "Channel[" + _name + "|" + (readable() ? "R" : "_") + (writable() ? "W" : "_") + "]";
}

// The signal goes out only when the value flips, and the flag already holds the new value when
// handlers run. Sort can therefore set it on each pass.
void TransportChannel::SetReadableFlag(bool readable)
{
    if (_readable.exchange(readable) != readable)
        ReadableChanged(this);
}

void TransportChannel::SetWritableFlag(bool writable)
{
    if (_writable.exchange(writable) != writable)
        WritableChanged(this);
}

// --- life -------------------------------------------------------------------

P2PTransportChannel::P2PTransportChannel(std::string name, std::string content_type, P2PTransport* transport,
                                         PortAllocator* allocator, talk_base::Thread* thread)
    : TransportChannelImpl(std::move(name), std::move(content_type)),
      _transport(transport),
      _allocator(allocator),
      _thread(thread)
{
}

P2PTransportChannel::~P2PTransportChannel()
{
    // Takes back the posted messages first, so that none is delivered to a deleted channel.
    _thread->Clear(this);
    // Sessions delete their ports, and the ports their connections, without events.
    _connections.clear();
    _best = nullptr;
    _sessions.clear();
}

Transport* P2PTransportChannel::GetTransport()
{
    return _transport;
}

// The thread's clock in 32-bit milliseconds; such times are compared through TimeDiff here, not
// with a plain less-than.
uint32_t P2PTransportChannel::Now() const
{
    return talk_base::Time(_thread->clock());
}

// The first ping message starts the loop and PingStep posts each following one. A second message
// posted beside it would run a second loop.
void P2PTransportChannel::Connect()
{
    AllocateStep();
    _thread->Post(this, kChannelPingMessage);
}

// Only asks for signaling; the session is made in BeginAfterSignaling. The flag is set before the
// signal because a handler may call BeginAfterSignaling at once, which would otherwise return
// without doing anything.
void P2PTransportChannel::AllocateStep()
{
    _thread->Clear(this, kChannelAllocateMessage);
    _waitingForSignaling = true;
    SignalingNeeded();
}

void P2PTransportChannel::BeginAfterSignaling()
{
    // A repeated call makes no second session for the same request.
    if (!_waitingForSignaling)
        return;
    _waitingForSignaling = false;
    AddSession(_allocator->CreateSession(name(), content_type()));
    // If the channel has not become writable by then, another round of signaling and another
    // session follow. WritableStep takes this message back.
    _thread->PostDelayed(kNewSessionDelayMs, this, kChannelAllocateMessage);
}

void P2PTransportChannel::Reset()
{
    // The lists of raw pointers are emptied before the sessions that own the objects. With the
    // sessions gone, generations count from 0 again.
    _connections.clear();
    _best = nullptr;
    _ports.clear();
    _sessions.clear();
    _remoteCandidates.clear();
    _refusedChecks.clear();
    _localNetworks.clear();
    _remoteNetworks.clear();
    SetReadableFlag(false);
    SetWritableFlag(false);
    _waitingForSignaling = false;
    _pingingStarted = false;
    // The Clear below also drops a posted sort. Were the flag left set, RequestSort would never
    // post another.
    _sortPending = false;
    _wasWritable = false;
    // Counts as timed out already, so a Sort that finds no connections does not ask for a second
    // session.
    _wasTimedOut = true;
    if (_transport && _transport->connect_requested())
        AllocateStep();
    _thread->Clear(this);
    // The old loop's message went with the Clear, so exactly one ping loop runs from here.
    _thread->Post(this, kChannelPingMessage);
}

void P2PTransportChannel::OnMessage(talk_base::Message* message)
{
    switch (message->message_id) {
    case kChannelSortMessage:
        Sort();
        break;
    case kChannelPingMessage:
        PingStep();
        break;
    case kChannelAllocateMessage:
        AllocateStep();
        break;
    default:
        break;
    }
}

// --- sending and options ------------------------------------------------------

int P2PTransportChannel::SendPacket(const char* data, size_t size)
{
    // No pair has been chosen, either not yet or because the last one was destroyed; the caller
    // sees this as a socket that would block.
    if (!_best) {
        _error = kErrorWouldBlock;
        return -1;
    }
    const int sent = _best->SendPayload(data, size);
    if (sent <= 0)
        _error = _best->GetError();
    return sent;
}

int P2PTransportChannel::SetOption(int option, int value)
{
    // Kept even when there is no port yet: OnPortReady applies the stored options to each port
    // that comes later.
    const auto it = _options.find(option);
    if (it != _options.end() && it->second == value)
        return 0;
    _options[option] = value;
    for (Port* port : _ports)
        port->SetSocketOption(option, value);
    return 0;
}

// --- sessions and ports --------------------------------------------------------

void P2PTransportChannel::AddSession(std::unique_ptr<PortAllocatorSession> session)
{
    // The number of earlier sessions is the generation: 0 for the first, 1 for the next.
    session->set_generation(static_cast<uint32_t>(_sessions.size()));
    PortAllocatorSession* raw = session.get();
    _sessions.push_back(std::move(session));
    // Remote candidates from now on go to the new session's ports only.
    _ports.clear();
    // Connected before PrepareGathering, so that a port or candidate reported during that call is
    // not missed.
    raw->PortReady.Connect([this](PortAllocatorSession*, Port* port) { OnPortReady(port); });
    raw->CandidatesFound.Connect(
        [this](PortAllocatorSession*, const std::vector<Candidate>& found) { OnCandidatesFound(found); });
    raw->PrepareGathering();
    // Without a remote candidate the session only prepares; RememberRemoteCandidate starts it when
    // the first one arrives.
    if (_pingingStarted)
        raw->StartGathering();
}

void P2PTransportChannel::OnPortReady(Port* port)
{
    for (const auto& [option, value] : _options)
        port->SetSocketOption(option, value);
    _ports.push_back(port);
    // Ports come in the order of the networks listed, which the peer sees too.
    if (port->network())
        ListNetwork(_localNetworks, port->network()->name());
    port->UnknownPeerRequest.Connect([this](Port* on, const talk_base::SocketAddress& from,
                                            std::unique_ptr<StunMessage>& request, const std::string& username) {
        OnUnknownAddress(on, from, *request, username);
    });
    // Both lists hold raw port pointers, and CheckRefusedPairs would use a refused check's port,
    // so entries of a destroyed port go at once.
    port->PortDestroyed.Connect([this](Port* gone) {
        std::erase(_ports, gone);
        std::erase_if(_refusedChecks, [gone](const RefusedCheck& refused) { return refused.port == gone; });
    });
    // A copy: a new generation arriving meanwhile must not move the list under us.
    const std::vector<RemoteCandidate> remembered = _remoteCandidates;
    // Candidates that came before this port are paired with it now. Their origin_port is only
    // compared with the port, so it need not be alive any more.
    for (const RemoteCandidate& remote : remembered)
        CreateConnection(port, remote.candidate, remote.origin_port, false);
    // Sort first: it brings writable() up to date, on which CheckLikeliest decides whether to send
    // anything.
    Sort();
    CheckLikeliest();
}

void P2PTransportChannel::OnCandidatesFound(const std::vector<Candidate>& candidates)
{
    for (const Candidate& candidate : candidates)
        LocalCandidateFound(this, candidate);
}

// --- remote candidates ---------------------------------------------------------

void P2PTransportChannel::AddRemoteCandidate(const Candidate& candidate)
{
    // Tested before pairing, since CreateConnections would make connections even for a candidate
    // that then cannot be remembered.
    if (!HasRoomFor(candidate)) {
        DIAG_LOG(talk_base::LS_WARNING) << ToString() << ": more than " << kMaxRemoteCandidates
                                        << " remote candidates, dropped " << candidate.LogText();
        return;
    }
    // Listed before the checks below, because CheckLikeliest takes only pairs whose remote network
    // has rank 0.
    ListNetwork(_remoteNetworks, candidate.network_name());
    CreateConnections(candidate, nullptr, false);
    CheckRefusedPairs(candidate);
    Sort();
    CheckLikeliest();
}

// Counts what would remain once older generations are forgotten: with a full list of generation 1,
// a candidate of generation 2 still has room. A candidate already known needs no new place, so it
// passes even when the list is full.
bool P2PTransportChannel::HasRoomFor(const Candidate& remote)
{
    size_t kept = 0;
    for (const RemoteCandidate& known : _remoteCandidates) {
        if (known.candidate.generation() < remote.generation())
            continue;  // forgotten when this one is remembered
        if (known.candidate.IsEquivalent(remote))
            return true;
        ++kept;
    }
    return kept < kMaxRemoteCandidates;
}

// Pairs `remote` with the current ports and remembers it. The result tells only whether `origin`
// has a usable connection to it, so with a null origin it is false however many pairs were made.
bool P2PTransportChannel::CreateConnections(const Candidate& remote, Port* origin, bool readable)
{
    bool created = false;
    // Copied: making a connection can run code that changes the list.
    const std::vector<Port*> ports = _ports;
    for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
        if (CreateConnection(*it, remote, origin, readable) && *it == origin)
            created = true;
    }
    // A port of an earlier session is no longer in _ports but can still receive checks, so it is
    // paired separately.
    if (origin && std::find(ports.begin(), ports.end(), origin) == ports.end()
        && CreateConnection(origin, remote, origin, readable))
        created = true;
    RememberRemoteCandidate(remote, origin);
    return created;
}

// A port has one connection per remote address. If that connection belongs to a different
// candidate it is left alone and the result is false; if the candidate is equivalent it is used
// again, so repeated candidates do no harm.
bool P2PTransportChannel::CreateConnection(Port* port, const Candidate& remote, Port* origin, bool readable)
{
    if (Connection* existing = port->FindConnection(remote.address())) {
        if (!remote.IsEquivalent(existing->remote_candidate()))
            return false;
        if (readable)
            existing->MarkPingReceived();
        return true;
    }
    CandidateSource source = CandidateSource::FromMessage;
    if (origin)
        source = origin == port ? CandidateSource::FromThisPort : CandidateSource::FromOtherPort;
    Connection* connection = port->MakeConnection(remote, source);
    if (!connection)
        return false;
    _connections.push_back(connection);
    connection->PacketReceived.Connect(
        [this](Connection*, const char* data, size_t size) { PayloadReceived(this, data, size); });
    // Posted, not sorted on the spot: states also change inside Sort's own UpdateTimeouts, and
    // sorting there would re-enter it.
    connection->StateChanged.Connect([this](Connection*) { RequestSort(); });
    connection->PeerChecked.Connect([this](Connection* checked) { CheckBack(checked); });
    connection->ConnectionDestroyed.Connect([this](Connection* gone) { OnConnectionDestroyed(gone); });
    // Done after the handlers are connected, so that a change of state it causes is heard.
    if (readable)
        connection->MarkPingReceived();
    return true;
}

// The first candidate of a newer generation drops the older ones from the list. Connections made
// to them stay until they are destroyed; only later ports are no longer paired with them.
void P2PTransportChannel::RememberRemoteCandidate(const Candidate& remote, Port* origin)
{
    std::erase_if(_remoteCandidates, [&remote](const RemoteCandidate& known) {
        return known.candidate.generation() < remote.generation();
    });
    for (const RemoteCandidate& known : _remoteCandidates) {
        if (known.candidate.IsEquivalent(remote))
            return;
    }
    if (_remoteCandidates.size() >= kMaxRemoteCandidates) {
        DIAG_LOG(talk_base::LS_WARNING) << ToString() << ": remote candidate not remembered, "
                                        << kMaxRemoteCandidates << " kept already";
        return;
    }
    _remoteCandidates.push_back({remote, origin});
    // Despite its name the flag gates gathering, not pings: it is set by the first remote
    // candidate kept, and sessions added later read it to start at once.
    if (!_pingingStarted) {
        _pingingStarted = true;
        for (const auto& session : _sessions) {
            if (!session->IsGettingAllPorts())
                session->StartGathering();
        }
    }
}

// Handles a check from an address the port has no connection for. The username tells which remote
// candidate the peer speaks for; the address, perhaps changed on the way, is taken from the
// packet.
void P2PTransportChannel::OnUnknownAddress(Port* port, const talk_base::SocketAddress& from,
                                           const StunMessage& request, const std::string& remote_username)
{
    const auto known = std::find_if(_remoteCandidates.begin(), _remoteCandidates.end(),
                                    [&](const RemoteCandidate& r) { return r.candidate.username() == remote_username; });
    if (known == _remoteCandidates.end()) {
        port->SendBindingError(request, from, kStaleCredentialsCode, "STALE CREDENTIALS");
        // The peer's check can overtake its candidate. The pair is noted so that
        // AddRemoteCandidate can take it up once the username is known.
        RememberRefusedCheck(port, from, remote_username);
        return;
    }
    // Keeps the known candidate's credentials, network and generation; only the address differs.
    Candidate copy = known->candidate;
    copy.set_address(from);
    // Success is answered only when this very port has the connection, since the peer's check came
    // in there.
    if (CreateConnections(copy, port, true)) {
        port->SendBindingSuccess(request, from);
        Sort();
        CheckBack(port->FindConnection(from));
    } else {
        port->SendBindingError(request, from, kServerErrorCode, "SERVER ERROR");
    }
}

void P2PTransportChannel::RememberRefusedCheck(Port* port, const talk_base::SocketAddress& from,
                                               const std::string& username)
{
    // A repeated check replaces its old entry and moves to the end, so one busy address takes a
    // single place and the entry erased when the list is full is the one refreshed longest ago.
    std::erase_if(_refusedChecks,
                  [&](const RefusedCheck& refused) { return refused.port == port && refused.from == from; });
    if (_refusedChecks.size() >= kMaxRefusedChecks)
        _refusedChecks.erase(_refusedChecks.begin());
    _refusedChecks.push_back({port, from, username});
}

void P2PTransportChannel::CheckRefusedPairs(const Candidate& remote)
{
    std::vector<RefusedCheck> due;
    // Matches leave the list before any connection is made, so each refused check is taken up once
    // and the loop below walks its own copies. The predicate may collect them because it runs
    // exactly once per element.
    std::erase_if(_refusedChecks, [&](const RefusedCheck& refused) {
        if (refused.username != remote.username())
            return false;
        due.push_back(refused);
        return true;
    });
    // The peer checked these pairs before its credentials were here and was
    // refused; its schedule may not come round to them for seconds. Our check
    // now makes it check back, and both sides become writable.
    for (const RefusedCheck& refused : due) {
        Candidate copy = remote;
        copy.set_address(refused.from);
        // Not marked readable: the peer's check was refused, so it does not count as received.
        CreateConnections(copy, refused.port, false);
        CheckBack(refused.port->FindConnection(refused.from));
    }
}

// The peer reached us on this pair, so it works one way at least: check the
// other way now rather than when the schedule comes round to it.
void P2PTransportChannel::CheckBack(Connection* connection)
{
    // Null is allowed because callers pass FindConnection's result directly. A writable pair has
    // already proved this direction.
    if (!connection || connection->retired() || !connection->connected()
        || connection->write_state() == Connection::Writable)
        return;
    const uint32_t now = Now();
    // A check sent moments ago may still be answered; without the gap, each incoming check would
    // trigger another of ours.
    if (connection->ping_pending()
        && talk_base::TimeDiff(now, connection->last_ping_sent()) < static_cast<int32_t>(kCheckBackGapMs))
        return;
    connection->SendPing(now);
}

// --- order ----------------------------------------------------------------------

int P2PTransportChannel::CompareCandidates(const Connection* a, const Connection* b)
{
    // Positive when `a` is better, the opposite sign to CompareConnections. Preferences are
    // multiplied: 1.0 with 0.5 gives 0.5 and beats 0.5 with 0.5, which gives 0.25.
    const float pa = a->LocalPreference() * a->remote_candidate().preference();
    const float pb = b->LocalPreference() * b->remote_candidate().preference();
    if (pa > pb)
        return 1;
    if (pa < pb)
        return -1;
    // On equal preference the newer pair wins. The unsigned difference is read as signed: sums 3
    // and 5 give -2.
    return static_cast<int32_t>(GenerationSum(a) - GenerationSum(b));
}

// The weaker end decides first: at equal preferences, ranks 1 and 1 (network byte 254) go before
// ranks 0 and 3 (252 at the weaker end). Swapping local and remote changes only the last bit, so
// two sides that rank the networks alike get nearly the same order.
uint64_t P2PTransportChannel::CheckPriority(size_t local_rank, float local_preference, size_t remote_rank,
                                            float remote_preference)
{
    const uint64_t local = CandidatePriority(local_rank, local_preference);
    const uint64_t remote = CandidatePriority(remote_rank, remote_preference);
    return (std::min(local, remote) << 32) + 2 * std::max(local, remote) + (local > remote ? 1 : 0);
}

// A port without a network ranks behind the listed ones, so CheckLikeliest passes it over once a
// network is listed.
size_t P2PTransportChannel::LocalRank(const Connection* connection) const
{
    const talk_base::Network* network = connection->port()->network();
    return network ? RankOf(_localNetworks, network->name()) : _localNetworks.size();
}

size_t P2PTransportChannel::RemoteRank(const Connection* connection) const
{
    return RankOf(_remoteNetworks, connection->remote_candidate().network_name());
}

uint64_t P2PTransportChannel::CheckPriority(const Connection* connection) const
{
    return CheckPriority(LocalRank(connection), connection->LocalPreference(), RemoteRank(connection),
                         connection->remote_candidate().preference());
}

// Negative puts `a` first. Write state outweighs preference and preference outweighs round-trip
// time, so the write states must be numbered from best to worst.
int P2PTransportChannel::CompareConnections(const Connection* a, const Connection* b)
{
    if (a->write_state() != b->write_state())
        return a->write_state() < b->write_state() ? -1 : 1;
    const int candidates = CompareCandidates(a, b);
    if (candidates != 0)
        return candidates > 0 ? -1 : 1;
    if (a->rtt() != b->rtt())
        return a->rtt() < b->rtt() ? -1 : 1;
    return 0;
}

bool P2PTransportChannel::ShouldSwitch(int best_write_state, int top_write_state, int best_against_top,
                                       uint32_t best_rtt, uint32_t top_rtt)
{
    if (top_write_state != best_write_state)
        return top_write_state < best_write_state;
    // `best_against_top` is CompareCandidates with the current best first, so a negative value
    // means that the challenger has the better candidates.
    if (best_against_top != 0)
        return best_against_top < 0;
    return static_cast<uint64_t>(top_rtt) <= static_cast<uint64_t>(best_rtt) + kSwitchRttMarginMs;
}

// Any number of changes before the message runs cost one sort. Sort resets the flag.
void P2PTransportChannel::RequestSort()
{
    if (_sortPending)
        return;
    _sortPending = true;
    _thread->Post(this, kChannelSortMessage);
}

void P2PTransportChannel::UpdateTimeouts()
{
    const uint32_t now = Now();
    // Copied: a time-out may end up destroying a connection (one message later).
    const std::vector<Connection*> connections = _connections;
    for (Connection* connection : connections)
        connection->UpdateTimeouts(now);
}

// The steps depend on their order: time-outs settle the states, the sort uses them, _best is
// chosen from the sorted list, redundant pairs are retired around _best, and the channel's flags
// come last.
void P2PTransportChannel::Sort()
{
    UpdateTimeouts();
    // After UpdateTimeouts on purpose: a sort requested by the state changes there is covered by
    // this run.
    _thread->Clear(this, kChannelSortMessage);
    _sortPending = false;

    // Each network once, however many pairs it has. Ports without a network share the null entry
    // and are treated as one group.
    std::set<talk_base::Network*> networks;
    for (Connection* connection : _connections)
        networks.insert(connection->port()->network());

    // Stable, so equal pairs keep their places and the top does not change between sorts without
    // cause.
    std::stable_sort(_connections.begin(), _connections.end(),
                     [](const Connection* a, const Connection* b) { return CompareConnections(a, b) < 0; });

    Connection* top = _connections.empty() ? nullptr : _connections.front();
    // The best pair may stay although another is on top, when ShouldSwitch refuses. Without a top,
    // _best becomes null.
    if (top != _best) {
        if (!top || !_best
            || ShouldSwitch(_best->write_state(), top->write_state(), CompareCandidates(_best, top), _best->rtt(),
                            top->rtt()))
            SwitchBest(top);
    }

    for (talk_base::Network* network : networks)
        RetireRedundant(network);

    UpdateWritability();
    SetReadableFlag(std::any_of(_connections.begin(), _connections.end(),
                                [](const Connection* c) { return c->read_state() == Connection::Readable; }));
}

// Losing the last pair sends no signal, as there is no route to report.
void P2PTransportChannel::SwitchBest(Connection* connection)
{
    _best = connection;
    if (_best)
        BestRouteChanged(this, _best->LocalCandidate(), _best->remote_candidate());
}

void P2PTransportChannel::RetireRedundant(talk_base::Network* network)
{
    Connection* chosen = nullptr;
    // The pair in use must never be retired in favour of another on its network. Elsewhere the
    // first pair of the network is its best, which relies on _connections being sorted.
    if (_best && _best->port()->network() == network) {
        chosen = _best;
    } else {
        const auto it = std::find_if(_connections.begin(), _connections.end(),
                                     [network](const Connection* c) { return c->port()->network() == network; });
        chosen = it == _connections.end() ? nullptr : *it;
    }
    // Until the chosen pair works, the others are still needed as alternatives.
    if (!chosen || chosen->write_state() != Connection::Writable)
        return;
    const std::vector<Connection*> connections = _connections;
    // Pairs with better candidates than the chosen one are kept, since they may still become
    // writable and take over. The copy is there because Retire may change the list.
    for (Connection* other : connections) {
        if (other != chosen && other->port()->network() == network && CompareCandidates(chosen, other) >= 0)
            other->Retire();
    }
}

// --- writability ------------------------------------------------------------------

void P2PTransportChannel::UpdateWritability()
{
    const auto any = [this](Connection::WriteState state) {
        return std::any_of(_connections.begin(), _connections.end(),
                           [state](const Connection* c) { return c->write_state() == state; });
    };
    // One writable pair makes the channel writable; failing that, one still being checked keeps it
    // from counting as timed out. No pairs at all counts as timed out.
    if (_connections.empty())
        AllTimedOutStep();
    else if (any(Connection::Writable))
        WritableStep();
    else if (any(Connection::WriteChecking))
        NotWritableStep();
    else
        AllTimedOutStep();
}

void P2PTransportChannel::WritableStep()
{
    // Only on becoming writable: gathering stops and the next planned session is called off, as a
    // working pair has been found.
    if (!_wasWritable) {
        for (const auto& session : _sessions) {
            if (session->IsGettingAllPorts())
                session->StopGathering();
        }
        _thread->Clear(this, kChannelAllocateMessage);
    }
    _wasWritable = true;
    _wasTimedOut = false;
    SetWritableFlag(true);
}

void P2PTransportChannel::NotWritableStep()
{
    // A new session is requested only when writability has just been lost. Coming from the
    // timed-out state, one was requested already.
    if (_wasWritable) {
        _wasWritable = false;
        AllocateStep();
    }
    _wasTimedOut = false;
    SetWritableFlag(false);
}

void P2PTransportChannel::AllTimedOutStep()
{
    // Asks once on entering this state; while it lasts, the delayed message from
    // BeginAfterSignaling brings the further rounds.
    if (!_wasTimedOut)
        AllocateStep();
    _wasTimedOut = true;
    _wasWritable = false;
    SetWritableFlag(false);
}

// --- pings -------------------------------------------------------------------------

bool P2PTransportChannel::IsPingable(const Connection* connection) const
{
    if (!connection->connected())
        return false;
    // This is the channel's writability. While some pair works, those timed out for writing are
    // not worth a check; while none does, a pair the peer still reaches us on is tried too.
    if (writable())
        return connection->write_state() != Connection::WriteTimedOut;
    return connection->write_state() != Connection::WriteTimedOut
        || connection->read_state() != Connection::ReadTimedOut;
}

void P2PTransportChannel::PingStep()
{
    // Brings the states up to date first, since both the best pair's turn and IsPingable depend on
    // them.
    UpdateTimeouts();
    const uint32_t now = Now();
    Connection* chosen = nullptr;
    // The pair in use is checked at its own interval, ahead of the round through the others, so
    // that many pairs cannot delay noticing its failure.
    if (_best && _best->write_state() == Connection::Writable
        && talk_base::TimeDiff(now, _best->last_ping_sent()) >= static_cast<int32_t>(kBestPingIntervalMs)) {
        chosen = _best;
    } else {
        // Pairs never checked first, then the one checked longest ago; the
        // likelier first among equals, so each round goes by likelihood.
        uint64_t chosenPriority = 0;
        const auto goesFirst = [&chosen, &chosenPriority](const Connection* connection, uint64_t priority) {
            if (!chosen)
                return true;
            if (connection->pinged() != chosen->pinged())
                return !connection->pinged();
            // Negative when `connection` was checked earlier: last pings at 1000 and 1500 give
            // -500, so it goes first. Two pairs never checked count as equal and fall to priority.
            const int32_t age =
                connection->pinged() ? talk_base::TimeDiff(connection->last_ping_sent(), chosen->last_ping_sent()) : 0;
            return age < 0 || (age == 0 && priority > chosenPriority);
        };
        for (Connection* connection : _connections) {
            if (!IsPingable(connection))
                continue;
            const uint64_t priority = CheckPriority(connection);
            if (goesFirst(connection, priority)) {
                chosen = connection;
                chosenPriority = priority;
            }
        }
    }
    if (chosen)
        chosen->SendPing(now);
    // Keeps the loop going even when nothing could be checked; pairs may appear later.
    _thread->PostDelayed(writable() ? kPingDelayWritableMs : kPingDelayNotWritableMs, this, kChannelPingMessage);
}

// The pairs of both sides' first networks, never checked yet, are checked
// now rather than one every 48 ms: where one network of many works, it is
// likeliest the one each side lists first.
void P2PTransportChannel::CheckLikeliest()
{
    // With a working pair there is no hurry, and the ping loop covers the rest.
    if (writable())
        return;
    std::vector<std::pair<uint64_t, Connection*>> due;
    for (Connection* connection : _connections) {
        if (!connection->pinged() && IsPingable(connection) && LocalRank(connection) == 0 &&
            RemoteRank(connection) == 0)
            due.emplace_back(CheckPriority(connection), connection);
    }
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Limits the burst to the highest priorities; pairs cut off here keep their turn in PingStep.
    if (due.size() > kLikeliestChecksAtOnce)
        due.resize(kLikeliestChecksAtOnce);
    const uint32_t now = Now();
    for (const auto& [priority, connection] : due)
        connection->SendPing(now);
}

// _best is cleared at once so that SendPacket cannot use a dead connection; it reports would-block
// until the posted sort has chosen a successor. Sorting here directly could disturb a caller that
// is still walking the connections.
void P2PTransportChannel::OnConnectionDestroyed(Connection* connection)
{
    std::erase(_connections, connection);
    if (_best == connection)
        _best = nullptr;
    RequestSort();
}

}  // namespace cricket
