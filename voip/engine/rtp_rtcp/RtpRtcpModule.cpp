/*
 * Sends and receives one video stream over RTP together with its RTCP. A frame is packetised under
 * mutex_ in SendFrame and handed to the transport after the lock is released; a received packet is
 * parsed under the lock into an Actions object, which RunActions then turns into callbacks,
 * resends and feedback. A module may have children: the parent passes its frames to them and takes
 * over their encoder feedback and rate estimate. childMutex_ guards the list of children and is
 * taken before a child's mutex_, never after it. Process sends the periodic report and must be
 * called regularly.
 */
#include "voip/engine/rtp_rtcp/RtpRtcpModule.h"

#include "voip/engine/rtp_rtcp/ByteIo.h"
#include "voip/engine/rtp_rtcp/ReceiveStatistics.h"
#include "voip/engine/rtp_rtcp/RtcpFeedbackPacket.h"
#include "voip/engine/rtp_rtcp/RtpFormatH264.h"
#include "voip/engine/rtp_rtcp/RtpFormatVp8.h"
#include "voip/engine/rtp_rtcp/RtpPacketHistory.h"
#include "voip/engine/rtp_rtcp/Transport.h"
#include "voip/engine/rtp_rtcp/UlpFec.h"
#include "voip/engine/system_wrappers/EventWrapper.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <strings.h>

