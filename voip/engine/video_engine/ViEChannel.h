#pragma once
// One video stream of a call (channel ids 0-3). Its RTP/RTCP module
// receives the peer's packets and, as a child of the encoder stage's
// module, sends through the transport the caller registered; its video
// coding module assembles and decodes the peer's frames on the decoding
// thread ("VideoChannel_Decode"), which also says hello to the peer, probes
// the path MTU and passes the round trip to the coding module; decoded
// pictures wait in the render buffer for their render time and then go to
// the registered renderers (the channel is their frame provider).
//
// Between channels of this system, RTCP APP packets carry a capability
// hello (sub-type 1, name 1: the value 1, answered with 0xABCD, both
// little-endian) and the MTU probe (sub-type 2, name 2).
#include "voip/engine/common_video/VideoFrameSink.h"
#include "voip/engine/rtp_rtcp/RtpRtcpModule.h"
#include "voip/engine/rtp_rtcp/Transport.h"
#include "voip/engine/video_coding/VideoCodingModule.h"
#include "voip/engine/video_engine/RtcpMtuProbe.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"
#include "voip/engine/video_engine/ViESyncModule.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace webrtc {

class IncomingVideoStreamBuf;
class ProcessThread;
class ThreadWrapper;
class VoEVideoSync;

// What a channel's APP exchanges and renderers have seen.
struct ViEChannelStatistics {
    int hellosSent = 0;
    int helloRepliesSent = 0;
    bool helloAcknowledged = false;
    int probesSent = 0;
    int probeAcksSent = 0;
    uint16_t confirmedMtu = 0;
    uint16_t appliedMtu = 0;
    int framesRendered = 0;
};

class ViEChannel final : public VCMFrameTypeCallback,
                         public VCMReceiveCallback,
                         public VCMPacketRequestCallback,
                         public RtcpFeedback,
                         public RtpFeedback,
                         public ViEFrameProviderBase,
                         public Transport,
                         public RtpData,
                         public ViEFrameCallback,
                         public RtpMtuCallback,
                         public ViESyncModule::VideoDelay {
public:
    static constexpr uint16_t kPacketsKeptForResend = 400;
    static constexpr uint8_t kHelloSubType = 1, kProbeSubType = 2;
    static constexpr uint32_t kHelloName = 1, kProbeName = 2;
    static constexpr uint32_t kHello = 1, kHelloReply = 0xABCD;
    static constexpr int64_t kHelloIntervalMs = 1000;
    static constexpr int64_t kMtuCheckIntervalMs = 5000;
    static constexpr int64_t kRttIntervalMs = 1000;
    static constexpr uint16_t kDecodeWaitMs = 50;
    static constexpr int kDecodeErrorSleepMs = 30;
    // Video counts as playing for lip sync this long after a decoded frame.
    static constexpr int64_t kVideoPlayingMs = 2000;

    ViEChannel(int channelId, int engineId, ProcessThread& processThread);
    ~ViEChannel() override;

    int Init();
    int ChannelId() const { return Id(); }

    // 0, or 12006 when already sending (12007 for StopSend when not),
    // -1 for other failures.
    int StartSend();
    int StopSend();
    bool Sending() const;
    // -1 when the decoding thread cannot be started.
    int StartReceive();
    int StopReceive();
    bool Receiving() const;

    // 12503 while sending; DeregisterSendTransport: 12511 without one.
    int RegisterSendTransport(Transport* transport);
    int DeregisterSendTransport();
    int RegisterSendPayload(const char* name, int8_t payloadType);
    int RegisterReceiveCodec(const VideoCodecSettings& codec);
    int RegisterSendRtpRtcpModule(RtpRtcpModule& sendModule);
    int DeregisterSendRtpRtcpModule();
    // With an interface the lip-sync module runs on the processing thread.
    void SetVoiceChannel(int voiceChannel, VoEVideoSync* sync);
    int VoiceChannel() const;
    ViESyncModule& SyncModule() { return *syncModule_; }
    // The sink that watches what this channel receives and decodes (source type 1).
    FrameSinkSlot& ReceiveSink() { return receiveSink_; }
    // The receive side's current video delay, as a frame decoded now leaves
    // it, and the minimum playout delay lip sync asks of it.
    void SetCurrentVideoDelay(int32_t delayMs);
    int32_t MinimumPlayoutDelay() const { return minimumPlayoutDelayMs_; }
    // ViESyncModule::VideoDelay
    int32_t CurrentVideoDelayMs() override { return videoDelayMs_; }
    bool VideoPlaying() override;
    void SetMinimumPlayoutDelay(int32_t delayMs) override
    {
        minimumPlayoutDelayMs_ = delayMs;
        vcm_->SetMinimumPlayoutDelay(delayMs);
    }
    // RtcpFeedback
    void OnLipSyncUpdate(int32_t id, int32_t audioVideoOffsetMs) override;

    int SetNACKStatus(bool enable);
    int SetFECStatus(bool enable, uint8_t redPayloadType, uint8_t fecPayloadType);
    int SetHybridNACKFECStatus(bool enable, uint8_t redPayloadType, uint8_t fecPayloadType);
    bool ProtectionOn(VCMVideoProtection kind) const;

    int ReceivedPacket(const void* data, uint16_t length);
    RtpRtcpModule& RtpRtcp() { return *rtpRtcp_; }
    // For lip sync: its current video delay and minimum playout delay.
    VideoCodingModule& CodingModule() { return *vcm_; }
    void RegisterDecodedFrameObserver(VideoDecodedFrameObserver* observer);
    int PayloadsReceived() const { return payloadsReceived_; }
    ViEChannelStatistics Statistics() const;
    // One pass of the decoding thread (the thread repeats it).
    bool DecodeIteration();

    // VCMFrameTypeCallback
    int32_t RequestKeyFrame() override;
    int32_t SliceLossIndicationRequest(uint64_t pictureId) override;
    // VCMReceiveCallback
    int32_t FrameToRender(VideoFrame& frame) override;
    int32_t ReceivedDecodedReferenceFrame(uint64_t pictureId) override;
    // VCMPacketRequestCallback
    int32_t ResendPackets(const uint16_t* sequenceNumbers, uint16_t length) override;
    // RtcpFeedback
    void OnApplicationDataReceived(int32_t id, uint8_t subType, uint32_t name, uint16_t length,
                                   const uint8_t* data) override;
    // Transport: to the registered transport with the channel id.
    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;
    // RtpData
    int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t length, const WebRtcRTPHeader* header) override;
    // RtpFeedback
    int32_t OnInitializeDecoder(int32_t id, int8_t payloadType, const char* payloadName) override;
    // ViEFrameCallback: a picture whose time has come, to the renderers.
    void DeliverVideoFrame(VideoFrame& frame) override;
    // RtpMtuCallback
    void OnMtuChanged(uint16_t) override {}

