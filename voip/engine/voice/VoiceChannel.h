#pragma once
// One voice channel at 8 kHz: 10 ms frames in, G.711 in 20 ms RTP packets out
// through the channel's transport; RTP and RTCP in on one port, through the
// jitter buffer to 10 ms frames out. Transport calls are made with no
// channel lock held.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace webrtc {

class JitterBuffer;
class RtpSender;
class StreamStatistician;

class Transport {
public:
    virtual ~Transport() = default;
    virtual int SendPacket(int channel, const void* data, int length) = 0;
    virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;
};

class VoiceChannel {
public:
    static constexpr int kSampleRate = 8000;
    static constexpr size_t kFrameSamples = 80;

    VoiceChannel(int id, Transport* transport, std::string cname, uint32_t seed);
    ~VoiceChannel();

    // 0 (PCMU) or 8 (PCMA); false for others.
    bool SetSendPayloadType(uint8_t payloadType);
    void IncomingFrame(const int16_t* samples);  // kFrameSamples
    // RTP or RTCP from the peer; false when it was refused.
    bool ReceivedPacket(const uint8_t* data, size_t length, int64_t nowMs);
    void GetAudio(int16_t* out);  // kFrameSamples
    // Sends a compound report; `nowMs` is wall-clock time for the NTP field.
    void SendRtcp(int64_t nowMs);

    uint32_t SSRC() const;
    std::string RemoteCname() const;
    int64_t RoundTripMs() const;
    JitterBuffer& Jitter() { return *jitter_; }

private:
    const int id_;
    Transport* const transport_;
    const std::string cname_;
    mutable std::mutex mutex_;
    uint8_t payloadType_ = 0;
    std::unique_ptr<RtpSender> sender_;
    std::vector<uint8_t> pending_;  // encoded samples of the packet being filled
    uint32_t sentSamples_ = 0;
    std::unique_ptr<JitterBuffer> jitter_;
    std::unique_ptr<StreamStatistician> statistics_;
    bool haveRemote_ = false;
    uint32_t remoteSSRC_ = 0;
    std::string remoteCname_;
    uint32_t lastSrCompact_ = 0;
    int64_t lastSrArrivalMs_ = 0;
    int64_t roundTripMs_ = -1;
};

}  // namespace webrtc