namespace webrtc {

namespace {

constexpr int kVideoClockHz = 90000;
constexpr int64_t kRtcpIntervalMs = 1000;  // video reports about once a second
// Seconds between the NTP epoch of 1900 and the Unix epoch of 1970.
constexpr uint32_t kNtpUnixOffset = 2208988800u;
constexpr size_t kMaxPendingApps = 16;
constexpr size_t kMaxRemoteCnames = 16;

struct NtpTime {
    uint32_t seconds;
    uint32_t fraction;
};

// The millisecond remainder is scaled to 1/2^32 of a second, in 64 bits because the shift would
// overflow 32. A wall time of 1500 ms gives 1 second plus the offset and a fraction of 0x80000000.
NtpTime ToNtp(int64_t wallMs)
{
    return {uint32_t(wallMs / 1000) + kNtpUnixOffset, uint32_t((uint64_t(wallMs % 1000) << 32) / 1000)};
}

// Two clocks with different uses: NowMs measures intervals such as report times and resend pauses,
// WallClockMs gives the NTP time in reports and the arrival time of the peer's sender report.
class SystemClock final : public RtpRtcpClock {
public:
    int64_t NowMs() override { return TickTime::MillisecondTimestamp(); }
    int64_t WallClockMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

enum VideoCodec { kCodecH264, kCodecVp8 };

bool SameCodecName(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }

// One generator per thread, seeded on first use, so callers need no lock for it.
std::mt19937& Random()
{
    thread_local std::mt19937 random{std::random_device{}()};
    return random;
}

}  // namespace

RtpRtcpClock& RtpRtcpClock::System()
{
    static SystemClock clock;
    return clock;
}

// Bytes sent over the last second.
struct RtpRtcpModule::RateMeter {
    // Entries are added in time order, and bytes is the sum of their sizes; Add and Trim keep the
    // two in step.
    std::deque<std::pair<int64_t, size_t>> samples;
    size_t bytes = 0;
    void Add(int64_t nowMs, size_t n)
    {
        samples.emplace_back(nowMs, n);
        bytes += n;
        Trim(nowMs);
    }
    // A sample counts for less than 1000 ms, so the byte sum times 8 is a bit rate: three packets
    // of 1000 bytes inside the window read as 24000 bit/s. Bps trims first, otherwise the rate
    // would stay up after sending stops. Reading therefore changes the meter and needs the lock
    // too.
    void Trim(int64_t nowMs)
    {
        while (!samples.empty() && nowMs - samples.front().first >= 1000) {
            bytes -= samples.front().second;
            samples.pop_front();
        }
    }
    uint32_t Bps(int64_t nowMs)
    {
        Trim(nowMs);
        return uint32_t(bytes * 8);
    }
};

// What a received packet asks of the callbacks and the transport, done
// after the module's lock is released.
struct RtpRtcpModule::Actions {
    // One payload for the data callback. newPayloadType asks for OnInitializeDecoder, with
    // payloadName, before the data is delivered.
    struct Payload {
        std::vector<uint8_t> data;
        WebRtcRTPHeader header;
        bool newPayloadType = false;
        std::string payloadName;
    };
    std::vector<Payload> payloads;
    std::vector<std::vector<uint8_t>> recovered;  // rebuilt by FEC, parsed next
    std::vector<std::vector<uint8_t>> resend;
    std::vector<std::vector<uint8_t>> feedback;  // feedback packets to send
    std::optional<uint32_t> ssrcChanged;
    int intraRequests = 0;
    std::vector<uint8_t> sli;
    std::vector<uint64_t> rpsi;
    std::vector<RTCPApp> apps;
    std::optional<uint32_t> tmmbrKbps;
    std::optional<uint32_t> senderReportFrom, receiverReportFrom;
    // Holds one block: if several in a packet concern this stream, the last one wins.
    std::optional<std::pair<RTCPReportBlock, int64_t>> reportBlock;  // with the round trip
};

// SSRC, first sequence number and timestamp offset start at random values, as RTP asks, and so
// does the tail of the CNAME. A null clock selects the system clock; a clock passed in must
// outlive the module, which goes on using it.
RtpRtcpModule::RtpRtcpModule(int32_t id, RtpRtcpClock* clock)
    : id_(id),
      clock_(clock ? *clock : RtpRtcpClock::System()),
      ssrc_(Random()()),
      sequence_(uint16_t(Random()())),
      timestampOffset_(Random()()),
      totalRate_(std::make_unique<RateMeter>()),
      videoRate_(std::make_unique<RateMeter>()),
      fecRate_(std::make_unique<RateMeter>()),
      nackRate_(std::make_unique<RateMeter>()),
      history_(std::make_unique<RtpPacketHistory>()),
      missing_(std::make_unique<NackTracker>()),
      fecGenerator_(std::make_unique<UlpfecGenerator>())
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    cname_ = "video-";
    // sizeof counts the terminating zero, which the - 1 keeps out of the name.
    for (int i = 0; i < 16; ++i)
        cname_ += kAlphabet[Random()() % (sizeof kAlphabet - 1)];
}

// Leaves the parent first, so that it sends no further frame through this object, then clears
// parent_ in the children so that they act for themselves.
RtpRtcpModule::~RtpRtcpModule()
{
    DeRegisterDefaultModule();
    std::lock_guard lock(childMutex_);
    for (RtpRtcpModule* child : children_) {
        std::lock_guard childLock(child->mutex_);
        child->parent_ = nullptr;
    }
}

int32_t RtpRtcpModule::InitSender()
{
    std::lock_guard lock(mutex_);
    sending_ = false;
    packetsSent_ = bytesSent_ = 0;
    return 0;
}

// After this the next RTP packet sets the remote SSRC without an SSRC-changed callback, since
// haveRemote_ is false.
int32_t RtpRtcpModule::InitReceiver()
{
    std::lock_guard lock(mutex_);
    haveRemote_ = false;
    remoteSSRC_ = 0;
    statistician_.reset();
    missing_->Reset();
    lastReceivedPayload_ = -1;
    packetsReceived_ = bytesReceived_ = 0;
    return 0;
}

void RtpRtcpModule::RegisterIncomingDataCallback(RtpData* callback) { SetLocked(rtpData_, callback); }

void RtpRtcpModule::RegisterIncomingRTPCallback(RtpFeedback* callback) { SetLocked(rtpFeedback_, callback); }

void RtpRtcpModule::RegisterIncomingRTCPCallback(RtcpFeedback* callback) { SetLocked(rtcpFeedback_, callback); }

void RtpRtcpModule::RegisterIncomingVideoCallback(RtpVideoFeedback* callback) { SetLocked(videoFeedback_, callback); }

void RtpRtcpModule::RegisterSendTransport(Transport* transport) { SetLocked(transport_, transport); }

// A module has one parent at a time, and registering again is refused until
// DeRegisterDefaultModule. parent_ is set under this module's lock and the list under the parent's
// childMutex_, one after the other, so the two are not held together.
int32_t RtpRtcpModule::RegisterDefaultModule(RtpRtcpModule* parent)
{
    if (!parent || parent == this)
        return -1;
    {
        std::lock_guard lock(mutex_);
        if (parent_)
            return -1;
        parent_ = parent;
    }
    std::lock_guard lock(parent->childMutex_);
    parent->children_.push_back(this);
    return 0;
}

// parent_ is cleared under mutex_, which is released before the parent's childMutex_ is taken. The
// parent takes the two in the other order while it sends, so nesting them here could deadlock.
int32_t RtpRtcpModule::DeRegisterDefaultModule()
{
    RtpRtcpModule* parent;
    {
        std::lock_guard lock(mutex_);
        parent = parent_;
        parent_ = nullptr;
    }
    if (!parent)
        return 0;
    // Waits for a frame the parent is sending through this module.
    std::lock_guard lock(parent->childMutex_);
    auto& c = parent->children_;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
    return 0;
}

bool RtpRtcpModule::HasChildModules() const
{
    std::lock_guard lock(childMutex_);
    return !children_.empty();
}

// A type that is already registered gets the new codec, unlike on the receive side.
int32_t RtpRtcpModule::RegisterSendPayload(const char* name, int8_t payloadType)
{
    int codec;
    if (SameCodecName(name, "H264"))
        codec = kCodecH264;
    else if (SameCodecName(name, "VP8"))
        codec = kCodecVp8;
    else
        return -1;
    std::lock_guard lock(mutex_);
    sendPayloads_[payloadType] = codec;
    return 0;
}

int32_t RtpRtcpModule::DeRegisterSendPayload(int8_t payloadType)
{
    std::lock_guard lock(mutex_);
    return sendPayloads_.erase(payloadType) ? 0 : -1;
}

// Names are matched without regard to case but stored in the spelling of the table, because
// IncomingRtp compares them exactly. Registering the same pair twice succeeds; another codec for a
// taken type is refused. Negative types are refused because -1 means no type in receiveRed_ and
// receiveFec_.
int32_t RtpRtcpModule::RegisterReceivePayload(const char* name, int8_t payloadType)
{
    const char* canonical = nullptr;
    for (const char* known : {"H264", "VP8", "RED", "ULPFEC"})
        if (SameCodecName(name, known))
            canonical = known;
    if (!canonical || payloadType < 0)
        return -1;
    std::lock_guard lock(mutex_);
    const auto it = receivePayloads_.find(payloadType);
    if (it != receivePayloads_.end())
        return it->second == canonical ? 0 : -1;
    receivePayloads_[payloadType] = canonical;
    if (std::strcmp(canonical, "RED") == 0) {
        receiveRed_ = payloadType;
    } else if (std::strcmp(canonical, "ULPFEC") == 0) {
        receiveFec_ = payloadType;
        if (!fecReceiver_)
            fecReceiver_ = std::make_unique<UlpfecReceiver>();
    }
    return 0;
}

int32_t RtpRtcpModule::DeRegisterReceivePayload(int8_t payloadType)
{
    std::lock_guard lock(mutex_);
    if (!receivePayloads_.erase(payloadType))
        return -1;
    if (receiveRed_ == payloadType)
        receiveRed_ = -1;
    if (receiveFec_ == payloadType)
        receiveFec_ = -1;
    return 0;
}

int32_t RtpRtcpModule::ReceivePayloadType(const char* name, int8_t* payloadType) const
{
    std::lock_guard lock(mutex_);
    for (const auto& [type, known] : receivePayloads_)
        if (SameCodecName(name, known.c_str())) {
            *payloadType = type;
            return 0;
        }
    return -1;
}

// Stopping says BYE, starting schedules the first report. The state changes before BuildCompound
// runs, so the BYE travels behind a receiver report. The packet is built under the lock and sent
// after it. Setting the current state again does nothing, so no second BYE goes out.
int32_t RtpRtcpModule::SetSendingStatus(bool sending)
{
    std::vector<uint8_t> bye;
    Transport* transport;
    {
        std::lock_guard lock(mutex_);
        if (sending_ == sending)
            return 0;
        sending_ = sending;
        transport = transport_;
        if (!sending && rtcp_ != kRtcpOff && transport)
            bye = BuildCompound({}, true);
        // Half a random interval, 250 to 750 ms, so that the first report comes early.
        if (sending)
            nextRtcpMs_ = clock_.NowMs() + NextRtcpInterval() / 2;
    }
    if (!bye.empty())
        transport->SendRTCPPacket(id_ & 0xFFFF, bye.data(), int(bye.size()));
    return 0;
}

bool RtpRtcpModule::Sending() const { return Locked(sending_); }

int32_t RtpRtcpModule::SetSendingMediaStatus(bool sending) { return SetLocked(sendingMedia_, sending); }

// A parent with children answers for them and ignores its own flags; without children both flags
// must be on.
bool RtpRtcpModule::SendingMedia() const
{
    {
        std::lock_guard lock(childMutex_);
        if (!children_.empty())
            return std::any_of(children_.begin(), children_.end(), [](const RtpRtcpModule* c) { return c->SendingMedia(); });
    }
    std::lock_guard lock(mutex_);
    return sending_ && sendingMedia_;
}

int32_t RtpRtcpModule::SetMaxTransferUnit(uint16_t mtu)
{
    if (mtu > 1500 || mtu < 68)  // 68: the least any IPv4 link carries
        return -1;
    std::lock_guard lock(mutex_);
    mtu_ = mtu;
    return 0;
}

uint16_t RtpRtcpModule::MaxPayloadLength() const
{
    std::lock_guard lock(mutex_);
    return uint16_t(mtu_ - kIpUdpOverhead);
}

// The counters go into sender reports and belong to one SSRC, so a new one starts them from zero;
// setting the same SSRC keeps them.
int32_t RtpRtcpModule::SetSSRC(uint32_t ssrc)
{
    std::lock_guard lock(mutex_);
    if (ssrc != ssrc_) {
        ssrc_ = ssrc;
        packetsSent_ = bytesSent_ = 0;
    }
    return 0;
}

uint32_t RtpRtcpModule::SSRC() const { return Locked(ssrc_); }

uint32_t RtpRtcpModule::RemoteSSRC() const
{
    std::lock_guard lock(mutex_);
    return haveRemote_ ? remoteSSRC_ : 0;
}

bool RtpRtcpModule::LastRemoteSenderReport(RemoteSenderReport* report) const
{
    std::lock_guard lock(mutex_);
    if (!remoteReport_)
        return false;
    *report = *remoteReport_;
    return true;
}

int RtpRtcpModule::RemoteCSRCs(uint32_t csrcs[15]) const
{
    std::lock_guard lock(mutex_);
    std::copy_n(remoteCsrcs_, remoteCsrcCount_, csrcs);
    return remoteCsrcCount_;
}

// Refused while sending: a jump in the sequence would look like loss to the peer.
int32_t RtpRtcpModule::SetSequenceNumber(uint16_t seq)
{
    std::lock_guard lock(mutex_);
    if (sending_)
        return -1;
    sequence_ = seq;
    return 0;
}

uint16_t RtpRtcpModule::SequenceNumber() const { return Locked(sequence_); }

int32_t RtpRtcpModule::SetCameraDelay(int32_t delayMs) { return SetLocked(cameraDelayMs_, delayMs); }

int32_t RtpRtcpModule::CameraDelay() const { return Locked(cameraDelayMs_); }

// A maximum of 0 is exempt from the order check. The bounds arrive in kbit/s and are passed on in
// bit/s; the start value is in bit/s already.
int32_t RtpRtcpModule::SetSendBitrate(uint32_t startBps, uint16_t minKbps, uint16_t maxKbps)
{
    if (minKbps > maxKbps && maxKbps != 0)
        return -1;
    std::lock_guard lock(mutex_);
    estimate_.SetBounds(startBps, uint32_t(minKbps) * 1000, uint32_t(maxKbps) * 1000);
    return 0;
}

uint32_t RtpRtcpModule::EstimatedBitrate() const
{
    std::lock_guard lock(mutex_);
    return estimate_.Bps();
}

// Switching on from off schedules the first report; a change between the two active modes leaves
// the running schedule alone.
int32_t RtpRtcpModule::SetRTCPStatus(RTCPMethod method)
{
    if (method != kRtcpOff && method != kRtcpCompound && method != kRtcpNonCompound)
        return -1;
    std::lock_guard lock(mutex_);
    if (rtcp_ == kRtcpOff && method != kRtcpOff)
        nextRtcpMs_ = clock_.NowMs() + NextRtcpInterval() / 2;
    rtcp_ = method;
    return 0;
}

RTCPMethod RtpRtcpModule::RTCP() const { return Locked(rtcp_); }

// The name must leave room for the terminating zero within kRtcpCnameSize, and it cannot change
// while sending, when the peer may already tie it to the SSRC.
int32_t RtpRtcpModule::SetCNAME(const char* cname)
{
    if (!cname || std::strlen(cname) >= size_t(kRtcpCnameSize))
        return -1;
    std::lock_guard lock(mutex_);
    if (sending_)
        return -1;
    cname_ = cname;
    return 0;
}

int32_t RtpRtcpModule::CNAME(char cname[kRtcpCnameSize]) const
{
    std::lock_guard lock(mutex_);
    std::snprintf(cname, kRtcpCnameSize, "%s", cname_.c_str());
    return 0;
}

int32_t RtpRtcpModule::RemoteCNAME(uint32_t remoteSSRC, char cname[kRtcpCnameSize]) const
{
    std::lock_guard lock(mutex_);
    const auto it = remoteCnames_.find(remoteSSRC);
    if (it == remoteCnames_.end())
        return -1;
    std::snprintf(cname, kRtcpCnameSize, "%s", it->second.c_str());
    return 0;
}

// Queues the data for the next packet made by BuildCompound, whatever triggers it. The length must
// be a multiple of 4 because RTCP counts in 32-bit words, and the subtype has five bits. When 16
// are waiting, the oldest is dropped.
int32_t RtpRtcpModule::SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                                      uint16_t length)
{
    if (!data || length == 0 || length % 4 || subType > 31)
        return -1;
    std::lock_guard lock(mutex_);
    if (rtcp_ == kRtcpOff)
        return -1;
    if (pendingApps_.size() == kMaxPendingApps)
        pendingApps_.erase(pendingApps_.begin());  // the peer wants the latest
    pendingApps_.push_back({subType, name, std::vector<uint8_t>(data, data + length)});
    return 0;
}