protected:
    void FrameCallbackChanged() override {}

private:
    static bool DecodeThreadRun(void* self);
    // An APP packet goes out at once in a compound report.
    bool SendApp(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length);
    int SetVideoProtection(VCMVideoProtection kind, bool enable);
    // The NACK steps shared by NACK alone and the hybrid.
    int ProcessNACKRequest(bool enable);

    ProcessThread& processThread_;
    std::unique_ptr<RtpRtcpModule> rtpRtcp_;
    std::unique_ptr<VideoCodingModule> vcm_;
    // The transport (held while a packet goes out), the start of receiving
    // and the hand-over of decoded pictures; never held while the module is
    // called, which may send.
    mutable std::mutex mutex_;
    std::mutex sendMutex_;  // one start or stop of sending at a time
    Transport* transport_ = nullptr;
    std::unique_ptr<ThreadWrapper> decodeThread_;
    bool receiving_ = false;
    int voiceChannel_ = -1;
    VoEVideoSync* sync_ = nullptr;
    std::unique_ptr<IncomingVideoStreamBuf> renderBuffer_;
    RtcpMtuProbe probe_;
    // Decoding thread's; the hello flag is also set from RTCP reception.
    int64_t lastRttMs_, lastHelloMs_, lastMtuCheckMs_;
    std::atomic<bool> helloAcknowledged_{false};
    std::atomic<uint16_t> appliedMtu_{0};
    std::atomic<int> payloadsReceived_{0}, hellosSent_{0}, helloRepliesSent_{0}, probesSent_{0},
        probeAcksSent_{0}, framesRendered_{0};
    std::unique_ptr<ViESyncModule> syncModule_;
    FrameSinkSlot receiveSink_;
    std::atomic<int32_t> videoDelayMs_{0};
    std::atomic<int64_t> lastDecodedMs_{-1};
    std::atomic<int32_t> minimumPlayoutDelayMs_{0};
};

}  // namespace webrtc
