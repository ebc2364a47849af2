#include "voip/engine/video_engine/ViEEncoder.h"

namespace webrtc {

ViEEncoder::ViEEncoder(int engineId, int channelId, ProcessThread& processThread)
    : processThread_(processThread),
      rtpRtcp_(std::make_unique<RtpRtcpModule>(engineId * 65536 + (channelId == -1 ? 65535 : channelId)))
{
    rtpRtcp_->InitSender();
    rtpRtcp_->RegisterIncomingVideoCallback(this);
    rtpRtcp_->RegisterIncomingRTCPCallback(this);
    processThread_.RegisterModule(rtpRtcp_.get());
}

ViEEncoder::~ViEEncoder() { processThread_.DeRegisterModule(rtpRtcp_.get()); }

void ViEEncoder::Pause()
{
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void ViEEncoder::Restart()
{
    std::lock_guard lock(mutex_);
    paused_ = false;
}

bool ViEEncoder::Paused() const
{
    std::lock_guard lock(mutex_);
    return paused_;
}

int ViEEncoder::SendKeyFrame()
{
    ++keyFramesRequested_;
    return 0;
}

int ViEEncoder::UpdateProtectionMethod()
{
    bool fec = false;
    uint8_t red = 0, fecType = 0;
    if (rtpRtcp_->GenericFECStatus(&fec, &red, &fecType) != 0)
        return -1;
    const bool nack = rtpRtcp_->NACK() != kNackOff;
    std::lock_guard lock(mutex_);
    fec_ = fec;
    nack_ = nack;
    return 0;
}

void ViEEncoder::DeliverVideoFrame(VideoFrame&)
{
    {
        std::lock_guard lock(mutex_);
        if (paused_)
            return;
    }
    if (!rtpRtcp_->SendingMedia())
        return;
    ++framesDelivered_;
}

void ViEEncoder::DelayChanged(int32_t delayMs) { rtpRtcp_->SetCameraDelay(delayMs); }

int ViEEncoder::GetPreferedFrameSettings(int&, int&, int&) { return -1; }

void ViEEncoder::OnReceivedIntraFrameRequest(int32_t, FrameType, uint8_t) { ++keyFramesRequested_; }

void ViEEncoder::OnNetworkChanged(int32_t, uint32_t, uint8_t, uint16_t) {}

}  // namespace webrtc
