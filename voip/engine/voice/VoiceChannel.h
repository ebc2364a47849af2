#pragma once
// One voice channel: 10 ms frames in at 8 or 16 kHz, resampled to the send
// codec's own rate and sent in RTP packets of 10 to 60 ms through the
// channel's transport, telephone events (RFC 4733) in place of audio while
// one lasts; RTP and RTCP in on one port, decoded at the codec's rate into
// the jitter buffer, 10 ms frames out at the rate asked for. Transport calls
// and callbacks are made with no channel lock held.
#include "voip/engine/codecs/AudioCodec.h"
#include "voip/engine/rtp_rtcp/RtpPacket.h"
#include "voip/engine/rtp_rtcp/RtpRtcp.h"
#include "voip/engine/rtp_rtcp/Transport.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace webrtc {

class AudioDecoder;
class AudioEncoder;
class JitterBuffer;
class PayloadTypeTable;
class Resampler;
class RtpSender;
struct RTCPApp;
class StreamStatistician;

struct ChannelStatistics {
    uint8_t fractionLost = 0;  // of the last reported interval, in 1/256
    uint32_t cumulativeLost = 0;
    uint32_t extendedMax = 0;
    uint32_t jitterSamples = 0;
    int64_t rttMs = -1;
    uint32_t packetsReceived = 0;
};

class VoiceChannel final : public RtpRtcp {
public:
    static constexpr int kSampleRate = 8000;
    static constexpr size_t kFrameSamples = 80;
    static constexpr uint8_t kDefaultTelephoneEventType = 106;
    static constexpr uint8_t kG729PayloadType = payload::kG729;
    // Speex narrowband: 20 ms frames, so packets of 20, 40 or 60 ms.
    static constexpr uint8_t kSpeexPayloadType = payload::kSpeex;
    // Speex wideband, 16 kHz with the RTP clock at 16000.
    static constexpr uint8_t kSpeexWbPayloadType = payload::kSpeexWideband;
    // G.722 samples at 16 kHz but its RTP clock runs at 8000 (RFC 3551).
    static constexpr uint8_t kG722PayloadType = payload::kG722;
    static constexpr int kWidebandRate = 16000;

    // (event, end): once when an event starts and once when it ends.
    using TelephoneEventCallback = std::function<void(int channel, int event, bool end)>;
    using AppCallback = std::function<void(int channel, uint8_t subType, uint32_t name, const uint8_t* data,
                                           uint16_t length)>;

    VoiceChannel(int id, Transport* transport, std::string cname, uint32_t seed);
    ~VoiceChannel() override;

    void SetTransport(Transport* transport);
    bool HasTransport() const;
    // A payload type of the codec table (AudioCodecs()); false for others. The packet keeps
    // its length in time.
    bool SetSendPayloadType(uint8_t payloadType);
    // The same with a packet of `packetSamples` at the codec's sampling rate
    // (10 ms steps up to 60 ms; whole 20 ms frames for Speex).
    bool SetSendCodec(uint8_t payloadType, size_t packetSamples);
    uint8_t SendPayloadType() const;
    size_t PacketSamples() const;
    // The sampling rate of a codec the channel sends or receives, 0 for others.
    static int CodecSampleRate(uint8_t payloadType);
    // A dynamic type (96-127) that no codec of the channel's table uses.
    bool SetTelephoneEventPayloadType(uint8_t type);
    uint8_t TelephoneEventPayloadType() const;
    // Queues an event (0-255) lasting `lengthMs` (100 to 8000) at
    // `attenuationDb` (0-36) below 0 dBm0; false when out of range or one
    // is still being sent.
    bool SendTelephoneEvent(int event, int lengthMs, int attenuationDb);
    void SetTelephoneEventCallback(TelephoneEventCallback callback);
    void SetAppCallback(AppCallback callback);

    // 10 ms at `sampleRate` (8000 or 16000): rate / 100 samples.
    void IncomingFrame(const int16_t* samples, int sampleRate = kSampleRate);
    // RTP or RTCP from the peer; false when it was refused. An RTP packet
    // far from the stream is held until the next one confirms the jump.
    bool ReceivedPacket(const uint8_t* data, size_t length, int64_t nowMs);
    // 10 ms at `sampleRate` (8000 or 16000).
    void GetAudio(int16_t* out, int sampleRate = kSampleRate);
    // Sends a compound report (with BYE when asked); `nowMs` is wall-clock
    // time for the NTP field.
    void SendRtcp(int64_t nowMs, bool bye = false);
    // Sends one APP packet inside a report compound; `length` is a multiple of 4.
    bool SendApp(uint8_t subType, uint32_t name, const uint8_t* data, size_t length, int64_t nowMs);
    // Milliseconds to the next regular report, drawn afresh each time.
    int64_t NextRtcpIntervalMs();

