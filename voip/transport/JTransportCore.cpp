/*
 * Runs a call's peer-to-peer transport on two threads: the signalling thread keeps the message
 * sender and the candidates awaiting it, and the worker carries channel events and packets.
 * Control calls become messages, which OnMessage handles on the thread they were posted to. Local
 * candidates gather in _pending until a sender is set, then leave one text each. Outgoing packets
 * pass from SendPkt to SendOnWorker, and incoming ones arrive through the handlers set by
 * WireChannel. The constructor builds threads, sockets, allocator and transport in that order; the
 * destructor ends the transport on the signalling thread and the network objects on the worker.
 */
#include "voip/transport/JTransportCore.h"

#include "voip/base/Clock.h"
#include "voip/base/DiagnosticLog.h"
#include "voip/base/NetworkManager.h"
#include "voip/base/PrivateFile.h"
#include "voip/base/Profiling.h"
#include "voip/base/RtpDump.h"
#include "voip/transport/Candidate.h"
#include "voip/transport/CandidateJson.h"
#include "voip/transport/CryptString.h"
#include "voip/transport/JTransportPrm.h"
#include "voip/transport/PacketSocket.h"
#include "voip/transport/PortAllocator.h"
#include "voip/transport/SocketPump.h"
#include "voip/transport/Transport.h"
#include "voip/transport/TransportChannel.h"
#include "voip/transport/TransportCoreText.h"

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The first try counts, so a packet is retried at most twice.
constexpr int kSendAttempts = 3;

struct CandidatesData final : talk_base::MessageData {
    std::vector<cricket::Candidate> candidates;
};

struct SenderData final : talk_base::MessageData {
    explicit SenderData(ISendMsg* s) : sender(s) {}
    ISendMsg* sender;
};

// Owns copies of the channel name and the bytes, because SendPkt returns to its caller before the
// worker reads them.
struct PacketData final : talk_base::MessageData {
    std::string channel;
    std::string bytes;
};

// The scope is shared by the whole process. SetUpAllocator copies it once, so a change reaches
// only the transports built afterwards.
std::mutex gScopeMutex;
JTransportCore::NetworkScope gScope;

JTransportCore::NetworkScope CurrentScope()
{
    std::lock_guard lock(gScopeMutex);
    return gScope;
}

// Used for a dump's start time alone: playback compares the start times of two recordings to line
// them up. Times within a dump come from the monotonic clock, which a change of the system's date
// does not move.
uint64_t WallClockMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Numbers outside 0 to 2 become Unknown, not None, so an odd setting is not taken for "no proxy".
talk_base::ProxyType ProxyTypeOf(int32_t type)
{
    switch (type) {
    case 0: return talk_base::ProxyType::None;
    case 1: return talk_base::ProxyType::Https;
    case 2: return talk_base::ProxyType::Socks5;
    default: return talk_base::ProxyType::Unknown;
    }
}

bool IsVideoChannel(const std::string& name)
{
    return name == kChannelVideoRtp || name == kChannelVideoRtcp;
}

}  // namespace

struct JTransportCore::DumpSlot {
    ~DumpSlot()
    {
        // The writer was built over this file, so it has to go before the file is closed.
        writer.reset();
        if (file)
            std::fclose(file);
    }
    std::FILE* file = nullptr;
    std::unique_ptr<talk_base::RtpDumpWriter> writer;
    int64_t startMs = 0;  // monotonic, for the elapsed times
};

void JTransportCore::SetNetworkScope(NetworkScope scope)
{
    std::lock_guard lock(gScopeMutex);
    gScope = std::move(scope);
}

JTransportCore::NetworkScope JTransportCore::LoopbackOnlyScope()
{
    return NetworkScope{talk_base::BasicNetworkManager::LoopbackOnly, true};
}

