/*
 * Turns captured pictures into RTP: DeliverVideoFrame passes them through the processing module to
 * the coding module, whose encoded output returns through SendData and goes to the RTP module.
 * Feedback runs the other way, as the network and RTCP callbacks pass rate, loss, round trip and
 * key frame requests to the coding module. The paused flag is checked at both ends of this path.
 * The state mutex is released before a module is called, because the coding module calls back into
 * methods that lock it.
 */
#include "voip/engine/video_engine/ViEEncoder.h"

#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/video_processing/VideoProcessingModule.h"

namespace webrtc {

namespace {

constexpr int kPreferredFrameRate = 30;
constexpr uint32_t kQualityModeFallbackKbps = 800;

}  // namespace

// Both modules get an id with the engine in the upper and the channel in the lower 16 bits: engine
// 1, channel 2 gives 65538. Channel -1 is stored as 65535.
ViEEncoder::ViEEncoder(int engineId, int channelId, ProcessThread& processThread)
    : processThread_(processThread),
      vcm_(std::make_unique<VideoCodingModule>(engineId * 65536 + (channelId == -1 ? 65535 : channelId))),
      vpm_(std::make_unique<VideoProcessingModule>()),
      rtpRtcp_(std::make_unique<RtpRtcpModule>(engineId * 65536 + (channelId == -1 ? 65535 : channelId)))
{
    vcm_->InitializeSender();
    vpm_->EnableTemporalDecimation(true);
    vpm_->SetResamplerMode(VideoProcessingModule::kFastRescaling);
    processThread_.RegisterModule(vcm_.get());
    rtpRtcp_->InitSender();
    rtpRtcp_->RegisterIncomingVideoCallback(this);
    rtpRtcp_->RegisterIncomingRTCPCallback(this);
    processThread_.RegisterModule(rtpRtcp_.get());
    vcm_->RegisterTransportCallback(this);
    vcm_->RegisterQMSettingsCallback(this);
    // Stays off until a hello arrives in OnApplicationDataReceived, because this adaptation may
    // change the picture size in mid-stream.
    vcm_->EnableQualityModeAdaptation(false);
    vcm_->SetFrameSink(kVideoEncoderSource, &sendSink_);
}

ViEEncoder::~ViEEncoder()
{
    // The processing thread holds plain pointers, so both modules must be taken off it before the
    // members are destroyed.
    processThread_.DeRegisterModule(vcm_.get());
    processThread_.DeRegisterModule(rtpRtcp_.get());
}

void ViEEncoder::Pause()
{
    // Only sets a flag. A picture already past the check in DeliverVideoFrame is still processed,
    // but SendData checks again and drops the result.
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
    // Passed on without a time limit, unlike the peer's requests in OnReceivedIntraFrameRequest.
    ++keyFramesRequested_;
    return vcm_->FrameTypeRequest(kVideoFrameKey);
}

int ViEEncoder::SetEncoder(const VideoCodecSettings& codec)
{
    // The start bitrate is converted to bit/s, while minimum and maximum stay in kbit/s: a start
    // of 300 is passed as 300000.
    rtpRtcp_->SetSendBitrate(codec.startBitrate * 1000, uint16_t(codec.minBitrate), uint16_t(codec.maxBitrate));
    // Frees the payload type so that it can be registered again, perhaps under another name. The
    // result is ignored, since nothing may be registered yet.
    rtpRtcp_->DeRegisterSendPayload(int8_t(codec.plType));
    if (rtpRtcp_->RegisterSendPayload(codec.plName, int8_t(codec.plType)) != 0)
        return -1;
    if (rtpRtcp_->SetSendingStatus(true) != 0)
        return -1;
    vpm_->SetTargetResolution(codec.width, codec.height);
    // The coding module comes last, so the RTP module already knows the payload type when encoded
    // data arrives. A failure on the way leaves the earlier steps in place.
    return vcm_->RegisterSendCodec(codec) == 0 ? 0 : -1;
}

int ViEEncoder::GetEncoder(VideoCodecSettings* codec) const { return vcm_->SendCodec(codec); }

bool ViEEncoder::HasSendCodec() const
{
    VideoCodecSettings codec;
    return vcm_->SendCodec(&codec) == 0;
}

int ViEEncoder::SetTargetFrameRate(uint32_t frameRate) { return vpm_->SetTargetFrameRate(frameRate); }

int ViEEncoder::UpdateProtectionMethod()
{
    bool fec = false;
    uint8_t red = 0, fecType = 0;
    // The RTP module holds the actual FEC and NACK settings; this method copies them to the coding
    // module, and only when one of them has changed.
    if (rtpRtcp_->GenericFECStatus(&fec, &red, &fecType) != 0)
        return -1;
    const bool nack = rtpRtcp_->NACK() != kNackOff;
    {
        std::lock_guard lock(mutex_);
        if (fec == fec_ && nack == nack_)
            return 0;
        fec_ = fec;
        nack_ = nack;
    }
    // Both together select the hybrid method. Otherwise each is set by itself and the hybrid is
    // switched off: FEC alone gives FEC on, NACK off, hybrid off.
    if (fec && nack) {
        vcm_->SetVideoProtection(kProtectionNackFec, true);
    } else {
        vcm_->SetVideoProtection(kProtectionFec, fec);
        vcm_->SetVideoProtection(kProtectionNack, nack);
        vcm_->SetVideoProtection(kProtectionNackFec, false);
    }
    return 0;
}

bool ViEEncoder::FecEnabled() const
{
    std::lock_guard lock(mutex_);
    return fec_;
}

bool ViEEncoder::NackEnabled() const
{
    std::lock_guard lock(mutex_);
    return nack_;
}

void ViEEncoder::DeliverVideoFrame(VideoFrame& frame)
{
    {
        // The lock ends with this block, since encoding may reach SendData on the same thread,
        // which locks the same mutex through Paused.
        std::lock_guard lock(mutex_);
        if (paused_)
            return;
    }
    if (!rtpRtcp_->SendingMedia())
        return;
    // The 90 kHz stamp from the render time, in 32-bit arithmetic.
    frame.SetTimeStamp(uint32_t(frame.RenderTimeMs()) * 90u);
    // The size is read before preprocessing, which may scale the picture; the coding module gets
    // the processed picture along with the original size.
    const uint32_t width = frame.Width(), height = frame.Height();
    const VideoFrame* processed = nullptr;
    if (vpm_->PreprocessFrame(frame, &processed) != 0)
        return;
    vcm_->AddVideoFrame(*processed, width, height);
}

void ViEEncoder::DelayChanged(int32_t delayMs) { rtpRtcp_->SetCameraDelay(delayMs); }

int ViEEncoder::GetPreferedFrameSettings(int& width, int& height, int& frameRate)
{
    VideoCodecSettings codec;
    // Without a send codec the outputs stay untouched. Otherwise the size follows the codec, while
    // the rate is fixed at 30.
    if (vcm_->SendCodec(&codec) != 0)
        return -1;
    width = codec.width;
    height = codec.height;
    frameRate = kPreferredFrameRate;
    return 0;
}

void ViEEncoder::OnReceivedIntraFrameRequest(int32_t, FrameType type, uint8_t)
{
    {
        std::lock_guard lock(keyFrameMutex_);
        const int64_t now = TickTime::MillisecondTimestamp();
        // A refused request doesn't move the stored time, so a peer that asks without pause still
        // gets a key frame once per interval.
        if (now - lastKeyFrameRequestMs_ < kMinKeyFrameRequestIntervalMs)
            return;
        lastKeyFrameRequestMs_ = now;
    }
    ++keyFramesRequested_;
    vcm_->FrameTypeRequest(type);
}

void ViEEncoder::OnNetworkChanged(int32_t, uint32_t bitrateBps, uint8_t fractionLost, uint16_t rttMs)
{
    // From bit/s to whole kbit/s, rounded down: 299999 becomes 299.
    vcm_->SetChannelParameters(bitrateBps / 1000, fractionLost, rttMs);
}

void ViEEncoder::OnSentBytes(int32_t, uint32_t bytes) { vcm_->SentBytes(bytes); }

void ViEEncoder::OnSLIReceived(int32_t, uint8_t pictureId) { vcm_->OnSLIReceived(pictureId); }

void ViEEncoder::OnRPSIReceived(int32_t, uint64_t pictureId) { vcm_->OnRPSIReceived(pictureId); }

void ViEEncoder::OnApplicationDataReceived(int32_t, uint8_t subType, uint32_t name, uint16_t length,
                                           const uint8_t* data)
{
    // The length check guards the four bytes read below; longer data is accepted and the rest
    // ignored.
    if (subType != 1 || name != 1 || length < 4 || !data)
        return;
    // Joined byte by byte as little-endian, whatever the host's byte order: CD AB 00 00 gives
    // 0xABCD.
    const uint32_t value = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                           uint32_t(data[3]) << 24;
    // A peer that says hello (or answers one) copes with a picture that
    // changes size.
    if (value == 1 || value == 0xABCD)
        vcm_->EnableQualityModeAdaptation(true);
}

int32_t ViEEncoder::SendData(FrameType frameType, int8_t payloadType, uint32_t timestamp, const uint8_t* data,
                             uint32_t size, const RTPFragmentationHeader& fragmentation,
                             const RTPVideoHeader* videoHeader)
{
    // Dropped data is reported as success, so a pause doesn't look like a sending error to the
    // coding module.
    if (Paused())
        return 0;
    return rtpRtcp_->SendOutgoingData(frameType, payloadType, timestamp, data, size, &fragmentation, videoHeader);
}

int32_t ViEEncoder::SetVideoQMSettings(uint32_t frameRate, uint32_t width, uint32_t height)
{
    // Starts from the current codec and replaces only size and start bitrate. Name and payload
    // type stay, so the RTP module needs no new registration.
    VideoCodecSettings codec;
    if (vcm_->SendCodec(&codec) != 0)
        return -1;
    // Registering the codec again sets a start bitrate, so the current one is carried over: 500
    // stays 500, while 0 becomes 800.
    const uint32_t bitrate = vcm_->Bitrate();
    codec.width = uint16_t(width);
    codec.height = uint16_t(height);
    codec.startBitrate = bitrate > 0 ? bitrate : kQualityModeFallbackKbps;
    // The processing module must scale to the same size the encoder is about to be registered
    // with.
    vpm_->SetTargetResolution(width, height);
    vpm_->SetMaxFrameRate(frameRate);
    return vcm_->RegisterSendCodec(codec);
}

}  // namespace webrtc