// Fails until a report block has given a round trip, and for an SSRC other than the one that sent
// the last such block. Null outputs are skipped, and values above 65535 ms are given as 65535.
int32_t RtpRtcpModule::RTT(uint32_t remoteSSRC, uint16_t* rtt, uint16_t* avgRtt, uint16_t* minRtt,
                           uint16_t* maxRtt) const
{
    std::lock_guard lock(mutex_);
    if (rttMs_ < 0 || remoteSSRC != rttFrom_)
        return -1;
    const auto clamp16 = [](int64_t v) { return uint16_t(std::min<int64_t>(v, 0xFFFF)); };
    if (rtt)
        *rtt = clamp16(rttMs_);
    if (avgRtt)
        *avgRtt = clamp16(rttAvgMs_);
    if (minRtt)
        *minRtt = clamp16(rttMinMs_);
    if (maxRtt)
        *maxRtt = clamp16(rttMaxMs_);
    return 0;
}

// Mixes two ages of data: the loss figures are those of the last report block built, zero before
// the first, while highest sequence and jitter are current. Duplicates can make the cumulative
// loss negative, which the unsigned output cannot show, so it is raised to 0.
int32_t RtpRtcpModule::StatisticsRTP(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                                     uint32_t* jitter) const
{
    std::lock_guard lock(mutex_);
    if (!statistician_)
        return -1;
    const RTCPReportBlock b = localBlock_.value_or(RTCPReportBlock{});
    *fractionLost = b.fractionLost;
    *cumulativeLost = uint32_t(std::max(b.cumulativeLost, 0));
    *extendedMax = statistician_->ExtendedHighestSequence();
    *jitter = statistician_->Jitter();
    return 0;
}

int32_t RtpRtcpModule::RemoteRTCPStat(RTCPReportBlock* block) const
{
    std::lock_guard lock(mutex_);
    if (!remoteBlock_)
        return -1;
    *block = *remoteBlock_;
    return 0;
}

int32_t RtpRtcpModule::DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                                       uint32_t* packetsReceived) const
{
    std::lock_guard lock(mutex_);
    *bytesSent = bytesSent_;
    *packetsSent = packetsSent_;
    *bytesReceived = bytesReceived_;
    *packetsReceived = packetsReceived_;
    return 0;
}

RtpBitrates RtpRtcpModule::BitrateSent() const
{
    std::lock_guard lock(mutex_);
    const int64_t now = clock_.NowMs();
    return {totalRate_->Bps(now), videoRate_->Bps(now), fecRate_->Bps(now), nackRate_->Bps(now)};
}

