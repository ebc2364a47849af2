/*
 * Turns 10 ms audio frames into RTP packets and incoming RTP back into audio, with RTCP reports
 * built from the same counters. On the way out a frame is encoded into a pending packet or
 * displaced by a telephone event, and both advance one RTP clock. On the way in a packet passes
 * header, source and timeline checks before it reaches the jitter buffer, from which playout
 * pulls. One mutex guards the shared state, and the private helpers expect it to be held. Public
 * methods gather packets or callbacks under it, then unlock before handing them on.
 */
#include "voip/engine/voice/VoiceChannel.h"

#include "voip/engine/audio_device/Resampler.h"
#include "voip/engine/codecs/AudioCodec.h"
#include "voip/engine/codecs/AudioDecoder.h"
#include "voip/engine/codecs/PayloadTypes.h"
#include "voip/engine/jitter/JitterBuffer.h"
#include "voip/engine/rtp_rtcp/ReceiveStatistics.h"
#include "voip/engine/rtp_rtcp/RtcpPacket.h"
#include "voip/engine/rtp_rtcp/RtpPacket.h"
#include "voip/engine/rtp_rtcp/RtpSender.h"
#include "voip/engine/rtp_rtcp/TelephoneEvent.h"

#include <algorithm>

namespace webrtc {

namespace {

constexpr int64_t kNtpUnixOffsetSeconds = 2208988800LL;
constexpr int kMaxPacketMs = 60;
constexpr int kEndRepeats = 3;  // the end of an event is sent three times

// Splits wall-clock milliseconds into NTP seconds since 1900 and a fraction in units of 2^-32 s.
// For 500 ms the fraction is (500 << 32) / 1000 = 2^31, half a second. The seconds are cut to 32
// bits, so they wrap as NTP time itself does.
void NtpOfMs(int64_t ms, uint32_t* seconds, uint32_t* fraction)
{
    *seconds = uint32_t(ms / 1000 + kNtpUnixOffsetSeconds);
    *fraction = uint32_t(((ms % 1000) << 32) / 1000);
}

// Gives the present time in the form the report blocks use for lastSR, so ReceivedRtcp can measure
// a round trip against it.
uint32_t CompactNtpOfMs(int64_t ms)
{
    uint32_t seconds, fraction;
    NtpOfMs(ms, &seconds, &fraction);
    return CompactNtp(seconds, fraction);
}

PayloadType TelephoneEventType(uint8_t type) { return {"telephone-event", VoiceChannel::kSampleRate, 1, type}; }

}  // namespace

int VoiceChannel::CodecSampleRate(uint8_t type)
{
    const AudioCodecRecord* codec = FindAudioCodec(type);
    return codec ? codec->sampleRate : 0;
}

// The jitter buffer and statistics start at kSampleRate, the same value receiveRate_ starts with,
// so GetAudio can run before a first packet arrives.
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
    // All codecs of the table are accepted from the peer, whichever one is used for sending.
    for (const AudioCodecRecord* codec : AudioCodecs())
        payloads_->Register({codec->name, codec->clockRate, 1, codec->payloadType});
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

bool VoiceChannel::SetSendPayloadType(uint8_t payloadType)
{
    const AudioCodecRecord* codec = FindAudioCodec(payloadType);
    if (!codec)
        return false;
    int ms;
    {
        // The lock ends with this block because SetSendCodec takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        ms = packetMs_;
    }
    // A 10 ms packet of G.711 becomes Speex's shortest, 20 ms.
    ms = std::max(ms, codec->frameMs);
    // The first division rounds the time down to whole codec frames. With 30 ms set and 20 ms
    // frames, 30 / 20 * 20 = 20 ms, which is 160 samples at 8000 Hz.
    return SetSendCodec(payloadType, size_t(ms / codec->frameMs * codec->frameMs * codec->sampleRate / 1000));
}

bool VoiceChannel::SetSendCodec(uint8_t payloadType, size_t packetSamples)
{
    const AudioCodecRecord* codec = FindAudioCodec(payloadType);
    // The packet must be a whole number of milliseconds: 160 samples at 8000 Hz are 20 ms, while
    // 84 would be 10.5 ms and are refused.
    if (!codec || packetSamples == 0 || packetSamples * 1000 % size_t(codec->sampleRate) != 0)
        return false;
    const size_t ms = packetSamples * 1000 / size_t(codec->sampleRate);
    if (ms % size_t(codec->frameMs) != 0 || ms > size_t(kMaxPacketMs))
        return false;
    std::lock_guard lock(mutex_);
    // With the same codec the pending audio stays and just the packet length changes. With another
    // codec the pending audio is dropped, yet its time is still added to the RTP clock, so later
    // audio keeps its place.
    if (payloadType != payloadType_ && pendingMs_ > 0) {
        Encoder(payloadType_).FinishPacket(&pending_);  // and dropped with the rest
        // Bytes of the old codec cannot share a packet with the new one.
        sentSamples_ += uint32_t(pendingMs_ / 10) * ClockStep();
        pending_.clear();
        pendingMs_ = 0;
    }
    // Assigned after the block above, because ClockStep there must still count in the old codec's
    // clock.
    payloadType_ = payloadType;
    packetMs_ = int(ms);
    return true;
}

uint32_t VoiceChannel::ClockStep() const { return uint32_t(FindAudioCodec(payloadType_)->clockRate / 100); }

uint8_t VoiceChannel::SendPayloadType() const
{
    std::lock_guard lock(mutex_);
    return payloadType_;
}

// Counted at the sampling rate, so 20 ms of G.722 give 320 here while the RTP timestamp moves by
// 160.
size_t VoiceChannel::PacketSamples() const
{
    std::lock_guard lock(mutex_);
    return size_t(packetMs_ * CodecSampleRate(payloadType_) / 1000);
}

bool VoiceChannel::SetTelephoneEventPayloadType(uint8_t type)
{
    if (type < 96 || type > 127)
        return false;
    std::lock_guard lock(mutex_);
    // The type in use is replaced only once the table has taken the new one. It serves both
    // directions: EventPackets sends with it and ReceivedRtp recognises events by it.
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

// Nothing is sent here. The event waits in event_ until the next IncomingFrame starts it, and the
// slot stays taken until the last repeat of its end has gone out.
bool VoiceChannel::SendTelephoneEvent(int event, int lengthMs, int attenuationDb)
{
    if (event < 0 || event > 255 || lengthMs < 100 || lengthMs > 8000 || attenuationDb < 0 || attenuationDb > 36)
        return false;
    std::lock_guard lock(mutex_);
    if (event_)
        return false;
    event_ = OutgoingEvent{uint8_t(event), uint8_t(attenuationDb), uint32_t(lengthMs)};
    return true;
}

void VoiceChannel::SetTelephoneEventCallback(TelephoneEventCallback callback)
{
    // Calls already queued by ReceivedPacket hold their own copy of the former callback and may
    // still reach it after this returns.
    std::lock_guard lock(mutex_);
    eventCallback_ = std::move(callback);
}

void VoiceChannel::SetAppCallback(AppCallback callback)
{
    std::lock_guard lock(mutex_);
    appCallback_ = std::move(callback);
}

// Runs once per 10 ms frame while an event lasts and emits at most one packet. For 100 ms at a
// clock of 8000 with 20 ms packets, step is 80, packet 160 and the length 800. Updates leave at
// 160, 320, 480 and 640, the end at 800 and its repeats at 960 and 1120, so audio resumes after
// 140 ms.
void VoiceChannel::EventPackets(std::vector<std::vector<uint8_t>>* out)
{
    OutgoingEvent& e = *event_;
    // Durations count in the audio's RTP clock (RFC 4733).
    const uint32_t step = ClockStep();
    // Never zero as long as packetMs_ is at least 10, which the modulo below relies on.
    const uint32_t packet = uint32_t(packetMs_ / 10) * step;
    if (!e.started) {
        e.started = true;
        // Taken before the clock advances and then kept: all packets of one event carry this
        // timestamp, and a receiver tells events apart by it.
        e.startTimestamp = sentSamples_;
        e.lengthSamples = e.lengthMs * step / 10;
    }
    // Audio time runs on under the event, so what follows keeps its place.
    sentSamples_ += step;
    e.elapsed += step;
    const bool ended = e.elapsed >= e.lengthSamples;
    // Updates and the repeated end go out at the packet interval; the first
    // end at once.
    if (e.elapsed % packet != 0 && !(ended && e.endsSent == 0))
        return;
    TelephoneEvent payload;
    payload.event = e.event;
    payload.volume = e.volume;
    payload.end = ended;
    // Repeated ends state the event's full length, not the time elapsed since. The field has 16
    // bits: 8000 ms at a clock of 16000 would be 128000 and is capped at 65535.
    payload.duration = uint16_t(std::min<uint32_t>(ended ? e.lengthSamples : e.elapsed, 0xFFFF));
    uint8_t bytes[kTelephoneEventSize];
    WriteTelephoneEvent(payload, bytes);
    out->emplace_back();
    const bool first = e.elapsed <= packet && e.endsSent == 0;
    sender_->BuildPacket(telephoneEventType_, first, e.startTimestamp, bytes, sizeof bytes, &out->back());
    // Ends are counted only once the event is over. The reset destroys what e refers to, so
    // nothing may use e after it.
    if (ended && ++e.endsSent == kEndRepeats)
        event_.reset();
}

// One encoder is kept per type, so returning to an earlier codec finds its old encoder again. The
// type must be in the table, since the lookup result is used unchecked.
AudioEncoder& VoiceChannel::Encoder(uint8_t type)
{
    std::unique_ptr<AudioEncoder>& encoder = encoders_[type];
    if (!encoder)
        encoder = FindAudioCodec(type)->makeEncoder();
    return *encoder;
}

// The timestamp is that of the packet's first sample, so the clock advances after the packet is
// built. It advances by time, not bytes: 20 ms add 160 at a clock of 8000. If the encoder produced
// no bytes, no packet is sent but the time still passes.
void VoiceChannel::FlushPending(std::vector<std::vector<uint8_t>>* out)
{
    if (!pending_.empty()) {
        out->emplace_back();
        sender_->BuildPacket(payloadType_, sentSamples_ == 0, sentSamples_, pending_.data(), pending_.size(),
                             &out->back());
    }
    sentSamples_ += uint32_t(pendingMs_ / 10) * ClockStep();
    pending_.clear();
    pendingMs_ = 0;
}

AudioDecoder* VoiceChannel::Decoder(uint8_t type)
{
    // An unknown type leaves an empty slot in the map and is looked up again on the next call.
    std::unique_ptr<AudioDecoder>& decoder = decoders_[type];
    if (!decoder)
        if (const AudioCodecRecord* codec = FindAudioCodec(type))
            decoder = codec->makeDecoder();
    return decoder.get();
}

// Frames at other rates are ignored and do not advance the clock. The samples must cover a full 10
// ms, as no length is passed.
void VoiceChannel::IncomingFrame(const int16_t* samples, int sampleRate)
{
    if (sampleRate != kSampleRate && sampleRate != kWidebandRate)
        return;
    std::vector<std::vector<uint8_t>> packets;
    Transport* transport;
    {
        std::lock_guard lock(mutex_);
        // Copied so that sending can happen after unlocking. A SetTransport made meanwhile takes
        // effect from the next frame.
        transport = transport_;
        // True only on the frame where a queued event begins. Flushing first moves sentSamples_
        // past the gathered audio, so the event's start timestamp follows it.
        if (event_ && !event_->started && pendingMs_ > 0) {
            // Audio already gathered goes out first, in a shorter packet.
            Encoder(payloadType_).FinishPacket(&pending_);
            FlushPending(&packets);
        }
        // While an event lasts the incoming samples are not encoded; the event stands in for them.
        if (event_) {
            EventPackets(&packets);
        } else {
            const int codecRate = CodecSampleRate(payloadType_);
            AudioEncoder& encoder = Encoder(payloadType_);
            if (sampleRate == codecRate) {
                encoder.Encode(samples, &pending_);
            } else {
                // The resampler is reused from frame to frame and replaced only when either rate
                // differs.
                if (!toCodec_ || toCodec_->InRate() != sampleRate || toCodec_->OutRate() != codecRate)
                    toCodec_ = std::make_unique<Resampler>(sampleRate, codecRate);
                // The temporary holding the converted samples lives until the end of this
                // statement, so the pointer is valid during Encode.
                encoder.Encode(toCodec_->Process(samples, size_t(sampleRate / 100)).data(), &pending_);
            }
            pendingMs_ += 10;
            // Not an equality test, because the packet length may have been shortened while audio
            // was pending: with 40 ms gathered and a new length of 20, the next frame brings 50.
            if (pendingMs_ >= packetMs_) {
                encoder.FinishPacket(&pending_);
                FlushPending(&packets);
            }
        }
    }
    // Without a transport the packets are discarded, though the clock and the sender have already
    // moved on.
    if (transport)
        for (const std::vector<uint8_t>& packet : packets)
            transport->SendPacket(id_, packet.data(), int(packet.size()));
}

// Reduces the many packets of one event to one start and one end, using the shared timestamp. If
// only an end packet gets through, both calls are queued, start first.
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
    // The event is remembered even when nobody listens. A callback set in the middle of an event
    // therefore hears its end but not its start.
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
        // Also fills in the sender's SSRC, which the check below needs for this form too.
        if (!ParseRtcpApp(data, length, &compound.senderSSRC, &app))
            return false;
        compound.apps.push_back(std::move(app));
    }
    // Until an RTP packet has fixed the peer, reports from any source pass. RTCP itself never sets
    // remoteSSRC_.
    if (haveRemote_ && compound.senderSSRC != remoteSSRC_)
        return false;
    if (!compound.cname.empty())
        remoteCname_ = compound.cname;
    if (compound.hasSenderInfo) {
        // Kept for BuildReport, which returns this stamp to the peer together with the time since
        // its arrival.
        lastSrCompact_ = CompactNtp(compound.senderInfo.ntpSeconds, compound.senderInfo.ntpFraction);
        lastSrArrivalMs_ = nowMs;
        haveRemoteReport_ = true;
        remoteReport_ = {compound.senderInfo.ntpSeconds, compound.senderInfo.ntpFraction,
                         compound.senderInfo.rtpTimestamp, nowMs};
    }
    for (const RTCPReportBlock& block : compound.reportBlocks)
        if (block.sourceSSRC == sender_->SSRC()) {
            // The namespace is spelled out because the member RoundTripMs would otherwise hide the
            // free function. A negative result is dropped and the last measurement stays.
            const int64_t rtt = webrtc::RoundTripMs(CompactNtpOfMs(nowMs), block.lastSR, block.delaySinceLastSR);
            if (rtt >= 0)
                roundTripMs_ = rtt;
        }
    if (appCallback_)
        for (RTCPApp& app : compound.apps) {
            // The callback takes a 16-bit length, so longer data is skipped instead of being
            // passed with a truncated size.
            if (app.data.size() > 0xFFFF)
                continue;
            // The packet is moved into the closure because compound is gone by the time the call
            // is made.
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
        accepted = IsRtcpPacket(data, length) ? ReceivedRtcp(data, length, nowMs, &calls)
                                              : ReceivedRtp(data, length, nowMs, &calls);
    }
    // Run after unlocking, in the order queued, so a callback may call back into the channel
    // without deadlocking on the mutex. They run even when the packet was refused, since accepting
    // a held packet may have queued some.
    for (const auto& call : calls)
        call();
    return accepted;
}

