/*
 * Turns per-channel RTP and RTCP calls into calls on the channel's RtpRtcpModule. Plain settings
 * and readings go through OnModule, which runs a lambda on that module. The NACK and FEC setters
 * go through ChangeProtection instead, because the encoder has to follow what the channel was
 * told. The statistics calls collect their figures in locals and write the caller's variables only
 * once the module has answered.
 */
#include "voip/engine/video_engine/VideoEngineImpl.h"

#include "voip/engine/video_engine/ViEChannel.h"
#include "voip/engine/video_engine/ViEEncoder.h"

namespace webrtc {

namespace {

constexpr int kFailed = kViERtpRtcpUnknownError;

// The five values both statistics calls give.
int Statistics(const RTCPReportBlock& block, uint16_t rtt, uint16_t& fractionLost, unsigned& cumulativeLost,
               unsigned& extendedMax, unsigned& jitter, int& rttMs)
{
    fractionLost = block.fractionLost;
    // The loss count is signed, since duplicates can make a receiver count more packets than it
    // expected. A count of -3 is given as 0, where a plain cast would give 4294967293.
    cumulativeLost = unsigned(block.cumulativeLost < 0 ? 0 : block.cumulativeLost);
    extendedMax = block.extendedHighSeqNum;
    jitter = block.jitter;
    rttMs = rtt;
    return 0;
}

}  // namespace

// The result of `use` is handed back through WithChannel, so the lambdas return what the API
// caller is to see.
template <class Use>
int ViERTP_RTCPImpl::OnModule(int videoChannel, Use&& use)
{
    return WithChannel(videoChannel, kViERtpRtcpInvalidChannelId,
                       [&](ViEChannel& channel) { return use(channel.RtpRtcp()); });
}

int ViERTP_RTCPImpl::Release()
{
    return ReleaseReference(*this, *this, true);
}

int ViERTP_RTCPImpl::SetLocalSSRC(int videoChannel, unsigned ssrc)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) { return Result(m.SetSSRC(ssrc), kFailed); });
}

int ViERTP_RTCPImpl::GetLocalSSRC(int videoChannel, unsigned& ssrc)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        ssrc = m.SSRC();
        return 0;
    });
}

int ViERTP_RTCPImpl::SetRemoteSSRCType(int, StreamType, unsigned) { return -1; }

int ViERTP_RTCPImpl::GetRemoteSSRC(int videoChannel, unsigned& ssrc)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        ssrc = m.RemoteSSRC();
        return 0;
    });
}

int ViERTP_RTCPImpl::GetRemoteCSRCs(int videoChannel, unsigned (&csrcs)[15])
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        // The count is not handed out, and entries past it keep what the caller had there, so a
        // caller that needs to tell them apart clears the array first.
        uint32_t list[15] = {};
        const int count = m.RemoteCSRCs(list);
        for (int i = 0; i < count; ++i)
            csrcs[i] = list[i];
        return 0;
    });
}

int ViERTP_RTCPImpl::SetStartSequenceNumber(int videoChannel, uint16_t sequenceNumber)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        // A jump in the numbers of a running stream would look like packet loss to the receiver,
        // so the start is fixed before sending.
        if (m.Sending())
            return SetLastError(kViERtpRtcpAlreadySending);
        return Result(m.SetSequenceNumber(sequenceNumber), kFailed);
    });
}

int ViERTP_RTCPImpl::SetRTCPStatus(int videoChannel, ViERTCPMode mode)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        // The two enums are matched by number, so 0 to 2 must mean the same in both. Anything from
        // 3 up switches RTCP off, and so does a negative value, which becomes large as unsigned.
        const unsigned value = unsigned(mode);
        m.SetRTCPStatus(value >= 3 ? kRtcpOff : RTCPMethod(value));
        return 0;
    });
}

