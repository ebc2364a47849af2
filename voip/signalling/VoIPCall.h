#pragma once
// A call as the application sees it: a session holding one call object per
// peer, the observer that hears from it on the voip worker thread, and the
// call object as the session drives it.
#include "voip/signalling/CallTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace voip {

// The longest signalling text a peer may send. Real ones (user agent, codecs,
// a candidate list for every interface and relay) stay below 8 KiB; longer
// ones are refused whole, before they are parsed, logged or kept.
inline constexpr std::size_t kMaxTransportMsgBytes = 64 * 1024;

class IVoIP_VideoRender;
class VoIP_Call;

// The application's observer; every callback comes on the voip worker thread.
class IVoIP_Call_Observer {
public:
    virtual void OnCallStateChanged(VoIP_Call* session, const char* peer, CallState state) = 0;
    virtual void OnIncomingStreamStateChanged(VoIP_Call* session, const char* peer, StreamState audio,
                                              StreamState video) = 0;
    virtual void OnPeerInfo(VoIP_Call* session, const char* peer, const PeerInfo& info) = 0;
    // True when the text was taken for delivery; false has it offered again later.
    virtual bool OnSendTransportMsgToPeer(VoIP_Call* session, const char* peer, const char* text) = 0;
    virtual void OnAppDataRTCP(VoIP_Call* session, uint8_t subtype, uint32_t name, const void* data,
                               unsigned int length) = 0;
    virtual void OnReservedCallEvent() {}
    virtual ~IVoIP_Call_Observer() = default;
};

// One call with its peers, each known by name. Every operation but
// RegisterObserver looks the peer up first: -1 (false) for an unknown one.
class VoIP_Call {
public:
    virtual int RegisterObserver(IVoIP_Call_Observer* observer) = 0;
    virtual int PeerAdd(const char* peer, CallType type) = 0;
    virtual void PeerRemove(const char* peer) = 0;
    virtual int ConfigureSTUN(const char* peer, const char* stun) = 0;
    virtual int ConfigureRelay(const char* peer, const char* relays, bool relayClient,
                               const unsigned char* token16) = 0;
    virtual int ConfigureProxy(const char* peer, ProxyType type, const char* address, const char* user,
                               const char* password) = 0;
    virtual void OnTransportMsgReceived(const char* peer, const char* text) = 0;
    virtual CallState GetState(const char* peer) = 0;
    virtual int Start(const char* peer, bool initiator) = 0;
    // Starts the call of a peer whose invitation rings here, before the user
    // answers: the engine channels are made and the transport gathers, but
    // no text goes to the peer, its texts wait, and no media flows until
    // ReleaseHeld (the answer). HangUp or PeerRemove end it as any call.
    virtual int StartHeld(const char* peer) = 0;
    // 0; -4 unless the call was started held and not yet released.
    virtual int ReleaseHeld(const char* peer) = 0;
    virtual int HangUp(const char* peer) = 0;
    virtual int GetIncomingStreamState(const char* peer, StreamState& audio, StreamState& video) = 0;
    // How long ago the peer's last media packet (RTP or RTCP) arrived, in
    // milliseconds; -1 before the first. A loss is reported only some seconds
    // after it: this tells when the media stopped.
    virtual int GetIncomingMediaAge(const char* peer, int64_t& milliseconds) = 0;
    virtual int EnableOutgoingVoice(const char* peer, bool enable) = 0;
    virtual bool IsOutgoingVoiceEnabled(const char* peer) = 0;
    virtual int EnableOutgoingVideo(const char* peer, bool enable) = 0;
    virtual bool IsOutgoingVideoEnabled(const char* peer) = 0;
    virtual int RegisterLocalPreviewRender(const char* peer, IVoIP_VideoRender* render) = 0;
    virtual int RegisterRemoteRender(const char* peer, IVoIP_VideoRender* render) = 0;
    virtual int SendAppDataRTCP(const char* peer, uint8_t subtype, uint32_t name, const void* data,
                                unsigned int length) = 0;
    virtual int SendOobDTMF(const char* peer, int event, uint8_t payloadType) = 0;
    virtual int PlayDTMFTone(const char* peer, int event, int lengthMs, int attenuationDb) = 0;
    // Not supported: -3 for a known peer.
    virtual int StartRecordingToIntermediateFile(const char* peer, const char* file, bool voice, bool video) = 0;
    virtual void StopRecordingToIntermediateFile(const char* peer) = 0;
    virtual bool IsRecordingToIntermediateFile(const char* peer) = 0;
    virtual int StartPlayoutPCM(const char* peer, const char* file) = 0;
    virtual int StartPlayoutPCM(const char* peer, int format, const void* buffer, unsigned int length) = 0;
    virtual int StopPlayoutPCM(const char* peer) = 0;
    virtual bool IsPlayingPCM(const char* peer) = 0;
    virtual int StartRecordingPCM(const char* peer, const char* file) = 0;
    virtual int StartRecordingPCM(const char* peer, int format, void* buffer, unsigned int length) = 0;
    virtual int StopRecordingPCM(const char* peer) = 0;
    virtual bool IsRecordingPCM(const char* peer) = 0;
    virtual ~VoIP_Call() = default;
};

