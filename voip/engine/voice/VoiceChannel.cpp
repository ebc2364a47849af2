#include "voip/engine/voice/VoiceChannel.h"

#include "voip/engine/codecs/G711.h"
#ifdef ZZ_WITH_G729
#include "voip/engine/codecs/G729.h"
#endif
#include "voip/engine/codecs/PayloadTypes.h"
#include "voip/engine/codecs/SpeexCodec.h"
#include "voip/engine/jitter/JitterBuffer.h"
#include "voip/engine/rtp_rtcp/ReceiveStatistics.h"
#include "voip/engine/rtp_rtcp/RtcpPacket.h"
#include "voip/engine/rtp_rtcp/RtpPacket.h"
#include "voip/engine/rtp_rtcp/RtpSender.h"
#include "voip/engine/rtp_rtcp/TelephoneEvent.h"

#include <algorithm>

namespace webrtc {

namespace {

constexpr int64_t kNtpUnixOffset = 2208988800LL;
constexpr size_t kMaxPacketSamples = 6 * VoiceChannel::kFrameSamples;  // 60 ms
constexpr int kEndRepeats = 3;  // the end of an event is sent three times

void NtpOfMs(int64_t ms, uint32_t* seconds, uint32_t* fraction)
{
    *seconds = uint32_t(ms / 1000 + kNtpUnixOffset);
    *fraction = uint32_t(((ms % 1000) << 32) / 1000);
}

uint32_t CompactNtpOfMs(int64_t ms)
{
    uint32_t seconds, fraction;
    NtpOfMs(ms, &seconds, &fraction);
    return CompactNtp(seconds, fraction);
}

bool IsG711(uint8_t type) { return type == 0 || type == 8; }

constexpr size_t kSpeexFrameSamples = 2 * VoiceChannel::kFrameSamples;
constexpr size_t kMaxSpeexPayload = 2000;  // the library's bit buffer

bool CanSend(uint8_t type)
{
    if (type == VoiceChannel::kSpeexPayloadType)
        return true;
#ifdef ZZ_WITH_G729
    if (type == VoiceChannel::kG729PayloadType)
        return true;
#endif
    return IsG711(type);
}

PayloadType TelephoneEventType(uint8_t type) { return {"telephone-event", VoiceChannel::kSampleRate, 1, type}; }

}  // namespace

// The G.729 coders of the channel, made on first use: the encoder on the
// capture path, the decoder on the receive path.
struct VoiceChannel::G729Coders {
#ifdef ZZ_WITH_G729
    G729EncInst* enc = nullptr;
    G729DecInst* dec = nullptr;
    G729Coders()
    {
        if (G729CreateEncoder(&enc) == 0)
            G729InitEncoder(enc);
        if (G729CreateDecoder(&dec) == 0)
            G729InitDecoder(dec);
    }
    ~G729Coders()
    {
        G729FreeEncoder(enc);
        G729FreeDecoder(dec);
    }
#endif
};

// The Speex narrowband coders, made on first use. Frames of 20 ms take two
// of the channel's 10 ms frames; the encoder keeps the packet's frames until
// the packet is complete.
struct VoiceChannel::SpeexCoders {
    SpeexEncInst* enc = nullptr;
    SpeexDecInst* dec = nullptr;
    std::vector<int16_t> half;  // the first 10 ms of a frame
    SpeexCoders()
    {
        if (SpeexCreateEncoder(&enc, kSampleRate) == 0)
            SpeexInitEncoder(enc, 0, 3, 0);
        if (SpeexCreateDecoder(&dec, kSampleRate, 1) == 0)
            SpeexInitDecoder(dec);
    }
    ~SpeexCoders()
    {
        SpeexFreeEncoder(enc);
        SpeexFreeDecoder(dec);
    }
};

VoiceChannel::VoiceChannel(int id, Transport* transport, std::string cname, uint32_t seed)
    : id_(id),
      transport_(transport),
      cname_(std::move(cname)),
      payloads_(std::make_unique<PayloadTypeTable>()),
      sender_(std::make_unique<RtpSender>(seed)),
      jitter_(std::make_unique<JitterBuffer>(kSampleRate)),
      statistics_(std::make_unique<StreamStatistician>(kSampleRate))
{
    payloads_->Register(TelephoneEventType(telephoneEventType_));
    payloads_->Register({"speex", kSampleRate, 1, kSpeexPayloadType});
#ifdef ZZ_WITH_G729
    payloads_->Register({"G729", kSampleRate, 1, kG729PayloadType});
#endif
}

VoiceChannel::~VoiceChannel() = default;

void VoiceChannel::SetTransport(Transport* transport)
{
    std::lock_guard lock(mutex_);
    transport_ = transport;
}

bool VoiceChannel::HasTransport() const
{
    std::lock_guard lock(mutex_);
    return transport_ != nullptr;
}

bool VoiceChannel::SetSendPayloadType(uint8_t payloadType) { return SetSendCodec(payloadType, PacketSamples()); }

bool VoiceChannel::SetSendCodec(uint8_t payloadType, size_t packetSamples)
{
    const size_t step = payloadType == kSpeexPayloadType ? kSpeexFrameSamples : kFrameSamples;
    if (!CanSend(payloadType) || packetSamples == 0 || packetSamples % step != 0 ||
        packetSamples > kMaxPacketSamples)
        return false;
    std::lock_guard lock(mutex_);
    if (payloadType != payloadType_ && pendingSamples_ > 0) {
        if (payloadType_ == kSpeexPayloadType)
            FinishSpeexPacket();  // and dropped with the rest
        // Bytes of the old codec cannot share a packet with the new one.
        sentSamples_ += uint32_t(pendingSamples_);
        pending_.clear();
        pendingSamples_ = 0;
    }
    payloadType_ = payloadType;
    packetSamples_ = packetSamples;
    return true;
}

uint8_t VoiceChannel::SendPayloadType() const
{
    std::lock_guard lock(mutex_);
    return payloadType_;
}

size_t VoiceChannel::PacketSamples() const
{
    std::lock_guard lock(mutex_);
    return packetSamples_;
}

bool VoiceChannel::SetTelephoneEventPayloadType(uint8_t type)
{
    if (type < 96 || type > 127)
        return false;
    std::lock_guard lock(mutex_);
    if (!payloads_->Register(TelephoneEventType(type)))
        return false;
    telephoneEventType_ = type;
    return true;
}

uint8_t VoiceChannel::TelephoneEventPayloadType() const
{
    std::lock_guard lock(mutex_);
    return telephoneEventType_;
}

bool VoiceChannel::SendTelephoneEvent(int event, int lengthMs, int attenuationDb)
{
    if (event < 0 || event > 255 || lengthMs < 100 || lengthMs > 8000 || attenuationDb < 0 || attenuationDb > 36)
        return false;
    std::lock_guard lock(mutex_);
    if (event_)
        return false;
    event_ = OutgoingEvent{uint8_t(event), uint8_t(attenuationDb), uint32_t(lengthMs * kSampleRate / 1000)};
    return true;
}

void VoiceChannel::SetTelephoneEventCallback(TelephoneEventCallback callback)
{
    std::lock_guard lock(mutex_);
    eventCallback_ = std::move(callback);
}

void VoiceChannel::SetAppCallback(AppCallback callback)
{
    std::lock_guard lock(mutex_);
    appCallback_ = std::move(callback);
}

void VoiceChannel::EventPackets(std::vector<std::vector<uint8_t>>* out)
{
    OutgoingEvent& e = *event_;
    if (!e.started) {
        e.started = true;
        e.startTimestamp = sentSamples_;
    }
    // Audio time runs on under the event, so what follows keeps its place.
    sentSamples_ += uint32_t(kFrameSamples);
    e.elapsed += uint32_t(kFrameSamples);
    const bool ended = e.elapsed >= e.lengthSamples;
    // Updates and the repeated end go out at the packet interval; the first
    // end at once.
    if (e.elapsed % packetSamples_ != 0 && !(ended && e.endsSent == 0))
        return;
    TelephoneEvent payload;
    payload.event = e.event;
    payload.volume = e.volume;
    payload.end = ended;
    payload.duration = uint16_t(std::min<uint32_t>(ended ? e.lengthSamples : e.elapsed, 0xFFFF));
    uint8_t bytes[kTelephoneEventSize];
    WriteTelephoneEvent(payload, bytes);
    out->emplace_back();
    const bool first = e.elapsed <= packetSamples_ && e.endsSent == 0;
    sender_->BuildPacket(telephoneEventType_, first, e.startTimestamp, bytes, sizeof bytes, &out->back());
    if (ended && ++e.endsSent == kEndRepeats)
        event_.reset();
}

void VoiceChannel::FinishSpeexPacket()
{
    if (!speex_)
        return;
    speex_->half.clear();
    pending_.resize(kMaxSpeexPayload);
    const int16_t written = SpeexGetEncodedBytes(speex_->enc, pending_.data(), pending_.size());
    pending_.resize(size_t(std::max<int16_t>(written, 0)));
}

void VoiceChannel::EncodeFrame(const int16_t* samples)
{
    const size_t at = pending_.size();
    if (payloadType_ == kSpeexPayloadType) {
        if (!speex_)
            speex_ = std::make_unique<SpeexCoders>();
        pendingSamples_ += kFrameSamples;
        if (speex_->half.empty()) {
            speex_->half.assign(samples, samples + kFrameSamples);
            return;
        }
        speex_->half.insert(speex_->half.end(), samples, samples + kFrameSamples);
        SpeexEncodeFrame(speex_->enc, speex_->half.data());
        speex_->half.clear();
        if (pendingSamples_ >= packetSamples_)
            FinishSpeexPacket();
        return;
    }
#ifdef ZZ_WITH_G729
    if (payloadType_ == kG729PayloadType) {
        if (!g729_)
            g729_ = std::make_unique<G729Coders>();
        pending_.resize(at + 10);
        const int16_t written = G729Encode(g729_->enc, samples, kFrameSamples, pending_.data() + at);
        pending_.resize(at + size_t(std::max<int16_t>(written, 0)));
        pendingSamples_ += kFrameSamples;
        return;
    }
#endif
    pending_.resize(at + kFrameSamples);
    EncodeG711(payloadType_ == 8, samples, kFrameSamples, pending_.data() + at);
    pendingSamples_ += kFrameSamples;
}

std::vector<int16_t> VoiceChannel::DecodePayload(uint8_t type, const uint8_t* data, size_t length)
{
    std::vector<int16_t> pcm;
    if (type == kSpeexPayloadType) {
        if (!speex_)
            speex_ = std::make_unique<SpeexCoders>();
        // Every frame of the payload, up to the longest packet accepted.
        pcm.resize(kSampleRate / 10);
        const int16_t written = SpeexDecode(speex_->dec, data, length, pcm.data(), pcm.size(), nullptr);
        pcm.resize(size_t(std::max<int16_t>(written, 0)));
        return pcm;
    }
#ifdef ZZ_WITH_G729
    if (type == kG729PayloadType) {
        // Whole 10-byte frames; a trailing comfort-noise frame is not decoded.
        if (!g729_)
            g729_ = std::make_unique<G729Coders>();
        pcm.resize(length / 10 * kFrameSamples);
        for (size_t i = 0; i < length / 10; ++i)
            G729Decode(g729_->dec, data + 10 * i, 10, pcm.data() + i * kFrameSamples, nullptr);
        return pcm;
    }
#endif
    if (IsG711(type)) {
        pcm.resize(length);
        DecodeG711(type == 8, data, length, pcm.data());
    }
    return pcm;
}

void VoiceChannel::IncomingFrame(const int16_t* samples)
{
    std::vector<std::vector<uint8_t>> packets;
    Transport* transport;
    {
        std::lock_guard lock(mutex_);
        transport = transport_;
        if (event_ && !event_->started && pendingSamples_ > 0) {
            // Audio already gathered goes out first, in a shorter packet.
            if (payloadType_ == kSpeexPayloadType)
                FinishSpeexPacket();
            if (!pending_.empty()) {
                packets.emplace_back();
                sender_->BuildPacket(payloadType_, sentSamples_ == 0, sentSamples_, pending_.data(),
                                     pending_.size(), &packets.back());
            }
            sentSamples_ += uint32_t(pendingSamples_);
            pending_.clear();
            pendingSamples_ = 0;
        }
        if (event_) {
            EventPackets(&packets);
        } else {
            EncodeFrame(samples);
            if (pendingSamples_ >= packetSamples_) {
                packets.emplace_back();
                sender_->BuildPacket(payloadType_, sentSamples_ == 0, sentSamples_, pending_.data(),
                                     pending_.size(), &packets.back());
                sentSamples_ += uint32_t(pendingSamples_);
                pending_.clear();
                pendingSamples_ = 0;
            }
        }
    }
    if (transport)
        for (const std::vector<uint8_t>& packet : packets)
            transport->SendPacket(id_, packet.data(), int(packet.size()));
}

bool VoiceChannel::ReceivedTelephoneEvent(const uint8_t* payload, size_t length, uint32_t timestamp,
                                          std::vector<std::function<void()>>* calls)
{
    TelephoneEvent event;
    if (!ReadTelephoneEvent(payload, length, &event))
        return false;
    const bool fresh = !haveRemoteEvent_ || timestamp != remoteEventTimestamp_;
    if (fresh) {
        haveRemoteEvent_ = true;
        remoteEventTimestamp_ = timestamp;
        remoteEventEnded_ = false;
    }
    if (!eventCallback_)
        return true;
    const TelephoneEventCallback callback = eventCallback_;
    const int id = id_, code = event.event;
    if (fresh)
        calls->push_back([callback, id, code] { callback(id, code, false); });
    if (event.end && !remoteEventEnded_) {
        remoteEventEnded_ = true;
        calls->push_back([callback, id, code] { callback(id, code, true); });
    }
    return true;
}

bool VoiceChannel::ReceivedRtcp(const uint8_t* data, size_t length, int64_t nowMs,
                                std::vector<std::function<void()>>* calls)
{
    RTCPCompound compound;
    if (!ParseRtcpCompound(data, length, &compound)) {
        // A lone APP packet is the one non-compound form peers send.
        RTCPApp app;
        if (!ParseRtcpApp(data, length, &compound.senderSSRC, &app))
            return false;
        compound.apps.push_back(std::move(app));
    }
    if (haveRemote_ && compound.senderSSRC != remoteSSRC_)
        return false;
    if (!compound.cname.empty())
        remoteCname_ = compound.cname;
    if (compound.hasSenderInfo) {
        lastSrCompact_ = CompactNtp(compound.senderInfo.ntpSeconds, compound.senderInfo.ntpFraction);
        lastSrArrivalMs_ = nowMs;
        haveRemoteReport_ = true;
        remoteReport_ = {compound.senderInfo.ntpSeconds, compound.senderInfo.ntpFraction,
                         compound.senderInfo.rtpTimestamp, nowMs};
    }
    for (const RTCPReportBlock& block : compound.reportBlocks)
        if (block.sourceSSRC == sender_->SSRC()) {
            const int64_t rtt = webrtc::RoundTripMs(CompactNtpOfMs(nowMs), block.lastSR, block.delaySinceLastSR);
            if (rtt >= 0)
                roundTripMs_ = rtt;
        }
    if (appCallback_)
        for (RTCPApp& app : compound.apps) {
            if (app.data.size() > 0xFFFF)
                continue;
            calls->push_back([callback = appCallback_, id = id_, app = std::move(app)] {
                callback(id, app.subType, app.name, app.data.data(), uint16_t(app.data.size()));
            });
        }
    return true;
}

bool VoiceChannel::ReceivedPacket(const uint8_t* data, size_t length, int64_t nowMs)
{
    std::vector<std::function<void()>> calls;
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        if (IsRtcpPacket(data, length)) {
            accepted = ReceivedRtcp(data, length, nowMs, &calls);
        } else {
            RTPHeader header;
            if (!ParseRtpHeader(data, length, &header))
                return false;
            if (!payloads_->Find(header.payloadType))
                return false;
            const bool event = header.payloadType == telephoneEventType_;
            if (!haveRemote_) {
                haveRemote_ = true;
                remoteSSRC_ = header.ssrc;
            } else if (header.ssrc != remoteSSRC_) {
                return false;  // one peer per channel
            }
            const size_t payload = length - header.headerLength - header.paddingLength;
            if (payload == 0 || payload > size_t(kSampleRate))
                return false;
            if (event) {
                accepted = ReceivedTelephoneEvent(data + header.headerLength, payload, header.timestamp, &calls);
            } else {
                const std::vector<int16_t> pcm = DecodePayload(header.payloadType, data + header.headerLength, payload);
                if (!pcm.empty()) {
                    jitter_->InsertPacket(header.timestamp, pcm.data(), pcm.size(), nowMs);
                    accepted = true;
                }
            }
            if (accepted)
                statistics_->IncomingPacket(header.sequenceNumber, header.timestamp, nowMs);
        }
    }
    for (const auto& call : calls)
        call();
    return accepted;
}