int32_t RtpRtcpModule::ResetSendDataCountersRTP()
{
    std::lock_guard lock(mutex_);
    packetsSent_ = bytesSent_ = 0;
    return 0;
}

int32_t RtpRtcpModule::SetNACKStatus(NACKMethod method) { return SetLocked(nack_, method); }

// With children, the first one that has NACK on decides; the module's own setting is used when
// none has.
NACKMethod RtpRtcpModule::NACK() const
{
    {
        std::lock_guard lock(childMutex_);
        for (const RtpRtcpModule* child : children_)
            if (const NACKMethod m = child->NACK(); m != kNackOff)
                return m;
    }
    std::lock_guard lock(mutex_);
    return nack_;
}

int32_t RtpRtcpModule::SetStorePacketsStatus(bool enable, uint16_t numberToStore)
{
    if (enable && numberToStore == 0)
        return -1;
    std::lock_guard lock(mutex_);
    history_->SetStorePacketsStatus(enable, numberToStore);
    return 0;
}

bool RtpRtcpModule::StorePackets() const
{
    std::lock_guard lock(mutex_);
    return history_->StorePackets();
}

int32_t RtpRtcpModule::SendNACK(const uint16_t* sequenceNumbers, uint16_t size)
{
    if (!sequenceNumbers || size == 0)
        return -1;
    std::vector<uint8_t> fb;
    {
        std::lock_guard lock(mutex_);
        AppendNack(fb, ssrc_, remoteSSRC_, std::vector<uint16_t>(sequenceNumbers, sequenceNumbers + size));
    }
    return SendFeedback(fb);
}

// Not a plain query: every number returned is counted as asked for, so the caller has to send the
// NACK.
std::vector<uint16_t> RtpRtcpModule::MissingSequenceNumbers()
{
    std::lock_guard lock(mutex_);
    return missing_->NackList(clock_.NowMs(), ResendIntervalMs());
}

int32_t RtpRtcpModule::SetKeyFrameRequestMethod(KeyFrameRequestMethod method)
{
    if (method != kKeyFrameReqFirRtp && method != kKeyFrameReqPliRtcp && method != kKeyFrameReqFirRtcp)
        return -1;
    std::lock_guard lock(mutex_);
    keyFrameMethod_ = method;
    return 0;
}

KeyFrameRequestMethod RtpRtcpModule::KeyFrameMethod() const { return Locked(keyFrameMethod_); }

// Builds the request under the lock and sends it outside. FIR takes a fresh sequence number each
// time, because a receiver such as HandleFeedback ignores a repeated one. PLI and FIR go through
// SendFeedback and fail when RTCP is off.
int32_t RtpRtcpModule::RequestKeyFrame()
{
    std::vector<uint8_t> fb;
    Transport* transport;
    KeyFrameRequestMethod method;
    {
        std::lock_guard lock(mutex_);
        method = keyFrameMethod_;
        transport = transport_;
        if (method == kKeyFrameReqPliRtcp)
            AppendPli(fb, ssrc_, remoteSSRC_);
        else if (method == kKeyFrameReqFirRtcp)
            AppendFir(fb, ssrc_, {{remoteSSRC_, ++firSequence_}});
        else
            AppendFirH261(fb, ssrc_);
    }
    if (method != kKeyFrameReqFirRtp)
        return SendFeedback(fb);
    // The older request goes whatever the RTCP mode.
    if (!transport)
        return -1;
    return transport->SendRTCPPacket(id_ & 0xFFFF, fb.data(), int(fb.size())) < 0 ? -1 : 0;
}

int32_t RtpRtcpModule::SendRTCPSliceLossIndication(uint8_t pictureId)
{
    std::vector<uint8_t> fb;
    {
        std::lock_guard lock(mutex_);
        AppendSli(fb, ssrc_, remoteSSRC_, 0, 0x1FFF, pictureId);  // the whole picture
    }
    return SendFeedback(fb);
}

// The payload type is that of the last media packet received, or 0 when none has arrived. The
// picture id is cut to 16 bits.
int32_t RtpRtcpModule::SendRTCPReferencePictureSelection(uint64_t pictureId)
{
    std::vector<uint8_t> fb;
    {
        std::lock_guard lock(mutex_);
        const int8_t type = lastReceivedPayload_ >= 0 ? int8_t(lastReceivedPayload_) : 0;
        AppendRpsi(fb, ssrc_, remoteSSRC_, uint8_t(type), uint16_t(pictureId));
    }
    return SendFeedback(fb);
}

int32_t RtpRtcpModule::SetTMMBRStatus(bool enable)
{
    std::lock_guard lock(mutex_);
    tmmbr_ = enable;
    if (!enable)
        tmmbrLimitBps_ = 0;
    return 0;
}

bool RtpRtcpModule::TMMBR() const { return Locked(tmmbr_); }

int32_t RtpRtcpModule::SendTMMBR(uint32_t bitrateBps)
{
    std::vector<uint8_t> fb;
    {
        std::lock_guard lock(mutex_);
        if (!tmmbr_)
            return -1;
        AppendTmmbr(fb, ssrc_, {{remoteSSRC_, bitrateBps, 40}});  // IPv4, UDP and RTP headers
    }
    return SendFeedback(fb);
}

int32_t RtpRtcpModule::SetGenericFECStatus(bool enable, uint8_t redPayloadType, uint8_t fecPayloadType)
{
    if (enable && (redPayloadType > 127 || fecPayloadType > 127 || redPayloadType == fecPayloadType))
        return -1;
    std::lock_guard lock(mutex_);
    fec_ = enable;
    redPayloadType_ = redPayloadType;
    fecPayloadType_ = fecPayloadType;
    return 0;
}

// Children are asked first, and the outputs of the first one with FEC on are kept. Otherwise the
// module's own values overwrite what the children wrote.
int32_t RtpRtcpModule::GenericFECStatus(bool* enable, uint8_t* redPayloadType, uint8_t* fecPayloadType) const
{
    {
        std::lock_guard lock(childMutex_);
        for (const RtpRtcpModule* child : children_) {
            child->GenericFECStatus(enable, redPayloadType, fecPayloadType);
            if (*enable)
                return 0;
        }
    }
    std::lock_guard lock(mutex_);
    *enable = fec_;
    *redPayloadType = redPayloadType_;
    *fecPayloadType = fecPayloadType_;
    return 0;
}

uint16_t RtpRtcpModule::FecOverhead() const
{
    std::lock_guard lock(mutex_);
    return fec_ ? uint16_t(kUlpfecHeaderSize + kRedHeaderSize) : 0;
}

