/*
 * Splits port gathering between a settings object that can outlive many attempts and the sessions
 * that do the work. PortAllocator holds flags, proxy and port range, and BasicPortAllocator adds
 * the network manager, the STUN address and the relay groups. A session owns its configurations
 * and its allocation sequences; a sequence ties one network to one configuration and is driven by
 * thread messages. Sequences hand ports back through AddAllocatedPort and report reached protocols
 * through OnProtocolEnabled, and the results leave by the PortReady and CandidatesFound signals.
 */
#pragma once
// Decides which local ports a transport channel gets and when: per network a
// UDP and a STUN port and the relay ports at once, a TCP port a second after
// gathering starts; candidates of a protocol are released only once the
// sequence has reached that protocol's step.
#include "voip/base/ProxyInfo.h"
#include "voip/base/Signal.h"
#include "voip/base/Thread.h"
#include "voip/transport/Candidate.h"
#include "voip/transport/Port.h"
#include "voip/transport/SocketAddress.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talk_base {
// Forward declarations are enough because these types are used here only through pointers. Code
// that destroys a unique_ptr to one of them needs the full type, which is why the session's
// destructor is declared here without a body.
class Network;
class NetworkManager;
class PacketSocketFactory;
class SocketDispatcher;
}  // namespace talk_base

namespace cricket {

class AllocationSequence;
class PortAllocatorSession;

enum PortAllocatorFlags : uint32_t {
    // The first four bits switch a kind of port off, while the last one switches something on, so
    // a value of 0 leaves UDP, STUN, relay and TCP all permitted.
    PORTALLOCATOR_DISABLE_UDP = 1,
    PORTALLOCATOR_DISABLE_STUN = 2,
    PORTALLOCATOR_DISABLE_RELAY = 4,
    PORTALLOCATOR_DISABLE_TCP = 8,
    PORTALLOCATOR_ENABLE_SHAKER = 16,
};
// 1 + 2 + 4 + 8 = 15: flags holding all of these bits leave no kind of port to allocate. The
// shaker bit, 16, is left out because it is not a port kind and must not affect such a test.
inline constexpr uint32_t kAllPortKinds = PORTALLOCATOR_DISABLE_UDP | PORTALLOCATOR_DISABLE_STUN
    | PORTALLOCATOR_DISABLE_RELAY | PORTALLOCATOR_DISABLE_TCP;

// Session messages; the sequence's own is kSequenceStepMessage.
inline constexpr uint32_t kSessionConfigStartMessage = 1;
inline constexpr uint32_t kSessionConfigReadyMessage = 2;
inline constexpr uint32_t kSessionAllocateMessage = 3;
// Numbered in one series with the session's messages, although session and sequence are separate
// message handlers, so an id by itself tells which of the two it belongs to.
inline constexpr uint32_t kSequenceStepMessage = 4;
inline constexpr uint32_t kSessionShakeMessage = 5;
inline constexpr int kAllocatePassDelayMs = 250;
inline constexpr int kSequenceStepDelayMs = 1000;
inline constexpr int kShakeMinDelayMs = 45000;
inline constexpr int kShakeSpreadMs = 45000;

inline constexpr float kUdpPreference = 1.0f;
inline constexpr float kStunPreference = 0.9f;
inline constexpr float kTcpPreference = 0.8f;
inline constexpr float kRelayPreferenceBonus = 0.5f;

class PortAllocator {
public:
    virtual ~PortAllocator() = default;
    virtual std::unique_ptr<PortAllocatorSession> CreateSession(const std::string& name,
                                                                const std::string& session_type) = 0;

