#include "voip/engine/voice/VoiceChannel.h"

#include "voip/engine/codecs/G711.h"
#include "voip/engine/jitter/JitterBuffer.h"
#include "voip/engine/rtp_rtcp/ReceiveStatistics.h"
#include "voip/engine/rtp_rtcp/RtcpPacket.h"
#include "voip/engine/rtp_rtcp/RtpPacket.h"
#include "voip/engine/rtp_rtcp/RtpSender.h"

namespace webrtc {

namespace {

constexpr size_t kPacketSamples = 2 * VoiceChannel::kFrameSamples;  // 20 ms
constexpr int64_t kNtpUnixOffset = 2208988800LL;

uint32_t CompactNtpOfMs(int64_t ms)
{
    const uint32_t seconds = uint32_t(ms / 1000 + kNtpUnixOffset);
    const uint32_t fraction = uint32_t(((ms % 1000) << 32) / 1000);
    return CompactNtp(seconds, fraction);
}

}  // namespace

VoiceChannel::VoiceChannel(int id, Transport* transport, std::string cname, uint32_t seed)
    : id_(id),
      transport_(transport),
      cname_(std::move(cname)),
      sender_(std::make_unique<RtpSender>(seed)),
      jitter_(std::make_unique<JitterBuffer>(kSampleRate)),
      statistics_(std::make_unique<StreamStatistician>(kSampleRate))
{
}

VoiceChannel::~VoiceChannel() = default;

bool VoiceChannel::SetSendPayloadType(uint8_t payloadType)
{
    if (payloadType != 0 && payloadType != 8)
        return false;
    std::lock_guard lock(mutex_);
    payloadType_ = payloadType;
    return true;
}

void VoiceChannel::IncomingFrame(const int16_t* samples)
{
    std::vector<uint8_t> packet;
    {
        std::lock_guard lock(mutex_);
        const size_t at = pending_.size();
        pending_.resize(at + kFrameSamples);
        EncodeG711(payloadType_ == 8, samples, kFrameSamples, pending_.data() + at);
        if (pending_.size() < kPacketSamples)
            return;
        sender_->BuildPacket(payloadType_, sentSamples_ == 0, sentSamples_, pending_.data(), pending_.size(),
                             &packet);
        sentSamples_ += uint32_t(pending_.size());
        pending_.clear();
    }
    transport_->SendPacket(id_, packet.data(), int(packet.size()));
}

bool VoiceChannel::ReceivedPacket(const uint8_t* data, size_t length, int64_t nowMs)
{
    std::lock_guard lock(mutex_);
    if (IsRtcpPacket(data, length)) {
        RTCPCompound compound;
        if (!ParseRtcpCompound(data, length, &compound))
            return false;
        if (haveRemote_ && compound.senderSSRC != remoteSSRC_)
            return false;
        if (!compound.cname.empty())
            remoteCname_ = compound.cname;
        if (compound.hasSenderInfo) {
            lastSrCompact_ = CompactNtp(compound.senderInfo.ntpSeconds, compound.senderInfo.ntpFraction);
            lastSrArrivalMs_ = nowMs;
        }
        for (const RTCPReportBlock& block : compound.reportBlocks)
            if (block.sourceSSRC == sender_->SSRC()) {
                const int64_t rtt = webrtc::RoundTripMs(CompactNtpOfMs(nowMs), block.lastSR, block.delaySinceLastSR);
                if (rtt >= 0)
                    roundTripMs_ = rtt;
            }
        return true;
    }
    RTPHeader header;
    if (!ParseRtpHeader(data, length, &header) || (header.payloadType != 0 && header.payloadType != 8))
        return false;
    if (!haveRemote_) {
        haveRemote_ = true;
        remoteSSRC_ = header.ssrc;
    } else if (header.ssrc != remoteSSRC_) {
        return false;  // one peer per channel
    }
    const size_t payload = length - header.headerLength - header.paddingLength;
    if (payload == 0 || payload > size_t(kSampleRate))
        return false;
    std::vector<int16_t> pcm(payload);
    DecodeG711(header.payloadType == 8, data + header.headerLength, payload, pcm.data());
    statistics_->IncomingPacket(header.sequenceNumber, header.timestamp, nowMs);
    jitter_->InsertPacket(header.timestamp, pcm.data(), pcm.size(), nowMs);
    return true;
}

void VoiceChannel::GetAudio(int16_t* out)
{
    std::lock_guard lock(mutex_);
    jitter_->GetAudio(out);
}

void VoiceChannel::SendRtcp(int64_t nowMs)
{
    std::vector<uint8_t> wire;
    {
        std::lock_guard lock(mutex_);
        RTCPCompound compound;
        compound.senderSSRC = sender_->SSRC();
        compound.cname = cname_;
        if (sender_->HasSent()) {
            compound.hasSenderInfo = true;
            const uint32_t seconds = uint32_t(nowMs / 1000 + kNtpUnixOffset);
            const uint32_t fraction = uint32_t(((nowMs % 1000) << 32) / 1000);
            compound.senderInfo = sender_->SenderInfo(seconds, fraction, sentSamples_);
        }
        if (haveRemote_) {
            RTCPReportBlock block = statistics_->Report(remoteSSRC_);
            if (lastSrCompact_) {
                block.lastSR = lastSrCompact_;
                block.delaySinceLastSR = uint32_t((nowMs - lastSrArrivalMs_) * 65536 / 1000);
            }
            compound.reportBlocks.push_back(block);
        }
        wire = BuildRtcpCompound(compound);
    }
    transport_->SendRTCPPacket(id_, wire.data(), int(wire.size()));
}

uint32_t VoiceChannel::SSRC() const
{
    std::lock_guard lock(mutex_);
    return sender_->SSRC();
}

std::string VoiceChannel::RemoteCname() const
{
    std::lock_guard lock(mutex_);
    return remoteCname_;
}

int64_t VoiceChannel::RoundTripMs() const
{
    std::lock_guard lock(mutex_);
    return roundTripMs_;
}

}  // namespace webrtc