JTransportCore::JTransportCore(std::string name, JTransportPrm& prm)
    : _name(std::move(name))
{
    // Opened before the threads start, so no handler can meet a half-filled _dumps. In other modes
    // the slots stay null, which Dump checks for.
    if (prm.rtpDumpMode == 1)
        OpenDumps(prm);
    _worker = std::make_unique<talk_base::Thread>();
    _worker->SetName(kWorkerName);
    _worker->Start();
    _signaling = std::make_unique<talk_base::Thread>();
    _signaling->SetName(kSignalingName);
    _signaling->Start();
    // Each thread registers itself with the profiler, so the call has to run as a message on that
    // thread and not here.
    _signaling->Post(this, kSignalingStart);
    _worker->Post(this, kWorkerStart);
    SetUpAllocator(prm);
    _pstnMode = prm.pstnMode;
}

// Fills the six slots, whose even numbers are audio and odd ones video. The record groups its
// names by medium instead, so entry 1 (audio out) goes to slot 2 and entry 3 (video in) to slot 1.
void JTransportCore::OpenDumps(const JTransportPrm& prm)
{
    // Slot order against the record's order (audio in, out, sent, video in, out, sent).
    static constexpr int kSlotOfEntry[6] = {0, 2, 4, 1, 3, 5};
    std::array<std::string, 6> names;
    bool anyEmpty = false;
    for (const std::string& file : prm.rtpFiles)
        anyEmpty = anyEmpty || file.empty();
    for (int entry = 0; entry < 6; ++entry) {
        const int slot = kSlotOfEntry[entry];
        // A single empty name puts all six on default names, the given ones included. With logPath
        // "/tmp" and logPref "a", entry 4 is slot 3: odd, so "_video", and 3 / 2 = 1, so the file
        // is "/tmp/a_video_out.rtp".
        if (anyEmpty) {
            static constexpr const char* kDirection[3] = {"_in.rtp", "_out.rtp", "_outsent.rtp"};
            names[slot] = prm.logPath + "/" + prm.logPref + (slot % 2 ? "_video" : "_audio") + kDirection[slot / 2];
        } else {
            names[slot] = prm.rtpFiles[entry];
        }
    }
    for (int slot = 0; slot < 6; ++slot) {
        auto dump = std::make_unique<DumpSlot>();
        dump->file = talk_base::OpenPrivateFile(names[slot]);
        // A file that does not open leaves its slot without a writer. Dump then skips that slot,
        // and the call goes on without this recording.
        if (dump->file) {
            dump->writer = std::make_unique<talk_base::RtpDumpWriter>(dump->file, WallClockMs());
            dump->startMs = talk_base::Clock::System().NowMs();
        }
        _dumps[slot] = std::move(dump);
    }
}

// Builds the objects in the order they depend on each other: each takes pointers or references to
// earlier ones without owning them. A new object that others point to has to be made before them
// here and released after them in the destructor.
void JTransportCore::SetUpAllocator(const JTransportPrm& prm)
{
    _sender = nullptr;
    const NetworkScope scope = CurrentScope();
    _networks = std::make_unique<talk_base::BasicNetworkManager>(_worker.get());
    if (scope.filter)
        _networks->set_filter(scope.filter);
    _dispatcher = std::make_unique<talk_base::SocketDispatcher>();
    _factory = std::make_unique<talk_base::PacketSocketFactory>(*_dispatcher);
    _pump = std::make_unique<talk_base::SocketPump>(_worker.get(), _dispatcher.get());
    _pump->Start();

    // A STUN host name is left for the STUN port to resolve on the worker:
    // looking it up here would block the call's start.
    talk_base::SocketAddress stun;
    stun.ParseHostPort(prm.stunAddress);

    talk_base::ProxyInfo proxy;
    proxy.type = ProxyTypeOf(prm.proxy.type);
    talk_base::SocketAddress proxyAddress;
    // An address that does not parse leaves the proxy's host and port at their defaults, while its
    // type and credentials are still passed on.
    if (proxyAddress.ParseHostPort(prm.proxy.address)) {
        proxy.host = proxyAddress.HostText();
        proxy.port = proxyAddress.port();
    }
    proxy.username = prm.proxy.userName;
    const std::unique_ptr<talk_base::CryptStringImpl> password = MyCryptString(prm.proxy.password).Copy();
    std::vector<unsigned char> raw;
    password->CopyRawTo(&raw);
    proxy.password.assign(raw.begin(), raw.end());

    _allocator = std::make_unique<cricket::BasicPortAllocator>(_networks.get(), stun, prm.relayClient,
                                                               ParseRelayConfig(prm.relayConfig), prm.relayToken);
    _allocator->set_socket_factory(_factory.get());
    _allocator->set_network_thread(_worker.get());
    _allocator->set_proxy(prm.userAgent, proxy);
    _allocator->set_flags(prm.allocatorFlags);
    // A minimum above the maximum leaves the allocator's own port range in place. Equal bounds are
    // accepted and allow one port.
    if (prm.maxPort >= prm.minPort)
        _allocator->SetPortRange(prm.minPort, prm.maxPort);

    _transport = std::make_unique<cricket::P2PTransport>(_signaling.get(), _worker.get(), _allocator.get());
    _transport->set_allow_local_ips(scope.allowLocalIps);
    _transport->SignalingNeeded.Connect([this](cricket::Transport* transport) { transport->BeginAfterSignaling(); });
    // CollectCandidates uses _sender and _pending without a lock, so it relies on this event being
    // raised on the signalling thread.
    _transport->CandidatesFound.Connect(
        [this](cricket::Transport*, const std::vector<cricket::Candidate>& found) { CollectCandidates(found); });
}

