#pragma once
// The channels of one call, between two threads: the owner lives on the
// signalling thread and hears every signal there; the channels, their ports
// and connections live on the worker thread. Creation, destruction,
// connecting and resetting are synchronous calls into the worker; what the
// channels report comes back as posted messages. Calls go from the
// signalling thread to the worker only, never back, so the two threads never
// wait on each other.
#include "voip/base/Signal.h"
#include "voip/base/Thread.h"
#include "voip/transport/Candidate.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cricket {

class PortAllocator;
class TransportChannel;
class TransportChannelImpl;

// What travels with a message between the threads.
struct ChannelParams final : talk_base::MessageData {
    ChannelParams(std::string name, std::string content_type)
        : name(std::move(name)), content_type(std::move(content_type))
    {
    }
    explicit ChannelParams(std::unique_ptr<Candidate> candidate)
        : name(candidate->name()), candidate(std::move(candidate))
    {
    }

    std::string name;
    std::string content_type;
    // Where a creation leaves its channel; the caller's, written before the
    // caller is released.
    TransportChannelImpl** channel = nullptr;
    std::unique_ptr<Candidate> candidate;
};

// A route change: the local, then the remote candidate, whose name is the channel's.
struct ChannelParams2 final : talk_base::MessageData {
    ChannelParams2(std::unique_ptr<Candidate> first, std::unique_ptr<Candidate> second)
        : name(second->name()), candidate(std::move(first)), candidate2(std::move(second))
    {
    }

    std::string name;
    std::unique_ptr<Candidate> candidate;
    std::unique_ptr<Candidate> candidate2;
};

enum TransportMessage : uint32_t {
    kTransportCreateChannel = 1,
    kTransportDestroyChannel = 2,
    kTransportDestroyAllChannels = 3,
    kTransportConnectChannels = 4,
    kTransportResetChannels = 5,
    kTransportSignalingReady = 6,
    kTransportRemoteCandidate = 7,
    kTransportReadableState = 8,
    kTransportWritableState = 9,
    kTransportSignalingNeeded = 10,
    kTransportCandidatesReady = 11,
    kTransportRouteChange = 12,
    kTransportConnecting = 13,
};

class Transport : public talk_base::MessageHandler {
public:
    Transport(talk_base::Thread* signaling_thread, talk_base::Thread* worker_thread, std::string type,
              PortAllocator* allocator);
    // Drops what is still queued for it on both threads; kinds remove their
    // channels before this runs.
    ~Transport() override;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    talk_base::Signal<Transport*> ReadableChanged;
    talk_base::Signal<Transport*> WritableChanged;
    talk_base::Signal<Transport*> ConnectingStarted;
    talk_base::Signal<Transport*> SignalingNeeded;
    talk_base::Signal<Transport*, const std::vector<Candidate>&> CandidatesFound;
    // Channel name, local candidate, remote candidate.
    talk_base::Signal<Transport*, const std::string&, const Candidate&, const Candidate&> BestRouteChanged;

    // Signalling thread.
    TransportChannelImpl* CreateChannel(const std::string& name, const std::string& content_type);
    TransportChannelImpl* FindChannel(const std::string& name) const;
    // Any thread: the worker frees a channel only after it left the table.
    bool IsChannelWritable(const std::string& name) const;
    bool HasChannels() const;
    void DestroyChannel(const std::string& name);
    void RemoveAllChannels();
    void ConnectChannels();
    void ResetChannels();
    void BeginAfterSignaling();
    void AcceptRemoteCandidates(const std::vector<Candidate>& candidates);
    // Direct candidates ("local", "stun") that IsAllowedCandidate refuses are
    // dropped here: the peer must not aim our checks at any address it likes.
    void AcceptRemoteCandidate(const Candidate& candidate);

    // This machine's addresses are refused unless allowed, the wildcard
    // always; ports up to 1023 only as 80 or 443 on public addresses.
    virtual bool IsAllowedCandidate(const Candidate& candidate) const;
    bool allow_local_ips() const { return _allowLocalIps; }
    void set_allow_local_ips(bool allow) { _allowLocalIps = allow; }

    talk_base::Thread* signaling_thread() const { return _signalingThread; }
    talk_base::Thread* worker_thread() const { return _workerThread; }
    const std::string& type() const { return _type; }
    PortAllocator* allocator() const { return _allocator; }
    bool destroyed() const { return _destroyed.load(); }
    bool readable() const { return _readable; }
    bool writable() const { return _writable; }
    bool connect_requested() const { return _connectRequested.load(); }

    void OnMessage(talk_base::Message* message) override;

protected:
    virtual TransportChannelImpl* MakeChannelImpl(const std::string& name, const std::string& content_type) = 0;
    virtual void FreeChannelImpl(TransportChannelImpl* channel) = 0;
    virtual void OnTransportSignalingReady() {}

private:
    void CreateChannelOnWorker(ChannelParams& params);
    void DestroyChannelOnWorker(const std::string& name);
    void DestroyAllChannelsOnWorker();
    void ConnectChannelsOnWorker();
    void ResetChannelsOnWorker();
    void OnChannelCandidate(const Candidate& candidate);
    void OnChannelRoute(const Candidate& local, const Candidate& remote);
    void UpdateFlag(bool writable);
    void EmitReadyCandidates();
    void PostToSignaling(uint32_t id, std::unique_ptr<talk_base::MessageData> data = {});

    talk_base::Thread* _signalingThread;
    talk_base::Thread* _workerThread;
    std::string _type;
    PortAllocator* _allocator;
    std::atomic<bool> _destroyed = false;
    bool _readable = false;
    bool _writable = false;
    std::atomic<bool> _connectRequested = false;
    mutable std::recursive_mutex _lock;
    std::map<std::string, TransportChannelImpl*> _channels;
    std::vector<Candidate> _readyCandidates;
    bool _allowLocalIps = false;
};

class P2PTransport final : public Transport {
public:
    P2PTransport(talk_base::Thread* signaling_thread, talk_base::Thread* worker_thread, PortAllocator* allocator);
    ~P2PTransport() override;

protected:
    TransportChannelImpl* MakeChannelImpl(const std::string& name, const std::string& content_type) override;
    void FreeChannelImpl(TransportChannelImpl* channel) override;
};

// The peer-to-peer transport's type text.
inline constexpr const char* kP2PTransportType = "https://zorq.invalid/transport/p2p";

}  // namespace cricket
