/*
 * Opens the ports of one channel on the networks the manager reports, in timed steps, and releases
 * their candidates. PrepareGathering must come first: it sets the thread and posts a chain of
 * messages that builds a configuration, stores it and starts allocation passes. Each pass compares
 * the networks with the existing sequences and creates an AllocationSequence for whatever is not
 * covered yet. A sequence hands its ports to the session through AddAllocatedPort, and the session
 * owns ports, sequences and configurations. A candidate is released once its port is ready and its
 * sequence has enabled its protocol.
 */
#include "voip/transport/PortAllocator.h"

#include "voip/base/Network.h"
#include "voip/base/NetworkManager.h"
#include "voip/base/Random.h"
#include "voip/transport/Connection.h"
#include "voip/transport/PacketSocket.h"
#include "voip/transport/RelayPeerPort.h"
#include "voip/transport/RelayPort.h"
#include "voip/transport/StunPort.h"
#include "voip/transport/TCPPort.h"
#include "voip/transport/UDPPort.h"

#include <algorithm>
#include <random>

namespace cricket {

namespace {

// UDP and relay share step 0, which the sequence's constructor runs; the later steps follow on a
// timer. OnMessage sets no timer beyond kLastStep, so a step added at the end must raise it.
constexpr int kLastStep = 2;
constexpr int kUdpStep = 0;
constexpr int kRelayStep = 0;
constexpr int kTcpStep = 1;
constexpr int kSslTcpStep = 2;

int ShakeDelayMs()
{
    // The added 1 makes the upper end reachable: the delay lies between kShakeMinDelayMs and
    // kShakeMinDelayMs + kShakeSpreadMs, both included.
    std::random_device random;
    return static_cast<int>(random() % (kShakeSpreadMs + 1)) + kShakeMinDelayMs;
}

// Relay usernames of the audio channels tell the server which stream they carry.
std::string RelayUsername(const std::string& channel)
{
    // The tags overwrite the first two characters instead of being put in front, so the length
    // stays 16. Other channels keep the fully random name.
    std::string username = talk_base::CreateRandomString(kPortCredentialLength);
    if (channel == "audio_rtp")
        username.replace(0, 2, "ra");
    else if (channel == "audio_rtcp")
        username.replace(0, 2, "ca");
    return username;
}

}  // namespace

// --- allocator --------------------------------------------------------------

BasicPortAllocator::BasicPortAllocator(talk_base::NetworkManager* network_manager,
                                       talk_base::PacketSocketFactory* factory)
    : _networkManager(network_manager), _factory(factory)
{
}

// Takes no socket factory; a session whose allocator has none makes its own in PrepareGathering.
BasicPortAllocator::BasicPortAllocator(talk_base::NetworkManager* network_manager)
    : _networkManager(network_manager)
{
}

BasicPortAllocator::BasicPortAllocator(talk_base::NetworkManager* network_manager,
                                       const talk_base::SocketAddress& stun)
    : _networkManager(network_manager), _stun(stun)
{
}

BasicPortAllocator::BasicPortAllocator(talk_base::NetworkManager* network_manager,
                                       const talk_base::SocketAddress& stun, bool relay_client,
                                       RelayGroups relay_groups, std::string relay_token)
    : _networkManager(network_manager),
      _stun(stun),
      _relayClient(relay_client),
      _relayGroups(std::move(relay_groups)),
      _relayToken(std::move(relay_token))
{
}

// The session keeps a plain pointer to this allocator and uses it even in its destructor, so the
// allocator and its network manager must outlive the session.
std::unique_ptr<PortAllocatorSession> BasicPortAllocator::CreateSession(const std::string& name,
                                                                        const std::string& session_type)
{
    return std::make_unique<BasicPortAllocatorSession>(this, name, session_type);
}

// --- session ----------------------------------------------------------------

BasicPortAllocatorSession::BasicPortAllocatorSession(BasicPortAllocator* allocator, std::string name,
                                                     std::string session_type)
    : _allocator(allocator), _name(std::move(name)), _sessionType(std::move(session_type))
{
    set_flags(allocator->flags());
    // Connected before the updates start, so that a change reported from within StartUpdating is
    // not missed.
    _networksSlot = allocator->network_manager()->SignalNetworksChanged.Connect([this] { OnNetworksChanged(); });
    allocator->network_manager()->StartUpdating();
}

BasicPortAllocatorSession::~BasicPortAllocatorSession()
{
    // The connected handler holds a plain pointer to this session, so it must go before anything
    // is taken apart.
    _allocator->network_manager()->SignalNetworksChanged.Disconnect(_networksSlot);
    if (_thread)
        _thread->Clear(this);
    // Ports first: sequences and configurations are what they were made from.
    const std::vector<PortEntry> entries = std::move(_ports);
    _ports.clear();
    for (const PortEntry& entry : entries)
        delete entry.port;
    // Sequences go before the configurations they point to. Their destructors also ask the session
    // for its thread, so they must run while the session is still intact.
    _sequences.clear();
    _configurations.clear();
}

void BasicPortAllocatorSession::PrepareGathering()
{
    _thread = _allocator->network_thread();
    if (!_thread)
        return;  // nothing to time anything on
    _factory = _allocator->socket_factory();
    // The factory refers to the dispatcher, so the dispatcher is made first and both are kept as
    // members for as long as ports may need them.
    if (!_factory) {
        _ownDispatcher = std::make_unique<talk_base::SocketDispatcher>();
        _ownFactory = std::make_unique<talk_base::PacketSocketFactory>(*_ownDispatcher);
        _factory = _ownFactory.get();
    }
    // From here the work runs by messages: config start, config ready, then allocate. No port
    // exists when this method returns.
    _thread->Post(this, kSessionConfigStartMessage);
    if (flags() & PORTALLOCATOR_ENABLE_SHAKER)
        PostShake();
}

void BasicPortAllocatorSession::StartGathering()
{
    _running = true;
    if (!_thread)
        return;
    // Before the first pass no timer is needed, because the allocate message sees _running and
    // posts its own successor. Once a pass has run while stopped, that chain has ended and is
    // picked up again here.
    if (_allocationStarted)
        _thread->PostDelayed(kAllocatePassDelayMs, this, kSessionAllocateMessage);
    for (const auto& sequence : _sequences)
        sequence->Start();
    // Ports made while the session was not running have no timeout yet.
    for (const PortEntry& entry : _ports)
        entry.port->ArmTimeout();
}

// Ends the pass and step timers but leaves the ports, their timeouts and the shaker alone. A
// network change can still cause a pass, whose new sequences normally get no further than their
// first step until StartGathering.
void BasicPortAllocatorSession::StopGathering()
{
    _running = false;
    if (_thread)
        _thread->Clear(this, kSessionAllocateMessage);
    for (const auto& sequence : _sequences)
        sequence->Stop();
}

std::vector<Port*> BasicPortAllocatorSession::ports() const
{
    std::vector<Port*> out;
    for (const PortEntry& entry : _ports)
        out.push_back(entry.port);
    return out;
}

const PortConfiguration* BasicPortAllocatorSession::LatestConfiguration() const
{
    return _configurations.empty() ? nullptr : _configurations.back().get();
}

void BasicPortAllocatorSession::OnMessage(talk_base::Message* message)
{
    switch (message->message_id) {
    case kSessionConfigStartMessage:
        LoadConfigurations();
        break;
    case kSessionConfigReadyMessage: {
        // Ownership moves from the message to the session. Older configurations are kept because
        // existing sequences still point to them.
        auto* config = static_cast<PortConfiguration*>(message->data.release());
        _configurations.emplace_back(config);
        _thread->Post(this, kSessionAllocateMessage);
        break;
    }
    case kSessionAllocateMessage:
        // With no network report so far the pass is left out, but _allocationStarted is set all
        // the same, so that OnNetworksChanged makes up for it when the report comes.
        if (_networkManagerStarted)
            NetworkPass();
        _allocationStarted = true;
        if (_running)
            _thread->PostDelayed(kAllocatePassDelayMs, this, kSessionAllocateMessage);
        break;
    case kSessionShakeMessage:
        Shake();
        break;
    default:
        break;
    }
}

void BasicPortAllocatorSession::LoadConfigurations()
{
    auto config = std::make_unique<PortConfiguration>();
    config->stun_address = _allocator->stun_address();
    config->username = talk_base::CreateRandomString(kPortCredentialLength);
    config->password = talk_base::CreateRandomString(kPortCredentialLength);
    config->relay_token = _allocator->relay_token();
    config->relay_client = _allocator->relay_client();
    // Every relay group starts with preference 0, so its port ends up with exactly
    // kRelayPreferenceBonus.
    for (const auto& group : _allocator->relay_groups())
        config->relays.push_back({group, 0.0f});
    _thread->Post(this, kSessionConfigReadyMessage, std::move(config));
}

void BasicPortAllocatorSession::OnNetworksChanged()
{
    _networkManagerStarted = true;
    if (_allocationStarted)
        NetworkPass();
}

void BasicPortAllocatorSession::NetworkPass()
{
    std::vector<talk_base::Network*> networks;
    _allocator->network_manager()->GetNetworks(&networks);
    for (talk_base::Network* network : networks) {
        const PortConfiguration* config = LatestConfiguration();
        // A set bit means the kind is not wanted here: switched off, lacking a server, or covered
        // by an earlier sequence on this network. If a first sequence took UDP and TCP without a
        // configuration, a later pass with a STUN server and relays finds those two bits set and
        // creates a second sequence for STUN and relay only. Once all bits of kAllPortKinds are
        // set, the network is skipped.
        uint32_t sequenceFlags = flags();
        if (!config) {
            sequenceFlags |= PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY;
        } else {
            if (!config->HasStun())
                sequenceFlags |= PORTALLOCATOR_DISABLE_STUN;
            if (config->relays.empty())
                sequenceFlags |= PORTALLOCATOR_DISABLE_RELAY;
        }
        for (const auto& sequence : _sequences) {
            if ((sequenceFlags & kAllPortKinds) == kAllPortKinds)
                break;
            sequenceFlags |= sequence->CoveredFlags(network, config);
        }
        if ((sequenceFlags & kAllPortKinds) == kAllPortKinds)
            continue;
        // The constructor already runs step 0, so ports can be added and candidates released
        // before the sequence is in the list. Ports' entries point to the sequence object, which
        // stays in place when its unique_ptr is moved.
        auto sequence = std::make_unique<AllocationSequence>(this, network, config, sequenceFlags);
        // A sequence with nothing to offer before its TCP step would wait for
        // the peer's candidates forever when the peer is set up alike.
        constexpr uint32_t kFirstStepKinds =
            PORTALLOCATOR_DISABLE_UDP | PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY;
        if (_running || (sequenceFlags & kFirstStepKinds) == kFirstStepKinds)
            sequence->Start();
        _sequences.push_back(std::move(sequence));
    }
}

void BasicPortAllocatorSession::AddAllocatedPort(Port* port, AllocationSequence* sequence, float preference,
                                                 bool gather)
{
    // AddLocalCandidate reads name, preference and generation for each candidate, so they must be
    // set before gathering starts.
    port->set_name(_name);
    port->set_preference(preference);
    port->set_generation(generation());
    if (_allocator->proxy().type != talk_base::ProxyType::None)
        port->set_proxy(_allocator->user_agent(), _allocator->proxy());
    _ports.push_back({port, sequence, false});
    port->CandidateReady.Connect([this](Port* ready) { OnCandidateReady(ready); });
    port->PortDestroyed.Connect([this](Port* gone) { OnPortDestroyed(gone); });
    // Relay ports pass false because their servers have to be appended first; RelayPhase then
    // starts the gathering itself.
    if (gather)
        port->GatherAddresses();
    if (_running)
        port->ArmTimeout();
}

void BasicPortAllocatorSession::OnCandidateReady(Port* port)
{
    auto it = std::find_if(_ports.begin(), _ports.end(), [port](const PortEntry& e) { return e.port == port; });
    // Only a port's first ready event is acted on; later ones are ignored.
    if (it == _ports.end() || it->ready)
        return;
    it->ready = true;
    PortReady(this, port);
    std::vector<Candidate> released;
    // Candidates whose protocol is not enabled yet are held back for OnProtocolEnabled. A relay
    // port that is ready during step 0 releases its udp candidates now, its tcp ones at step 1 and
    // its ssltcp ones at step 2.
    for (const Candidate& candidate : port->candidates()) {
        if (it->sequence->ProtocolEnabled(candidate.protocol()))
            released.push_back(candidate);
    }
    if (!released.empty())
        CandidatesFound(this, released);
}

void BasicPortAllocatorSession::OnProtocolEnabled(AllocationSequence* sequence, const std::string& protocol)
{
    std::vector<Candidate> released;
    for (const PortEntry& entry : _ports) {
        // Ports that are not ready are left to OnCandidateReady, which will find the protocol
        // enabled by then. This split keeps a candidate from being released by both.
        if (entry.sequence != sequence || !entry.ready)
            continue;
        for (const Candidate& candidate : entry.port->candidates()) {
            if (candidate.protocol() == protocol)
                released.push_back(candidate);
        }
    }
    if (!released.empty())
        CandidatesFound(this, released);
}

// Removes the entry without deleting: the port deletes itself right after raising this event.
void BasicPortAllocatorSession::OnPortDestroyed(Port* port)
{
    std::erase_if(_ports, [port](const PortEntry& e) { return e.port == port; });
}

void BasicPortAllocatorSession::PostShake()
{
    _thread->PostDelayed(ShakeDelayMs(), this, kSessionShakeMessage);
}

void BasicPortAllocatorSession::Shake()
{
    // Collected before any shutdown, because a connection that goes away erases itself from its
    // port's map, which would upset a loop running over that map.
    std::vector<Connection*> connections;
    bool anyReady = false;
    for (const PortEntry& entry : _ports) {
        if (!entry.ready)
            continue;
        anyReady = true;
        for (const auto& [address, connection] : entry.port->connections())
            connections.push_back(connection);
    }
    for (Connection* connection : connections)
        connection->Shutdown();
    // Shaking ends when the session is stopped and no port is ready; StartGathering does not take
    // it up again.
    if (_running || anyReady || !connections.empty())
        PostShake();
}

// --- sequence ---------------------------------------------------------------

AllocationSequence::AllocationSequence(BasicPortAllocatorSession* session, talk_base::Network* network,
                                       const PortConfiguration* config, uint32_t flags)
    : _session(session), _network(network), _ip(network->ip()), _config(config), _flags(flags)
{
    // Step 0 does not wait for Start, so a session that is only prepared already gets its UDP,
    // STUN and relay ports.
    RunStep();
}

AllocationSequence::~AllocationSequence()
{
    _session->network_thread()->Clear(this);
}

uint32_t AllocationSequence::CoveredFlags(const talk_base::Network* network, const PortConfiguration* config) const
{
    // Compares with the address the network had at construction. A network that has since changed
    // its address counts as uncovered and gets a new sequence.
    if (network != _network || network->ip() != _ip)
        return 0;
    // Holds even if this sequence was told to leave these kinds out: they are then either disabled
    // for the session or covered by an earlier sequence.
    uint32_t covered = PORTALLOCATOR_DISABLE_UDP | PORTALLOCATOR_DISABLE_TCP;
    if (config && _config) {
        if (config->stun_address == _config->stun_address)
            covered |= PORTALLOCATOR_DISABLE_STUN;
        // STUN is compared by server address, but for relays it is enough that this sequence had
        // some, whichever servers a newer configuration lists.
        if (!_config->relays.empty())
            covered |= PORTALLOCATOR_DISABLE_RELAY;
    }
    return covered;
}

bool AllocationSequence::ProtocolEnabled(const std::string& protocol) const
{
    for (ProtocolType enabled : _protocols) {
        if (protocol == ProtocolName(enabled))
            return true;
    }
    return false;
}

// Continues where Stop left off, since _step is kept. Past the last step, the one message posted
// here matches no phase and sets no further timer.
void AllocationSequence::Start()
{
    if (_running)
        return;  // one step timer only
    _running = true;
    _session->network_thread()->PostDelayed(kSequenceStepDelayMs, this, kSequenceStepMessage);
}

void AllocationSequence::Stop()
{
    _running = false;
    _session->network_thread()->Clear(this, kSequenceStepMessage);
}

void AllocationSequence::OnMessage(talk_base::Message*)
{
    RunStep();
    // RunStep has already moved on: after step 1, _step is 2 and the timer is set again; after
    // step 2 it is 3 and the timer ends.
    if (_running && _step <= kLastStep)
        _session->network_thread()->PostDelayed(kSequenceStepDelayMs, this, kSequenceStepMessage);
}

void AllocationSequence::RunStep()
{
    // UDP goes before relay, so that the udp protocol is already enabled when relay ports report
    // their candidates.
    if (_step == kUdpStep)
        UdpPhase();
    if (_step == kRelayStep)
        RelayPhase();
    if (_step == kTcpStep)
        TcpPhase();
    // Opens no port; it only releases ssltcp candidates that existing ports have gathered.
    if (_step == kSslTcpStep)
        EnableProtocol(PROTO_SSLTCP);
    ++_step;
}

void AllocationSequence::UdpPhase()
{
    BasicPortAllocator* allocator = _session->allocator();
    talk_base::Thread* thread = _session->network_thread();
    if (!(_flags & PORTALLOCATOR_DISABLE_UDP)) {
        if (Port* port = UDPPort::Create(thread, _session->socket_factory(), _network, _ip, allocator->min_port(),
                                         allocator->max_port()))
            _session->AddAllocatedPort(port, this, kUdpPreference, true);
    }
    if (!(_flags & PORTALLOCATOR_DISABLE_STUN) && _config && _config->HasStun()) {
        if (Port* port = StunPort::Create(thread, _session->socket_factory(), _network, _ip, allocator->min_port(),
                                          allocator->max_port(), _config->stun_address))
            _session->AddAllocatedPort(port, this, kStunPreference, true);
    }
    // Enabled even if no port was opened above, since relay candidates over UDP wait for it as
    // well. Candidates reported while the ports above were gathering are released by this call.
    EnableProtocol(PROTO_UDP);
}

void AllocationSequence::RelayPhase()
{
    if ((_flags & PORTALLOCATOR_DISABLE_RELAY) || !_config)
        return;
    BasicPortAllocator* allocator = _session->allocator();
    talk_base::Thread* thread = _session->network_thread();
    for (const PortConfiguration::RelayServer& relay : _config->relays) {
        // Added before gathering, so that its first candidate finds its entry.
        auto add = [&](auto* port) {
            _session->AddAllocatedPort(port, this, relay.preference + kRelayPreferenceBonus, false);
            for (const ProtocolAddress& address : relay.addresses)
                port->AppendServer(address);
            port->GatherAddresses();
        };
        // Each relay server gets a port of its own with a fresh password.
        const std::string password = talk_base::CreateRandomString(kPortCredentialLength);
        if (_config->relay_client)
            add(RelayPort::Create(thread, _session->socket_factory(), _network, _ip, allocator->min_port(),
                                  allocator->max_port(), RelayUsername(_session->name()), password,
                                  _config->magic_cookie, _config->relay_token));
        else
            add(RelayPeerPort::Create(thread, _session->socket_factory(), _network, _ip, allocator->min_port(),
                                      allocator->max_port(), talk_base::CreateRandomString(kPortCredentialLength),
                                      password, _config->relay_token));
    }
}

void AllocationSequence::TcpPhase()
{
    if (!(_flags & PORTALLOCATOR_DISABLE_TCP)) {
        BasicPortAllocator* allocator = _session->allocator();
        if (Port* port = TCPPort::Create(_session->network_thread(), _session->socket_factory(), _network, _ip,
                                         allocator->min_port(), allocator->max_port(),
                                         allocator->allow_tcp_listen()))
            _session->AddAllocatedPort(port, this, kTcpPreference, true);
    }
    // Done with TCP ports disabled too, because a relay port's tcp candidates depend on it.
    EnableProtocol(PROTO_TCP);
}

void AllocationSequence::EnableProtocol(ProtocolType protocol)
{
    // A second announcement would release the same candidates again.
    if (std::find(_protocols.begin(), _protocols.end(), protocol) != _protocols.end())
        return;
    // Recorded before the session is told, so that a port becoming ready during that call already
    // finds the protocol enabled.
    _protocols.push_back(protocol);
    _session->OnProtocolEnabled(this, ProtocolName(protocol));
}

}  // namespace cricket
