#pragma once
// The sending side of one RTP stream: a random SSRC, sequence start and
// timestamp offset (RFC 3550 section 5.1), counts for the sender report, and
// the randomised RTCP interval of about 5 s.
#include "voip/engine/rtp_rtcp/RtcpPacket.h"

#include <cstdint>
#include <random>
#include <vector>

namespace webrtc {

class RtpSender {
public:
    explicit RtpSender(uint32_t seed = std::random_device{}());

    uint32_t SSRC() const { return ssrc_; }
    // A new SSRC, e.g. after a peer turned out to use ours.
    void ChangeSSRC();
    void SetSSRC(uint32_t ssrc);

    // Appends one packet; `timestamp` counts samples from the stream's start.
    void BuildPacket(uint8_t payloadType, bool marker, uint32_t timestamp, const uint8_t* payload, size_t length,
                     std::vector<uint8_t>* out);

    // Sender info for a report sent at `ntpSeconds`/`ntpFraction`, when the
    // stream's own sample clock reads `nowTimestamp`.
    RTCPSenderInfo SenderInfo(uint32_t ntpSeconds, uint32_t ntpFraction, uint32_t nowTimestamp) const;
    bool HasSent() const { return packets_ > 0; }

    // Milliseconds to the next compound: 5 s spread over [2.5, 7.5] s so
    // that members do not fall into step.
    int64_t NextRtcpIntervalMs();

private:
    std::mt19937 random_;
    uint32_t ssrc_;
    uint16_t sequence_;
    uint32_t timestampOffset_;
    uint32_t packets_ = 0;
    uint32_t octets_ = 0;
};

}  // namespace webrtc
