/*
 * Keeps the identity and counters of one outgoing RTP stream. BuildPacket stamps each packet with
 * the current SSRC, the next sequence number and the offset timestamp, and its counts feed
 * SenderInfo. A changed SSRC clears those counts but leaves sequence and timestamp offset running.
 */
#include "voip/engine/rtp_rtcp/RtpSender.h"

#include "voip/engine/rtp_rtcp/RtpPacket.h"

#include <algorithm>

namespace webrtc {

// The generator must be declared before the fields drawn from it, since members initialise in
// declaration order.
RtpSender::RtpSender(uint32_t seed)
    : random_(seed), ssrc_(random_()), sequence_(uint16_t(random_())), timestampOffset_(random_())
{
}

void RtpSender::ChangeSSRC()
{
    const uint32_t old = ssrc_;
    // The generator may return the old value again, so draw until it differs.
    while (ssrc_ == old)
        ssrc_ = random_();
    packets_ = octets_ = 0;  // a new source starts its counts afresh
}

void RtpSender::SetSSRC(uint32_t ssrc)
{
    if (ssrc == ssrc_)
        return;
    ssrc_ = ssrc;
    packets_ = octets_ = 0;
}

void RtpSender::BuildPacket(uint8_t payloadType, bool marker, uint32_t timestamp, const uint8_t* payload,
                            size_t length, std::vector<uint8_t>* out)
{
    RTPHeader header;
    header.marker = marker;
    header.payloadType = payloadType;
    header.sequenceNumber = sequence_++;
    header.timestamp = timestampOffset_ + timestamp;
    header.ssrc = ssrc_;
    const size_t at = out->size();
    out->resize(at + 12 + length);
    BuildRtpHeader(header, out->data() + at, 12);
    std::copy_n(payload, length, out->data() + at + 12);
    ++packets_;
    // Payload bytes only: the 12 header bytes are left out.
    octets_ += uint32_t(length);
}

RTCPSenderInfo RtpSender::SenderInfo(uint32_t ntpSeconds, uint32_t ntpFraction, uint32_t nowTimestamp) const
{
    return {ntpSeconds, ntpFraction, timestampOffset_ + nowTimestamp, packets_, octets_};
}

int64_t RtpSender::NextRtcpIntervalMs()
{
    return std::uniform_int_distribution<int64_t>(2500, 7500)(random_);
}

}  // namespace webrtc