JTransportCore::~JTransportCore()
{
    _worker->Clear(this, kSendPacket);  // packets still queued go nowhere now
    // Both steps run on the signalling thread and are waited for. The transport has to be gone
    // before the allocator below, to which it holds a plain pointer.
    _signaling->Send(this, kResetChannels);
    _signaling->Send(this, kDeleteTransport);
    // What lives on the worker goes there, before the worker stops.
    talk_base::Invoke(*_worker, [this] {
        // The allocator goes before the network manager it points to.
        _pump.reset();
        _allocator.reset();
        _networks.reset();
    });
    _worker->Send(this, kWorkerEnd);
    // Drops messages still addressed to this object before the threads go. The dispatcher outlives
    // the worker and the factory that refers to it, and the dumps are closed last because the
    // worker writes them.
    _worker->Clear(this);
    _signaling->Clear(this);
    _worker.reset();
    _signaling.reset();
    _factory.reset();
    _dispatcher.reset();
    for (auto& dump : _dumps)
        dump.reset();
}

cricket::Transport* JTransportCore::transport() const
{
    return _transport.get();
}

// Serves both threads without asking which one it is on, because each id is posted to one thread
// only: kSendPacket, kWorkerStart and kWorkerEnd to the worker, the rest to the signalling thread.
// Sending an id to the other thread would touch state that has no lock.
void JTransportCore::OnMessage(talk_base::Message* message)
{
    switch (message->message_id) {
    case kConnect:
        _transport->ConnectChannels();
        break;
    case kRemoteCandidates:
        if (_transport)
            _transport->AcceptRemoteCandidates(static_cast<CandidatesData*>(message->data.get())->candidates);
        break;
    case kForgetSender:
        _sender = nullptr;
        break;
    case kResetChannels:
        if (_transport)
            _transport->ResetChannels();
        break;
    case kDeleteTransport:
        ProfThreadUnregister();
        _transport.reset();
        break;
    case kWorkerEnd:
        ProfThreadUnregister();
        break;
    case kSendCandidates:
        SendPendingCandidates();
        break;
    case kSetSender:
        _sender = static_cast<SenderData*>(message->data.get())->sender;
        // Posted instead of called, so that SetMsgSender need not wait while the candidates
        // gathered so far are written and sent. A null sender only clears the old one.
        if (_sender)
            _signaling->Post(this, kSendCandidates);
        break;
    case kSendPacket: {
        const auto* packet = static_cast<PacketData*>(message->data.get());
        SendOnWorker(packet->channel, packet->bytes.data(), packet->bytes.size());
        break;
    }
    case kSignalingStart:
        ProfThreadRegister(kSignalingName);
        break;
    case kWorkerStart:
        ProfThreadRegister(kWorkerName);
        break;
    default:
        break;
    }
}