void VoiceChannel::GetAudio(int16_t* out)
{
    std::lock_guard lock(mutex_);
    jitter_->GetAudio(out);
}

std::vector<uint8_t> VoiceChannel::BuildReport(int64_t nowMs, bool bye, const std::vector<RTCPApp>* apps)
{
    RTCPCompound compound;
    compound.senderSSRC = sender_->SSRC();
    compound.cname = cname_;
    compound.bye = bye;
    if (apps)
        compound.apps = *apps;
    if (sender_->HasSent()) {
        compound.hasSenderInfo = true;
        uint32_t seconds, fraction;
        NtpOfMs(nowMs, &seconds, &fraction);
        compound.senderInfo = sender_->SenderInfo(seconds, fraction, sentSamples_);
    }
    if (haveRemote_) {
        RTCPReportBlock block = statistics_->Report(remoteSSRC_);
        if (lastSrCompact_) {
            block.lastSR = lastSrCompact_;
            block.delaySinceLastSR = uint32_t((nowMs - lastSrArrivalMs_) * 65536 / 1000);
        }
        lastFractionLost_ = block.fractionLost;
        cumulativeLost_ = uint32_t(std::max(block.cumulativeLost, 0));
        compound.reportBlocks.push_back(block);
    }
    return BuildRtcpCompound(compound);
}