// Decides whether a packet belongs to the stream and leaves its effects on playout and statistics
// to AcceptRtp. True may also mean that the packet is merely held.
bool VoiceChannel::ReceivedRtp(const uint8_t* data, size_t length, int64_t nowMs,
                               std::vector<std::function<void()>>* calls)
{
    IncomingRtp packet;
    RTPHeader& header = packet.header;
    if (!ParseRtpHeader(data, length, &header))
        return false;
    if (!payloads_->Find(header.payloadType))
        return false;
    // The first packet with a known payload type fixes the peer, even if its payload is refused
    // further down.
    if (!haveRemote_) {
        haveRemote_ = true;
        remoteSSRC_ = header.ssrc;
    } else if (header.ssrc != remoteSSRC_) {
        return false;  // one peer per channel
    }
    // The subtraction is unsigned, so a header and padding longer than the packet would wrap to a
    // huge value, which the upper limit refuses.
    const size_t payload = length - header.headerLength - header.paddingLength;
    if (payload == 0 || payload > size_t(kSampleRate))
        return false;
    // Copied because a held packet outlives the caller's buffer.
    packet.bytes.assign(data, data + length);
    packet.arrivalMs = nowMs;
    if (header.payloadType != telephoneEventType_) {
        AudioDecoder* decoder = Decoder(header.payloadType);
        // Zero covers both a type without a decoder and a payload the decoder finds no audio in.
        const size_t samples = decoder ? decoder->Duration(data + header.headerLength, payload) : 0;
        if (samples == 0)
            return false;
        packet.clockRate = FindAudioCodec(header.payloadType)->clockRate;
        // Converts samples to RTP clock units: 320 samples of G.722 at 16000 Hz become 320 * 8000
        // / 16000 = 160.
        packet.clockUnits = uint32_t(samples * size_t(packet.clockRate) / size_t(decoder->SampleRate()));
    } else {
        // An event has no codec rate of its own and borrows the stream's. Its clockUnits stay 0,
        // so it adds no audio time to the timeline.
        packet.clockRate = timeline_ ? timeline_->clockRate : kSampleRate;
    }
    if (!InTimeline(packet, timeline_ ? &*timeline_ : nullptr)) {
        // Far from the stream: a forged packet, or the first of a jump in
        // the sender's numbering that the next packet will confirm (RFC 3550,
        // appendix A.1). Until then it changes neither playout nor statistics.
        if (!held_ || uint16_t(header.sequenceNumber - held_->packet.header.sequenceNumber) != 1 ||
            !InTimeline(packet, &held_->timeline)) {
            // Replaces any packet held before. With the stream at 500, a packet numbered 9000
            // waits here; 9001 then releases both if its timestamp fits, while 501 would be
            // accepted as usual and leave 9000 waiting.
            held_ = Held{std::move(packet), {}};
            // Computed from the held copy, since packet has been moved from.
            held_->timeline = TimelineAfter(held_->packet);
            return true;
        }
        IncomingRtp first = std::move(held_->packet);
        held_.reset();
        // The held packet goes in first to keep sequence order. Its own result is ignored; the
        // caller learns about the newer one.
        AcceptRtp(first, calls);
    }
    return AcceptRtp(packet, calls);
}

