#pragma once
// The RTP/RTCP module of a video stream: H.264 and VP8 frames packetised
// into RTP with this system's header extension, RED/ULPFEC protection,
// a history of sent packets for retransmission on NACK, RTCP reports with
// RFC 4585/5104 feedback (NACK, PLI, SLI, RPSI, FIR, TMMBR/TMMBN), receive
// statistics and the round-trip time. Received packets are parsed and
// their payloads handed to the registered data callback.
//
// A module may be given a default module (its parent): the parent then
// sends each frame through every child that sends media, each with its own
// SSRC, sequence numbers and history, and key-frame requests and reports
// that a child receives reach the parent's callbacks. A child leaves its
// parent, and a parent is destroyed, only while the child is not taking a
// packet (the engine holds its channel table for both).
//
// Callbacks and the transport are called with no module lock held.
#include "voip/engine/rtp_rtcp/LossRateEstimate.h"
#include "voip/engine/rtp_rtcp/RtcpPacket.h"
#include "voip/engine/rtp_rtcp/RtpRtcp.h"
#include "voip/engine/rtp_rtcp/RtpVideo.h"
#include "voip/engine/system_wrappers/ProcessThread.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace webrtc {

class NackTracker;
class RtpPacketHistory;
class StreamStatistician;
class Transport;
class UlpfecGenerator;
class UlpfecReceiver;
struct RtcpFeedbackItem;

enum RTCPMethod { kRtcpOff = 0, kRtcpCompound = 1, kRtcpNonCompound = 2 };
enum NACKMethod { kNackOff = 0, kNackRtcp = 2 };
// 1: the full intra request of RFC 2032, which predates the RTCP feedback
// profile; 2: picture loss indication; 3: full intra request (RFC 5104).
enum KeyFrameRequestMethod { kKeyFrameReqFirRtp = 1, kKeyFrameReqPliRtcp = 2, kKeyFrameReqFirRtcp = 3 };

inline constexpr uint16_t kIpUdpOverhead = 28;
inline constexpr int kRtcpCnameSize = 256;

class RtpData {
public:
    virtual ~RtpData() = default;
    // H.264 payloads come behind their 16-bit length; VP8 payloads without
    // their descriptor.
    virtual int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t length, const WebRtcRTPHeader* header) = 0;
};

class RtpFeedback {
public:
    virtual ~RtpFeedback() = default;
    // Packets of another payload type are about to be decoded.
    virtual int32_t OnInitializeDecoder(int32_t id, int8_t payloadType, const char* payloadName) = 0;
    virtual void OnIncomingSSRCChanged(int32_t /*id*/, uint32_t /*ssrc*/) {}
    virtual void OnPacketTimeout(int32_t /*id*/) {}
};

class RtcpFeedback {
public:
    virtual ~RtcpFeedback() = default;
    virtual void OnSLIReceived(int32_t /*id*/, uint8_t /*pictureId*/) {}
    virtual void OnRPSIReceived(int32_t /*id*/, uint64_t /*pictureId*/) {}
    virtual void OnApplicationDataReceived(int32_t /*id*/, uint8_t /*subType*/, uint32_t /*name*/,
                                           uint16_t /*length*/, const uint8_t* /*data*/)
    {
    }
    virtual void OnLipSyncUpdate(int32_t /*id*/, int32_t /*audioVideoOffsetMs*/) {}
    virtual void OnTMMBRReceived(int32_t /*id*/, uint32_t /*bitrateKbps*/) {}
    virtual void OnSendReportReceived(int32_t /*id*/, uint32_t /*senderSSRC*/) {}
    virtual void OnReceiveReportReceived(int32_t /*id*/, uint32_t /*senderSSRC*/) {}
};