class ICall;

// What a call object reports to its session, on the voip worker thread.
class IJCall_Observer {
public:
    virtual void OnCallStateChanged(ICall* call, CallState state) = 0;
    virtual void OnIncomingStreamStateChanged(ICall* call, StreamState audio, StreamState video) = 0;
    virtual void OnPeerInfo(ICall* call, const PeerInfo& info) = 0;
    virtual bool OnSendTransportMsgToPeer(ICall* call, const char* text) = 0;
    virtual void OnAppDataRTCP(uint8_t subtype, uint32_t name, const void* data, unsigned int length) = 0;
    virtual ~IJCall_Observer() = default;
};

// The call object of one peer as its session drives it.
class ICall {
public:
    virtual ~ICall() = default;
    // The peer's name, set once before the call is entered in its session.
    virtual void SetName(const std::string& name) = 0;
    virtual const std::string& Name() const = 0;
    virtual void SetObserver(IJCall_Observer* observer) = 0;

    virtual int ConfigureSTUN(const char* stun) = 0;
    virtual int ConfigureRelay(const char* relays, bool relayClient, const unsigned char* token16) = 0;
    virtual int ConfigureProxy(ProxyType type, const char* address, const char* user, const char* password) = 0;
    virtual void OnTransportMsgReceived(const char* text) = 0;
    virtual CallState GetState() = 0;
    virtual int Start(bool initiator) = 0;
    virtual int StartHeld() = 0;
    virtual int ReleaseHeld() = 0;
    virtual int HangUp() = 0;
    virtual int GetIncomingStreamState(StreamState& audio, StreamState& video) = 0;
    // Milliseconds since the peer's last media packet; -1 before the first.
    virtual int64_t IncomingMediaAgeMs() = 0;
    virtual int EnableOutgoingVoice(bool enable) = 0;
    virtual bool IsOutgoingVoiceEnabled() = 0;
    virtual int EnableOutgoingVideo(bool enable) = 0;
    virtual bool IsOutgoingVideoEnabled() = 0;
    virtual int RegisterLocalPreviewRender(IVoIP_VideoRender* render) = 0;
    virtual int RegisterRemoteRender(IVoIP_VideoRender* render) = 0;
    virtual int SendAppDataRTCP(uint8_t subtype, uint32_t name, const void* data, unsigned int length) = 0;
    virtual int SendOobDTMF(int event, uint8_t payloadType) = 0;
    virtual int PlayDTMFTone(int event, int lengthMs, int attenuationDb) = 0;
    // Before the call is destroyed, on the worker thread.
    virtual void StopMedia() = 0;
    virtual void ForgetRenders() = 0;
};

}  // namespace voip