    uint32_t SSRC() const override;
    uint32_t RemoteSSRC() const override;
    bool LastRemoteSenderReport(RemoteSenderReport* report) const override;
    void SetSSRC(uint32_t ssrc);
    void SetCname(std::string cname);
    std::string RemoteCname() const;
    int64_t RoundTripMs() const;
    ChannelStatistics Statistics() const;

    void SetMinimumPlayoutDelay(int ms);
    void SetDeviceLatency(int ms);
    int DelayEstimateMs() const;
    JitterBuffer& Jitter() { return *jitter_; }

private:
    struct OutgoingEvent {
        uint8_t event;
        uint8_t volume;
        uint32_t lengthMs;
        uint32_t lengthSamples = 0;  // in RTP clock units, set when it starts
        uint32_t startTimestamp = 0;
        uint32_t elapsed = 0;
        int endsSent = 0;
        bool started = false;
    };
    struct IncomingRtp {
        RTPHeader header;
        std::vector<uint8_t> bytes;
        int64_t arrivalMs = 0;
        int clockRate = 0;
        uint32_t clockUnits = 0;  // of audio it holds
    };
    // Where the stream stands after its newest packet.
    struct Timeline {
        uint16_t sequenceNumber = 0;
        uint32_t end = 0;  // the timestamp after its audio
        int64_t arrivalMs = 0;
        int clockRate = 0;
    };
    struct Held {
        IncomingRtp packet;
        Timeline timeline;
    };
    bool ReceivedRtcp(const uint8_t* data, size_t length, int64_t nowMs, std::vector<std::function<void()>>* calls);
    bool ReceivedRtp(const uint8_t* data, size_t length, int64_t nowMs, std::vector<std::function<void()>>* calls);
    bool AcceptRtp(const IncomingRtp& packet, std::vector<std::function<void()>>* calls);
    static Timeline TimelineAfter(const IncomingRtp& packet);
    static bool InTimeline(const IncomingRtp& packet, const Timeline* timeline);
    bool ReceivedTelephoneEvent(const uint8_t* payload, size_t length, uint32_t timestamp,
                                std::vector<std::function<void()>>* calls);
    void EventPackets(std::vector<std::vector<uint8_t>>* out);
    // Sends what is pending as one packet into `out`.
    void FlushPending(std::vector<std::vector<uint8_t>>* out);
    uint32_t ClockStep() const;  // RTP clock units per 10 ms of the send codec
    // The decoder of a payload type, made on first use; null for a type the
    // channel cannot decode.
    AudioDecoder* Decoder(uint8_t type);
    // The encoder of a payload type of the table, made on first use.
    AudioEncoder& Encoder(uint8_t type);
    // The jitter buffer for audio at `sampleRate`, made afresh when it changes.
    void UseReceiveRate(int sampleRate);
    std::vector<uint8_t> BuildReport(int64_t nowMs, bool bye, const std::vector<RTCPApp>* apps);

    const int id_;
    mutable std::mutex mutex_;
    Transport* transport_;
    std::string cname_;
    uint8_t payloadType_ = 0;
    int packetMs_ = 20;
    uint8_t telephoneEventType_ = kDefaultTelephoneEventType;
    std::unique_ptr<PayloadTypeTable> payloads_;  // what is accepted from the peer
    std::unique_ptr<RtpSender> sender_;
    std::vector<uint8_t> pending_;  // encoded samples of the packet being filled
    int pendingMs_ = 0;              // the time they stand for
    std::map<uint8_t, std::unique_ptr<AudioEncoder>> encoders_;
    // Between the caller's rate and the codecs': made when the pair changes.
    std::unique_ptr<Resampler> toCodec_, fromCodec_;
    int receiveRate_ = kSampleRate;  // of the jitter buffer's audio
    int minimumDelayMs_ = 0, deviceLatencyMs_ = 0;
    uint32_t sentSamples_ = 0;
    std::optional<OutgoingEvent> event_;
    TelephoneEventCallback eventCallback_;
    AppCallback appCallback_;
    // The event being received: its timestamp, and whether its end was told.
    bool haveRemoteEvent_ = false;
    uint32_t remoteEventTimestamp_ = 0;
    bool remoteEventEnded_ = false;

    // Decoders before the jitter buffer that uses them.
    std::map<uint8_t, std::unique_ptr<AudioDecoder>> decoders_;
    std::unique_ptr<JitterBuffer> jitter_;
    std::optional<Timeline> timeline_;
    std::optional<Held> held_;
    std::unique_ptr<StreamStatistician> statistics_;
    bool haveRemote_ = false;
    uint32_t remoteSSRC_ = 0;
    std::string remoteCname_;
    bool haveRemoteReport_ = false;
    RemoteSenderReport remoteReport_;
    uint32_t lastSrCompact_ = 0;
    int64_t lastSrArrivalMs_ = 0;
    int64_t roundTripMs_ = -1;
    uint8_t lastFractionLost_ = 0;
    uint32_t cumulativeLost_ = 0;
};

}  // namespace webrtc