    uint32_t flags() const { return _flags; }
    void set_flags(uint32_t flags) { _flags = flags; }
    const std::string& user_agent() const { return _userAgent; }
    const talk_base::ProxyInfo& proxy() const { return _proxy; }
    void set_proxy(std::string user_agent, const talk_base::ProxyInfo& proxy)
    {
        _userAgent = std::move(user_agent);
        _proxy = proxy;
    }
    int min_port() const { return _minPort; }
    int max_port() const { return _maxPort; }
    void SetPortRange(int min_port, int max_port)
    {
        _minPort = min_port;
        _maxPort = max_port;
    }

private:
    // Separate from the field of the same name in PortAllocatorSession: setting flags on the
    // allocator does not by itself alter the value a session already holds.
    uint32_t _flags = 0;
    std::string _userAgent;
    talk_base::ProxyInfo _proxy;
    int _minPort = 0;
    int _maxPort = 0;
};

class BasicPortAllocator final : public PortAllocator {
public:
    // One inner list per relay server: its addresses in the order to try.
    using RelayGroups = std::vector<std::vector<ProtocolAddress>>;

    BasicPortAllocator(talk_base::NetworkManager* network_manager, talk_base::PacketSocketFactory* factory);
    explicit BasicPortAllocator(talk_base::NetworkManager* network_manager);
    BasicPortAllocator(talk_base::NetworkManager* network_manager, const talk_base::SocketAddress& stun);
    BasicPortAllocator(talk_base::NetworkManager* network_manager, const talk_base::SocketAddress& stun,
                       bool relay_client, RelayGroups relay_groups, std::string relay_token);

    std::unique_ptr<PortAllocatorSession> CreateSession(const std::string& name,
                                                        const std::string& session_type) override;

    talk_base::NetworkManager* network_manager() const { return _networkManager; }
    talk_base::PacketSocketFactory* socket_factory() const { return _factory; }
    void set_socket_factory(talk_base::PacketSocketFactory* factory) { _factory = factory; }
    const talk_base::SocketAddress& stun_address() const { return _stun; }
    bool relay_client() const { return _relayClient; }
    const RelayGroups& relay_groups() const { return _relayGroups; }
    const std::string& relay_token() const { return _relayToken; }
    // The thread sessions gather on: the channels' worker thread, which
    // calls PrepareGathering.
    talk_base::Thread* network_thread() const { return _networkThread; }
    void set_network_thread(talk_base::Thread* thread) { _networkThread = thread; }
    bool allow_tcp_listen() const { return _tcpListen; }
    void set_allow_tcp_listen(bool listen) { _tcpListen = listen; }

private:
    talk_base::NetworkManager* _networkManager;
    // Not owned, and null until a factory is supplied. A session that finds none here works with a
    // factory and dispatcher of its own, so both cases must keep working.
    talk_base::PacketSocketFactory* _factory = nullptr;
    talk_base::SocketAddress _stun;
    bool _relayClient = false;
    RelayGroups _relayGroups;
    std::string _relayToken;
    bool _tcpListen = true;
    // Not owned and null by default; set it before a session starts to gather, since gathering
    // belongs on this thread.
    talk_base::Thread* _networkThread = nullptr;
};

class PortAllocatorSession {
public:
    virtual ~PortAllocatorSession() = default;

    // Listeners receive a plain pointer and no ownership of the port.
    talk_base::Signal<PortAllocatorSession*, Port*> PortReady;
    talk_base::Signal<PortAllocatorSession*, const std::vector<Candidate>&> CandidatesFound;

    virtual void PrepareGathering() = 0;
    virtual void StartGathering() = 0;
    virtual void StopGathering() = 0;
    virtual bool IsGettingAllPorts() = 0;

    uint32_t flags() const { return _flags; }
    void set_flags(uint32_t flags) { _flags = flags; }
    uint32_t generation() const { return _generation; }
    void set_generation(uint32_t generation) { _generation = generation; }

private:
    uint32_t _flags = 0;
    uint32_t _generation = 0;
};

// What one allocation pass uses besides the networks.
struct PortConfiguration final : talk_base::MessageData {
    // Has the shape of one inner list of RelayGroups plus a preference: the addresses are
    // alternatives for reaching the same server, not separate servers.
    struct RelayServer {
        std::vector<ProtocolAddress> addresses;
        float preference = 0.0f;
    };

    talk_base::SocketAddress stun_address;
    std::string username;
    std::string password;
    std::string magic_cookie;
    std::string relay_token;
    std::vector<RelayServer> relays;
    bool relay_client = false;

