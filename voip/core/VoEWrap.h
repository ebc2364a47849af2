#pragma once
// One voice engine for one voip object: set-up from the debug parameters,
// audio devices, volume and mute, voice channels bound to calls as external
// transport, codecs, DTMF, RTCP APP packets and device events. Made and
// destroyed on the voip object's worker; the rest runs on any thread.
#include "voip/engine/rtp_rtcp/Transport.h"
#include "voip/engine/voice_engine/VoiceEngine.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace voip {

class IExternalTransport;
class IVoEDeviceObserver;

class VoEWrap : public webrtc::VoiceEngineObserver, public webrtc::Transport, public webrtc::VoERTCPObserver {
public:
    // Unique id given to a device whose engine id is empty.
    static constexpr char kNameIdPrefix[] = "@name=";

    VoEWrap();
    ~VoEWrap() override;
    VoEWrap(const VoEWrap&) = delete;
    VoEWrap& operator=(const VoEWrap&) = delete;

    // 0, -4 when already set up, -1 on any failure.
    int Init();
    webrtc::VoiceEngine* Engine() const { return engine_; }

    int GetDeviceCount(int kind, int& count);
    int GetDeviceName(int kind, int index, std::string& name, std::string& uniqueId);
    int SetDevice(int kind, const std::string& uniqueId);
    int SetVolume(int kind, unsigned volume);
    int GetVolume(int kind, unsigned& volume);
    int SetMute(int kind, bool mute);
    int GetMute(int kind, bool& mute);
    int GetSpeechLevel(int kind, unsigned& level);
    int SetLoudspeaker(bool on);
    int GetLoudspeaker(bool& on);
    int SetDeviceObserver(IVoEDeviceObserver* observer);

    int CreateChannel(int& channel, IExternalTransport* call);
    int DeleteChannel(int channel);
    int StartReceive(int channel);
    int StopReceive(int channel);
    int StartPlayout(int channel);
    int StopPlayout(int channel);
    int StartSend(int channel);
    int StopSend(int channel);
    // -5 while the audio device reports it has no data (event 8062).
    int ReceivePacket(int channel, const void* data, int length);
    int SetSendCodec(int channel, const webrtc::CodecInst& codec);
    // Every engine codec of that name (any case), in the engine's order.
    int GetCodecsByName(const std::string& name, std::vector<webrtc::CodecInst>& out);
    // One RTCP APP packet through the channel's own RTCP path; data a
    // multiple of 4 bytes.
    int SendAppDataRTCP(int channel, uint8_t subtype, uint32_t name, const void* data, unsigned length);

    virtual int SendOobDTMF(int channel, int event, uint8_t payloadType);
    virtual int PlayDTMFTone(int event, int lengthMs, int attenuationDb);

    // webrtc::VoiceEngineObserver
    void CallbackOnError(int channel, int code, void* data) override;
    // webrtc::VoERTCPObserver
    void OnApplicationDataReceived(int channel, uint8_t subType, uint32_t name, const uint8_t* data,
                                   uint16_t length) override;
    // webrtc::Transport
    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;

private:
    IExternalTransport* CallOf(int channel);
    int Send(int streamKind, int channel, const void* data, int length);
    void ReleaseEngine();

    webrtc::VoiceEngine* engine_ = nullptr;
    webrtc::VoEBase* base_ = nullptr;
    webrtc::VoEHardware* hardware_ = nullptr;
    webrtc::VoEVolumeControl* volume_ = nullptr;
    webrtc::VoEAudioProcessing* processing_ = nullptr;
    webrtc::VoENetwork* network_ = nullptr;
    webrtc::VoECodec* codec_ = nullptr;
    webrtc::VoERTP_RTCP* rtp_ = nullptr;
    webrtc::VoEDtmf* dtmf_ = nullptr;
    webrtc::VoEFrameSource* frameSource_ = nullptr;
    webrtc::VoEExternalMedia* externalMedia_ = nullptr;
    bool observing_ = false;

    std::atomic<IVoEDeviceObserver*> observer_{nullptr};
    std::atomic<bool> dropIncoming_{false};

    struct ChannelInfo {
        IExternalTransport* call = nullptr;
    };
    std::mutex channelLock_;
    std::map<int, ChannelInfo> channels_;
};

}  // namespace voip
