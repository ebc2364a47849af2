#pragma once
// A small TCP hub for a monitoring tool: it sends every report of a call's
// statistics to each connected client as one packet (behind a 2-byte
// big-endian length) and passes what one client sends on to the others.
// It serves this machine only by default and at most a few clients: the
// reports name the peer's addresses.
#include "voip/base/Thread.h"
#include "voip/transport/SocketAddress.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace talk_base {
class AsyncPacketSocket;
class PacketSocketFactory;
class SocketDispatcher;
class SocketPump;
}  // namespace talk_base

struct RateInfo;
struct RTCPStat;

class TCPServer final : public talk_base::MessageHandler {
public:
    enum Message : uint32_t { kListen = 0, kStop = 1, kCleanup = 2, kBroadcast = 3 };

    struct Settings {
        std::string address = "127.0.0.1:3300";
        size_t maxClients = 8;
    };
    // Where the statistics' monitor listens and how many clients it serves.
    static void SetMonitorSettings(Settings settings);
    static Settings MonitorSettings();

    static constexpr int kListenRetryMs = 1000;
    static constexpr int kCleanupDelayMs = 5000;

    // Works on `thread` (not owned), or on a thread of its own when null.
    TCPServer(talk_base::Thread* thread, const talk_base::SocketAddress& address, size_t maxClients);
    ~TCPServer() override;
    TCPServer(const TCPServer&) = delete;
    TCPServer& operator=(const TCPServer&) = delete;

    // Hands the packet to every connected client; returns when done.
    void Send(const char* data, size_t size);

    // The port listened on, 0 while not listening.
    int ListeningPort() const { return _listeningPort.load(); }
    size_t ClientCount() const { return _clientCount.load(); }

    void OnMessage(talk_base::Message* message) override;

private:
    void Listen();
    void Stop();
    void Cleanup();
    void Broadcast(const char* data, size_t size, const talk_base::AsyncPacketSocket* except);
    void OnNewConnection(talk_base::AsyncPacketSocket* socket);
    size_t LiveClients() const;

    talk_base::SocketAddress _address;
    size_t _maxClients;
    std::unique_ptr<talk_base::Thread> _ownThread;
    talk_base::Thread* _thread;
    std::unique_ptr<talk_base::SocketDispatcher> _dispatcher;
    std::unique_ptr<talk_base::PacketSocketFactory> _factory;
    std::unique_ptr<talk_base::SocketPump> _pump;
    std::unique_ptr<talk_base::AsyncPacketSocket> _listener;
    std::vector<std::unique_ptr<talk_base::AsyncPacketSocket>> _clients;
    std::atomic<int> _listeningPort = 0;
    std::atomic<size_t> _clientCount = 0;
};

// The monitor's reports: 0, time (4 bytes), kind (0 route, 1 rate), channel
// count (4), the channels in name order, and for rate reports the RTCP part
// (52 bytes). All big-endian.
std::string BuildRouteReport(uint32_t time, const std::vector<RateInfo>& infos);
std::string BuildRateReport(uint32_t time, const std::vector<RateInfo>& infos, const std::array<RTCPStat, 2>& rtcp);
