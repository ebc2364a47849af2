/*
 * Turns the owner's calls into messages for the worker thread and the channels' events into
 * messages for the signalling thread; OnMessage receives both. Local candidates gather in
 * _readyCandidates until connecting has been requested, then leave in batches through
 * CandidatesFound. _lock guards that list and changes to the channel table, which both threads
 * read. Readable and writable events carry no value: the signalling side looks at all channels
 * again and signals only when the combined answer changed. A derived class makes and frees the
 * channels.
 */
#include "voip/transport/Transport.h"

#include "voip/base/DiagnosticLog.h"
#include "voip/transport/P2PTransportChannel.h"

namespace cricket {

namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr int kLastWellKnownPort = 1023;

// Relay kinds are reached only through the relay servers, whatever address they name.
bool IsDirectKind(const Candidate& candidate)
{
    return candidate.type() == "local" || candidate.type() == "stun";
}

}  // namespace

// The threads and the allocator are kept as plain pointers and not freed here. Both threads must
// outlive the transport, since its destructor still clears their queues.
Transport::Transport(talk_base::Thread* signaling_thread, talk_base::Thread* worker_thread, std::string type,
                     PortAllocator* allocator)
    : _signalingThread(signaling_thread),
      _workerThread(worker_thread),
      _type(std::move(type)),
      _allocator(allocator)
{
}

Transport::~Transport()
{
    _workerThread->Clear(this);
    _signalingThread->Clear(this);
}

// --- signalling-thread calls ----------------------------------------------------

TransportChannelImpl* Transport::CreateChannel(const std::string& name, const std::string& content_type)
{
    // The worker writes through the address of this local variable, so the call has to be a Send;
    // with a Post the variable could be gone by then.
    TransportChannelImpl* channel = nullptr;
    auto params = std::make_unique<ChannelParams>(name, content_type);
    params->channel = &channel;
    _workerThread->Send(this, kTransportCreateChannel, std::move(params));
    return channel;
}

// Null for an unknown name. The lock covers only the lookup, so the pointer is good until that
// channel is destroyed or replaced.
TransportChannelImpl* Transport::FindChannel(const std::string& name) const
{
    std::lock_guard lock(_lock);
    const auto it = _channels.find(name);
    return it == _channels.end() ? nullptr : it->second;
}

bool Transport::IsChannelWritable(const std::string& name) const
{
    // Held while the flag is read too: the worker must take this lock to remove the channel from
    // the table, so it cannot free it in between.
    std::lock_guard lock(_lock);
    const auto it = _channels.find(name);
    return it != _channels.end() && it->second->writable();
}

bool Transport::HasChannels() const
{
    std::lock_guard lock(_lock);
    return !_channels.empty();
}

void Transport::DestroyChannel(const std::string& name)
{
    _workerThread->Send(this, kTransportDestroyChannel, std::make_unique<ChannelParams>(name, std::string()));
}

void Transport::RemoveAllChannels()
{
    // Nothing queued may reach the channels while they go, nor anyone afterwards;
    // cleared again behind the removal for what the worker posted meanwhile.
    _destroyed = true;
    _workerThread->Clear(this);
    _signalingThread->Clear(this);
    _workerThread->Send(this, kTransportDestroyAllChannels);
    _workerThread->Clear(this);
    _signalingThread->Clear(this);
}

void Transport::ConnectChannels()
{
    _workerThread->Send(this, kTransportConnectChannels);
}

void Transport::ResetChannels()
{
    _workerThread->Send(this, kTransportResetChannels);
}

void Transport::BeginAfterSignaling()
{
    if (_destroyed)
        return;
    // The channels are told on the worker, while the hook below runs at once on the calling
    // thread, possibly before any channel has heard.
    _workerThread->Post(this, kTransportSignalingReady);
    OnTransportSignalingReady();
}

void Transport::AcceptRemoteCandidates(const std::vector<Candidate>& candidates)
{
    for (const Candidate& candidate : candidates)
        AcceptRemoteCandidate(candidate);
}

void Transport::AcceptRemoteCandidate(const Candidate& candidate)
{
    // Candidates for a name without a channel are dropped here. The worker looks the name up
    // again, because the channel may go while the message waits.
    if (_destroyed || !FindChannel(candidate.name()))
        return;
    if (IsDirectKind(candidate) && !IsAllowedCandidate(candidate)) {
        DIAG_LOG(talk_base::LS_WARNING) << "transport: refused remote candidate " << candidate.LogText();
        return;
    }
    // The candidate is copied, as the caller's reference need not last until the worker gets to
    // the message.
    _workerThread->Post(this, kTransportRemoteCandidate,
                        std::make_unique<ChannelParams>(std::make_unique<Candidate>(candidate)));
}