void VoiceChannel::SendRtcp(int64_t nowMs, bool bye)
{
    std::vector<uint8_t> wire;
    Transport* transport;
    {
        std::lock_guard lock(mutex_);
        transport = transport_;
        wire = BuildReport(nowMs, bye, nullptr);
    }
    if (transport)
        transport->SendRTCPPacket(id_, wire.data(), int(wire.size()));
}

bool VoiceChannel::SendApp(uint8_t subType, uint32_t name, const uint8_t* data, size_t length, int64_t nowMs)
{
    if (subType > 31 || length % 4 != 0 || length > 1200 || (length && !data))
        return false;
    std::vector<uint8_t> wire;
    Transport* transport;
    {
        std::lock_guard lock(mutex_);
        transport = transport_;
        const std::vector<RTCPApp> apps{{subType, name, std::vector<uint8_t>(data, data + length)}};
        wire = BuildReport(nowMs, false, &apps);
    }
    return transport && transport->SendRTCPPacket(id_, wire.data(), int(wire.size())) == int(wire.size());
}

int64_t VoiceChannel::NextRtcpIntervalMs()
{
    std::lock_guard lock(mutex_);
    return sender_->NextRtcpIntervalMs();
}

uint32_t VoiceChannel::SSRC() const
{
    std::lock_guard lock(mutex_);
    return sender_->SSRC();
}

