/*
 * Keeps one call object per peer name and forwards requests to it through WithPeer, which does the
 * lookup and runs the request with `_lock` held. PeerAdd makes a call and enters it in `_peers`; a
 * removal hands its ownership to the worker in a message, and OnMessage shuts the call down there
 * before the map entry goes. In the other direction a call reports to the session, which adds
 * itself and the call's name and passes the event to `_observer`, an atomic pointer read without
 * the lock.
 */
#include "voip/signalling/TSession.h"

namespace voip {

namespace {

// Carries the ownership of a removed call to the worker, so that the map entry left behind holds
// nothing to destroy.
struct RemovedCall final : talk_base::MessageData {
    explicit RemovedCall(std::unique_ptr<ICall> c) : call(std::move(c)) {}
    std::unique_ptr<ICall> call;
};

constexpr int kNotSupported = -3;

}  // namespace

// A null name becomes an empty one, since a std::string can't be built from null. The worker is
// kept by reference and is still used by the destructor, so it must outlive the session.
TSession::TSession(talk_base::Thread& worker, const char* name, CallFactory makeCall)
    : _worker(worker), _name(name ? name : ""), _makeCall(std::move(makeCall))
{
}

TSession::~TSession()
{
    {
        std::lock_guard lock(_lock);
        // Takes the first entry anew each round, because RemoveLocked erases it and leaves its
        // iterator invalid.
        while (!_peers.empty())
            RemoveLocked(_peers.begin());
    }
    _worker.Clear(this);
}

// The type of `unknown` fixes the result type, so an action must return something that converts to
// it. The action runs with the lock held: the call can't be removed by another thread meanwhile,
// but a slow action holds up the session's other operations.
template <typename Result, typename Action>
Result TSession::WithPeer(const char* peer, Result unknown, Action action)
{
    // Tested before the lookup, which would build a std::string from the null pointer.
    if (!peer)
        return unknown;
    std::lock_guard lock(_lock);
    const auto found = _peers.find(peer);
    return found == _peers.end() ? unknown : action(*found->second);
}

// The observer isn't owned, and null turns the callbacks off. Callbacks read the pointer without
// the lock, so one that has already loaded the old observer may still be using it when this
// returns; the old observer must live until then.
int TSession::RegisterObserver(IVoIP_Call_Observer* observer)
{
    std::lock_guard lock(_lock);
    _observer = observer;
    return 0;
}

int TSession::PeerAdd(const char* peer, CallType type)
{
    if (!peer)
        return -1;
    std::lock_guard lock(_lock);
    // A name already present is refused before a call is made, and its first call stays as it was:
    // adding "a" twice gives 0, then -1.
    if (_peers.count(peer))
        return -1;
    std::unique_ptr<ICall> call = _makeCall(type);
    if (!call)
        return -1;
    // Name and observer are set before the call can be found in the map, as the session's
    // callbacks read the name from the call.
    call->SetName(peer);
    call->SetObserver(this);
    _peers.emplace(peer, std::move(call));
    return 0;
}

// The caller holds `_lock` and passes a valid iterator, which is invalid afterwards.
void TSession::RemoveLocked(std::map<std::string, std::unique_ptr<ICall>>::iterator peer)
{
    // The worker stops and destroys the call; its timers and callbacks run
    // there, so none of them outlives it.
    _worker.Send(this, 0, std::make_unique<RemovedCall>(std::move(peer->second)));
    _peers.erase(peer);
}

void TSession::PeerRemove(const char* peer)
{
    if (!peer)
        return;
    std::lock_guard lock(_lock);
    const auto found = _peers.find(peer);
    if (found != _peers.end())
        RemoveLocked(found);
}

void TSession::OnMessage(talk_base::Message* message)
{
    // The cast gives null for a message with no data or data of another type, and such a message
    // is ignored.
    auto* removed = dynamic_cast<RemovedCall*>(message->data.get());
    if (!removed || !removed->call)
        return;
    removed->call->StopMedia();
    removed->call->ForgetRenders();
    // Destroys the call here, on the worker and after both shutdown steps, instead of leaving it
    // to whoever frees the message.
    removed->call.reset();
}

int TSession::ConfigureSTUN(const char* peer, const char* stun)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.ConfigureSTUN(stun); });
}

int TSession::ConfigureRelay(const char* peer, const char* relays, bool relayClient, const unsigned char* token16)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.ConfigureRelay(relays, relayClient, token16); });
}

int TSession::ConfigureProxy(const char* peer, ProxyType type, const char* address, const char* user,
                             const char* password)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.ConfigureProxy(type, address, user, password); });
}

// A text for an unknown peer is dropped without a sign to the caller. The zeros only give WithPeer
// a result type, as it can't return void.
void TSession::OnTransportMsgReceived(const char* peer, const char* text)
{
    WithPeer(peer, 0, [&](ICall& call) {
        call.OnTransportMsgReceived(text);
        return 0;
    });
}

CallState TSession::GetState(const char* peer)
{
    // An unknown peer reads as kCallStartFailed, so this value alone doesn't tell a failed call
    // from a missing one.
    return WithPeer(peer, kCallStartFailed, [](ICall& call) { return call.GetState(); });
}

int TSession::Start(const char* peer, bool initiator)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.Start(initiator); });
}

int TSession::StartHeld(const char* peer)
{
    return WithPeer(peer, -1, [](ICall& call) { return call.StartHeld(); });
}