// A parent sends the frame through its children, succeeds if one of them does, and reports the sum
// of their bytes in one callback. childMutex_ stays locked over these sends, so a child cannot be
// removed in the middle of a frame. A module without children releases it before sending itself.
// The fragmentation header is not used.
int32_t RtpRtcpModule::SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timestamp,
                                        const uint8_t* data, uint32_t size,
                                        const RTPFragmentationHeader* /*fragmentation*/,
                                        const RTPVideoHeader* videoHeader)
{
    if (!data || size == 0)
        return -1;
    uint32_t bytes = 0;
    int32_t result = -1;
    {
        std::unique_lock lock(childMutex_);
        if (!children_.empty()) {
            for (RtpRtcpModule* child : children_) {
                uint32_t childBytes = 0;
                if (child->SendFrame(frameType, payloadType, timestamp, data, size, videoHeader, &childBytes) == 0)
                    result = 0;
                bytes += childBytes;
            }
        }
        else {
            lock.unlock();
            result = SendFrame(frameType, payloadType, timestamp, data, size, videoHeader, &bytes);
        }
    }
    RtpVideoFeedback* feedback;
    {
        std::lock_guard lock(mutex_);
        feedback = videoFeedback_;
    }
    if (feedback && bytes)
        feedback->OnSentBytes(id_, bytes);
    return result;
}

// Works in three steps: cut the frame into payloads, wrap them as packets with optional RED and
// FEC, then record and send them. The lock covers all but the sending, so the sequence numbers of
// a frame are consecutive. A return of -1 comes before any sequence number is used.
int32_t RtpRtcpModule::SendFrame(FrameType frameType, int8_t payloadType, uint32_t timestamp, const uint8_t* data,
                                 uint32_t size, const RTPVideoHeader* videoHeader, uint32_t* bytes)
{
    Outgoing out;
    {
        std::lock_guard lock(mutex_);
        const auto codec = sendPayloads_.find(payloadType);
        if (!sending_ || !sendingMedia_ || !transport_ || codec == sendPayloads_.end())
            return -1;
        const RTPVideoHeader video = videoHeader ? *videoHeader : RTPVideoHeader{};
        // Taken off the media payloads as well: a FEC packet carries a RED byte, a ULPFEC header
        // and as much data as the longest packet it protects, and it has to fit the same room.
        const size_t fecOverhead = fec_ ? kUlpfecHeaderSize + kRedHeaderSize : 0;
        const size_t room = size_t(mtu_ - kIpUdpOverhead);
        // Keeps the unsigned subtraction below from wrapping. A capacity of 0 can pass, and the
        // packetisers refuse it.
        if (room < RtpHeaderLength() + kVideoExtensionSize + fecOverhead)
            return -1;
        const size_t capacity = room - RtpHeaderLength() - kVideoExtensionSize - fecOverhead;
        std::vector<std::vector<uint8_t>> payloads;
        uint8_t extension[kVideoExtensionSize];
        if (codec->second == kCodecH264) {
            if (!PacketizeH264(data, size, capacity, &payloads))
                return -1;
            WriteH264Extension(extension, video, frameType);
        } else {
            // The VP8 fields win; the general picture id and key index fill in where they are
            // absent, cut to the 15 and 5 bits that the descriptor has.
            RTPVideoHeaderVP8 vp8 = video.vp8;
            if (vp8.pictureId < 0 && video.pictureId != kNoPictureId)
                vp8.pictureId = video.pictureId & 0x7FFF;
            if (vp8.keyIdx < 0 && video.keyIdx != kNoKeyIdx)
                vp8.keyIdx = video.keyIdx & 0x1F;
            if (!PacketizeVp8(data, size, capacity, vp8, &payloads))
                return -1;
            WriteVp8RotationExtension(extension, video.rotation);
        }
        const int64_t now = clock_.NowMs();
        RTPHeader header;
        header.timestamp = timestampOffset_ + timestamp;
        header.ssrc = ssrc_;
        for (size_t i = 0; i < payloads.size(); ++i) {
            header.marker = i + 1 == payloads.size();
            header.payloadType = uint8_t(payloadType);
            header.sequenceNumber = sequence_++;
            std::vector<uint8_t> packet(RtpHeaderLength() + kVideoExtensionSize);
            BuildRtpHeader(header, packet.data(), packet.size());
            // BuildRtpHeader writes no extension, so its bit is set here and its 8 bytes follow
            // the header.
            packet[0] |= 0x10;
            std::copy_n(extension, kVideoExtensionSize, packet.data() + RtpHeaderLength());
            packet.insert(packet.end(), payloads[i].begin(), payloads[i].end());
            if (fec_) {
                // FEC is computed over the packet before RED is added, because the receiver strips
                // RED before it hands the packet to its FEC decoder; both ends must see the same
                // bytes.
                fecGenerator_->AddMediaPacket(packet.data(), packet.size());
                // The same packet inside a one-block RED payload.
                packet.insert(packet.begin() + long(RtpHeaderLength() + kVideoExtensionSize), uint8_t(payloadType));
                // The marker bit is kept and the payload type becomes that of RED; the real type
                // is now in the inserted byte.
                packet[1] = uint8_t((packet[1] & 0x80) | redPayloadType_);
            }
            videoRate_->Add(now, packet.size());
            out.rtp.push_back(std::move(packet));
        }
        if (fec_) {
            for (std::vector<uint8_t>& fec : fecGenerator_->FinishFrame()) {
                // FEC packets follow the frame's last media packet and continue its sequence
                // numbers, with no marker, so the marker still shows where the media ends.
                header.marker = false;
                header.payloadType = redPayloadType_;
                header.sequenceNumber = sequence_++;
                std::vector<uint8_t> packet(RtpHeaderLength() + kRedHeaderSize);
                BuildRtpHeader(header, packet.data(), packet.size());
                packet.back() = fecPayloadType_;
                packet.insert(packet.end(), fec.begin(), fec.end());
                fecRate_->Add(now, packet.size());
                out.rtp.push_back(std::move(packet));
            }
        }
        // The history gets the packets as they go out, RED and FEC included, so a resend repeats
        // the same bytes and sequence number. bytesSent_ leaves out the RTP header, as it feeds
        // the octet count of the sender report, while *bytes counts whole packets.
        for (const auto& packet : out.rtp) {
            history_->PutRtpPacket(packet.data(), packet.size());
            totalRate_->Add(now, packet.size());
            ++packetsSent_;
            bytesSent_ += uint32_t(packet.size() - RtpHeaderLength());
            *bytes += uint32_t(packet.size());
        }
        // BuildCompound projects the RTP time of a sender report from this pair.
        lastTimestamp_ = timestamp;
        lastFrameSentMs_ = now;
    }
    SendAll(out);
    return 0;
}

void RtpRtcpModule::SendAll(Outgoing& out)
{
    Transport* transport;
    {
        std::lock_guard lock(mutex_);
        transport = transport_;
    }
    if (!transport)
        return;
    for (const auto& p : out.rtp)
        transport->SendPacket(id_ & 0xFFFF, p.data(), int(p.size()));
    for (const auto& p : out.rtcp)
        transport->SendRTCPPacket(id_ & 0xFFFF, p.data(), int(p.size()));
}

// RunActions runs even when the result is -1: a packet refused late, say for an unknown payload
// type, may already have changed the remote SSRC or released packets rebuilt by FEC.
int32_t RtpRtcpModule::IncomingPacket(const uint8_t* packet, uint16_t length)
{
    if (!packet || length < 8 || (packet[0] & 0xC0) != 0x80)
        return -1;
    Actions actions;
    const int32_t result =
        IsRtcpPacket(packet, length) ? IncomingRtcp(packet, length, actions) : IncomingRtp(packet, length, false, actions);
    RunActions(actions);
    return result;
}

