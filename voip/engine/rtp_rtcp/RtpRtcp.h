#pragma once
// What another module may learn from a channel's RTP/RTCP side: its own and
// its peer's SSRC and the peer's last sender report, which ties the peer's
// RTP clock to wall-clock time for synchronising two streams.
#include <cstdint>

namespace webrtc {

struct RemoteSenderReport {
    uint32_t ntpSeconds = 0;
    uint32_t ntpFraction = 0;
    uint32_t rtpTimestamp = 0;
    int64_t arrivalMs = 0;  // wall-clock
};

class RtpRtcp {
public:
    virtual ~RtpRtcp() = default;
    virtual uint32_t SSRC() const = 0;
    virtual uint32_t RemoteSSRC() const = 0;  // 0 before the peer is heard
    // False before the first sender report.
    virtual bool LastRemoteSenderReport(RemoteSenderReport* report) const = 0;
};

}  // namespace webrtc