int ViERTP_RTCPImpl::GetRTCPStatus(int videoChannel, ViERTCPMode& mode)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        // The same match by number backwards; a module value outside 0 to 2 reads as none.
        const unsigned value = unsigned(m.RTCP());
        mode = value >= 3 ? kRtcpNone : ViERTCPMode(value);
        return 0;
    });
}

int ViERTP_RTCPImpl::SetRTCPCName(int videoChannel, const char cname[kMaxRtcpCnameLength])
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        // The CNAME ties a participant's streams together for the peers, so it is not changed in
        // mid-stream.
        if (m.Sending())
            return SetLastError(kViERtpRtcpAlreadySending);
        return Result(m.SetCNAME(cname), kFailed);
    });
}

// The array parameter is really a pointer, so the compiler does not check its size: the caller
// must provide all kMaxRtcpCnameLength bytes.
int ViERTP_RTCPImpl::GetRTCPCName(int videoChannel, char cname[kMaxRtcpCnameLength])
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) { return Result(m.CNAME(cname), kFailed); });
}

int ViERTP_RTCPImpl::GetRemoteRTCPCName(int videoChannel, char cname[kMaxRtcpCnameLength])
{
    // Names are looked up by source, so the remote SSRC the module holds at this moment picks the
    // entry.
    return OnModule(videoChannel,
                    [&](RtpRtcpModule& m) { return Result(m.RemoteCNAME(m.RemoteSSRC(), cname), kFailed); });
}

int ViERTP_RTCPImpl::SendApplicationDefinedRTCPPacket(int videoChannel, uint8_t subType, uint32_t name,
                                                      const char* data, uint16_t length)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        // The checks go from state to arguments and the first that fails sets the error: a bad
        // length on an idle channel is reported as not sending.
        if (!m.Sending())
            return SetLastError(kViERtpRtcpNotSending);
        if (m.RTCP() == kRtcpOff)
            return SetLastError(kViERtpRtcpRtcpDisabled);
        // RTCP measures its packets in 32-bit words, so 8 bytes pass and 6 are refused. Zero bytes
        // pass too, but only with a non-null pointer.
        if (!data || length % 4 != 0)
            return SetLastError(kFailed);
        return Result(
            m.SetRTCPApplicationSpecificData(subType, name, reinterpret_cast<const uint8_t*>(data), length), kFailed);
    });
}

// Shared path of the NACK, FEC and hybrid setters. The channel changes first because the encoder
// then reads its protection back from the module; in the other order it would keep the former
// settings.
template <class Change>
int ViERTP_RTCPImpl::ChangeProtection(int videoChannel, Change change)
{
    return WithChannel(videoChannel, kViERtpRtcpInvalidChannelId, [&](ViEChannel& channel) {
        if (change(channel) != 0)
            return SetLastError(kFailed);
        ViEEncoder* encoder = Channels().Encoder(videoChannel);
        if (!encoder)
            return SetLastError(kFailed);
        encoder->UpdateProtectionMethod();
        return 0;
    });
}

int ViERTP_RTCPImpl::SetNACKStatus(int videoChannel, bool enable)
{
    return ChangeProtection(videoChannel, [&](ViEChannel& c) { return c.SetNACKStatus(enable); });
}

int ViERTP_RTCPImpl::SetFECStatus(int videoChannel, bool enable, uint8_t redPayloadType, uint8_t fecPayloadType)
{
    return ChangeProtection(videoChannel,
                            [&](ViEChannel& c) { return c.SetFECStatus(enable, redPayloadType, fecPayloadType); });
}

int ViERTP_RTCPImpl::SetHybridNACKFECStatus(int videoChannel, bool enable, uint8_t redPayloadType,
                                            uint8_t fecPayloadType)
{
    return ChangeProtection(videoChannel, [&](ViEChannel& c) {
        return c.SetHybridNACKFECStatus(enable, redPayloadType, fecPayloadType);
    });
}