bool VoiceChannel::AcceptRtp(const IncomingRtp& packet, std::vector<std::function<void()>>* calls)
{
    const RTPHeader& header = packet.header;
    const uint8_t* payload = packet.bytes.data() + header.headerLength;
    const size_t length = packet.bytes.size() - header.headerLength - header.paddingLength;
    // The signed 16-bit difference orders numbers across the wrap: 2 after 65535 gives 3 and is
    // newer. Late packets leave the timeline alone.
    if (!timeline_ || int16_t(header.sequenceNumber - timeline_->sequenceNumber) > 0)
        timeline_ = TimelineAfter(packet);
    bool accepted;
    if (header.payloadType == telephoneEventType_) {
        accepted = ReceivedTelephoneEvent(payload, length, header.timestamp, calls);
    } else {
        // Must precede the insertion below, as it may replace jitter_ with a buffer for the new
        // rate.
        UseReceiveRate(CodecSampleRate(header.payloadType));
        statistics_->SetClockRate(packet.clockRate);
        // G.722 counts its 16 kHz audio at 8000 (RFC 3551) and the jitter
        // buffer counts samples. Doubling modulo 2^32 keeps wraps whole.
        const uint32_t timestamp = header.timestamp * uint32_t(CodecSampleRate(header.payloadType) / packet.clockRate);
        // The decoder exists, because ReceivedRtp refuses audio whose duration it could not get
        // from one.
        accepted = jitter_->InsertPacket(timestamp, payload, length, packet.arrivalMs, *Decoder(header.payloadType));
    }
    // Statistics get the header's own timestamp, in the RTP clock given to SetClockRate, not the
    // scaled one. Packets refused by the jitter buffer or the event parser are not counted.
    if (accepted)
        statistics_->IncomingPacket(header.sequenceNumber, header.timestamp, packet.arrivalMs);
    return accepted;
}

