#pragma once
// One video stream of a call (channel ids 0-3): its RTP/RTCP module, which
// receives the peer's packets and, as a child of the encoder stage's
// module, sends through the transport the caller registered; a frame
// provider for the renderers of the peer's video. Here it starts and stops
// sending and receiving, sets protection and takes received payloads;
// decoding comes with the codec.
#include "voip/engine/rtp_rtcp/RtpRtcpModule.h"
#include "voip/engine/rtp_rtcp/Transport.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"
#include "voip/engine/video_engine/ViESyncModule.h"
#include "voip/engine/video_engine/VideoFrameSink.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace webrtc {

class ProcessThread;
class VoEVideoSync;

// Protection kinds the coding module is told about.
enum VCMProtection { kProtectionNack = 0, kProtectionFec = 3, kProtectionNackFec = 4 };

class ViEChannel final : public ViEFrameProviderBase,
                         public Transport,
                         public RtpData,
                         public RtpFeedback,
                         public RtcpFeedback,
                         public ViESyncModule::VideoDelay {
public:
    static constexpr uint16_t kPacketsKeptForResend = 400;

    ViEChannel(int channelId, int engineId, ProcessThread& processThread);
    ~ViEChannel() override;

    int Init();
    int ChannelId() const { return Id(); }

    // 0, or 12006 when already sending (12007 for StopSend when not),
    // -1 for other failures.
    int StartSend();
    int StopSend();
    bool Sending() const;
    int StartReceive();
    int StopReceive();
    bool Receiving() const;

    // 12503 while sending; DeregisterSendTransport: 12511 without one.
    int RegisterSendTransport(Transport* transport);
    int DeregisterSendTransport();
    int RegisterSendPayload(const char* name, int8_t payloadType);
    int RegisterSendRtpRtcpModule(RtpRtcpModule& sendModule);
    int DeregisterSendRtpRtcpModule();
    // With an interface the lip-sync module runs on the processing thread.
    void SetVoiceChannel(int voiceChannel, VoEVideoSync* sync);
    int VoiceChannel() const;
    ViESyncModule& SyncModule() { return *syncModule_; }
    // The sink that watches what this channel receives and decodes (source type 1).
    FrameSinkSlot& ReceiveSink() { return receiveSink_; }
    // The receive side's current video delay, and the minimum playout delay
    // lip sync asks of it.
    void SetCurrentVideoDelay(int32_t delayMs) { videoDelayMs_ = delayMs; }
    int32_t MinimumPlayoutDelay() const { return minimumPlayoutDelayMs_; }
    // ViESyncModule::VideoDelay
    int32_t CurrentVideoDelayMs() override { return videoDelayMs_; }
    void SetMinimumPlayoutDelay(int32_t delayMs) override { minimumPlayoutDelayMs_ = delayMs; }
    // RtcpFeedback
    void OnLipSyncUpdate(int32_t id, int32_t audioVideoOffsetMs) override;

    int SetNACKStatus(bool enable);
    int SetFECStatus(bool enable, uint8_t redPayloadType, uint8_t fecPayloadType);
    int SetHybridNACKFECStatus(bool enable, uint8_t redPayloadType, uint8_t fecPayloadType);
    bool ProtectionOn(VCMProtection kind) const;

    int ReceivedPacket(const void* data, uint16_t length);
    RtpRtcpModule& RtpRtcp() { return *rtpRtcp_; }
    int PayloadsReceived() const { return payloadsReceived_; }

    // Transport: to the registered transport with the channel id.
    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;
    // RtpData
    int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t length, const WebRtcRTPHeader* header) override;
    // RtpFeedback
    int32_t OnInitializeDecoder(int32_t id, int8_t payloadType, const char* payloadName) override;

protected:
    void FrameCallbackChanged() override {}

private:
    int SetVideoProtection(VCMProtection kind, bool enable);
    // The NACK steps shared by NACK alone and the hybrid.
    int ProcessNACKRequest(bool enable);

    ProcessThread& processThread_;
    std::unique_ptr<RtpRtcpModule> rtpRtcp_;
    // The transport (held while a packet goes out) and the receive state;
    // never held while the module is called, which may send.
    mutable std::mutex mutex_;
    std::mutex sendMutex_;  // one start or stop of sending at a time
    Transport* transport_ = nullptr;
    bool receiving_ = false;
    bool protection_[5] = {};
    int voiceChannel_ = -1;
    VoEVideoSync* sync_ = nullptr;
    std::atomic<int> payloadsReceived_{0};
    std::unique_ptr<ViESyncModule> syncModule_;
    FrameSinkSlot receiveSink_;
    std::atomic<int32_t> videoDelayMs_{0};
    std::atomic<int32_t> minimumPlayoutDelayMs_{0};
};

}  // namespace webrtc