class RtpVideoFeedback {
public:
    virtual ~RtpVideoFeedback() = default;
    virtual void OnReceivedIntraFrameRequest(int32_t id, FrameType type, uint8_t streamIdx) = 0;
    // The send rate the module now estimates, with the peer's last report.
    virtual void OnNetworkChanged(int32_t id, uint32_t bitrateBps, uint8_t fractionLost, uint16_t rttMs) = 0;
    // Bytes of a frame's packets as they went out.
    virtual void OnSentBytes(int32_t /*id*/, uint32_t /*bytes*/) {}
};

// Monotonic time for intervals and wall-clock time for NTP stamps.
class RtpRtcpClock {
public:
    virtual ~RtpRtcpClock() = default;
    virtual int64_t NowMs() = 0;
    virtual int64_t WallClockMs() = 0;
    static RtpRtcpClock& System();
};

struct RtpBitrates {
    uint32_t totalBps = 0;  // every packet sent
    uint32_t videoBps = 0;  // media packets, first sends
    uint32_t fecBps = 0;
    uint32_t nackBps = 0;   // packets resent on request
};

class RtpRtcpModule final : public RtpRtcp, public Module {
public:
    explicit RtpRtcpModule(int32_t id, RtpRtcpClock* clock = nullptr);
    ~RtpRtcpModule() override;

    int32_t Id() const { return id_; }

    // Sending side back to not sending, with fresh counters; receiving
    // side back to no remote source.
    int32_t InitSender();
    int32_t InitReceiver();

    void RegisterIncomingDataCallback(RtpData* callback);
    void RegisterIncomingRTPCallback(RtpFeedback* callback);
    void RegisterIncomingRTCPCallback(RtcpFeedback* callback);
    void RegisterIncomingVideoCallback(RtpVideoFeedback* callback);
    void RegisterSendTransport(Transport* transport);

    // -1 when this module already has a parent or `parent` is this module.
    int32_t RegisterDefaultModule(RtpRtcpModule* parent);
    int32_t DeRegisterDefaultModule();
    bool HasChildModules() const;

    // "H264" or "VP8"; -1 for other names.
    int32_t RegisterSendPayload(const char* name, int8_t payloadType);
    int32_t DeRegisterSendPayload(int8_t payloadType);
    // "H264", "VP8", "RED" or "ULPFEC" (any case); -1 for other names and
    // for a type already taken by another name.
    int32_t RegisterReceivePayload(const char* name, int8_t payloadType);
    int32_t DeRegisterReceivePayload(int8_t payloadType);
    int32_t ReceivePayloadType(const char* name, int8_t* payloadType) const;

    // Leaving the sending state sends a BYE when RTCP is on.
    int32_t SetSendingStatus(bool sending);
    bool Sending() const;
    int32_t SetSendingMediaStatus(bool sending);
    // With child modules: whether any child sends media.
    bool SendingMedia() const;

    // 68 to 1500; packets then hold at most MTU - 28 bytes.
    int32_t SetMaxTransferUnit(uint16_t mtu);
    uint16_t MaxPayloadLength() const;
    uint16_t RtpHeaderLength() const { return 12; }

    int32_t SetSSRC(uint32_t ssrc);
    uint32_t SSRC() const override;
    uint32_t RemoteSSRC() const override;
    bool LastRemoteSenderReport(RemoteSenderReport* report) const override;
    // The CSRCs of the last received packet; their count.
    int RemoteCSRCs(uint32_t csrcs[15]) const;
    // -1 while sending.
    int32_t SetSequenceNumber(uint16_t seq);
    uint16_t SequenceNumber() const;
    int32_t SetCameraDelay(int32_t delayMs);
    int32_t CameraDelay() const;
    // Start, minimum and maximum of the send rate the module estimates.
    int32_t SetSendBitrate(uint32_t startBps, uint16_t minKbps, uint16_t maxKbps);
    uint32_t EstimatedBitrate() const;

