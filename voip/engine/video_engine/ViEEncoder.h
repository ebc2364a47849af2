#pragma once
// The encoder stage of one or more channels: a frame callback of the
// capturer whose frames it encodes. Each frame is stamped on the 90 kHz
// clock from its render time, decimated and scaled by the processing
// module and encoded by the coding module; the encoded frames go out
// through the stage's RTP/RTCP module, which sends for every channel using
// the stage (their modules are its children). Key-frame requests from the
// peers are honoured at most every 300 ms; the network's rate, the bytes
// sent and the peer's picture-loss reports reach the coding module; a peer
// that says hello switches the quality mode on, which may ask for a
// smaller picture.
#include "voip/engine/common_video/VideoFrameSink.h"
#include "voip/engine/rtp_rtcp/RtpRtcpModule.h"
#include "voip/engine/video_coding/VideoCodingModule.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace webrtc {

class ProcessThread;
class VideoProcessingModule;

class ViEEncoder final : public ViEFrameCallback,
                         public RtpVideoFeedback,
                         public RtcpFeedback,
                         public VCMPacketizationCallback,
                         public VCMQMSettingsCallback {
public:
    static constexpr int64_t kMinKeyFrameRequestIntervalMs = 300;

    ViEEncoder(int engineId, int channelId, ProcessThread& processThread);
    ~ViEEncoder() override;

    void Pause();
    void Restart();
    bool Paused() const;
    // The next frame is to be a key frame.
    int SendKeyFrame();
    // Applies a send codec: the module's rate and payload, the target size
    // and the coder's codec; -1 when one of them refuses.
    int SetEncoder(const VideoCodecSettings& codec);
    // -1 when no send codec is set.
    int GetEncoder(VideoCodecSettings* codec) const;
    bool HasSendCodec() const;
    int SetTargetFrameRate(uint32_t frameRate);
    // Re-reads the module's FEC and NACK settings.
    int UpdateProtectionMethod();
    bool FecEnabled() const;
    bool NackEnabled() const;
    RtpRtcpModule& SendRtpRtcpModule() { return *rtpRtcp_; }
    VideoCodingModule& CodingModule() { return *vcm_; }
    VideoProcessingModule& ProcessingModule() { return *vpm_; }
    // The sink that watches what this stage encodes (source type 2).
    FrameSinkSlot& SendSink() { return sendSink_; }

    // Key frames asked of the coder (by the engine or honoured peer requests).
    int KeyFramesRequested() const { return keyFramesRequested_; }

    // ViEFrameCallback
    void DeliverVideoFrame(VideoFrame& frame) override;
    void DelayChanged(int32_t delayMs) override;
    int GetPreferedFrameSettings(int& width, int& height, int& frameRate) override;
    // RtpVideoFeedback
    void OnReceivedIntraFrameRequest(int32_t id, FrameType type, uint8_t streamIdx) override;
    void OnNetworkChanged(int32_t id, uint32_t bitrateBps, uint8_t fractionLost, uint16_t rttMs) override;
    void OnSentBytes(int32_t id, uint32_t bytes) override;
    // RtcpFeedback
    void OnSLIReceived(int32_t id, uint8_t pictureId) override;
    void OnRPSIReceived(int32_t id, uint64_t pictureId) override;
    void OnApplicationDataReceived(int32_t id, uint8_t subType, uint32_t name, uint16_t length,
                                   const uint8_t* data) override;
    // VCMPacketizationCallback
    int32_t SendData(FrameType frameType, int8_t payloadType, uint32_t timestamp, const uint8_t* data, uint32_t size,
                     const RTPFragmentationHeader& fragmentation, const RTPVideoHeader* videoHeader) override;
    // VCMQMSettingsCallback
    int32_t SetVideoQMSettings(uint32_t frameRate, uint32_t width, uint32_t height) override;

private:
    ProcessThread& processThread_;
    std::unique_ptr<VideoCodingModule> vcm_;
    std::unique_ptr<VideoProcessingModule> vpm_;
    std::unique_ptr<RtpRtcpModule> rtpRtcp_;
    mutable std::mutex mutex_;  // the paused flag and the protection
    bool paused_ = false;
    bool fec_ = false, nack_ = false;
    std::mutex keyFrameMutex_;
    int64_t lastKeyFrameRequestMs_ = 0;
    std::atomic<int> keyFramesRequested_{0};
    FrameSinkSlot sendSink_;
};

}  // namespace webrtc