uint32_t VoiceChannel::RemoteSSRC() const
{
    std::lock_guard lock(mutex_);
    return remoteSSRC_;
}

bool VoiceChannel::LastRemoteSenderReport(RemoteSenderReport* report) const
{
    std::lock_guard lock(mutex_);
    if (haveRemoteReport_)
        *report = remoteReport_;
    return haveRemoteReport_;
}

void VoiceChannel::SetSSRC(uint32_t ssrc)
{
    std::lock_guard lock(mutex_);
    sender_->SetSSRC(ssrc);
}

void VoiceChannel::SetCname(std::string cname)
{
    std::lock_guard lock(mutex_);
    cname_ = std::move(cname);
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

ChannelStatistics VoiceChannel::Statistics() const
{
    std::lock_guard lock(mutex_);
    ChannelStatistics s;
    s.fractionLost = lastFractionLost_;
    s.cumulativeLost = cumulativeLost_;
    s.extendedMax = statistics_->ExtendedHighestSequence();
    s.jitterSamples = statistics_->Jitter();
    s.rttMs = roundTripMs_;
    s.packetsReceived = statistics_->Received();
    return s;
}

void VoiceChannel::SetMinimumPlayoutDelay(int ms)
{
    std::lock_guard lock(mutex_);
    jitter_->SetMinimumDelay(ms);
}

void VoiceChannel::SetDeviceLatency(int ms)
{
    std::lock_guard lock(mutex_);
    jitter_->SetDeviceLatency(ms);
}

int VoiceChannel::DelayEstimateMs() const
{
    std::lock_guard lock(mutex_);
    return jitter_->DelayEstimateMs();
}

}  // namespace webrtc