    int32_t SetRTCPStatus(RTCPMethod method);
    RTCPMethod RTCP() const;
    // At most 255 bytes; -1 while sending.
    int32_t SetCNAME(const char* cname);
    int32_t CNAME(char cname[kRtcpCnameSize]) const;
    int32_t RemoteCNAME(uint32_t remoteSSRC, char cname[kRtcpCnameSize]) const;
    // An APP packet for the next report; -1 when RTCP is off or the data is
    // not a non-empty multiple of 4 bytes.
    int32_t SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length);
    // -1 until a report about this stream from `remoteSSRC` gave one.
    int32_t RTT(uint32_t remoteSSRC, uint16_t* rtt, uint16_t* avgRtt, uint16_t* minRtt, uint16_t* maxRtt) const;
    // The last report block this module built about its remote source.
    int32_t StatisticsRTP(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                          uint32_t* jitter) const;
    // The last report block the peer sent about this stream.
    int32_t RemoteRTCPStat(RTCPReportBlock* block) const;
    int32_t DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                            uint32_t* packetsReceived) const;
    RtpBitrates BitrateSent() const;
    int32_t ResetSendDataCountersRTP();
    // Sends a report now (the process thread sends one about every second).
    int32_t SendRTCPReport();

    int32_t SetNACKStatus(NACKMethod method);
    // With child modules: the first child's mode that is not off.
    NACKMethod NACK() const;
    int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore);
    bool StorePackets() const;
    int32_t SendNACK(const uint16_t* sequenceNumbers, uint16_t size);
    // The received sequence numbers still missing that are due for a NACK.
    std::vector<uint16_t> MissingSequenceNumbers();

    int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method);
    KeyFrameRequestMethod KeyFrameMethod() const;
    int32_t RequestKeyFrame();
    int32_t SendRTCPSliceLossIndication(uint8_t pictureId);
    int32_t SendRTCPReferencePictureSelection(uint64_t pictureId);
    // With TMMBR on, a received request caps the send rate and is answered
    // with a TMMBN.
    int32_t SetTMMBRStatus(bool enable);
    bool TMMBR() const;
    int32_t SendTMMBR(uint32_t bitrateBps);

    int32_t SetGenericFECStatus(bool enable, uint8_t redPayloadType, uint8_t fecPayloadType);
    // With child modules: on when any child protects.
    int32_t GenericFECStatus(bool* enable, uint8_t* redPayloadType, uint8_t* fecPayloadType) const;
    // Bytes per packet that protection takes (FEC header and RED byte).
    uint16_t FecOverhead() const;

    // `timestamp` is the capture time in 90 kHz units.
    int32_t SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timestamp, const uint8_t* data,
                             uint32_t size, const RTPFragmentationHeader* fragmentation,
                             const RTPVideoHeader* videoHeader);
    // RTP or RTCP: -1 for fewer than 8 bytes, a version other than 2 or a
    // packet that does not parse.
    int32_t IncomingPacket(const uint8_t* packet, uint16_t length);

    // Module
    int64_t TimeUntilNextProcess() override;
    int32_t Process() override;