// Reads the peer's candidate text on the caller's thread and hands the result to the signalling
// thread. A text that cannot be read is dropped without any change.
void JTransportCore::ReceiveMsg(const std::string& text)
{
    auto data = std::make_unique<CandidatesData>();
    std::vector<cricket::Candidate> beyond;
    if (!ReadCandidateList(text, &data->candidates, &beyond))
        return;
    if (!beyond.empty()) {
        // The peer listed more than a text carries: its first ones are used.
        // The line names a few of the rest: the peer sets how many there are.
        constexpr size_t kNamed = 3;
        std::ostringstream left;
        for (size_t i = 0; i < beyond.size() && i < kNamed; ++i)
            left << ' ' << beyond[i].LogText() << ';';
        // Five left over give three names and "and 2 others"; exactly three give the names alone.
        if (beyond.size() > kNamed)
            left << " and " << beyond.size() - kNamed << " others";
        DIAG_LOG(talk_base::LS_WARNING) << _name << ": the peer's text lists " << kMaxCandidatesPerText
                                        << " candidates and " << beyond.size() << " more, left out:" << left.str();
    }
    // Waits until the transport has taken the candidates, so texts passed in one after another by
    // the same caller are applied in that order.
    _signaling->Send(this, kRemoteCandidates, std::move(data));
}

// Refuses a name that is already in use, so an existing channel is not wired twice, which would
// deliver each of its packets twice.
bool JTransportCore::CreateChannel(const std::string& name)
{
    if (!_transport || _transport->FindChannel(name))
        return false;
    cricket::TransportChannel* channel = _transport->CreateChannel(name, "");
    if (!channel)
        return false;
    // The channel raises its events on the worker: wired there, before any can
    // come. Its options reach its ports, which the worker may be making already.
    talk_base::Invoke(*_worker, [this, channel] {
        channel->SetOption(talk_base::AsyncPacketSocket::OPT_RCVBUF, kSocketBufferBytes);
        channel->SetOption(talk_base::AsyncPacketSocket::OPT_SNDBUF, kSocketBufferBytes);
        WireChannel(channel);
    });
    return true;
}

void JTransportCore::WireChannel(cricket::TransportChannel* channel)
{
    channel->WritableChanged.Connect([this](cricket::TransportChannel* c) { ChannelWritableChanged(c); });
    // Raised here, not from the signalling thread: a receiver reads the new
    // route off the channel's best connection, which only this thread may touch.
    channel->BestRouteChanged.Connect(
        [this](cricket::TransportChannel* c, const cricket::Candidate& local, const cricket::Candidate& remote) {
            RouteChanged(c, local, remote);
        });
    channel->PayloadReceived.Connect([this](cricket::TransportChannel* c, const char* data, size_t size) {
        // Recorded before it is handed on, so the dump holds what arrived whatever the receiver
        // does with it.
        Dump(0, c->name(), data, size);
        PacketReceived(c->name(), data, size);
    });
}

void JTransportCore::DestroyChannel(const std::string& name)
{
    if (_transport)
        _transport->DestroyChannel(name);
}

void JTransportCore::SetMsgSender(ISendMsg* sender)
{
    _signaling->Send(this, kSetSender, std::make_unique<SenderData>(sender));
}

// In PSTN mode the fixed texts are fed in as if the peer had sent them, after the channels were
// told to connect. SendPendingCandidates sends nothing in that mode.
void JTransportCore::Connect()
{
    _signaling->Send(this, kConnect);
    if (!_pstnMode)
        return;
    for (const std::string& text : PstnCandidateTexts())
        ReceiveMsg(text);
}

// Clears the sender on the signalling thread, where SendMsg is called, and waits for it. After the
// return no call to the old sender is running or still to come, so its owner may destroy it.
void JTransportCore::RemoveAllCallbacks()
{
    if (_signaling)
        _signaling->Send(this, kForgetSender);
    else
        _sender = nullptr;
}

