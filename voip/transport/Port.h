#pragma once
// The local end of the connectivity checks of one channel on one network: a
// port holds the candidates it gathered, the username fragment and password
// that guard its STUN checks, and one connection per remote address. The
// kinds (UDP, STUN, TCP, relay, relay-peer) own the sockets; this base checks
// incoming STUN packets, answers binding requests and keeps the port alive
// while it has connections.
#include "voip/base/ProxyInfo.h"
#include "voip/base/Signal.h"
#include "voip/base/Thread.h"
#include "voip/transport/Candidate.h"
#include "voip/transport/SocketAddress.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace talk_base {
class Network;
class PacketSocketFactory;
}  // namespace talk_base

namespace cricket {

class Connection;
class StunMessage;

enum ProtocolType { PROTO_UDP = 0, PROTO_TCP = 1, PROTO_SSLTCP = 2 };

// "udp", "tcp", "ssltcp"; none for a code outside these.
const char* ProtocolName(ProtocolType protocol);
// Exact, case-sensitive; false for any other text.
bool ParseProtocolName(std::string_view name, ProtocolType* protocol);

struct ProtocolAddress final {
    talk_base::SocketAddress address;
    ProtocolType proto = PROTO_UDP;
};

// Where a remote candidate handed to MakeConnection came from.
enum class CandidateSource {
    FromThisPort = 0,   // a binding request that arrived on this port
    FromOtherPort = 1,  // a binding request that arrived on another port of the channel
    FromMessage = 2,    // the peer's signalling message
};

enum class PortLifetime { NotStarted = 0, Running = 1, TimedOut = 2 };

// A port that has been armed deletes itself this long afterwards, or later
// when its last connection goes.
inline constexpr int kPortTimeoutMs = 30000;
inline constexpr uint32_t kPortTimeoutMessage = 1;
// Deletes a port whose last connection went after the timeout. Deferred: the
// connection is still raising its destruction event then. Kinds that post
// messages of their own use other ids.
inline constexpr uint32_t kPortDestroyMessage = 2;
inline constexpr size_t kPortCredentialLength = 16;

class Port : public talk_base::MessageHandler {
public:
    Port(talk_base::Thread* thread, std::string type, talk_base::PacketSocketFactory* factory,
         talk_base::Network* network, uint32_t ip, int min_port, int max_port);
    // Deletes every connection still held, without their destruction event.
    ~Port() override;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    talk_base::Signal<Port*> CandidateReady;
    talk_base::Signal<Port*> CandidateFailed;
    talk_base::Signal<Port*, Connection*> ConnectionAdded;
    // A binding request with a valid username fragment from an address
    // without connection. A listener that keeps the message moves it out;
    // otherwise the port deletes it.
    talk_base::Signal<Port*, const talk_base::SocketAddress&, std::unique_ptr<StunMessage>&,
                      const std::string&>
        UnknownPeerRequest;
    talk_base::Signal<Port*> PortDestroyed;

    virtual void GatherAddresses() = 0;
    // A new registered connection, or none when this kind refuses the candidate.
    virtual Connection* MakeConnection(const Candidate& remote, CandidateSource source) = 0;
    // Bytes sent or -1; `payload` is false for the port's own STUN traffic.
    virtual int SendToAddress(const char* data, size_t size, const talk_base::SocketAddress& to,
                              bool payload) = 0;
    virtual int SetSocketOption(int option, int value) = 0;
    virtual int GetError() = 0;

    const std::string& type() const { return _type; }
    const std::string& name() const { return _name; }
    void set_name(std::string name) { _name = std::move(name); }
    uint32_t generation() const { return _generation; }
    void set_generation(uint32_t generation) { _generation = generation; }
    float preference() const { return _preference; }
    void set_preference(float preference) { _preference = preference; }
    const std::string& username_fragment() const { return _usernameFragment; }
    const std::string& password() const { return _password; }
    const std::vector<Candidate>& candidates() const { return _candidates; }
    talk_base::Thread* thread() const { return _thread; }
    talk_base::PacketSocketFactory* socket_factory() const { return _factory; }
    talk_base::Network* network() const { return _network; }
    uint32_t ip() const { return _ip; }
    int min_port() const { return _minPort; }
    int max_port() const { return _maxPort; }
    PortLifetime lifetime() const { return _lifetime; }
    const std::string& user_agent() const { return _userAgent; }
    const talk_base::ProxyInfo& proxy() const { return _proxy; }
    void set_proxy(std::string user_agent, const talk_base::ProxyInfo& proxy);

    // The connection for a remote address; the relay channel is not part of
    // the key.
    Connection* FindConnection(const talk_base::SocketAddress& remote) const;
    const std::map<talk_base::SocketAddress, Connection*>& connections() const { return _connections; }

    // Checks a packet against the username fragment. False when it is not
    // STUN. True otherwise; `message` is then set only for a binding request
    // whose username starts with the fragment (`remote_username` the rest)
    // or an answer whose username ends with it (`remote_username` the start).
    // A request with a wrong fragment is answered 400 here.
    bool ParseStunPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                         std::unique_ptr<StunMessage>* message, std::string* remote_username);
    // A packet from an address without connection: only binding requests
    // go on, through UnknownPeerRequest.
    void HandleUnknownPacket(const char* data, size_t size, const talk_base::SocketAddress& from);

    void SendBindingSuccess(const StunMessage& request, const talk_base::SocketAddress& to);
    void SendBindingError(const StunMessage& request, const talk_base::SocketAddress& to, int code,
                          std::string_view reason);

    // Starts the lifetime; only the first call counts.
    void ArmTimeout();

    void OnMessage(talk_base::Message* message) override;

protected:
    // Appends a candidate with the port's attributes; `final` announces it.
    void AddLocalCandidate(const talk_base::SocketAddress& address, std::string protocol, bool final);
    // The port owns the connection from here on.
    void RegisterConnection(Connection* connection);
    // Kinds given their credentials by the allocator, and relay ports that
    // renew their fragment after a server failure.
    void set_credentials(std::string username_fragment, std::string password);

private:
    void OnConnectionGone(Connection* connection);
    void DestroySelf();

    talk_base::Thread* _thread;
    talk_base::PacketSocketFactory* _factory;
    std::string _type;
    talk_base::Network* _network;
    uint32_t _ip;
    int _minPort;
    int _maxPort;
    uint32_t _generation = 0;
    std::string _name;
    std::string _usernameFragment;
    std::string _password;
    float _preference = -1.0f;
    std::vector<Candidate> _candidates;
    std::map<talk_base::SocketAddress, Connection*> _connections;
    // Every live connection, those displaced from the map by a newer one for
    // the same address included, so that none outlives the port.
    std::set<Connection*> _owned;
    PortLifetime _lifetime = PortLifetime::NotStarted;
    std::string _userAgent;
    talk_base::ProxyInfo _proxy;
};

}  // namespace cricket
