#pragma once
// A session: the call objects of its peers by name. Operations go to the
// peer's call under the session lock; the calls' callbacks reach the
// application's observer with the session and the peer's name, which each
// call keeps itself, so callbacks never wait on the session lock (a removal
// holds it while the worker destroys the call).
#include "voip/base/Thread.h"
#include "voip/signalling/VoIPCall.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace voip {

class TSession final : public VoIP_Call, public talk_base::MessageHandler, public IJCall_Observer {
public:
    using CallFactory = std::function<std::unique_ptr<ICall>(CallType)>;

    // Calls are made by `makeCall` and destroyed on `worker`.
    TSession(talk_base::Thread& worker, const char* name, CallFactory makeCall);
    ~TSession() override;
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    const std::string& Name() const { return _name; }

    int RegisterObserver(IVoIP_Call_Observer* observer) override;
    int PeerAdd(const char* peer, CallType type) override;
    void PeerRemove(const char* peer) override;
    int ConfigureSTUN(const char* peer, const char* stun) override;
    int ConfigureRelay(const char* peer, const char* relays, bool relayClient,
                       const unsigned char* token16) override;
    int ConfigureProxy(const char* peer, ProxyType type, const char* address, const char* user,
                       const char* password) override;
    void OnTransportMsgReceived(const char* peer, const char* text) override;
    CallState GetState(const char* peer) override;
    int Start(const char* peer, bool initiator) override;
    int StartHeld(const char* peer) override;
    int ReleaseHeld(const char* peer) override;
    int HangUp(const char* peer) override;
    int GetIncomingStreamState(const char* peer, StreamState& audio, StreamState& video) override;
    int GetIncomingMediaAge(const char* peer, int64_t& milliseconds) override;
    int EnableOutgoingVoice(const char* peer, bool enable) override;
    bool IsOutgoingVoiceEnabled(const char* peer) override;
    int EnableOutgoingVideo(const char* peer, bool enable) override;
    bool IsOutgoingVideoEnabled(const char* peer) override;
    int RegisterLocalPreviewRender(const char* peer, IVoIP_VideoRender* render) override;
    int RegisterRemoteRender(const char* peer, IVoIP_VideoRender* render) override;
    int SendAppDataRTCP(const char* peer, uint8_t subtype, uint32_t name, const void* data,
                        unsigned int length) override;
    int SendOobDTMF(const char* peer, int event, uint8_t payloadType) override;
    int PlayDTMFTone(const char* peer, int event, int lengthMs, int attenuationDb) override;
    int StartRecordingToIntermediateFile(const char* peer, const char* file, bool voice, bool video) override;
    void StopRecordingToIntermediateFile(const char* peer) override;
    bool IsRecordingToIntermediateFile(const char* peer) override;
    int StartPlayoutPCM(const char* peer, const char* file) override;
    int StartPlayoutPCM(const char* peer, int format, const void* buffer, unsigned int length) override;
    int StopPlayoutPCM(const char* peer) override;
    bool IsPlayingPCM(const char* peer) override;
    int StartRecordingPCM(const char* peer, const char* file) override;
    int StartRecordingPCM(const char* peer, int format, void* buffer, unsigned int length) override;
    int StopRecordingPCM(const char* peer) override;
    bool IsRecordingPCM(const char* peer) override;

    // Every message carries a call to destroy.
    void OnMessage(talk_base::Message* message) override;

    void OnCallStateChanged(ICall* call, CallState state) override;
    void OnIncomingStreamStateChanged(ICall* call, StreamState audio, StreamState video) override;
    void OnPeerInfo(ICall* call, const PeerInfo& info) override;
    bool OnSendTransportMsgToPeer(ICall* call, const char* text) override;
    void OnAppDataRTCP(uint8_t subtype, uint32_t name, const void* data, unsigned int length) override;

private:
    // `action` on the peer's call under the session lock, or `unknown`.
    template <typename Result, typename Action>
    Result WithPeer(const char* peer, Result unknown, Action action);
    void RemoveLocked(std::map<std::string, std::unique_ptr<ICall>>::iterator peer);

    talk_base::Thread& _worker;
    const std::string _name;
    const CallFactory _makeCall;
    std::recursive_mutex _lock;
    std::map<std::string, std::unique_ptr<ICall>> _peers;
    std::atomic<IVoIP_Call_Observer*> _observer{nullptr};
};

}  // namespace voip