void JTransportCore::CollectCandidates(const std::vector<cricket::Candidate>& candidates)
{
    for (const cricket::Candidate& candidate : candidates) {
        // The map offers the next free place for a new key. A known key keeps its place and only
        // its candidate is replaced, so the order the peer ranks by holds: keys A, B, A leave the
        // second A at place 0 and B at 1.
        const auto [at, added] = _pendingAt.try_emplace(PendingCandidateKey(candidate), _pending.size());
        if (added)
            _pending.push_back(candidate);
        else
            _pending[at->second] = candidate;
    }
    if (_sender)
        SendPendingCandidates();
}

void JTransportCore::SendPendingCandidates()
{
    // Without a sender the list is kept, and goes out when one is set.
    if (!_sender || _pstnMode)
        return;
    for (const cricket::Candidate& candidate : _pending) {
        std::string text;
        if (WriteCandidateList({candidate}, &text))
            _sender->SendMsg(_name, text, false);
    }
    // Cleared together, because _pendingAt holds places in _pending: an old place would point past
    // the end or at another candidate.
    _pending.clear();
    _pendingAt.clear();
}

int JTransportCore::SendPkt(const char* data, unsigned long length, const std::string* channelName)
{
    if (!_transport || !channelName)
        return -1;
    // On the worker the caller gets the real result of sending. On other threads the length only
    // means that the packet was queued; SendOnWorker looks the channel up again, as it may be gone
    // or unwritable by then.
    if (_worker->IsCurrent())
        return SendOnWorker(*channelName, data, length);
    // The engines' threads touch no channel and hand a copy over: the channels,
    // their connections, ports and best route belong to the worker, which
    // switches and destroys them.
    if (!_transport->IsChannelWritable(*channelName))
        return -1;
    auto packet = std::make_unique<PacketData>();
    packet->channel = *channelName;
    packet->bytes.assign(data, length);
    _worker->Post(this, kSendPacket, std::move(packet));
    return static_cast<int>(length);
}

int JTransportCore::SendOnWorker(const std::string& channelName, const char* data, size_t length)
{
    cricket::TransportChannel* channel = _transport ? _transport->FindChannel(channelName) : nullptr;
    if (!channel || !channel->writable())
        return -1;
    // Written before the first attempt, so a packet that fails to go out still shows as handed
    // over. One refused above appears in neither dump.
    Dump(2, channelName, data, length);
    bool recordSent = false;
    const int result = SendWithAttempts(*channel, data, length, &recordSent);
    if (recordSent)
        Dump(4, channelName, data, length);
    return result;
}

// Results of -1, -1 and 100 return 100 after the third try. Three failures on a channel that stays
// writable return the last failure, yet recordSent is true, so the "sent" dump can hold packets
// whose result was not positive.
int JTransportCore::SendWithAttempts(cricket::TransportChannel& channel, const char* data, size_t size,
                                     bool* recordSent)
{
    int result = channel.SendPacket(data, size);
    for (int attempt = 1; result <= 0 && attempt < kSendAttempts && channel.writable(); ++attempt) {
        std::this_thread::yield();
        result = channel.SendPacket(data, size);
    }
    *recordSent = result > 0 || channel.writable();
    return result;
}

// Runs on the worker for received and sent packets alike, so the writers need no lock. The base
// picks the pair of slots: 4 with a video channel gives slot 5.
void JTransportCore::Dump(int base, const std::string& channel, const char* data, size_t size)
{
    // An RTCP packet is told from RTP by its second byte, so anything shorter cannot be sorted.
    if (size < 2)
        return;
    DumpSlot* slot = _dumps[base + (IsVideoChannel(channel) ? 1 : 0)].get();
    if (!slot || !slot->writer)
        return;
    const int64_t elapsed = talk_base::Clock::System().NowMs() - slot->startMs;
    slot->writer->WritePacket(data, size, static_cast<uint32_t>(elapsed), IsRtcpPacket(data, size));
}