VoiceChannel::Timeline VoiceChannel::TimelineAfter(const IncomingRtp& packet)
{
    // A packet at 1000 holding 160 units ends at 1160, so one that follows directly lies 0 ms away
    // in InTimeline. The sum wraps modulo 2^32 like the timestamps.
    return {packet.header.sequenceNumber, packet.header.timestamp + packet.clockUnits, packet.arrivalMs,
            packet.clockRate};
}

// Near the stream's place: a sequence number not far past the newest or a
// little behind it (RFC 3550's limits), and a timestamp that has not run
// far ahead of the time that passed or fallen far behind.
bool VoiceChannel::InTimeline(const IncomingRtp& packet, const Timeline* timeline)
{
    if (!timeline)
        return true;
    constexpr uint16_t kMaxDropout = 3000, kMaxMisorder = 100;
    constexpr int64_t kMaxAheadMs = 300, kMaxBehindMs = 1000;
    const uint16_t step = uint16_t(packet.header.sequenceNumber - timeline->sequenceNumber);
    // With 500 as the newest number, 3499 passes and 3500 does not. Backwards, 401 gives a step of
    // 65437 and passes, while 400 gives 65436 and is refused.
    if (step >= kMaxDropout && step <= 0x10000 - kMaxMisorder)
        return false;
    // The signed difference stays small across a timestamp wrap, and the lower bound of 1 avoids
    // dividing by zero.
    const int64_t mediaMs =
        int64_t(int32_t(packet.header.timestamp - timeline->end)) * 1000 / std::max(timeline->clockRate, 1);
    // A pause by the sender passes because elapsed time widens the upper limit: 5000 ms of media
    // after 5000 ms are fine, but after 20 ms the limit is 320.
    return mediaMs <= packet.arrivalMs - timeline->arrivalMs + kMaxAheadMs && mediaMs >= -kMaxBehindMs;
}

