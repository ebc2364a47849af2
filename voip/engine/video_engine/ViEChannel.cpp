/*
 * Runs one video channel by joining the RTP/RTCP module, the decoder module, the render buffer and
 * the MTU probe. Received packets enter the RTP module, return as payloads for the decoder, and
 * their pictures pass through the render buffer to the frame callbacks. The decode thread also
 * does the timed work: hellos, probes, acknowledgements, MTU and round-trip updates. Outgoing
 * packets leave by the registered transport. mutex_ guards the transport, receive state and voice
 * pairing; sendMutex_ serializes starting and stopping to send.
 */
#include "voip/engine/video_engine/ViEChannel.h"

#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/system_wrappers/ThreadWrapper.h"
#include "voip/engine/video_engine/VideoEngine.h"
#include "voip/engine/video_engine/IncomingVideoStreamBuf.h"

#include <cstring>
#include <thread>

namespace webrtc {

namespace {

// Room for a probe of the largest usable size: 1372 bytes of filler and 9 of header make 1381,
// padded to 1384.
constexpr size_t kAppBufferSize = 1500;

// Built byte by byte, so neither host byte order nor alignment matters: 01 02 00 00 reads as 1 + 2
// * 256 = 513.
uint32_t ReadLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void WriteLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// The modules' ids join engine and channel: channel 3 of engine 1 gets 65536 + 3 = 65539.
ViEChannel::ViEChannel(int channelId, int engineId, ProcessThread& processThread)
    : ViEFrameProviderBase(channelId, engineId),
      processThread_(processThread),
      rtpRtcp_(std::make_unique<RtpRtcpModule>(engineId * 65536 + channelId)),
      vcm_(std::make_unique<VideoCodingModule>(engineId * 65536 + channelId)),
      renderBuffer_(std::make_unique<IncomingVideoStreamBuf>()),
      probe_(TickTime::MillisecondTimestamp()),
      syncModule_(std::make_unique<ViESyncModule>(engineId * 65536 + channelId, *this))
{
    const int64_t now = TickTime::MillisecondTimestamp();
    // Counting from now puts the first round-trip reading a full interval after construction.
    lastRttMs_ = now;
    lastHelloMs_ = now - 100000;  // the first hello goes at once
    lastMtuCheckMs_ = now;
}

ViEChannel::~ViEChannel()
{
    // Callbacks and transport are cut and the modules leave the process thread before anything is
    // destroyed, so that thread does not run a module that is gone.
    probe_.RegisterCallback(nullptr);
    processThread_.DeRegisterModule(syncModule_.get());
    rtpRtcp_->RegisterIncomingRTPCallback(nullptr);
    rtpRtcp_->RegisterSendTransport(nullptr);
    processThread_.DeRegisterModule(rtpRtcp_.get());
    processThread_.DeRegisterModule(vcm_.get());
    // The decode thread uses the probe and both modules, so it has to end while they still exist.
    StopReceive();
    rtpRtcp_->DeRegisterDefaultModule();
    // Dropped explicitly while the channel is still whole, because the buffer delivers its
    // pictures to this object.
    renderBuffer_.reset();
}

int ViEChannel::Init()
{
    rtpRtcp_->InitSender();
    // No media goes out until StartSend switches it on.
    rtpRtcp_->SetSendingMediaStatus(false);
    rtpRtcp_->InitReceiver();
    rtpRtcp_->RegisterIncomingDataCallback(this);
    // The module sends through the channel itself, which forwards to transport_ and answers -1
    // while none is set.
    rtpRtcp_->RegisterSendTransport(this);
    if (processThread_.RegisterModule(rtpRtcp_.get()) != 0)
        return -1;
    rtpRtcp_->SetKeyFrameRequestMethod(kKeyFrameReqFirRtp);
    rtpRtcp_->SetRTCPStatus(kRtcpCompound);
    rtpRtcp_->RegisterIncomingRTPCallback(this);
    rtpRtcp_->RegisterIncomingRTCPCallback(this);
    probe_.RegisterCallback(this);
    // Own probes wait for StartSend; acknowledging the peer's probes works while disabled.
    probe_.Enable(false);
    vcm_->InitializeReceiver();
    vcm_->RegisterReceiveCallback(this);
    vcm_->RegisterFrameTypeCallback(this);
    vcm_->SetFrameSink(kVideoReceiveSource, &receiveSink_);
    if (processThread_.RegisterModule(vcm_.get()) != 0)
        return -1;
    renderBuffer_->SetRenderCallback(this);
    return 0;
}

int ViEChannel::StartSend()
{
    std::lock_guard lock(sendMutex_);
    // Set ahead of the check, so media is switched on even when the module is already sending and
    // the call reports kViEBaseAlreadySending.
    rtpRtcp_->SetSendingMediaStatus(true);
    if (rtpRtcp_->Sending())
        return kViEBaseAlreadySending;
    if (rtpRtcp_->SetSendingStatus(true) != 0)
        return -1;
    probe_.Enable(true);
    return 0;
}

int ViEChannel::StopSend()
{
    std::lock_guard lock(sendMutex_);
    rtpRtcp_->SetSendingMediaStatus(false);
    if (!rtpRtcp_->Sending())
        return kViEBaseNotSending;
    rtpRtcp_->ResetSendDataCountersRTP();
    probe_.Enable(false);
    // The next session measures the path afresh. appliedMtu_ must be cleared too, or confirming
    // the same size again would look already applied and not reach the module.
    probe_.Reset();
    appliedMtu_ = 0;
    return rtpRtcp_->SetSendingStatus(false) == 0 ? 0 : -1;
}

bool ViEChannel::Sending() const { return rtpRtcp_->Sending(); }

int ViEChannel::StartReceive()
{
    std::lock_guard lock(mutex_);
    // A repeated call keeps the running thread. If the thread cannot start, the pointer is cleared
    // so that a later call tries again.
    if (!decodeThread_) {
        decodeThread_ =
            ThreadWrapper::CreateThread(&ViEChannel::DecodeThreadRun, this, kHighestPriority, "VideoChannel_Decode");
        unsigned id = 0;
        if (!decodeThread_ || !decodeThread_->Start(id)) {
            decodeThread_.reset();
            receiving_ = false;
            return -1;
        }
    }
    receiving_ = true;
    renderBuffer_->Start();
    return 0;
}

int ViEChannel::StopReceive()
{
    std::unique_ptr<ThreadWrapper> thread;
    {
        // Moving the pointer out under the lock means that of two concurrent callers only one
        // stops the thread. With no thread running the rest is still done, as when the destructor
        // calls this.
        std::lock_guard lock(mutex_);
        receiving_ = false;
        thread = std::move(decodeThread_);
    }
    // Outside the lock: the thread's pass may be handing over a picture.
    if (thread)
        thread->Stop();
    // Reset after the thread has stopped, so the channel's own thread is not inside Decode at that
    // moment.
    vcm_->ResetDecoder();
    renderBuffer_->Stop();
    return 0;
}

bool ViEChannel::Receiving() const
{
    std::lock_guard lock(mutex_);
    return receiving_;
}

bool ViEChannel::DecodeThreadRun(void* self) { return static_cast<ViEChannel*>(self)->DecodeIteration(); }

// The data is first stored in the module and then travels with the RTCP report sent at once. True
// means both steps worked, and the callers count only those packets.
bool ViEChannel::SendApp(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length)
{
    if (rtpRtcp_->SetRTCPApplicationSpecificData(subType, name, data, length) != 0)
        return false;
    return rtpRtcp_->SendRTCPReport() == 0;
}

// One pass of the decode thread. The timed jobs are polled here, so they run no more punctually
// than the passes come round, and without StartReceive the channel sends no hello, probe or
// acknowledgement of its own accord.
bool ViEChannel::DecodeIteration()
{
    const int64_t now = TickTime::MillisecondTimestamp();
    if (now - lastHelloMs_ > kHelloIntervalMs) {
        if (!helloAcknowledged_) {
            uint8_t hello[4];
            WriteLe32(hello, kHello);
            if (SendApp(kHelloSubType, kHelloName, hello, sizeof hello))
                ++hellosSent_;
        }
        // Moves on whether or not the hello could be sent, so a failed one is tried again after a
        // full interval.
        lastHelloMs_ = now;
    }
    uint8_t buffer[kAppBufferSize] = {};
    // A length of 0 means no probe is due, and then nothing is sent or counted.
    if (const size_t n = probe_.ProbePacket(now, buffer, sizeof buffer); n && SendApp(kProbeSubType, kProbeName, buffer, uint16_t(n)))
        ++probesSent_;
    // Clears the probe's bytes so that none of them can travel in the acknowledgement.
    std::memset(buffer, 0, sizeof buffer);
    if (const size_t n = probe_.AckPacket(now, buffer, sizeof buffer); n && SendApp(kProbeSubType, kProbeName, buffer, uint16_t(n)))
        ++probeAcksSent_;
    // The unsigned comparison covers a clock that steps back: a difference of -5 becomes a huge
    // number, so the check runs at once instead of stalling.
    if (uint64_t(now - lastMtuCheckMs_) > uint64_t(kMtuCheckIntervalMs)) {
        const uint16_t confirmed = probe_.ConfirmedSize();
        // 0 means nothing is confirmed yet. The applied size is noted only when the module accepts
        // it, so a refused one is offered again at the next check.
        if (confirmed != 0 && confirmed != appliedMtu_ && rtpRtcp_->SetMaxTransferUnit(confirmed) == 0)
            appliedMtu_ = confirmed;
        lastMtuCheckMs_ = now;
    }
    if (now - lastRttMs_ > kRttIntervalMs) {
        uint16_t rtt = 0;
        if (rtpRtcp_->RTT(rtpRtcp_->RemoteSSRC(), &rtt, nullptr, nullptr, nullptr) == 0)
            vcm_->SetReceiveChannelParameters(rtt);
        lastRttMs_ = now;
    }
    const int32_t decoded = vcm_->Decode(kDecodeWaitMs);
    if (decoded == 0)
        SetCurrentVideoDelay(vcm_->CurrentVideoDelayMs());  // for lip sync
    // The pause keeps a lasting decoder error from spinning this highest-priority thread. Other
    // results go straight on to the next pass.
    if (decoded == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(kDecodeErrorSleepMs));
    // The pass never asks to end the thread; StopReceive does that from outside.
    return true;
}

void ViEChannel::OnApplicationDataReceived(int32_t, uint8_t subType, uint32_t name, uint16_t length,
                                           const uint8_t* data)
{
    // Probe traffic is recognised by its sub-type alone. A hello must also match the name and
    // bring at least 4 bytes.
    if (subType == kProbeSubType) {
        probe_.Received(data, length);
        return;
    }
    if (subType != kHelloSubType || name != kHelloName || length < 4 || !data)
        return;
    const uint32_t value = ReadLe32(data);
    // A reply ends our own hellos and is not itself answered, so two channels cannot keep replying
    // to each other. A hello is answered each time, even after ours was acknowledged.
    if (value == kHelloReply) {
        helloAcknowledged_ = true;
    } else if (value == kHello) {
        uint8_t reply[4];
        WriteLe32(reply, kHelloReply);
        if (SendApp(kHelloSubType, kHelloName, reply, sizeof reply))
            ++helloRepliesSent_;
    }
}

int ViEChannel::RegisterSendTransport(Transport* transport)
{
    // The transport can be exchanged only while the channel is not sending.
    if (rtpRtcp_->Sending())
        return kViENetworkAlreadySending;
    std::lock_guard lock(mutex_);
    transport_ = transport;
    return 0;
}

int ViEChannel::DeregisterSendTransport()
{
    if (rtpRtcp_->Sending())
        return kViENetworkAlreadySending;
    // SendPacket and SendRTCPPacket call the transport under this mutex, so once this returns
    // neither is still inside it and its owner may destroy it.
    std::lock_guard lock(mutex_);
    if (!transport_)
        return kViENetworkUnknownError;
    transport_ = nullptr;
    return 0;
}

int ViEChannel::RegisterSendPayload(const char* name, int8_t payloadType)
{
    // The module takes a payload while it sends: no pause (and BYE) needed.
    rtpRtcp_->DeRegisterSendPayload(payloadType);
    return rtpRtcp_->RegisterSendPayload(name, payloadType) == 0 ? 0 : -1;
}

int ViEChannel::RegisterReceiveCodec(const VideoCodecSettings& codec)
{
    int8_t known = 0;
    // Removes the codec's earlier payload type first: one that moves from 100 to 120 is then not
    // left registered under both.
    if (rtpRtcp_->ReceivePayloadType(codec.plName, &known) == 0)
        rtpRtcp_->DeRegisterReceivePayload(known);
    if (rtpRtcp_->RegisterReceivePayload(codec.plName, int8_t(codec.plType)) != 0)
        return -1;
    // RED and ULPFEC carry redundancy, not pictures of their own, so the RTP module needs to know
    // them but the decoder does not.
    if (codec.codecType == kVideoCodecRED || codec.codecType == kVideoCodecULPFEC)
        return 0;
    return vcm_->RegisterReceiveCodec(codec) == 0 ? 0 : -1;
}

int ViEChannel::RegisterSendRtpRtcpModule(RtpRtcpModule& sendModule)
{
    return rtpRtcp_->RegisterDefaultModule(&sendModule);
}

int ViEChannel::DeregisterSendRtpRtcpModule() { return rtpRtcp_->DeRegisterDefaultModule(); }

// A null `sync` ends the pairing. The lock is released before the process thread is called, so
// mutex_ is not held while modules are added or removed.
void ViEChannel::SetVoiceChannel(int voiceChannel, VoEVideoSync* sync)
{
    {
        std::lock_guard lock(mutex_);
        voiceChannel_ = voiceChannel;
        sync_ = sync;
    }
    // A second registration is refused by the thread.
    if (sync)
        processThread_.RegisterModule(syncModule_.get());
    else
        processThread_.DeRegisterModule(syncModule_.get());
    syncModule_->ConfigureSync(voiceChannel, sync);
}

void ViEChannel::SetCurrentVideoDelay(int32_t delayMs)
{
    videoDelayMs_ = delayMs;
    lastDecodedMs_ = TickTime::MillisecondTimestamp();
}

bool ViEChannel::VideoPlaying()
{
    // A negative time means no picture has been decoded yet. Otherwise video counts as playing
    // until kVideoPlayingMs have passed since the last one.
    const int64_t last = lastDecodedMs_;
    return last >= 0 && TickTime::MillisecondTimestamp() - last < kVideoPlayingMs;
}

void ViEChannel::OnLipSyncUpdate(int32_t, int32_t audioVideoOffsetMs)
{
    syncModule_->SetAudioVideoOffset(audioVideoOffsetMs);
}

int ViEChannel::VoiceChannel() const
{
    std::lock_guard lock(mutex_);
    // Without a sync interface the stored number has no meaning, so -1 is given.
    return sync_ ? voiceChannel_ : -1;
}

int ViEChannel::SetVideoProtection(VCMVideoProtection kind, bool enable)
{
    return vcm_->SetVideoProtection(kind, enable);
}

bool ViEChannel::ProtectionOn(VCMVideoProtection kind) const { return vcm_->VideoProtection(kind); }

int ViEChannel::ProcessNACKRequest(bool enable)
{
    if (enable) {
        // Requests for lost packets travel in RTCP, so they cannot be enabled with RTCP off.
        if (rtpRtcp_->RTCP() == kRtcpOff)
            return -1;
        if (rtpRtcp_->SetNACKStatus(kNackRtcp) != 0)
            return -1;
        // Sent packets are kept so that the peer's requests can be met; the decoder's own requests
        // are connected last. Disabling disconnects them first, before the store and NACK go.
        rtpRtcp_->SetStorePacketsStatus(true, kPacketsKeptForResend);
        vcm_->RegisterPacketRequestCallback(this);
    } else {
        vcm_->RegisterPacketRequestCallback(nullptr);
        rtpRtcp_->SetStorePacketsStatus(false, 0);
        if (rtpRtcp_->SetNACKStatus(kNackOff) != 0)
            return -1;
    }
    return 0;
}

int ViEChannel::SetNACKStatus(bool enable)
{
    if (SetVideoProtection(kProtectionNack, enable) != 0)
        return -1;
    // NACK and FEC alone exclude each other; the hybrid has both.
    if (enable)
        rtpRtcp_->SetGenericFECStatus(false, 0, 0);
    if (SetVideoProtection(kProtectionNack, enable) != 0)
        return -1;
    return ProcessNACKRequest(enable);
}

int ViEChannel::SetFECStatus(bool enable, uint8_t redPayloadType, uint8_t fecPayloadType)
{
    // Turning FEC on switches NACK off first; turning it off leaves NACK as it is.
    if (enable && SetNACKStatus(false) != 0)
        return -1;
    SetVideoProtection(kProtectionFec, enable);
    return rtpRtcp_->SetGenericFECStatus(enable, redPayloadType, fecPayloadType) == 0 ? 0 : -1;
}

int ViEChannel::SetHybridNACKFECStatus(bool enable, uint8_t redPayloadType, uint8_t fecPayloadType)
{
    // Unlike the two single modes, this sets up packet requests and FEC together, and stops before
    // the FEC step if either earlier one fails.
    if (SetVideoProtection(kProtectionNackFec, enable) != 0 || ProcessNACKRequest(enable) != 0)
        return -1;
    return rtpRtcp_->SetGenericFECStatus(enable, redPayloadType, fecPayloadType) == 0 ? 0 : -1;
}

int ViEChannel::ReceivedPacket(const void* data, uint16_t length)
{
    return rtpRtcp_->IncomingPacket(static_cast<const uint8_t*>(data), length);
}

void ViEChannel::RegisterDecodedFrameObserver(VideoDecodedFrameObserver* observer)
{
    vcm_->RegisterDecodedFrameObserver(observer);
}

ViEChannelStatistics ViEChannel::Statistics() const
{
    // The values are read one after another without a common lock, so they may belong to slightly
    // different moments.
    ViEChannelStatistics s;
    s.hellosSent = hellosSent_;
    s.helloRepliesSent = helloRepliesSent_;
    s.helloAcknowledged = helloAcknowledged_;
    s.probesSent = probesSent_;
    s.probeAcksSent = probeAcksSent_;
    s.confirmedMtu = probe_.ConfirmedSize();
    s.appliedMtu = appliedMtu_;
    s.framesRendered = framesRendered_;
    return s;
}

int32_t ViEChannel::RequestKeyFrame() { return rtpRtcp_->RequestKeyFrame(); }

int32_t ViEChannel::SliceLossIndicationRequest(uint64_t pictureId)
{
    // Only the low 8 bits of the picture id are passed on: 300 becomes 44.
    return rtpRtcp_->SendRTCPSliceLossIndication(uint8_t(pictureId));
}

int32_t ViEChannel::FrameToRender(VideoFrame& frame)
{
    // The decode thread needs this mutex when handing over a picture, so nobody may hold it while
    // waiting for that thread to stop. Any non-negative answer of the buffer counts as success.
    std::lock_guard lock(mutex_);
    return renderBuffer_->DeliverFrame(frame) < 0 ? -1 : 0;
}

int32_t ViEChannel::ReceivedDecodedReferenceFrame(uint64_t pictureId)
{
    return rtpRtcp_->SendRTCPReferencePictureSelection(pictureId);
}

int32_t ViEChannel::ResendPackets(const uint16_t* sequenceNumbers, uint16_t length)
{
    return rtpRtcp_->SendNACK(sequenceNumbers, length);
}

int ViEChannel::SendPacket(int, const void* data, int length)
{
    // The transport gets the channel's own id in place of the module's number, so one transport
    // can serve several channels.
    std::lock_guard lock(mutex_);
    return transport_ ? transport_->SendPacket(ChannelId(), data, length) : -1;
}

int ViEChannel::SendRTCPPacket(int, const void* data, int length)
{
    std::lock_guard lock(mutex_);
    return transport_ ? transport_->SendRTCPPacket(ChannelId(), data, length) : -1;
}

int32_t ViEChannel::OnReceivedPayloadData(const uint8_t* payload, uint16_t length, const WebRtcRTPHeader* header)
{
    // Counted on arrival, before it is known whether the payload has a header or the decoder
    // accepts it.
    ++payloadsReceived_;
    return header ? vcm_->IncomingPacket(payload, length, *header) : -1;
}

int32_t ViEChannel::OnInitializeDecoder(int32_t, int8_t, const char*)
{
    vcm_->ResetDecoder();
    return 0;
}

void ViEChannel::DeliverVideoFrame(VideoFrame& frame)
{
    // Counts pictures as they leave the render buffer, not as they are decoded.
    ++framesRendered_;
    DeliverFrame(frame);
}

}  // namespace webrtc