// Port 5000 passes even on a private address, 443 passes only on one outside the private ranges,
// and 22 or 0 is refused everywhere.
bool Transport::IsAllowedCandidate(const Candidate& candidate) const
{
    const talk_base::SocketAddress& address = candidate.address();
    if (address.IsWildcard() || (!_allowLocalIps && address.IsThisMachine()))
        return false;
    if (address.port() > kLastWellKnownPort)
        return true;
    return (address.port() == kHttpPort || address.port() == kHttpsPort) && !address.IsPrivateRange();
}

// --- worker side ------------------------------------------------------------------

void Transport::PostToSignaling(uint32_t id, std::unique_ptr<talk_base::MessageData> data)
{
    // Only queues the message, so it can be called with _lock held; the handler runs later on the
    // signalling thread.
    _signalingThread->Post(this, id, std::move(data));
}

void Transport::CreateChannelOnWorker(ChannelParams& params)
{
    TransportChannelImpl* channel = MakeChannelImpl(params.name, params.content_type);
    // All signals are connected before Connect is called below, or whatever the channel reports
    // while connecting would be lost.
    channel->ReadableChanged.Connect([this](TransportChannel*) { PostToSignaling(kTransportReadableState); });
    channel->WritableChanged.Connect([this](TransportChannel*) { PostToSignaling(kTransportWritableState); });
    channel->SignalingNeeded.Connect([this] { PostToSignaling(kTransportSignalingNeeded); });
    channel->LocalCandidateFound.Connect(
        [this](TransportChannelImpl*, const Candidate& candidate) { OnChannelCandidate(candidate); });
    channel->BestRouteChanged.Connect([this](TransportChannel*, const Candidate& local, const Candidate& remote) {
        OnChannelRoute(local, remote);
    });
    TransportChannelImpl* replaced = nullptr;
    {
        // If Connect reports a candidate straight away, OnChannelCandidate takes this lock again
        // on the same thread, so the mutex has to be recursive.
        std::lock_guard lock(_lock);
        // A new name gets a null entry here, which leaves replaced null and nothing to free.
        TransportChannelImpl*& entry = _channels[params.name];
        replaced = entry;
        entry = channel;
        // A new channel brings the transport back into use after RemoveAllChannels; otherwise
        // remote candidates and BeginAfterSignaling would still be ignored.
        _destroyed = false;
        // A channel created after the connect request joins at once. Only a table of one announces
        // connecting: the first channel does, a second one beside it does not.
        if (_connectRequested) {
            channel->Connect();
            if (_channels.size() == 1)
                PostToSignaling(kTransportConnecting);
        }
    }
    // A channel of the same name is replaced; the transport owns it, so it goes.
    if (replaced)
        FreeChannelImpl(replaced);
    *params.channel = channel;
}

void Transport::DestroyChannelOnWorker(const std::string& name)
{
    TransportChannelImpl* channel = nullptr;
    bool empty = false;
    {
        // The channel leaves the table under the lock and is freed after it, so no lookup can find
        // a channel that is being deleted.
        std::lock_guard lock(_lock);
        const auto it = _channels.find(name);
        if (it == _channels.end())
            return;
        channel = it->second;
        _channels.erase(it);
        empty = _channels.empty();
    }
    if (_connectRequested && empty)
        PostToSignaling(kTransportConnecting);
    // The removed channel may have been the only writable one, so the combined flag has to be
    // worked out again.
    PostToSignaling(kTransportWritableState);
    FreeChannelImpl(channel);
}

void Transport::DestroyAllChannelsOnWorker()
{
    std::map<std::string, TransportChannelImpl*> channels;
    {
        std::lock_guard lock(_lock);
        // Swapping empties the table in one step: other threads see no channels at all, and the
        // freeing needs no lock.
        channels.swap(_channels);
    }
    for (const auto& [name, channel] : channels)
        FreeChannelImpl(channel);
}

void Transport::ConnectChannelsOnWorker()
{
    std::lock_guard lock(_lock);
    // A request made while there are no channels is not remembered, so at least one channel must
    // be created first. Repeated requests do nothing until a reset.
    if (_connectRequested || _channels.empty())
        return;
    _connectRequested = true;
    // Sends out the candidates gathered before the request; later ones post their own message.
    PostToSignaling(kTransportCandidatesReady);
    for (const auto& [name, channel] : _channels)
        channel->Connect();
    PostToSignaling(kTransportConnecting);
}

// Channels stay in the table, but candidates not yet handed out are dropped. With the flag off,
// new ones wait again until the next ConnectChannels.
void Transport::ResetChannelsOnWorker()
{
    _connectRequested = false;
    std::lock_guard lock(_lock);
    _readyCandidates.clear();
    for (const auto& [name, channel] : _channels)
        channel->Reset();
}