void VoiceChannel::UseReceiveRate(int sampleRate)
{
    if (sampleRate == receiveRate_)
        return;
    // The peer changed to a codec of another rate: what was buffered at the
    // old rate is dropped with its buffer.
    receiveRate_ = sampleRate;
    // References obtained from Jitter() end with the old buffer.
    jitter_ = std::make_unique<JitterBuffer>(sampleRate);
    // A new buffer knows nothing of earlier settings, so the stored delays are applied again.
    jitter_->SetMinimumDelay(minimumDelayMs_);
    jitter_->SetDeviceLatency(deviceLatencyMs_);
}

// The caller provides room for sampleRate / 100 samples. At any rate other than the buffer's own,
// 8000 or 16000, nothing is written and no audio is taken from the buffer.
void VoiceChannel::GetAudio(int16_t* out, int sampleRate)
{
    std::lock_guard lock(mutex_);
    if (sampleRate == receiveRate_) {
        jitter_->GetAudio(out);
        return;
    }
    if (sampleRate != kSampleRate && sampleRate != kWidebandRate)
        return;
    std::vector<int16_t> frame(size_t(receiveRate_ / 100));
    jitter_->GetAudio(frame.data());
    if (!fromCodec_ || fromCodec_->InRate() != receiveRate_ || fromCodec_->OutRate() != sampleRate)
        fromCodec_ = std::make_unique<Resampler>(receiveRate_, sampleRate);
    const std::vector<int16_t> converted = fromCodec_->Process(frame.data(), frame.size());
    // The copy is bounded by both the converted length and the caller's 10 ms.
    std::copy_n(converted.begin(), std::min(converted.size(), size_t(sampleRate / 100)), out);
}