int ViERTP_RTCPImpl::SetKeyFrameRequestMethod(int videoChannel, ViEKeyFrameRequestMethod method)
{
    // This default also covers every value other than the two RTCP methods below.
    KeyFrameRequestMethod moduleMethod = kKeyFrameReqFirRtp;
    if (method == kViEKeyFrameRequestPliRtcp)
        moduleMethod = kKeyFrameReqPliRtcp;
    else if (method == kViEKeyFrameRequestFirRtcp)
        moduleMethod = kKeyFrameReqFirRtcp;
    return OnModule(videoChannel,
                    [&](RtpRtcpModule& m) { return Result(m.SetKeyFrameRequestMethod(moduleMethod), kFailed); });
}

int ViERTP_RTCPImpl::SetTMMBRStatus(int videoChannel, bool enable)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) { return Result(m.SetTMMBRStatus(enable), kFailed); });
}

int ViERTP_RTCPImpl::GetReceivedRTCPStatistics(int videoChannel, uint16_t& fractionLost, unsigned& cumulativeLost,
                                               unsigned& extendedMax, unsigned& jitter, int& rttMs)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        // The module's figures are packed into a report block so that both statistics calls share
        // one conversion. The fields filled here are the ones Statistics reads.
        uint8_t fraction = 0;
        uint32_t lost = 0;
        RTCPReportBlock block;
        uint16_t rtt = 0;
        // A failure of the first query skips the second, and either one leaves the caller's
        // variables untouched. The null pointers decline the other round-trip figures.
        if (m.StatisticsRTP(&fraction, &lost, &block.extendedHighSeqNum, &block.jitter) != 0 ||
            m.RTT(m.RemoteSSRC(), &rtt, nullptr, nullptr, nullptr) != 0)
            return SetLastError(kFailed);
        block.fractionLost = fraction;
        block.cumulativeLost = int32_t(lost);
        return Statistics(block, rtt, fractionLost, cumulativeLost, extendedMax, jitter, rttMs);
    });
}

int ViERTP_RTCPImpl::GetSentRTCPStatistics(int videoChannel, uint16_t& fractionLost, unsigned& cumulativeLost,
                                           unsigned& extendedMax, unsigned& jitter, int& rttMs)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        // Here the module fills the block itself and the loss arrives already signed, so the clamp
        // in Statistics takes care of a negative count.
        RTCPReportBlock block;
        uint16_t rtt = 0;
        if (m.RemoteRTCPStat(&block) != 0 || m.RTT(m.RemoteSSRC(), &rtt, nullptr, nullptr, nullptr) != 0)
            return SetLastError(kFailed);
        return Statistics(block, rtt, fractionLost, cumulativeLost, extendedMax, jitter, rttMs);
    });
}

int ViERTP_RTCPImpl::GetRTPStatistics(int videoChannel, unsigned& bytesSent, unsigned& packetsSent,
                                      unsigned& bytesReceived, unsigned& packetsReceived)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        // Gathered first and copied only on success, so a failure leaves all four outputs as they
        // were. The order is bytes then packets, sent before received.
        uint32_t counts[4] = {};
        if (m.DataCountersRTP(&counts[0], &counts[1], &counts[2], &counts[3]) != 0)
            return SetLastError(kFailed);
        bytesSent = counts[0];
        packetsSent = counts[1];
        bytesReceived = counts[2];
        packetsReceived = counts[3];
        return 0;
    });
}

int ViERTP_RTCPImpl::GetBandwidthUsage(int videoChannel, unsigned& totalBitrate, unsigned& videoBitrate,
                                       unsigned& fecBitrate, unsigned& nackBitrate)
{
    return OnModule(videoChannel, [&](RtpRtcpModule& m) {
        // One reading serves all the rates, so they belong to the same moment.
        const RtpBitrates rates = m.BitrateSent();
        totalBitrate = rates.totalBps;
        videoBitrate = rates.videoBps;
        fecBitrate = 0;
        nackBitrate = rates.nackBps;
        return 0;
    });
}

}  // namespace webrtc
