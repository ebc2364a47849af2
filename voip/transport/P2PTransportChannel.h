#pragma once
// The peer-to-peer transport channel: gathers local candidates through
// allocator sessions, turns every remote candidate into a connection on each
// port, pings them, keeps them sorted by quality and sends on the best one.
// While it is not writable it starts another allocator session every 20 s.
// A check of the peer's is answered by a check back on the same pair, and a
// check refused for want of the peer's credentials is followed by one as
// soon as they come, so that both sides become writable together rather
// than when each one's schedule reaches the pair (seconds with many
// networks). The checks go by how likely each pair is to work: both sides
// list their networks likeliest first (the default route's, then cards,
// tunnels and the rest), so a pair of the two first networks is checked at
// once, then every pair in the order of its priority before any pair is
// checked again. Everything runs on one thread, the transport's worker.
#include "voip/base/Thread.h"
#include "voip/transport/Candidate.h"
#include "voip/transport/SocketAddress.h"
#include "voip/transport/TransportChannel.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talk_base {
class Network;
}  // namespace talk_base

namespace cricket {

class Connection;
class P2PTransport;
class Port;
class PortAllocator;
class PortAllocatorSession;
class StunMessage;

inline constexpr uint32_t kChannelSortMessage = 1;
inline constexpr uint32_t kChannelPingMessage = 2;
inline constexpr uint32_t kChannelAllocateMessage = 3;
inline constexpr int kNewSessionDelayMs = 20000;
inline constexpr int kPingDelayWritableMs = 480;
inline constexpr int kPingDelayNotWritableMs = 48;
inline constexpr uint32_t kBestPingIntervalMs = 900;
// A connection no worse in write state and candidates replaces the best only
// when its round-trip time is not more than this above the best's.
inline constexpr uint32_t kSwitchRttMarginMs = 10;
// More remote candidates than this are dropped: each one becomes a
// connection per port, all pinged every 48 ms while not writable.
inline constexpr size_t kMaxRemoteCandidates = 32;
// A check back on a pair waits while our own check of it, sent less than
// this ago, still waits for its answer: two sides whose answers are lost
// then trade checks no faster than this.
inline constexpr uint32_t kCheckBackGapMs = 100;
// Pairs of both sides' first networks checked at once, at most, each time
// candidates or ports come while the channel is not writable.
inline constexpr size_t kLikeliestChecksAtOnce = 8;
// Checks refused for want of credentials kept for a check back once these
// come; the oldest go first.
inline constexpr size_t kMaxRefusedChecks = 32;

// A remote candidate kept for ports that come later, with the port its
// binding request arrived on (none when it came by signalling).
struct RemoteCandidate {
    Candidate candidate;
    Port* origin_port = nullptr;
};

// A peer's check answered 430 because its username matched no remote
// candidate yet: the port it came to, its source and the peer's username.
struct RefusedCheck {
    Port* port = nullptr;
    talk_base::SocketAddress from;
    std::string username;
};

class P2PTransportChannel final : public TransportChannelImpl, public talk_base::MessageHandler {
public:
    // `thread` is the transport's worker thread; `transport` may be none.
    P2PTransportChannel(std::string name, std::string content_type, P2PTransport* transport,
                        PortAllocator* allocator, talk_base::Thread* thread);
    ~P2PTransportChannel() override;

    int SendPacket(const char* data, size_t size) override;
    int SetOption(int option, int value) override;
    int GetError() override { return _error; }
    P2PTransportChannel* GetP2PChannel() override { return this; }

    Transport* GetTransport() override;
    void Connect() override;
    void Reset() override;
    void BeginAfterSignaling() override;
    void AddRemoteCandidate(const Candidate& candidate) override;

    void OnMessage(talk_base::Message* message) override;

    // The order of connections: negative when `a` goes before `b`.
    static int CompareConnections(const Connection* a, const Connection* b);
    // >0 when a's pair of candidates is better (preference products, then
    // the newer generations), <0 when b's is, 0 on a tie.
    static int CompareCandidates(const Connection* a, const Connection* b);
    // How likely a pair is to work, higher first, from each candidate's
    // network rank (the place of its network among those its side listed,
    // 0 first) and preference: each candidate's priority puts its network's
    // rank above its preference, and the pair's combines the two as the
    // standard pair priority does, which is the same at both sides.
    static uint64_t CheckPriority(size_t local_rank, float local_preference, size_t remote_rank,
                                  float remote_preference);
    // Whether a sorted-first connection replaces the best one, given both
    // write states, the candidate comparison of best against top and both
    // round-trip times.
    static bool ShouldSwitch(int best_write_state, int top_write_state, int best_against_top,
                             uint32_t best_rtt, uint32_t top_rtt);

    talk_base::Thread* thread() const { return _thread; }
    Connection* best_connection() const { return _best; }
    const std::vector<Connection*>& connections() const { return _connections; }
    const std::vector<Port*>& ports() const { return _ports; }
    const std::vector<RemoteCandidate>& remote_candidates() const { return _remoteCandidates; }
    const std::vector<RefusedCheck>& refused_checks() const { return _refusedChecks; }
    size_t session_count() const { return _sessions.size(); }
    PortAllocatorSession* session(size_t generation) const { return _sessions.at(generation).get(); }
    bool pinging_started() const { return _pingingStarted; }

private:
    void AllocateStep();
    void AddSession(std::unique_ptr<PortAllocatorSession> session);
    void OnPortReady(Port* port);
    void OnCandidatesFound(const std::vector<Candidate>& candidates);
    bool CreateConnections(const Candidate& remote, Port* origin, bool readable);
    bool CreateConnection(Port* port, const Candidate& remote, Port* origin, bool readable);
    bool HasRoomFor(const Candidate& remote);
    void RememberRemoteCandidate(const Candidate& remote, Port* origin);
    void OnUnknownAddress(Port* port, const talk_base::SocketAddress& from, const StunMessage& request,
                          const std::string& remote_username);
    void RememberRefusedCheck(Port* port, const talk_base::SocketAddress& from, const std::string& username);
    void CheckRefusedPairs(const Candidate& remote);
    void CheckBack(Connection* connection);
    void RequestSort();
    void Sort();
    void SwitchBest(Connection* connection);
    void RetireRedundant(talk_base::Network* network);
    void UpdateWritability();
    void WritableStep();
    void NotWritableStep();
    void AllTimedOutStep();
    void PingStep();
    bool IsPingable(const Connection* connection) const;
    size_t LocalRank(const Connection* connection) const;
    size_t RemoteRank(const Connection* connection) const;
    uint64_t CheckPriority(const Connection* connection) const;
    void CheckLikeliest();
    void OnConnectionDestroyed(Connection* connection);
    void UpdateTimeouts();
    uint32_t Now() const;

    P2PTransport* _transport;
    PortAllocator* _allocator;
    talk_base::Thread* _thread;
    bool _waitingForSignaling = false;
    int _error = 0;
    std::vector<std::unique_ptr<PortAllocatorSession>> _sessions;
    std::vector<Port*> _ports;
    std::vector<Connection*> _connections;
    Connection* _best = nullptr;
    std::vector<RemoteCandidate> _remoteCandidates;
    std::vector<RefusedCheck> _refusedChecks;
    // Network names in the order each side listed them, which is their rank.
    std::vector<std::string> _localNetworks;
    std::vector<std::string> _remoteNetworks;
    bool _pingingStarted = false;
    bool _sortPending = false;
    bool _wasWritable = false;
    bool _wasTimedOut = true;
    std::map<int, int> _options;
};

}  // namespace cricket
