/*
 * Runs a small TCP hub and builds the binary reports meant for its clients. The constructor queues
 * kListen; from then on listening, sending on behalf of Send, sweeping out closed clients and
 * stopping run as messages on _thread. Accepted sockets join _clients, and what one of them sends
 * goes out to the others. Callers elsewhere read only the two atomic values, the port and the
 * client count. Destruction has to get kStop through before the thread may go.
 */
#include "voip/transport/TCPServer.h"

#include "voip/transport/PacketSocket.h"
#include "voip/transport/SocketPump.h"
#include "voip/transport/StatStream.h"

#include <cstring>
#include <mutex>

namespace {

// Borrows the caller's bytes without copying them. This holds only because Send waits until
// OnMessage is done; with a posted message the pointer could outlive the buffer.
struct Packet_t final : talk_base::MessageData {
    Packet_t(const char* d, size_t s) : data(d), size(s) {}
    const char* data;
    size_t size;
};

std::mutex gSettingsMutex;
TCPServer::Settings gSettings;

constexpr uint8_t kRouteReport = 0;
constexpr uint8_t kRateReport = 1;

// The 10 bytes both reports start with. Time 1, kind 1 and two channels give 00, 00 00 00 01, 01,
// 00 00 00 02.
std::string ReportHeader(uint32_t time, uint8_t kind, size_t count)
{
    std::string out(1, '\0');
    AppendUInt32(&out, time);
    out.push_back(static_cast<char>(kind));
    AppendUInt32(&out, static_cast<uint32_t>(count));
    return out;
}

uint32_t Bits(float value)
{
    // Copies the float's bit pattern rather than converting its value, so 1.0f becomes 0x3F800000.
    // A pointer cast would break the aliasing rules.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

void TCPServer::SetMonitorSettings(Settings settings)
{
    std::lock_guard lock(gSettingsMutex);
    gSettings = std::move(settings);
}

TCPServer::Settings TCPServer::MonitorSettings()
{
    // The copy is made before the lock is released, so a caller never gets half of a concurrent
    // change.
    std::lock_guard lock(gSettingsMutex);
    return gSettings;
}

TCPServer::TCPServer(talk_base::Thread* thread, const talk_base::SocketAddress& address, size_t maxClients)
    : _address(address), _maxClients(maxClients), _thread(thread)
{
    if (!_thread) {
        _ownThread = std::make_unique<talk_base::Thread>();
        _ownThread->SetName("tcp_monitor");
        _ownThread->Start();
        _thread = _ownThread.get();
    }
    // The factory and the pump both use the dispatcher, so it has to exist first.
    _dispatcher = std::make_unique<talk_base::SocketDispatcher>();
    _factory = std::make_unique<talk_base::PacketSocketFactory>(*_dispatcher);
    _pump = std::make_unique<talk_base::SocketPump>(_thread, _dispatcher.get());
    _pump->Start();
    // Listening starts later on _thread, so ListeningPort may still be 0 when the constructor
    // returns.
    _thread->Post(this, kListen);
}

TCPServer::~TCPServer()
{
    // Waits until the sockets are gone. A thread of our own can end only after that, because kStop
    // has to run on it.
    _thread->Send(this, kStop);
    _ownThread.reset();
}

void TCPServer::Send(const char* data, size_t size)
{
    _thread->Send(this, kBroadcast, std::make_unique<Packet_t>(data, size));
}

void TCPServer::OnMessage(talk_base::Message* message)
{
    switch (message->message_id) {
    case kListen:
        Listen();
        break;
    case kStop:
        Stop();
        break;
    case kCleanup:
        Cleanup();
        break;
    case kBroadcast: {
        const auto* packet = static_cast<Packet_t*>(message->data.get());
        Broadcast(packet->data, packet->size, nullptr);
        break;
    }
    default:
        break;
    }
}

void TCPServer::Listen()
{
    // After Stop the factory is null, and once listening there is a listener; in both cases a late
    // kListen does nothing.
    if (!_factory || _listener)
        return;
    const int port = _address.port();
    _listener.reset(_factory->CreateServerTcpSocket(_address, port, port, false));
    if (!_listener) {
        _thread->PostDelayed(kListenRetryMs, this, kListen);  // the port may be taken for now
        return;
    }
    _listener->SetOption(talk_base::AsyncPacketSocket::OPT_NODELAY, 1);
    _listener->SignalNewConnection.Connect(
        [this](talk_base::AsyncPacketSocket*, talk_base::AsyncPacketSocket* socket) { OnNewConnection(socket); });
    _listener->SignalClose.Connect(
        [this](talk_base::AsyncPacketSocket*, int) { _thread->PostDelayed(kCleanupDelayMs, this, kCleanup); });
    // Read back from the socket, so it is the port really bound.
    _listeningPort = _listener->GetLocalAddress().port();
}

void TCPServer::OnNewConnection(talk_base::AsyncPacketSocket* socket)
{
    std::unique_ptr<talk_base::AsyncPacketSocket> client(socket);
    // Closed clients still waiting for the sweep take no place: with a limit of 8 and eight
    // entries, one of them closed, the newcomer is let in.
    if (LiveClients() >= _maxClients)
        return;  // closed at once
    client->SetOption(talk_base::AsyncPacketSocket::OPT_NODELAY, 1);
    client->SignalClose.Connect(
        [this](talk_base::AsyncPacketSocket*, int) { _thread->PostDelayed(kCleanupDelayMs, this, kCleanup); });
    // The sender is passed as the exception, so it does not get its own packet back.
    client->SignalReadPacket.Connect([this](talk_base::AsyncPacketSocket* from, const char* data, size_t size,
                                            const talk_base::SocketAddress&) { Broadcast(data, size, from); });
    _clients.push_back(std::move(client));
    _clientCount = LiveClients();
}

size_t TCPServer::LiveClients() const
{
    size_t live = 0;
    for (const auto& client : _clients)
        live += client->GetState() != talk_base::AsyncPacketSocket::STATE_CLOSED;
    return live;
}

void TCPServer::Cleanup()
{
    // One sweep removes every client closed by now, so the sweeps other closings have queued are
    // dropped. The delay also keeps a socket from being destroyed inside its own close signal.
    _thread->Clear(this, kCleanup);
    std::erase_if(_clients, [](const auto& client) {
        return client->GetState() == talk_base::AsyncPacketSocket::STATE_CLOSED;
    });
    _clientCount = LiveClients();
}

void TCPServer::Broadcast(const char* data, size_t size, const talk_base::AsyncPacketSocket* except)
{
    for (const auto& client : _clients) {
        if (client.get() != except && client->GetState() == talk_base::AsyncPacketSocket::STATE_CONNECTED)
            client->Send(data, size);
    }
}

void TCPServer::Stop()
{
    // The sockets go before the pump and the factory that serve them. The queue is cleared last,
    // which also catches anything posted during the teardown.
    _listener.reset();
    _clients.clear();
    _pump.reset();
    _factory.reset();
    _listeningPort = 0;
    _clientCount = 0;
    _thread->Clear(this);
}

std::string BuildRouteReport(uint32_t time, const std::vector<RateInfo>& infos)
{
    std::string out = ReportHeader(time, kRouteReport, infos.size());
    for (const RateInfo& info : infos) {
        AppendShortText(&out, info.name);
        AppendCandidateRecord(&out, info.local);
        AppendCandidateRecord(&out, info.remote);
    }
    return out;
}

std::string BuildRateReport(uint32_t time, const std::vector<RateInfo>& infos, const std::array<RTCPStat, 2>& rtcp)
{
    std::string out = ReportHeader(time, kRateReport, infos.size());
    for (const RateInfo& info : infos) {
        AppendUInt16(&out, static_cast<uint16_t>(info.name.size()));
        out += info.name;
        // Sent and received values alternate, 24 bytes a pair. With two pairs and its 2-byte
        // length, a channel named "audio_rtp" takes 2 + 9 + 48 = 59 bytes.
        const auto appendPair = [&out](const RateReading& sent, const RateReading& received) {
            AppendUInt32(&out, Bits(sent.rate));
            AppendUInt32(&out, Bits(received.rate));
            AppendUInt32(&out, sent.packets);
            AppendUInt32(&out, received.packets);
            AppendUInt32(&out, sent.bytes);
            AppendUInt32(&out, received.bytes);
        };
        appendPair(info.outAll, info.inAll);
        appendPair(info.outAdmitted, info.inAdmitted);
    }
    for (const RTCPStat& record : rtcp) {
        AppendUInt16(&out, record.firstValue);
        for (uint32_t counter : record.counters)
            AppendUInt32(&out, counter);
    }
    // Rates come from the second record only, behind the counters of both.
    for (uint32_t rate : rtcp[1].rates)
        AppendUInt32(&out, rate);
    return out;
}