int TSession::ReleaseHeld(const char* peer)
{
    return WithPeer(peer, -1, [](ICall& call) { return call.ReleaseHeld(); });
}

int TSession::HangUp(const char* peer)
{
    return WithPeer(peer, -1, [](ICall& call) { return call.HangUp(); });
}

int TSession::GetIncomingStreamState(const char* peer, StreamState& audio, StreamState& video)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.GetIncomingStreamState(audio, video); });
}

// The result tells only whether the peer is known: before its first packet a known peer gives 0
// with `milliseconds` at -1, while an unknown one gives -1 and leaves `milliseconds` untouched.
int TSession::GetIncomingMediaAge(const char* peer, int64_t& milliseconds)
{
    return WithPeer(peer, -1, [&](ICall& call) {
        milliseconds = call.IncomingMediaAgeMs();
        return 0;
    });
}

int TSession::EnableOutgoingVoice(const char* peer, bool enable)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.EnableOutgoingVoice(enable); });
}

bool TSession::IsOutgoingVoiceEnabled(const char* peer)
{
    return WithPeer(peer, false, [](ICall& call) { return call.IsOutgoingVoiceEnabled(); });
}

int TSession::EnableOutgoingVideo(const char* peer, bool enable)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.EnableOutgoingVideo(enable); });
}

bool TSession::IsOutgoingVideoEnabled(const char* peer)
{
    return WithPeer(peer, false, [](ICall& call) { return call.IsOutgoingVideoEnabled(); });
}

int TSession::RegisterLocalPreviewRender(const char* peer, IVoIP_VideoRender* render)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.RegisterLocalPreviewRender(render); });
}

int TSession::RegisterRemoteRender(const char* peer, IVoIP_VideoRender* render)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.RegisterRemoteRender(render); });
}

int TSession::SendAppDataRTCP(const char* peer, uint8_t subtype, uint32_t name, const void* data,
                              unsigned int length)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.SendAppDataRTCP(subtype, name, data, length); });
}

int TSession::SendOobDTMF(const char* peer, int event, uint8_t payloadType)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.SendOobDTMF(event, payloadType); });
}

int TSession::PlayDTMFTone(const char* peer, int event, int lengthMs, int attenuationDb)
{
    return WithPeer(peer, -1, [&](ICall& call) { return call.PlayDTMFTone(event, lengthMs, attenuationDb); });
}

// Recording and PCM playout are not offered; the peer is still looked up.
int TSession::StartRecordingToIntermediateFile(const char* peer, const char*, bool, bool)
{
    return WithPeer(peer, -1, [](ICall&) { return kNotSupported; });
}

void TSession::StopRecordingToIntermediateFile(const char*) {}

bool TSession::IsRecordingToIntermediateFile(const char*) { return false; }

int TSession::StartPlayoutPCM(const char* peer, const char*)
{
    return WithPeer(peer, -1, [](ICall&) { return kNotSupported; });
}

int TSession::StartPlayoutPCM(const char* peer, int, const void*, unsigned int)
{
    return WithPeer(peer, -1, [](ICall&) { return kNotSupported; });
}

int TSession::StopPlayoutPCM(const char* peer)
{
    return WithPeer(peer, -1, [](ICall&) { return kNotSupported; });
}

// False without a lookup: playout starts are refused for every peer, so nothing can be playing.
bool TSession::IsPlayingPCM(const char*) { return false; }

int TSession::StartRecordingPCM(const char* peer, const char*)
{
    return WithPeer(peer, -1, [](ICall&) { return kNotSupported; });
}

int TSession::StartRecordingPCM(const char* peer, int, void*, unsigned int)
{
    return WithPeer(peer, -1, [](ICall&) { return kNotSupported; });
}

int TSession::StopRecordingPCM(const char* peer)
{
    return WithPeer(peer, -1, [](ICall&) { return kNotSupported; });
}

bool TSession::IsRecordingPCM(const char*) { return false; }

void TSession::OnCallStateChanged(ICall* call, CallState state)
{
    // The pointer is loaded once, so the test and the call use the same observer even if another
    // is registered in between. The name passed on belongs to the call and is valid only while the
    // call lives.
    if (IVoIP_Call_Observer* observer = _observer.load(); observer && call)
        observer->OnCallStateChanged(this, call->Name().c_str(), state);
}

void TSession::OnIncomingStreamStateChanged(ICall* call, StreamState audio, StreamState video)
{
    if (IVoIP_Call_Observer* observer = _observer.load(); observer && call)
        observer->OnIncomingStreamStateChanged(this, call->Name().c_str(), audio, video);
}

void TSession::OnPeerInfo(ICall* call, const PeerInfo& info)
{
    if (IVoIP_Call_Observer* observer = _observer.load(); observer && call)
        observer->OnPeerInfo(this, call->Name().c_str(), info);
}

// Without an observer the answer is false, the same as when the observer refuses the text, so the
// call never takes it for delivered.
bool TSession::OnSendTransportMsgToPeer(ICall* call, const char* text)
{
    IVoIP_Call_Observer* observer = _observer.load();
    return observer && call && observer->OnSendTransportMsgToPeer(this, call->Name().c_str(), text);
}

// The event comes without its call, so the application learns the session but not the peer.
void TSession::OnAppDataRTCP(uint8_t subtype, uint32_t name, const void* data, unsigned int length)
{
    if (IVoIP_Call_Observer* observer = _observer.load())
        observer->OnAppDataRTCP(this, subtype, name, data, length);
}

}  // namespace voip