    // An empty address is the only mark of a configuration without STUN; there is no separate flag
    // to keep in step with it.
    bool HasStun() const { return !stun_address.IsEmpty(); }
};

class BasicPortAllocatorSession final : public PortAllocatorSession, public talk_base::MessageHandler {
public:
    BasicPortAllocatorSession(BasicPortAllocator* allocator, std::string name, std::string session_type);
    ~BasicPortAllocatorSession() override;

    void PrepareGathering() override;
    void StartGathering() override;
    void StopGathering() override;
    bool IsGettingAllPorts() override { return _running; }

    BasicPortAllocator* allocator() const { return _allocator; }
    const std::string& name() const { return _name; }
    talk_base::Thread* network_thread() const { return _thread; }
    talk_base::PacketSocketFactory* socket_factory() const { return _factory; }
    // The dispatcher of the factory the session made itself (none when the
    // allocator gave one); its owner polls it on the network thread.
    talk_base::SocketDispatcher* own_dispatcher() const { return _ownDispatcher.get(); }
    size_t sequence_count() const { return _sequences.size(); }
    // Returns a new vector, so a caller can loop over it while the session's own list changes; the
    // ports behind the pointers are not kept alive by it.
    std::vector<Port*> ports() const;

    void OnMessage(talk_base::Message* message) override;

    // Sequence support.
    void AddAllocatedPort(Port* port, AllocationSequence* sequence, float preference, bool gather);
    void OnProtocolEnabled(AllocationSequence* sequence, const std::string& protocol);
    const PortConfiguration* LatestConfiguration() const;

private:
    // Links a port to the sequence that made it. Both pointers are plain, so an entry must go when
    // its port is destroyed. Entries are stored by value, so a pointer to an entry does not
    // survive growth of the vector.
    struct PortEntry {
        Port* port = nullptr;
        AllocationSequence* sequence = nullptr;
        bool ready = false;
    };

    void LoadConfigurations();
    void OnNetworksChanged();
    void NetworkPass();
    void OnCandidateReady(Port* port);
    void OnPortDestroyed(Port* port);
    void Shake();
    void PostShake();

    BasicPortAllocator* _allocator;
    std::string _name;
    std::string _sessionType;
    // Declared before the factory so that it is destroyed after it: members go in reverse order,
    // and a factory built on this dispatcher never sees it disappear first.
    std::unique_ptr<talk_base::SocketDispatcher> _ownDispatcher;
    std::unique_ptr<talk_base::PacketSocketFactory> _ownFactory;
    talk_base::Thread* _thread = nullptr;
    talk_base::PacketSocketFactory* _factory = nullptr;
    bool _allocationStarted = false;
    bool _networkManagerStarted = false;
    bool _running = false;
    int _networksSlot = 0;
    // Held by pointer so that a configuration keeps its address when the vector grows, since
    // sequences store plain pointers to them. Declared before _sequences so that, on destruction,
    // the sequences go first.
    std::vector<std::unique_ptr<PortConfiguration>> _configurations;
    std::vector<std::unique_ptr<AllocationSequence>> _sequences;
    std::vector<PortEntry> _ports;
};

class AllocationSequence final : public talk_base::MessageHandler {
public:
    AllocationSequence(BasicPortAllocatorSession* session, talk_base::Network* network,
                       const PortConfiguration* config, uint32_t flags);
    ~AllocationSequence() override;

    // What this sequence already covers for `network` with `config`, as flag bits.
    uint32_t CoveredFlags(const talk_base::Network* network, const PortConfiguration* config) const;
    bool ProtocolEnabled(const std::string& protocol) const;
    void Start();
    void Stop();
    int step() const { return _step; }

    void OnMessage(talk_base::Message* message) override;

private:
    void RunStep();
    void UdpPhase();
    void RelayPhase();
    void TcpPhase();
    void EnableProtocol(ProtocolType protocol);

    BasicPortAllocatorSession* _session;
    talk_base::Network* _network;
    uint32_t _ip;
    // Points to a configuration the sequence does not own, which has to stay alive as long as the
    // sequence does.
    const PortConfiguration* _config;
    bool _running = false;
    int _step = 0;
    uint32_t _flags;
    std::vector<ProtocolType> _protocols;
};

}  // namespace cricket
