#pragma once
// The encoder stage of one or more channels: a frame callback of the
// capturer whose frames it would encode, and the RTP/RTCP module that
// sends for every channel using it (their modules are its children). Here
// it pauses, counts the key-frame requests the modules pass up and keeps
// the protection the modules are set to; encoding comes with the codec.
#include "voip/engine/rtp_rtcp/RtpRtcpModule.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"
#include "voip/engine/video_engine/VideoFrameSink.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace webrtc {

class ProcessThread;

class ViEEncoder final : public ViEFrameCallback, public RtpVideoFeedback, public RtcpFeedback {
public:
    ViEEncoder(int engineId, int channelId, ProcessThread& processThread);
    ~ViEEncoder() override;

    void Pause();
    void Restart();
    bool Paused() const;
    // The next frame is to be a key frame.
    int SendKeyFrame();
    // Re-reads the module's FEC and NACK settings.
    int UpdateProtectionMethod();
    bool FecEnabled() const { return fec_; }
    bool NackEnabled() const { return nack_; }
    // No send codec before the codec is set.
    bool HasSendCodec() const { return false; }
    RtpRtcpModule& SendRtpRtcpModule() { return *rtpRtcp_; }
    // The sink that watches what this stage encodes (source type 2).
    FrameSinkSlot& SendSink() { return sendSink_; }

    int FramesDelivered() const { return framesDelivered_; }
    int KeyFramesRequested() const { return keyFramesRequested_; }

    // ViEFrameCallback
    void DeliverVideoFrame(VideoFrame& frame) override;
    void DelayChanged(int32_t delayMs) override;
    int GetPreferedFrameSettings(int& width, int& height, int& frameRate) override;
    // RtpVideoFeedback
    void OnReceivedIntraFrameRequest(int32_t id, FrameType type, uint8_t streamIdx) override;
    void OnNetworkChanged(int32_t id, uint32_t bitrateBps, uint8_t fractionLost, uint16_t rttMs) override;

private:
    ProcessThread& processThread_;
    std::unique_ptr<RtpRtcpModule> rtpRtcp_;
    mutable std::mutex mutex_;
    bool paused_ = false;
    bool fec_ = false, nack_ = false;
    std::atomic<int> framesDelivered_{0};
    std::atomic<int> keyFramesRequested_{0};
    FrameSinkSlot sendSink_;
};

}  // namespace webrtc
