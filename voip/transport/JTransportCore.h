#pragma once
// The network transport of one call: the peer-to-peer machinery on a worker
// and a signalling thread, local candidates sent to the call one text each,
// remote candidate texts taken in, packets carried by channel name, and
// optional RTP dumps of what was received, handed over and sent.
#include "voip/base/Thread.h"
#include "voip/transport/TransportInterfaces.h"

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct JTransportPrm;

namespace talk_base {
class BasicNetworkManager;
class PacketSocketFactory;
class RtpDumpWriter;
class SocketDispatcher;
class SocketPump;
}  // namespace talk_base

namespace cricket {
class BasicPortAllocator;
class Candidate;
class P2PTransport;
class Transport;
class TransportChannel;
}  // namespace cricket

class JTransportCore final : public IJTransport, public talk_base::MessageHandler {
public:
    enum Message : uint32_t {
        kConnect = 1,
        kRemoteCandidates = 2,
        kForgetSender = 3,
        kResetChannels = 4,
        kDeleteTransport = 5,
        kWorkerEnd = 6,
        kSendCandidates = 7,
        kSetSender = 8,
        kSendPacket = 9,
        kSignalingStart = 10,
        kWorkerStart = 11,
    };

    // Which networks the allocator gathers on: the product's up, non-loopback
    // interfaces unless a tool or test asks for loopback only (which also
    // lets remote candidates name this machine).
    struct NetworkScope {
        std::function<bool(const std::string& name, uint32_t ip, unsigned flags)> filter;
        bool allowLocalIps = false;
    };
    static void SetNetworkScope(NetworkScope scope);
    static NetworkScope LoopbackOnlyScope();

    JTransportCore(std::string name, JTransportPrm& prm);
    ~JTransportCore() override;

    void ReceiveMsg(const std::string& text) override;
    // -1 for an unknown or unwritable channel. Off the worker the packet is
    // copied and sent there: its length is returned once it is queued.
    int SendPkt(const char* data, unsigned long length, const std::string* channel) override;
    bool CreateChannel(const std::string& name) override;
    void DestroyChannel(const std::string& name) override;
    void SetMsgSender(ISendMsg* sender) override;
    void Connect() override;
    void RemoveAllCallbacks() override;

    void OnMessage(talk_base::Message* message) override;

    // Up to three attempts while the channel stays writable, yielding between
    // them. `recordSent` tells whether the packet counts as sent (the last
    // result positive, or the channel still writable).
    static int SendWithAttempts(cricket::TransportChannel& channel, const char* data, size_t size,
                                bool* recordSent);

    cricket::Transport* transport() const;
    // Thread names as the system shows them (15 characters at most).
    static constexpr const char* kWorkerName = "transport_work";
    static constexpr const char* kSignalingName = "transport_signal";
    static constexpr int kSocketBufferBytes = 20000;

private:
    struct DumpSlot;

    void OpenDumps(const JTransportPrm& prm);
    void SetUpAllocator(const JTransportPrm& prm);
    void CollectCandidates(const std::vector<cricket::Candidate>& candidates);
    void SendPendingCandidates();
    void Dump(int base, const std::string& channel, const char* data, size_t size);
    int SendOnWorker(const std::string& channel, const char* data, size_t length);
    void WireChannel(cricket::TransportChannel* channel);

    std::string _name;
    bool _pstnMode = false;
    ISendMsg* _sender = nullptr;  // signalling thread only
    // Signalling thread only. Kept in the order gathered, which is the order
    // of the networks' likelihood: the peer ranks our networks in the order
    // their candidates reach it and checks the pairs by that rank.
    std::vector<cricket::Candidate> _pending;
    std::map<std::string, size_t> _pendingAt;  // key -> place in _pending
    // 0 audio in, 1 video in, 2 audio out, 3 video out, 4 audio sent, 5 video sent.
    std::array<std::unique_ptr<DumpSlot>, 6> _dumps;

    std::unique_ptr<talk_base::Thread> _worker;
    std::unique_ptr<talk_base::Thread> _signaling;
    std::unique_ptr<talk_base::SocketDispatcher> _dispatcher;
    std::unique_ptr<talk_base::PacketSocketFactory> _factory;
    std::unique_ptr<talk_base::SocketPump> _pump;
    std::unique_ptr<talk_base::BasicNetworkManager> _networks;
    std::unique_ptr<cricket::BasicPortAllocator> _allocator;
    std::unique_ptr<cricket::P2PTransport> _transport;
};
