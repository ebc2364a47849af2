#pragma once
// The engine side of a call with one peer: its voice and video channels,
// renders, state and the media features forwarded to the voice channel.
// How the channels are configured and what carries their packets is left to
// the derived call.
#include "voip/core/DeviceObservers.h"
#include "voip/signalling/VoIPCall.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace webrtc {
class ViEFrameCallback;
}

namespace voip {

class VoIPimpl;

class BaseCall : public ICall, public IExternalTransport {
public:
    BaseCall(VoIPimpl& owner, CallType type);
    ~BaseCall() override;
    BaseCall(const BaseCall&) = delete;
    BaseCall& operator=(const BaseCall&) = delete;

    void SetName(const std::string& name) override;
    const std::string& Name() const override { return _name; }
    // The name truncated to the buffer, always terminated.
    void GetName(char* buffer, size_t size) const;
    void SetObserver(IJCall_Observer* observer) override;

    CallState GetState() override;
    // 0, -4 unless the call was only made, or the transport's failure.
    int Start(bool initiator) override;
    // As Start for the side that does not initiate, with the engine channels
    // neither receiving nor playing nor sending and the transport's texts
    // held until ReleaseHeld.
    int StartHeld() override;
    int ReleaseHeld() override;
    bool Held() const { return _held.load(); }
    int HangUp() override;
    bool IsOutgoingVoiceEnabled() override;
    bool IsOutgoingVideoEnabled() override;
    int RegisterLocalPreviewRender(IVoIP_VideoRender* render) override;
    int RegisterRemoteRender(IVoIP_VideoRender* render) override;
    int SendAppDataRTCP(uint8_t subtype, uint32_t name, const void* data, unsigned int length) override;
    int SendOobDTMF(int event, uint8_t payloadType) override;
    int PlayDTMFTone(int event, int lengthMs, int attenuationDb) override;
    void StopMedia() override;
    void ForgetRenders() override;

    virtual int StartRecordingToIntermediateFile(const char* file, bool voice, bool video);
    virtual void StopRecordingToIntermediateFile();
    virtual bool IsRecordingToIntermediateFile();

    int VoiceChannel() const { return _voiceChannel.load(); }
    int VideoChannel() const { return _videoChannel.load(); }

protected:
    virtual void w_ConfigureVoiceChannel() = 0;
    virtual void w_ConfigureVideoChannel() = 0;
    virtual int StartTransport(bool initiator, bool held) = 0;
    // The transport's texts go to the peer, and the peer's to the transport.
    virtual void ReleaseTransport() = 0;
    virtual void StopTransport() = 0;

    IJCall_Observer* Observer() const { return _observer.load(); }

    std::recursive_mutex _callLock;
    VoIPimpl& _owner;
    const CallType _type;
    std::string _name;
    std::atomic<CallState> _state{kCallMade};
    const bool _voiceUsed;
    const bool _videoUsed;
    // Read on engine and transport threads; change only at start and stop.
    std::atomic<int> _voiceChannel{-1};
    std::atomic<int> _videoChannel{-1};
    std::atomic<IJCall_Observer*> _observer{nullptr};
    webrtc::ViEFrameCallback* _localRender = nullptr;
    std::vector<webrtc::ViEFrameCallback*> _remoteRenders;
    std::atomic<bool> _sendingVoice{false};
    std::atomic<bool> _sendingVideo{false};
    // Started held and not yet released.
    std::atomic<bool> _held{false};
    // The video channel's encoder was set (on the first outgoing video).
    std::atomic<bool> _videoEncoderSet{false};

private:
    int StartCall(bool initiator, bool held);
    // The channels receive and play; sending follows the flags.
    void StartMediaFlow();
};

}  // namespace voip
