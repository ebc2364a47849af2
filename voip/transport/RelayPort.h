#pragma once
// A port that holds an allocation on a relay server and offers the server's
// address as its "relay" candidate. Packets to peers go through the server:
// wrapped in send requests, or raw once the server has locked the
// destination; packets from peers arrive as data indications, or raw once
// locked. Each destination gets an entry of its own; the first entry is the
// port's main allocation and is claimed by the first payload packet.
#include "voip/transport/Port.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace talk_base {
class AsyncPacketSocket;
}

namespace cricket {

class RelayConnection;
class RelayPort;

// Cookie bytes sent when the configured cookie text is empty.
inline constexpr char kDefaultRelayCookie[] = "\x31\xB1\x0F\xB7";
// Channel under which "relaypstn" candidates are reached.
inline constexpr int32_t kRelayPstnChannel = 0x11000000;
inline constexpr int kRelayRefreshDelayMs = 600000;
// A TCP server must complete the allocation within this time.
inline constexpr int kRelaySoftTimeoutMs = 3000;
// An error answer schedules the refresh only while its request is this young.
inline constexpr uint32_t kRelayErrorRefreshWindowMs = 50000;
// Destinations follow the peer's candidates: a port keeps at most this many
// entries (the first one included); sends to further ones go through the first.
inline constexpr size_t kMaxRelayEntries = 8;
// Entry messages.
inline constexpr uint32_t kRelayEntryTimeoutMessage = 1;  // soft timeout or failed socket
inline constexpr uint32_t kRelayEntryConnectMessage = 2;
// Port message deleting the relay connections an entry has left.
inline constexpr uint32_t kRelayReapMessage = 3;

class RelayEntry final : public talk_base::MessageHandler {
public:
    RelayEntry(RelayPort* port, const talk_base::SocketAddress& remote);
    ~RelayEntry() override;
    RelayEntry(const RelayEntry&) = delete;
    RelayEntry& operator=(const RelayEntry&) = delete;

    void ConnectToServer();
    // Moves on to the next server when `socket` is none or the current one.
    void TryNextServer(talk_base::AsyncPacketSocket* socket);
    void OnAllocated(const ProtocolAddress& server);
    void ScheduleRefresh();
    // Bytes of the caller sent, or -1 with GetError.
    int SendWrapped(const char* data, size_t size, const talk_base::SocketAddress& to);
    void OnServerPacket(talk_base::AsyncPacketSocket* socket, const char* data, size_t size);

    const talk_base::SocketAddress& remote_address() const { return _remote; }
    void set_remote_address(const talk_base::SocketAddress& remote) { _remote = remote; }
    uint64_t server_index() const { return _serverIndex; }
    void set_server_index(uint64_t index) { _serverIndex = index; }
    bool connected() const { return _connected.load(); }
    bool locked() const { return _locked.load(); }
    RelayConnection* current_connection() const { return _current.get(); }
    int GetError() const { return _error.load(); }

    void OnMessage(talk_base::Message* message) override;

private:
    RelayPort* _port;
    talk_base::SocketAddress _remote;
    uint64_t _serverIndex = 0;
    // Read by payload sends on the media sender's thread.
    std::atomic<bool> _connected = false;
    std::atomic<bool> _locked = false;
    std::atomic<int> _error = 0;
    std::unique_ptr<RelayConnection> _current;
};

class RelayPort final : public Port {
public:
    // The username and password replace the random ones. An empty cookie text
    // means the default cookie; the token may be empty.
    static RelayPort* Create(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory,
                             talk_base::Network* network, uint32_t ip, int min_port, int max_port,
                             std::string username, std::string password, const std::string& cookie,
                             std::string token);
    ~RelayPort() override;

    talk_base::Signal<const ProtocolAddress&> ServerFailed;
    talk_base::Signal<const ProtocolAddress&> ServerSlow;

    // An SSL-TCP server goes first behind an HTTPS or unknown proxy.
    void AppendServer(const ProtocolAddress& server);
    // None past the end.
    const ProtocolAddress* ServerAt(uint64_t index) const;
    void AddRelayedAddress(const ProtocolAddress& address);

    void GatherAddresses() override;
    Connection* MakeConnection(const Candidate& remote, CandidateSource source) override;
    int SendToAddress(const char* data, size_t size, const talk_base::SocketAddress& to, bool payload) override;
    int SetSocketOption(int option, int value) override;
    int GetError() override { return _error.load(); }

    bool ready() const { return _ready; }
    const std::string& relay_cookie() const { return _cookie; }
    const std::string& relay_token() const { return _token; }
    const std::vector<std::pair<int, int>>& socket_options() const { return _options; }
    size_t entry_count() const;
    // The entry at `index` (0: the main allocation), none past the end.
    RelayEntry* entry(size_t index) const;

    // Entry support, on the port's thread.
    void DeliverFromRelay(const char* data, size_t size, const talk_base::SocketAddress& from);
    // Keeps the first two characters of the fragment, renews the rest.
    void RenewUsernameFragment();
    // Deletes the connection later on the port's thread: it may be inside
    // one of its own socket events.
    void RetireRelayConnection(std::unique_ptr<RelayConnection> connection);
    void OnAllocatedEntry();

    void OnMessage(talk_base::Message* message) override;

private:
    RelayPort(talk_base::Thread* thread, talk_base::PacketSocketFactory* factory, talk_base::Network* network,
              uint32_t ip, int min_port, int max_port, std::string cookie, std::string token);

    std::deque<ProtocolAddress> _servers;
    bool _ready = false;
    // Walked by payload sends on the media sender's thread too.
    mutable std::mutex _entriesMutex;
    std::vector<std::unique_ptr<RelayEntry>> _entries;
    std::vector<std::unique_ptr<RelayConnection>> _retired;
    std::vector<std::pair<int, int>> _options;
    std::string _cookie;
    std::string _token;
    std::atomic<int> _error = 0;
};

}  // namespace cricket