// Takes a packet from the wire or, with recovered set, one rebuilt by FEC. It updates the receive
// state, unwraps RED, feeds the FEC decoder and adds the media payload to actions. Nothing is
// called back from here, since mutex_ is held to the end.
int32_t RtpRtcpModule::IncomingRtp(const uint8_t* packet, size_t length, bool recovered, Actions& actions)
{
    WebRtcRTPHeader h;
    if (!ParseVideoRtpHeader(packet, length, &h))
        return -1;
    const uint8_t* payload = packet + h.header.headerLength;
    size_t payloadLength = length - h.header.headerLength - h.header.paddingLength;
    std::lock_guard lock(mutex_);
    if (!recovered) {
        // A new SSRC is a new stream, so statistics, missing numbers, payload type and FEC state
        // start over. The change is reported unless this is the first source heard.
        if (!haveRemote_ || h.header.ssrc != remoteSSRC_) {
            if (haveRemote_)
                actions.ssrcChanged = h.header.ssrc;
            haveRemote_ = true;
            remoteSSRC_ = h.header.ssrc;
            statistician_ = std::make_unique<StreamStatistician>(kVideoClockHz);
            missing_->Reset();
            localBlock_.reset();
            lastReceivedPayload_ = -1;
            fecReceiver_ = receiveFec_ >= 0 ? std::make_unique<UlpfecReceiver>() : nullptr;
        }
        statistician_->IncomingPacket(h.header.sequenceNumber, h.header.timestamp, clock_.NowMs());
        ++packetsReceived_;
        bytesReceived_ += uint32_t(payloadLength);
        remoteCsrcCount_ = h.header.numCSRCs;
        std::copy_n(h.header.arrOfCSRCs, remoteCsrcCount_, remoteCsrcs_);
    } else if (h.header.ssrc != remoteSSRC_) {
        // A rebuilt packet did not arrive on the wire, so it skips the statistics, and one that
        // belongs to a former source is dropped.
        return -1;
    }
    // Rebuilt packets count here too, which keeps them from being requested by NACK.
    missing_->ReceivedPacket(h.header.sequenceNumber);

    const int type = h.header.payloadType;
    if (type == receiveRed_ || type == receiveFec_) {
        const uint8_t* block = payload;
        size_t blockLength = payloadLength;
        int blockType = type;
        if (type == receiveRed_) {
            std::vector<RedBlock> blocks;
            if (!ParseRedPayload(payload, payloadLength, &blocks))
                return -1;
            // RED puts the primary block last; the blocks before it are redundant data and are not
            // used.
            block = blocks.back().data;
            blockLength = blocks.back().length;
            blockType = blocks.back().payloadType;
        }
        // FEC data ends here with success; what it rebuilds is parsed by RunActions once the lock
        // is free.
        if (blockType == receiveFec_) {
            if (fecReceiver_) {
                fecReceiver_->AddFecPayload(h.header.ssrc, block, blockLength);
                for (auto& p : fecReceiver_->TakeRecovered())
                    actions.recovered.push_back(std::move(p));
            }
            return 0;
        }
        // The media packet as it was before it went into RED.
        std::vector<uint8_t> plain(packet, packet + h.header.headerLength);
        // The padding was left out of block, so its flag has to go as well. The result must equal
        // what the sender gave its FEC generator, or recovery yields wrong bytes.
        plain[0] &= ~0x20;
        plain[1] = uint8_t((plain[1] & 0x80) | blockType);
        plain.insert(plain.end(), block, block + blockLength);
        if (fecReceiver_) {
            fecReceiver_->AddMediaPacket(plain.data(), plain.size());
            for (auto& p : fecReceiver_->TakeRecovered())
                actions.recovered.push_back(std::move(p));
        }
        // From here on the packet is treated as if it had come without RED, so the lookup below
        // finds the codec.
        h.header.payloadType = uint8_t(blockType);
        payload = block;
        payloadLength = blockLength;
    } else if (fecReceiver_ && !recovered) {
        // Media sent without RED helps recovery as well. A rebuilt packet is not fed back in.
        fecReceiver_->AddMediaPacket(packet, length - h.header.paddingLength);
        for (auto& p : fecReceiver_->TakeRecovered())
            actions.recovered.push_back(std::move(p));
    }

    const auto known = receivePayloads_.find(int8_t(h.header.payloadType));
    if (known == receivePayloads_.end())
        return -1;
    Actions::Payload delivery;
    delivery.header = h;
    if (known->second == "H264") {
        if (ParseH264Payload(&delivery.header, payload, payloadLength, &delivery.data) != 0)
            return -1;
    } else if (known->second == "VP8") {
        size_t offset = 0;
        if (ParseVp8Payload(&delivery.header, payload, payloadLength, &offset) != 0)
            return -1;
        delivery.data.assign(payload + offset, payload + payloadLength);
    } else {
        return -1;
    }
    // The first packet and each change of type ask for a decoder. The payload has been parsed by
    // now, so a malformed packet does not switch decoders.
    if (lastReceivedPayload_ != h.header.payloadType) {
        lastReceivedPayload_ = h.header.payloadType;
        delivery.newPayloadType = true;
        delivery.payloadName = known->second;
    }
    actions.payloads.push_back(std::move(delivery));
    return 0;
}

// Accepts a full compound or feedback on its own. ParseRtcpFeedback has to accept the packet in
// both cases; a valid compound adds reports, CNAME and APP data. The time for the round trip is
// read before the lock, so waiting for it does not lengthen the result.
int32_t RtpRtcpModule::IncomingRtcp(const uint8_t* packet, size_t length, Actions& actions)
{
    RTCPCompound compound;
    const bool isCompound = ParseRtcpCompound(packet, length, &compound);
    std::vector<RtcpFeedbackItem> items;
    std::vector<RTCPApp> apps;
    if (!ParseRtcpFeedback(packet, length, &items, &apps))
        return -1;
    const int64_t now = clock_.NowMs();
    const NtpTime ntpNow = ToNtp(clock_.WallClockMs());
    std::lock_guard lock(mutex_);
    if (isCompound) {
        if (compound.hasSenderInfo) {
            // Kept for the next report to the peer: BuildCompound echoes this compact time and the
            // delay since arrival, from which the peer works out its round trip. remoteReport_
            // holds the same report with its wall-clock arrival.
            lastSrCompact_ = CompactNtp(compound.senderInfo.ntpSeconds, compound.senderInfo.ntpFraction);
            lastSrArrivalMs_ = now;
            remoteReport_ = RemoteSenderReport{compound.senderInfo.ntpSeconds, compound.senderInfo.ntpFraction,
                                               compound.senderInfo.rtpTimestamp, clock_.WallClockMs()};
            actions.senderReportFrom = compound.senderSSRC;
        } else {
            actions.receiverReportFrom = compound.senderSSRC;
        }
        if (!compound.cname.empty()) {
            // A full table gives up its first entry for a new SSRC; updating a known one evicts
            // nothing.
            if (remoteCnames_.size() >= kMaxRemoteCnames && !remoteCnames_.count(compound.senderSSRC))
                remoteCnames_.erase(remoteCnames_.begin());
            remoteCnames_[compound.senderSSRC] = compound.cname;
        }
        for (const RTCPReportBlock& block : compound.reportBlocks) {
            if (block.sourceSSRC != ssrc_)
                continue;
            remoteBlock_ = block;
            const int64_t rtt =
                RoundTripMs(CompactNtp(ntpNow.seconds, ntpNow.fraction), block.lastSR, block.delaySinceLastSR);
            // A block that answers no sender report leaves the old figures. The average moves by
            // an eighth: 100 ms and a new 180 ms give (700 + 180) / 8 = 110 ms.
            if (rtt >= 0) {
                rttMs_ = rtt;
                rttFrom_ = compound.senderSSRC;
                rttMinMs_ = rttMinMs_ < 0 ? rtt : std::min(rttMinMs_, rtt);
                rttMaxMs_ = std::max(rttMaxMs_, rtt);
                rttAvgMs_ = rttAvgMs_ < 0 ? rtt : (rttAvgMs_ * 7 + rtt) / 8;
            }
            // Uses rttMs_ and not rtt, so a block without a round trip carries the last known one.
            actions.reportBlock = std::make_pair(block, rttMs_);
        }
        apps = std::move(compound.apps);
    }
    for (const RtcpFeedbackItem& item : items)
        HandleFeedback(item, now, actions);
    actions.apps = std::move(apps);
    return 0;
}