private:
    struct Outgoing {
        std::vector<std::vector<uint8_t>> rtp, rtcp;
    };
    struct Actions;

    int32_t SendFrame(FrameType frameType, int8_t payloadType, uint32_t timestamp, const uint8_t* data,
                      uint32_t size, const RTPVideoHeader* videoHeader, uint32_t* bytes);
    void SendAll(Outgoing& out);
    int32_t IncomingRtp(const uint8_t* packet, size_t length, bool recovered, Actions& actions);
    int32_t IncomingRtcp(const uint8_t* packet, size_t length, Actions& actions);
    void HandleFeedback(const RtcpFeedbackItem& item, int64_t nowMs, Actions& actions);
    // Compound report (SR or RR, SDES, pending APPs, BYE when asked)
    // followed by `feedback`.
    std::vector<uint8_t> BuildCompound(const std::vector<uint8_t>& feedback, bool bye = false);
    // A feedback packet sent as RTCP mode says; -1 when RTCP is off.
    int32_t SendFeedback(const std::vector<uint8_t>& feedback);
    // A regular report (rescheduling the next) or feedback.
    int32_t SendRtcp(const std::vector<uint8_t>& feedback, bool regular);
    void RunActions(Actions& actions);
    // The rate estimate after a report block; its video feedback.
    RtpVideoFeedback* UpdateEstimate(const RTCPReportBlock& block, int64_t rttMs, uint32_t* bitrateBps);
    uint16_t ResendIntervalMs() const;
    int64_t NextRtcpInterval();

    template <class T>
    T Locked(const T& member) const
    {
        std::lock_guard lock(mutex_);
        return member;
    }
    template <class T, class V>
    int32_t SetLocked(T& member, V value)
    {
        std::lock_guard lock(mutex_);
        member = value;
        return 0;
    }

    const int32_t id_;
    RtpRtcpClock& clock_;
    mutable std::mutex mutex_;
    RtpData* rtpData_ = nullptr;
    RtpFeedback* rtpFeedback_ = nullptr;
    RtcpFeedback* rtcpFeedback_ = nullptr;
    RtpVideoFeedback* videoFeedback_ = nullptr;
    Transport* transport_ = nullptr;

    // Parent and children; a parent holds childMutex_ while it sends
    // through its children, so a child leaves only between frames.
    RtpRtcpModule* parent_ = nullptr;
    mutable std::mutex childMutex_;
    std::vector<RtpRtcpModule*> children_;

    std::map<int8_t, int> sendPayloads_;  // type -> video codec
    std::map<int8_t, std::string> receivePayloads_;
    int receiveRed_ = -1, receiveFec_ = -1;
    int lastReceivedPayload_ = -1;

    bool sending_ = false;
    bool sendingMedia_ = true;
    uint16_t mtu_ = 1500;
    uint32_t ssrc_;
    uint16_t sequence_;
    uint32_t timestampOffset_;
    uint32_t lastTimestamp_ = 0;
    int64_t lastFrameSentMs_ = 0;
    int32_t cameraDelayMs_ = 0;
    uint32_t packetsSent_ = 0, bytesSent_ = 0;
    uint32_t packetsReceived_ = 0, bytesReceived_ = 0;
    struct RateMeter;
    std::unique_ptr<RateMeter> totalRate_, videoRate_, fecRate_, nackRate_;

    RTCPMethod rtcp_ = kRtcpOff;
    std::string cname_;
    std::map<uint32_t, std::string> remoteCnames_;
    std::vector<RTCPApp> pendingApps_;
    int64_t nextRtcpMs_ = 0;

    std::unique_ptr<StreamStatistician> statistician_;
    bool haveRemote_ = false;
    uint32_t remoteSSRC_ = 0;
    uint32_t remoteCsrcs_[15] = {};
    int remoteCsrcCount_ = 0;
    uint32_t lastSrCompact_ = 0;
    int64_t lastSrArrivalMs_ = 0;
    std::optional<RemoteSenderReport> remoteReport_;
    std::optional<RTCPReportBlock> localBlock_, remoteBlock_;
    int64_t rttMs_ = -1, rttMinMs_ = -1, rttMaxMs_ = -1, rttAvgMs_ = -1;
    uint32_t rttFrom_ = 0;

    NACKMethod nack_ = kNackOff;
    std::unique_ptr<RtpPacketHistory> history_;
    std::unique_ptr<NackTracker> missing_;
    KeyFrameRequestMethod keyFrameMethod_ = kKeyFrameReqPliRtcp;
    uint8_t firSequence_ = 0;
    std::map<uint32_t, uint8_t> lastFirSequence_;  // per requesting source
    bool tmmbr_ = false;

    bool fec_ = false;
    uint8_t redPayloadType_ = 0, fecPayloadType_ = 0;
    std::unique_ptr<UlpfecGenerator> fecGenerator_;
    std::unique_ptr<UlpfecReceiver> fecReceiver_;

    LossRateEstimate estimate_;
    uint32_t tmmbrLimitBps_ = 0;  // 0 none
};

}  // namespace webrtc