// Sender information appears only after something was sent, and a report block only once the peer
// is known. Building a report also refreshes the loss figures that Statistics returns.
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
        // Pairs the current NTP time with the audio clock, which lets the peer relate timestamps
        // to wall-clock time.
        compound.senderInfo = sender_->SenderInfo(seconds, fraction, sentSamples_);
    }
    if (haveRemote_) {
        RTCPReportBlock block = statistics_->Report(remoteSSRC_);
        // Zero means that no sender report has arrived, and both fields then keep their defaults.
        if (lastSrCompact_) {
            block.lastSR = lastSrCompact_;
            // In units of 1/65536 s: 1500 ms give 1500 * 65536 / 1000 = 98304.
            block.delaySinceLastSR = uint32_t((nowMs - lastSrArrivalMs_) * 65536 / 1000);
        }
        lastFractionLost_ = block.fractionLost;
        // The count can be negative, as when duplicates make received packets exceed those
        // expected; it is stored as 0.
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
    // The subtype has five bits in the RTCP header, and application data comes in 32-bit words.
    // Null data is allowed with length 0.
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
    // Succeeds only if the transport reports the whole compound as sent.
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
    // The caller's report is left untouched when none has arrived.
    if (haveRemoteReport_)
        *report = remoteReport_;
    return haveRemoteReport_;
}

void VoiceChannel::SetSSRC(uint32_t ssrc)
{
    std::lock_guard lock(mutex_);
    // ReceivedRtcp compares report blocks with the current SSRC, so blocks about the former one no
    // longer update the round trip.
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
    // The two loss figures date from the last report built, whereas sequence, jitter and packet
    // count are read live.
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
    // Remembered as well as applied, so that UseReceiveRate can pass it to a replacement buffer.
    minimumDelayMs_ = ms;
    jitter_->SetMinimumDelay(ms);
}

void VoiceChannel::SetDeviceLatency(int ms)
{
    std::lock_guard lock(mutex_);
    deviceLatencyMs_ = ms;
    jitter_->SetDeviceLatency(ms);
}

int VoiceChannel::DelayEstimateMs() const
{
    std::lock_guard lock(mutex_);
    return jitter_->DelayEstimateMs();
}

}  // namespace webrtc