void Transport::OnChannelCandidate(const Candidate& candidate)
{
    std::lock_guard lock(_lock);
    _readyCandidates.push_back(candidate);
    if (_connectRequested)
        PostToSignaling(kTransportCandidatesReady);
}

// Both candidates are copied, since the references belong to the channel and the message is
// handled later on another thread.
void Transport::OnChannelRoute(const Candidate& local, const Candidate& remote)
{
    PostToSignaling(kTransportRouteChange,
                    std::make_unique<ChannelParams2>(std::make_unique<Candidate>(local),
                                                     std::make_unique<Candidate>(remote)));
}

// --- signalling side ----------------------------------------------------------------

void Transport::UpdateFlag(bool writable)
{
    // One channel is enough: with "audio_rtp" writable and "audio_rtcp" not, the transport counts
    // as writable.
    bool any = false;
    {
        std::lock_guard lock(_lock);
        for (const auto& [name, channel] : _channels)
            any = any || (writable ? channel->writable() : channel->readable());
    }
    // The stored flags are plain bools written only here, on the signalling thread, so they should
    // be read there as well.
    bool& stored = writable ? _writable : _readable;
    if (any == stored)
        return;
    stored = any;
    if (writable)
        WritableChanged(this);
    else
        ReadableChanged(this);
}

void Transport::EmitReadyCandidates()
{
    std::vector<Candidate> ready;
    {
        std::lock_guard lock(_lock);
        // Takes the whole list, so the signal goes out without the lock. If three candidates were
        // posted before this runs, the first message delivers all three and the other two find
        // nothing.
        ready.swap(_readyCandidates);
    }
    if (!ready.empty())
        CandidatesFound(this, ready);
}

void Transport::OnMessage(talk_base::Message* message)
{
    // Each message's data is of its own kind: cast only where it is read.
    const auto params = [message] { return static_cast<ChannelParams*>(message->data.get()); };
    // Ids 1 to 7 are sent to the worker thread and 8 to 13 to the signalling thread. Nothing here
    // checks that, so a new message must be posted to the thread its handler belongs to.
    switch (message->message_id) {
    case kTransportCreateChannel:
        CreateChannelOnWorker(*params());
        break;
    case kTransportDestroyChannel:
        DestroyChannelOnWorker(params()->name);
        break;
    case kTransportDestroyAllChannels:
        DestroyAllChannelsOnWorker();
        break;
    case kTransportConnectChannels:
        ConnectChannelsOnWorker();
        break;
    case kTransportResetChannels:
        ResetChannelsOnWorker();
        break;
    case kTransportSignalingReady: {
        std::lock_guard lock(_lock);
        for (const auto& [name, channel] : _channels)
            channel->BeginAfterSignaling();
        break;
    }
    case kTransportRemoteCandidate: {
        // The map changes on this thread only, so the lookup needs no lock.
        const auto it = _channels.find(params()->name);
        // The channel may have been destroyed since the candidate was posted; the candidate is
        // then dropped.
        if (it != _channels.end())
            it->second->AddRemoteCandidate(*params()->candidate);
        break;
    }
    case kTransportReadableState:
        UpdateFlag(false);
        break;
    case kTransportWritableState:
        UpdateFlag(true);
        break;
    case kTransportSignalingNeeded:
        SignalingNeeded(this);
        break;
    case kTransportCandidatesReady:
        EmitReadyCandidates();
        break;
    case kTransportRouteChange: {
        const auto* route = static_cast<ChannelParams2*>(message->data.get());
        BestRouteChanged(this, route->name, *route->candidate, *route->candidate2);
        break;
    }
    case kTransportConnecting:
        ConnectingStarted(this);
        break;
    default:
        break;
    }
}

// --- the peer-to-peer kind -----------------------------------------------------------

P2PTransport::P2PTransport(talk_base::Thread* signaling_thread, talk_base::Thread* worker_thread,
                           PortAllocator* allocator)
    : Transport(signaling_thread, worker_thread, kP2PTransportType, allocator)
{
}

P2PTransport::~P2PTransport()
{
    // Has to happen in this destructor: once the base class destructor runs, FreeChannelImpl can
    // no longer reach this class's version.
    RemoveAllChannels();
}

// Runs on the worker thread. The caller of CreateChannel gets a plain pointer but does not own it;
// FreeChannelImpl deletes the channel.
TransportChannelImpl* P2PTransport::MakeChannelImpl(const std::string& name, const std::string& content_type)
{
    return new P2PTransportChannel(name, content_type, this, allocator(), worker_thread());
}

void P2PTransport::FreeChannelImpl(TransportChannelImpl* channel)
{
    delete channel;
}

}  // namespace cricket