// Runs with mutex_ held by IncomingRtcp, so it records what to do in actions and sends nothing
// itself.
void RtpRtcpModule::HandleFeedback(const RtcpFeedbackItem& item, int64_t nowMs, Actions& actions)
{
    const bool toUs = item.mediaSSRC == ssrc_;
    switch (item.type) {
    case RtcpFeedbackItem::kNack:
        if (!toUs || !history_->StorePackets())
            return;
        for (uint16_t seq : item.nacks) {
            std::vector<uint8_t> packet;
            // The resent packet keeps its sequence number and counts towards the NACK and total
            // rates, but not towards packetsSent_.
            if (history_->GetPacketForResend(seq, ResendIntervalMs(), nowMs, &packet)) {
                nackRate_->Add(nowMs, packet.size());
                totalRate_->Add(nowMs, packet.size());
                actions.resend.push_back(std::move(packet));
            }
        }
        return;
    case RtcpFeedbackItem::kPli:
        if (toUs)
            ++actions.intraRequests;
        return;
    case RtcpFeedbackItem::kFir:
        // A repeated sequence number is the same request sent again.
        for (const RtcpFirEntry& e : item.fir) {
            if (e.ssrc != ssrc_)
                continue;
            // The last sequence number is remembered per requesting sender. The table is held to
            // 16 senders; one that was pushed out may have a repeated request counted once more.
            const auto last = lastFirSequence_.find(item.senderSSRC);
            if (last != lastFirSequence_.end() && last->second == e.sequenceNumber)
                continue;
            if (lastFirSequence_.size() >= kMaxRemoteCnames && last == lastFirSequence_.end())
                lastFirSequence_.erase(lastFirSequence_.begin());
            lastFirSequence_[item.senderSSRC] = e.sequenceNumber;
            ++actions.intraRequests;
        }
        return;
    case RtcpFeedbackItem::kFirH261:
        // This request is counted whatever media SSRC the item names.
        ++actions.intraRequests;
        return;
    case RtcpFeedbackItem::kSli:
        if (toUs)
            actions.sli.push_back(item.sliPictureId);
        return;
    case RtcpFeedbackItem::kRpsi:
        if (toUs)
            actions.rpsi.push_back(item.rpsiPictureId);
        return;
    case RtcpFeedbackItem::kTmmbr:
        for (const RtcpTmmbItem& t : item.tmmb) {
            if (t.ssrc != ssrc_ || !tmmbr_)
                continue;
            // The limit is cut to 32 bits for local use, while the TMMBN answer repeats the
            // requested rate in full and names the requester. OnTMMBRReceived gets kbit/s, so
            // 1500000 becomes 1500.
            tmmbrLimitBps_ = uint32_t(std::min<uint64_t>(t.bitrateBps, UINT32_MAX));
            actions.tmmbrKbps = tmmbrLimitBps_ / 1000;
            std::vector<uint8_t> fb;
            AppendTmmbn(fb, ssrc_, {{item.senderSSRC, t.bitrateBps, t.overhead}});
            actions.feedback.push_back(std::move(fb));
        }
        return;
    case RtcpFeedbackItem::kTmmbn:
        return;
    }
}

// Called by RunActions on the module that owns the rate, which is the parent for a child's
// reports. The cap is set before the block is processed so that it applies to this update. The
// callback is returned, not called, because the lock is held here.
RtpVideoFeedback* RtpRtcpModule::UpdateEstimate(const RTCPReportBlock& block, int64_t rttMs, uint32_t* bitrateBps)
{
    std::lock_guard lock(mutex_);
    estimate_.SetCap(tmmbrLimitBps_);
    *bitrateBps = estimate_.OnReportBlock(block, rttMs, clock_.NowMs());
    return videoFeedback_;
}

