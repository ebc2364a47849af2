#include "voip/engine/video_engine/ViEChannel.h"

#include "voip/engine/video_engine/VideoEngine.h"

namespace webrtc {

ViEChannel::ViEChannel(int channelId, int engineId, ProcessThread& processThread)
    : ViEFrameProviderBase(channelId, engineId),
      processThread_(processThread),
      rtpRtcp_(std::make_unique<RtpRtcpModule>(engineId * 65536 + channelId)),
      syncModule_(std::make_unique<ViESyncModule>(engineId * 65536 + channelId, *this))
{
}

ViEChannel::~ViEChannel()
{
    processThread_.DeRegisterModule(syncModule_.get());
    rtpRtcp_->RegisterIncomingRTPCallback(nullptr);
    rtpRtcp_->RegisterSendTransport(nullptr);
    processThread_.DeRegisterModule(rtpRtcp_.get());
    rtpRtcp_->DeRegisterDefaultModule();
}

int ViEChannel::Init()
{
    rtpRtcp_->InitSender();
    rtpRtcp_->SetSendingMediaStatus(false);
    rtpRtcp_->InitReceiver();
    rtpRtcp_->RegisterIncomingDataCallback(this);
    rtpRtcp_->RegisterSendTransport(this);
    if (processThread_.RegisterModule(rtpRtcp_.get()) != 0)
        return -1;
    rtpRtcp_->SetKeyFrameRequestMethod(kKeyFrameReqFirRtp);
    rtpRtcp_->SetRTCPStatus(kRtcpCompound);
    rtpRtcp_->RegisterIncomingRTPCallback(this);
    rtpRtcp_->RegisterIncomingRTCPCallback(this);
    return 0;
}

int ViEChannel::StartSend()
{
    std::lock_guard lock(sendMutex_);
    rtpRtcp_->SetSendingMediaStatus(true);
    if (rtpRtcp_->Sending())
        return kViEBaseAlreadySending;
    return rtpRtcp_->SetSendingStatus(true) == 0 ? 0 : -1;
}

int ViEChannel::StopSend()
{
    std::lock_guard lock(sendMutex_);
    rtpRtcp_->SetSendingMediaStatus(false);
    if (!rtpRtcp_->Sending())
        return kViEBaseNotSending;
    rtpRtcp_->ResetSendDataCountersRTP();
    return rtpRtcp_->SetSendingStatus(false) == 0 ? 0 : -1;
}

bool ViEChannel::Sending() const { return rtpRtcp_->Sending(); }

int ViEChannel::StartReceive()
{
    std::lock_guard lock(mutex_);
    receiving_ = true;
    return 0;
}

int ViEChannel::StopReceive()
{
    std::lock_guard lock(mutex_);
    receiving_ = false;
    return 0;
}

bool ViEChannel::Receiving() const
{
    std::lock_guard lock(mutex_);
    return receiving_;
}

int ViEChannel::RegisterSendTransport(Transport* transport)
{
    if (rtpRtcp_->Sending())
        return kViENetworkAlreadySending;
    std::lock_guard lock(mutex_);
    transport_ = transport;
    return 0;
}

int ViEChannel::DeregisterSendTransport()
{
    if (rtpRtcp_->Sending())
        return kViENetworkAlreadySending;
    std::lock_guard lock(mutex_);
    if (!transport_)
        return kViENetworkUnknownError;
    transport_ = nullptr;
    return 0;
}

int ViEChannel::RegisterSendPayload(const char* name, int8_t payloadType)
{
    // The module takes a payload while it sends: no pause (and BYE) needed.
    rtpRtcp_->DeRegisterSendPayload(payloadType);
    return rtpRtcp_->RegisterSendPayload(name, payloadType) == 0 ? 0 : -1;
}

int ViEChannel::RegisterSendRtpRtcpModule(RtpRtcpModule& sendModule)
{
    return rtpRtcp_->RegisterDefaultModule(&sendModule);
}

int ViEChannel::DeregisterSendRtpRtcpModule() { return rtpRtcp_->DeRegisterDefaultModule(); }

void ViEChannel::SetVoiceChannel(int voiceChannel, VoEVideoSync* sync)
{
    {
        std::lock_guard lock(mutex_);
        voiceChannel_ = voiceChannel;
        sync_ = sync;
    }
    // A second registration is refused by the thread.
    if (sync)
        processThread_.RegisterModule(syncModule_.get());
    else
        processThread_.DeRegisterModule(syncModule_.get());
    syncModule_->ConfigureSync(voiceChannel, sync);
}

void ViEChannel::OnLipSyncUpdate(int32_t, int32_t audioVideoOffsetMs)
{
    syncModule_->SetAudioVideoOffset(audioVideoOffsetMs);
}

int ViEChannel::VoiceChannel() const
{
    std::lock_guard lock(mutex_);
    return sync_ ? voiceChannel_ : -1;
}

int ViEChannel::SetVideoProtection(VCMProtection kind, bool enable)
{
    std::lock_guard lock(mutex_);
    protection_[kind] = enable;
    return 0;
}

bool ViEChannel::ProtectionOn(VCMProtection kind) const
{
    std::lock_guard lock(mutex_);
    return protection_[kind];
}

int ViEChannel::ProcessNACKRequest(bool enable)
{
    if (enable) {
        if (rtpRtcp_->RTCP() == kRtcpOff)
            return -1;
        if (rtpRtcp_->SetNACKStatus(kNackRtcp) != 0)
            return -1;
        rtpRtcp_->SetStorePacketsStatus(true, kPacketsKeptForResend);
    } else {
        rtpRtcp_->SetStorePacketsStatus(false, 0);
        if (rtpRtcp_->SetNACKStatus(kNackOff) != 0)
            return -1;
    }
    return 0;
}

int ViEChannel::SetNACKStatus(bool enable)
{
    if (SetVideoProtection(kProtectionNack, enable) != 0)
        return -1;
    // NACK and FEC alone exclude each other; the hybrid has both.
    if (enable)
        rtpRtcp_->SetGenericFECStatus(false, 0, 0);
    if (SetVideoProtection(kProtectionNack, enable) != 0)
        return -1;
    return ProcessNACKRequest(enable);
}

int ViEChannel::SetFECStatus(bool enable, uint8_t redPayloadType, uint8_t fecPayloadType)
{
    if (enable && SetNACKStatus(false) != 0)
        return -1;
    SetVideoProtection(kProtectionFec, enable);
    return rtpRtcp_->SetGenericFECStatus(enable, redPayloadType, fecPayloadType) == 0 ? 0 : -1;
}

int ViEChannel::SetHybridNACKFECStatus(bool enable, uint8_t redPayloadType, uint8_t fecPayloadType)
{
    if (SetVideoProtection(kProtectionNackFec, enable) != 0 || ProcessNACKRequest(enable) != 0)
        return -1;
    return rtpRtcp_->SetGenericFECStatus(enable, redPayloadType, fecPayloadType) == 0 ? 0 : -1;
}

int ViEChannel::ReceivedPacket(const void* data, uint16_t length)
{
    return rtpRtcp_->IncomingPacket(static_cast<const uint8_t*>(data), length);
}

int ViEChannel::SendPacket(int, const void* data, int length)
{
    std::lock_guard lock(mutex_);
    return transport_ ? transport_->SendPacket(ChannelId(), data, length) : -1;
}

int ViEChannel::SendRTCPPacket(int, const void* data, int length)
{
    std::lock_guard lock(mutex_);
    return transport_ ? transport_->SendRTCPPacket(ChannelId(), data, length) : -1;
}

int32_t ViEChannel::OnReceivedPayloadData(const uint8_t*, uint16_t, const WebRtcRTPHeader*)
{
    ++payloadsReceived_;
    return 0;
}

int32_t ViEChannel::OnInitializeDecoder(int32_t, int8_t, const char*) { return 0; }

}  // namespace webrtc