// Carries out what the parsers collected, with no lock of its own held during callbacks and sends,
// so a callback may call the module again. The pointers are copied first. Data, source and report
// callbacks are the module's own; key-frame requests, SLI, RPSI, TMMBR and rate changes go to
// those of the parent when there is one.
void RtpRtcpModule::RunActions(Actions& actions)
{
    RtpData* data;
    RtpFeedback* rtpFeedback;
    RtcpFeedback* rtcpFeedback;
    RtpVideoFeedback* videoFeedback;
    RtcpFeedback* protectionFeedback;  // the sending side's: SLI and RPSI concern the encoder
    RtpRtcpModule* owner;              // whose rate estimate follows this stream's reports
    Transport* transport;
    {
        std::lock_guard lock(mutex_);
        data = rtpData_;
        rtpFeedback = rtpFeedback_;
        rtcpFeedback = rtcpFeedback_;
        transport = transport_;
        owner = parent_ ? parent_ : this;
    }
    // mutex_ was released above, so a child's lock and its parent's are not held at once.
    if (owner != this) {
        std::lock_guard lock(owner->mutex_);
        videoFeedback = owner->videoFeedback_;
        protectionFeedback = owner->rtcpFeedback_;
    } else {
        std::lock_guard lock(mutex_);
        videoFeedback = videoFeedback_;
        protectionFeedback = rtcpFeedback_;
    }
    // The source change goes first, so that it is known before the new source's payload is
    // delivered.
    if (actions.ssrcChanged && rtpFeedback)
        rtpFeedback->OnIncomingSSRCChanged(id_, *actions.ssrcChanged);
    for (auto& p : actions.payloads) {
        if (p.newPayloadType && rtpFeedback)
            rtpFeedback->OnInitializeDecoder(id_, int8_t(p.header.header.payloadType), p.payloadName.c_str());
        if (data)
            data->OnReceivedPayloadData(p.data.data(), uint16_t(p.data.size()), &p.header);
    }
    if (transport) {
        for (const auto& packet : actions.resend)
            transport->SendPacket(id_ & 0xFFFF, packet.data(), int(packet.size()));
    }
    for (const auto& fb : actions.feedback)
        SendFeedback(fb);
    if (rtcpFeedback) {
        if (actions.senderReportFrom)
            rtcpFeedback->OnSendReportReceived(id_, *actions.senderReportFrom);
        if (actions.receiverReportFrom)
            rtcpFeedback->OnReceiveReportReceived(id_, *actions.receiverReportFrom);
        for (const RTCPApp& app : actions.apps)
            rtcpFeedback->OnApplicationDataReceived(id_, app.subType, app.name, uint16_t(app.data.size()),
                                                    app.data.data());
    }
    if (protectionFeedback) {
        for (uint8_t id : actions.sli)
            protectionFeedback->OnSLIReceived(id_, id);
        for (uint64_t id : actions.rpsi)
            protectionFeedback->OnRPSIReceived(id_, id);
        if (actions.tmmbrKbps)
            protectionFeedback->OnTMMBRReceived(id_, *actions.tmmbrKbps);
    }
    if (videoFeedback)
        for (int i = 0; i < actions.intraRequests; ++i)
            videoFeedback->OnReceivedIntraFrameRequest(id_, kVideoFrameKey, 0);
    if (actions.reportBlock) {
        // UpdateEstimate reads the limit of the module it runs on, so a child's new limit has to
        // reach the parent first.
        if (actions.tmmbrKbps && owner != this) {
            std::lock_guard lock(owner->mutex_);
            owner->tmmbrLimitBps_ = *actions.tmmbrKbps * 1000;
        }
        uint32_t bitrate = 0;
        const auto& [block, rtt] = *actions.reportBlock;
        // A round trip not yet measured is negative and is passed to OnNetworkChanged as 0.
        if (RtpVideoFeedback* f = owner->UpdateEstimate(block, rtt, &bitrate))
            f->OnNetworkChanged(id_, bitrate, block.fractionLost,
                                uint16_t(std::clamp<int64_t>(rtt, 0, 0xFFFF)));
    }
    // Rebuilt packets go through the receive path again with their own Actions, after the lock is
    // free because IncomingRtp takes it itself. Their failures are ignored: the result of the
    // packet that came in stands.
    for (const auto& packet : actions.recovered) {
        Actions more;
        IncomingRtp(packet.data(), packet.size(), true, more);
        RunActions(more);
    }
}

// Serves both directions: the pause between two resends of a packet and between two NACK requests
// for a number. The measured round trip is held to 5 to 1000 ms, and 100 ms is used before there
// is one. The caller holds mutex_.
uint16_t RtpRtcpModule::ResendIntervalMs() const
{
    return uint16_t(rttMs_ >= 0 ? std::clamp<int64_t>(rttMs_, 5, 1000) : 100);
}

// Uniform between 500 and 1500 ms; the spread keeps the reports of several parties from falling
// into step.
int64_t RtpRtcpModule::NextRtcpInterval()
{
    return std::uniform_int_distribution<int64_t>(kRtcpIntervalMs / 2, kRtcpIntervalMs * 3 / 2)(Random());
}

// The caller holds mutex_. The report comes first, as a compound packet requires, and the feedback
// is appended last. Building has side effects: queued APP data is used up and localBlock_ is
// replaced, so a result that is not sent loses the APP data.
std::vector<uint8_t> RtpRtcpModule::BuildCompound(const std::vector<uint8_t>& feedback, bool bye)
{
    const int64_t now = clock_.NowMs();
    RTCPCompound c;
    c.senderSSRC = ssrc_;
    if (sending_ && packetsSent_ > 0) {
        const NtpTime ntp = ToNtp(clock_.WallClockMs());
        c.hasSenderInfo = true;
        // The RTP time must belong to the same moment as the NTP time, so the last frame's
        // timestamp is carried forward at 90 ticks per ms: 40 ms after the frame adds 3600.
        const uint32_t elapsed = uint32_t((now - lastFrameSentMs_) * (kVideoClockHz / 1000));
        c.senderInfo = {ntp.seconds, ntp.fraction, timestampOffset_ + lastTimestamp_ + elapsed, packetsSent_,
                        bytesSent_};
    }
    if (haveRemote_ && statistician_) {
        RTCPReportBlock block = statistician_->Report(remoteSSRC_);
        if (lastSrCompact_) {
            block.lastSR = lastSrCompact_;
            // In units of 1/65536 s, so 500 ms becomes 32768.
            block.delaySinceLastSR = uint32_t((now - lastSrArrivalMs_) * 65536 / 1000);
        }
        localBlock_ = block;
        c.reportBlocks.push_back(block);
    }
    c.cname = cname_;
    c.apps = std::move(pendingApps_);
    // A moved-from vector has no promised content, so it is emptied explicitly.
    pendingApps_.clear();
    c.bye = bye;
    std::vector<uint8_t> out = BuildRtcpCompound(c);
    out.insert(out.end(), feedback.begin(), feedback.end());
    return out;
}

int32_t RtpRtcpModule::SendFeedback(const std::vector<uint8_t>& feedback) { return SendRtcp(feedback, false); }

int32_t RtpRtcpModule::SendRTCPReport() { return SendRtcp({}, true); }

// regular marks the periodic report: it is always compound and moves the schedule, while compounds
// sent for feedback leave it. The next time is set before the send, so a failing transport is not
// retried at once.
int32_t RtpRtcpModule::SendRtcp(const std::vector<uint8_t>& feedback, bool regular)
{
    std::vector<uint8_t> packet;
    Transport* transport;
    {
        std::lock_guard lock(mutex_);
        if (rtcp_ == kRtcpOff || !transport_)
            return -1;
        transport = transport_;
        // Reduced-size RTCP sends feedback alone; reports stay compound.
        packet = regular || rtcp_ == kRtcpCompound ? BuildCompound(feedback) : feedback;
        if (regular)
            nextRtcpMs_ = clock_.NowMs() + NextRtcpInterval();
    }
    return transport->SendRTCPPacket(id_ & 0xFFFF, packet.data(), int(packet.size())) < 0 ? -1 : 0;
}

// Milliseconds until Process has something to do, 0 when overdue. With RTCP off or no transport it
// answers 100, so that a later change is noticed soon.
int64_t RtpRtcpModule::TimeUntilNextProcess()
{
    std::lock_guard lock(mutex_);
    if (rtcp_ == kRtcpOff || !transport_)
        return 100;
    return std::max<int64_t>(0, nextRtcpMs_ - clock_.NowMs());
}

// The lock is released before SendRTCPReport takes it again. A failed send is not reported to the
// caller.
int32_t RtpRtcpModule::Process()
{
    {
        std::lock_guard lock(mutex_);
        if (rtcp_ == kRtcpOff || !transport_ || clock_.NowMs() < nextRtcpMs_)
            return 0;
    }
    SendRTCPReport();
    return 0;
}

}  // namespace webrtc
