/*
 * Drives both directions of a video call. On the sending side AddVideoFrame may change the picture
 * size, drop the frame, update the rates, then encode and hand the result to the transport. On the
 * receiving side IncomingPacket fills the jitter buffer, Decode waits there for a frame and
 * DecodeFrame renders it, while Process sends resend and key frame requests. sendMutex_ guards the
 * encoder, rateMutex_ the network rate and dropper, receiveMutex_ the decoder, bufferMutex_ the
 * jitter buffer and timing. Where they nest, sendMutex_ comes before rateMutex_ and receiveMutex_
 * before bufferMutex_.
 */
#include "voip/engine/video_coding/VideoCodingModule.h"

#include "voip/engine/system_wrappers/EventWrapper.h"

#include <algorithm>
#include <random>

namespace webrtc {

namespace {

constexpr uint32_t kMaxStartBitrate = 1000000;
constexpr int64_t kProcessIntervalMs = 10;
// With no video coming in (a voice-only call) there is nothing to ask for
// again: the module looks now and then only, and a packet brings it back.
constexpr int64_t kIdleProcessIntervalMs = 100;
constexpr int64_t kIdleAfterMs = 1000;
constexpr int64_t kMinKeyRequestIntervalMs = 300;
// Quality mode: bits per pixel and frame below which a picture is halved,
// and at which the full picture comes back; changes at least this far apart.
constexpr double kHalveBelowBpp = 0.03;
constexpr double kRestoreAtBpp = 0.08;
constexpr int64_t kQualityHoldMs = 5000;
// Narrower pictures are not halved; one of exactly 320 still is.
constexpr uint32_t kMinHalvedWidth = 320;

RtpVideoCodecTypes RtpCodec(VideoCodecType type) { return type == kVideoCodecVP8 ? kRtpVp8Video : kRtpH264Video; }

}  // namespace

// Guarded by rateMutex_. A lastChangeMs of -1 means no change yet, so the hold time does not delay
// the first one.
struct VideoCodingModule::QualityMode {
    bool halved = false;
    int64_t lastChangeMs = -1;
};

VideoCodingModule::VideoCodingModule(int32_t id)
    : id_(id),
      pictureId_(uint16_t(std::random_device{}() & 0x7FFF)),
      quality_(std::make_unique<QualityMode>()),
      frameEvent_(EventWrapper::Create())
{
}

// Defaulted here because destroying quality_ needs the complete QualityMode type.
VideoCodingModule::~VideoCodingModule() = default;

// ---------------------------------------------------------------- send side

int32_t VideoCodingModule::InitializeSender()
{
    std::lock_guard lock(sendMutex_);
    encoder_.reset();
    haveSendCodec_ = false;
    nextFrameKey_ = true;
    frameTimes_.clear();
    sendStats_ = {};
    std::lock_guard rates(rateMutex_);
    dropper_.Reset();
    return 0;
}

int32_t VideoCodingModule::RegisterSendCodec(const VideoCodecSettings& settings)
{
    if (settings.plType == 0 || settings.codecType == kVideoCodecUnknown || settings.startBitrate > kMaxStartBitrate)
        return -1;
    const VideoCodecRecord* record = FindVideoCodec(settings.codecType);
    if (!record)
        return -1;
    // The encoder is built and initialised before the lock is taken: a failure leaves the current
    // codec in use, and frames are not held up meanwhile.
    std::unique_ptr<VideoEncoder> encoder = record->makeEncoder();
    if (encoder->InitEncode(settings) != kVideoCodecOk)
        return -1;
    std::lock_guard lock(sendMutex_);
    encoder_ = std::move(encoder);
    // Encode writes straight into this buffer, so its size has to follow the encoder and the
    // configured picture size.
    encoded_.assign(encoder_->MaxEncodedBytes(), 0);
    sendCodec_ = settings;
    haveSendCodec_ = true;
    nextFrameKey_ = true;  // a fresh encoder starts with a key frame
    encoderKbps_ = settings.startBitrate;
    // No computed frame rate is ever 0, so the first UpdateRates is sure to call SetRates on the
    // new encoder.
    encoderFps_ = 0;
    lastRateUpdateMs_ = -1;
    std::lock_guard rates(rateMutex_);
    networkKbps_ = settings.startBitrate;
    dropper_.Reset();
    dropper_.SetTargetKbps(settings.startBitrate);
    return 0;
}

int32_t VideoCodingModule::SendCodec(VideoCodecSettings* settings) const
{
    std::lock_guard lock(sendMutex_);
    if (!haveSendCodec_)
        return -1;
    *settings = sendCodec_;
    return 0;
}

uint32_t VideoCodingModule::Bitrate() const
{
    std::lock_guard lock(sendMutex_);
    // The rate last given to the encoder, after clamping, which may differ from the network's
    // figure.
    return haveSendCodec_ ? encoderKbps_ : 0;
}

void VideoCodingModule::RegisterTransportCallback(VCMPacketizationCallback* callback)
{
    std::lock_guard lock(sendMutex_);
    transport_ = callback;
}

void VideoCodingModule::RegisterQMSettingsCallback(VCMQMSettingsCallback* callback)
{
    std::lock_guard lock(rateMutex_);
    qmCallback_ = callback;
}

// Decides between full and halved pictures from the bits available per pixel and fills the outputs
// only when the choice changes. At 640 x 480 and 15 frames per second, 130 kbit/s gives about
// 0.028 and halves to 320 x 240; the full size returns from about 369 kbit/s. The gap between the
// two thresholds keeps the size from flipping back and forth.
bool VideoCodingModule::QualityModeChange(uint32_t incomingWidth, uint32_t incomingHeight, uint32_t* width,
                                          uint32_t* height, uint32_t* frameRate)
{
    if (!qualityMode_ || incomingWidth == 0 || incomingHeight == 0)
        return false;
    uint32_t fps;
    {
        // Released before rateMutex_ is taken below; the frame rate is all that is needed from the
        // send state.
        std::lock_guard lock(sendMutex_);
        if (!haveSendCodec_)
            return false;
        fps = encoderFps_ ? encoderFps_ : uint32_t(std::max(sendCodec_.maxFramerate, 1));
    }
    std::lock_guard lock(rateMutex_);
    const int64_t now = TickTime::MillisecondTimestamp();
    if (!qmCallback_ || (quality_->lastChangeMs >= 0 && now - quality_->lastChangeMs < kQualityHoldMs))
        return false;
    // Measured against the incoming size even while halved, so both thresholds refer to the same
    // picture.
    const double bpp = double(networkKbps_) * 1000 / (double(incomingWidth) * incomingHeight * fps);
    bool halve = quality_->halved;
    if (!halve && bpp < kHalveBelowBpp && incomingWidth >= kMinHalvedWidth)
        halve = true;
    else if (halve && bpp >= kRestoreAtBpp)
        halve = false;
    if (halve == quality_->halved)
        return false;
    quality_->halved = halve;
    // Starts the hold time. The halved sides are rounded down to even numbers for the chroma
    // planes: 642 gives 321, then 320.
    quality_->lastChangeMs = now;
    *width = halve ? (incomingWidth / 2) & ~1u : incomingWidth;
    *height = halve ? (incomingHeight / 2) & ~1u : incomingHeight;
    *frameRate = fps;
    return true;
}

// Called with sendMutex_ held and an encoder present. It keeps the times of the frames encoded in
// the last second, whose count is the measured frame rate, and at most once a second passes
// changed rates to the encoder.
void VideoCodingModule::UpdateRates(int64_t nowMs)
{
    while (!frameTimes_.empty() && nowMs - frameTimes_.front() >= 1000)
        frameTimes_.pop_front();
    if (lastRateUpdateMs_ >= 0 && nowMs - lastRateUpdateMs_ < 1000)
        return;
    lastRateUpdateMs_ = nowMs;
    uint32_t kbps;
    {
        std::lock_guard lock(rateMutex_);
        kbps = networkKbps_;
    }
    // The maximum is applied last and so wins if the two limits contradict each other.
    kbps = std::max(kbps, sendCodec_.minBitrate);
    if (sendCodec_.maxBitrate)
        kbps = std::min(kbps, sendCodec_.maxBitrate);
    // One frame is too little to measure by, so the configured rate serves, with 1 as the floor to
    // keep 0 away from the encoder.
    const uint32_t fps = frameTimes_.size() >= 2 ? uint32_t(frameTimes_.size())
                                                  : uint32_t(std::max(sendCodec_.maxFramerate, 1));
    if (kbps != encoderKbps_ || fps != encoderFps_) {
        encoder_->SetRates(kbps, fps);
        encoderKbps_ = kbps;
        encoderFps_ = fps;
    }
}

int32_t VideoCodingModule::AddVideoFrame(const VideoFrame& frame, uint32_t incomingWidth, uint32_t incomingHeight)
{
    uint32_t width = 0, height = 0, frameRate = 0;
    if (QualityModeChange(incomingWidth, incomingHeight, &width, &height, &frameRate)) {
        VCMQMSettingsCallback* callback;
        {
            std::lock_guard lock(rateMutex_);
            // Copied under the lock and called without any of the module's mutexes held, so the
            // callback may call methods that take sendMutex_ or rateMutex_, such as
            // RegisterSendCodec.
            callback = qmCallback_;
        }
        if (callback && callback->SetVideoQMSettings(frameRate, width, height) == 0) {
            std::lock_guard lock(sendMutex_);
            ++sendStats_.qualityModeChanges;
        }
        // This frame was scaled for the old picture: the next one is for the new.
        return 0;
    }
    std::lock_guard lock(sendMutex_);
    if (!encoder_)
        return -1;
    const int64_t now = TickTime::MillisecondTimestamp();
    {
        std::lock_guard rates(rateMutex_);
        // A pending key frame is never dropped. DropFrame is then not called either, so its clock
        // stands still and the next call drains the account for the whole time since.
        if (!nextFrameKey_ && dropper_.DropFrame(now)) {
            ++sendStats_.framesDropped;
            return 0;
        }
    }
    UpdateRates(now);
    // Reading and clearing in one step matters because FrameTypeRequest and OnSLIReceived set the
    // flag without a lock: a request arriving during the encoding stays for the next frame. If
    // encoding fails, the claimed request is put back.
    const bool key = nextFrameKey_.exchange(false);
    EncodedImage image;
    image.buffer = encoded_.data();
    image.size = uint32_t(encoded_.size());
    if (encoder_->Encode(key ? encode_flag::kForceKeyFrame : 0, frame, image) != kVideoCodecOk) {
        if (key)
            nextFrameKey_ = true;
        return -1;
    }
    // Recorded only after a successful encoding, so dropped and failed frames do not count towards
    // the measured rate.
    frameTimes_.push_back(now);
    // Taken from the encoder's output and not from the request, since an encoder may produce a key
    // frame unasked.
    const bool isKey = image.frameType == kKeyFrame;
    ++sendStats_.framesEncoded;
    sendStats_.keyFramesEncoded += isKey;
    RTPVideoHeader video;
    video.codec = RtpCodec(sendCodec_.codecType);
    video.width = uint16_t(image.encodedWidth);
    video.height = uint16_t(image.encodedHeight);
    video.pictureId = pictureId_;
    video.keyIdx = keyIndex_;
    video.rotation = RotationCode(frame.Rotation());
    video.vp8.nonReference = image.droppable;
    // Wraps within 15 bits, 0x7FFF to 0, and advances only for frames that were encoded.
    pictureId_ = uint16_t((pictureId_ + 1) & 0x7FFF);
    if (isKey)
        keyIndex_ = uint8_t((keyIndex_ + 1) & 0x1F);
    if (transport_) {
        const RTPFragmentationHeader fragmentation;
        // Runs with sendMutex_ held but not rateMutex_, so a transport that reports through
        // SentBytes from inside the call does not block on itself.
        transport_->SendData(isKey ? kVideoFrameKey : kVideoFrameDelta, int8_t(sendCodec_.plType), image.timeStamp,
                             image.buffer, image.length, fragmentation, &video);
    }
    if (sendSink_) {
        image.completeFrame = true;
        // True from the sink asks for a key frame, which the next frame then becomes.
        if (sendSink_->OfferEncoded(image))
            nextFrameKey_ = true;
        sendSink_->OfferRaw(frame);
    }
    return 0;
}

int32_t VideoCodingModule::FrameTypeRequest(FrameType type)
{
    if (type == kVideoFrameKey)
        nextFrameKey_ = true;
    return 0;
}

int32_t VideoCodingModule::SetChannelParameters(uint32_t bitrateKbps, uint8_t, uint32_t)
{
    {
        // This lock ends before sendMutex_ is taken; holding both in this order would be the
        // reverse of AddVideoFrame and could deadlock.
        std::lock_guard lock(rateMutex_);
        networkKbps_ = bitrateKbps;
        dropper_.SetTargetKbps(bitrateKbps);
    }
    std::lock_guard lock(sendMutex_);
    lastRateUpdateMs_ = -1;  // the encoder follows with the next frame
    return 0;
}

void VideoCodingModule::SentBytes(uint32_t bytes)
{
    std::lock_guard lock(rateMutex_);
    // The dropper is charged with what was really sent, not with the encoder's output: 1250 bytes
    // add 10 kbit.
    dropper_.Fill(bytes);
}

int32_t VideoCodingModule::OnSLIReceived(uint8_t)
{
    // A slice of a reference picture was lost at the peer: start again clean.
    nextFrameKey_ = true;
    return 0;
}

int32_t VideoCodingModule::OnRPSIReceived(uint64_t) { return 0; }

VCMSendStatistics VideoCodingModule::SendStatistics() const
{
    std::lock_guard lock(sendMutex_);
    return sendStats_;
}

// ---------------------------------------------------------------- both sides

int32_t VideoCodingModule::SetVideoProtection(VCMVideoProtection kind, bool enable)
{
    // The check also keeps the index into protection_ within the known kinds.
    if (kind != kProtectionNack && kind != kProtectionFec && kind != kProtectionNackFec)
        return -1;
    {
        std::lock_guard lock(rateMutex_);
        protection_[kind] = enable;
    }
    // Either kind keeps resending on: switching plain NACK off while the combined mode is enabled
    // leaves the buffer's NACK active.
    const bool nack = VideoProtection(kProtectionNack) || VideoProtection(kProtectionNackFec);
    std::lock_guard lock(bufferMutex_);
    buffer_.SetNack(nack);
    return 0;
}

bool VideoCodingModule::VideoProtection(VCMVideoProtection kind) const
{
    std::lock_guard lock(rateMutex_);
    return protection_[kind];
}

// Each slot changes under the mutex its frames are processed with, so once this returns the
// previous slot is no longer in use there. Other source values are ignored.
void VideoCodingModule::SetFrameSink(int source, FrameSinkSlot* slot)
{
    if (source == kVideoEncoderSource) {
        std::lock_guard lock(sendMutex_);
        sendSink_ = slot;
    } else if (source == kVideoReceiveSource) {
        std::lock_guard lock(receiveMutex_);
        receiveSink_ = slot;
    }
}

// ---------------------------------------------------------------- receive side

int32_t VideoCodingModule::InitializeReceiver()
{
    std::lock_guard lock(receiveMutex_);
    std::lock_guard buffer(bufferMutex_);
    buffer_.Flush();
    buffer_.TakeKeyFrameRequest();  // nothing was lost yet
    timing_.Reset();
    receiveStats_ = {};
    return 0;
}

int32_t VideoCodingModule::RegisterReceiveCodec(const VideoCodecSettings& settings)
{
    const VideoCodecRecord* record = FindVideoCodec(settings.codecType);
    if (!record)
        return -1;
    std::unique_ptr<VideoDecoder> decoder = record->makeDecoder();
    // As on the send side, the new decoder must initialise before it replaces the old one.
    if (decoder->InitDecode(settings) != kVideoCodecOk)
        return -1;
    std::lock_guard lock(receiveMutex_);
    decoder_ = std::move(decoder);
    receiveCodec_ = settings;
    // Kept per codec type so that DecodeFrame can change decoders when the sender switches codecs.
    receiveCodecs_[settings.codecType] = settings;
    resetDecoder_ = false;
    std::lock_guard buffer(bufferMutex_);
    buffer_.WaitForKeyFrame();
    // Discards a pending request, so registering a codec does not by itself make Process ask the
    // peer.
    buffer_.TakeKeyFrameRequest();
    return 0;
}

void VideoCodingModule::RegisterReceiveCallback(VCMReceiveCallback* callback)
{
    // FrameToRender runs under this mutex, so after the return no call to the previous callback is
    // still running.
    std::lock_guard lock(receiveMutex_);
    receiveCallback_ = callback;
}

void VideoCodingModule::RegisterFrameTypeCallback(VCMFrameTypeCallback* callback)
{
    std::lock_guard lock(bufferMutex_);
    frameTypeCallback_ = callback;
}

void VideoCodingModule::RegisterPacketRequestCallback(VCMPacketRequestCallback* callback)
{
    std::lock_guard lock(bufferMutex_);
    packetRequestCallback_ = callback;
}

void VideoCodingModule::RegisterDecodedFrameObserver(VideoDecodedFrameObserver* observer)
{
    std::lock_guard lock(receiveMutex_);
    decodedObserver_ = observer;
}

int32_t VideoCodingModule::IncomingPacket(const uint8_t* payload, uint16_t length, const WebRtcRTPHeader& header)
{
    if (!payload || length == 0)
        return -1;
    VideoPacket packet;
    packet.sequenceNumber = header.header.sequenceNumber;
    packet.timestamp = header.header.timestamp;
    packet.marker = header.header.marker;
    packet.firstPacket = header.video.isFirstPacket;
    packet.keyFrame = header.frameType == kVideoFrameKey;
    // An H.264 key frame begins with its parameter sets: a slice without them
    // in front may follow them.
    packet.startUncertain = header.video.codec == kRtpH264Video && packet.keyFrame && packet.firstPacket &&
                            !header.video.h264ParameterSets;
    // Whatever is not VP8 is treated as H.264.
    packet.codec = header.video.codec == kRtpVp8Video ? kVideoCodecVP8 : kVideoCodecH264;
    packet.rotation = header.video.rotation;
    // The payload is copied; the caller's buffer is free again after the call.
    packet.data.assign(payload, payload + length);
    {
        std::lock_guard lock(bufferMutex_);
        const int64_t now = TickTime::MillisecondTimestamp();
        buffer_.InsertPacket(std::move(packet), now);
        // After a quiet second Process may be up to 100 ms away; the first new packet brings it to
        // within 10 ms.
        if (lastPacketMs_ < 0 || now - lastPacketMs_ >= kIdleAfterMs)
            nextProcessMs_ = std::min(nextProcessMs_, now + kProcessIntervalMs);
        lastPacketMs_ = now;
    }
    frameEvent_->Set();
    return 0;
}

int32_t VideoCodingModule::Decode(uint16_t maxWaitMs)
{
    {
        std::lock_guard lock(receiveMutex_);
        if (!decoder_)
            return -1;
    }
    const int64_t deadline = TickTime::MillisecondTimestamp() + maxWaitMs;
    AssembledFrame frame;
    // The buffer is asked at least once, even with a wait of 0. Each packet sets the event,
    // whether or not it completes a frame, so a wake-up leads to another look and a wait for what
    // is left: 70 ms if 30 of 100 have passed.
    for (;;) {
        const int64_t now = TickTime::MillisecondTimestamp();
        bool got;
        {
            std::lock_guard lock(bufferMutex_);
            got = buffer_.NextFrame(now, &frame);
            if (got)
                timing_.IncomingFrame(frame.timestamp, frame.completeMs, frame.retransmitted);
        }
        // bufferMutex_ is free by now, so packets can still come in during the decoding, and
        // DecodeFrame can take receiveMutex_ first.
        if (got)
            return DecodeFrame(frame);
        if (now >= deadline)
            return kVcmNoFrame;
        frameEvent_->Wait(static_cast<unsigned long>(deadline - now));
    }
}

int32_t VideoCodingModule::DecodeFrame(AssembledFrame& frame)
{
    std::lock_guard lock(receiveMutex_);
    // Checked again, since receiveMutex_ was released after the check in Decode.
    if (!decoder_)
        return -1;
    if (frame.codec != receiveCodec_.codecType && receiveCodecs_.count(frame.codec)) {
        // The sender uses another of the registered codecs.
        const VideoCodecSettings& settings = receiveCodecs_[frame.codec];
        // The lookup finds a record because RegisterReceiveCodec stores settings only for types
        // that have one.
        std::unique_ptr<VideoDecoder> decoder = FindVideoCodec(settings.codecType)->makeDecoder();
        if (decoder->InitDecode(settings) != kVideoCodecOk)
            return -1;
        decoder_ = std::move(decoder);
        receiveCodec_ = settings;
        // A fresh decoder has no reference pictures, so a delta frame is given up and the buffer
        // waits for a key frame.
        if (!frame.keyFrame) {
            std::lock_guard buffer(bufferMutex_);
            buffer_.WaitForKeyFrame();
            return kVcmNoFrame;
        }
    }
    if (resetDecoder_) {
        // Carries out the reset that ResetDecoder only marked, between two frames. As after a
        // codec switch, only a key frame can go on from here.
        resetDecoder_ = false;
        decoder_->Reset();
        if (!frame.keyFrame) {
            std::lock_guard buffer(bufferMutex_);
            buffer_.WaitForKeyFrame();
            return kVcmNoFrame;
        }
    }
    EncodedImage image;
    image.buffer = frame.data.data();
    image.length = uint32_t(frame.data.size());
    image.size = image.length;
    image.timeStamp = frame.timestamp;
    image.frameType = frame.keyFrame ? kKeyFrame : kDeltaFrame;
    image.completeFrame = true;
    const int64_t start = TickTime::MillisecondTimestamp();
    VideoFrame* picture = nullptr;
    DecodeInfo info;
    const int32_t result = decoder_->Decode(image, &picture, info);
    const int64_t end = TickTime::MillisecondTimestamp();
    bool wantKey = false;
    if (receiveSink_)
        wantKey = receiveSink_->OfferEncoded(image);
    // The result decides; the record is read only after a success.
    if (result != kVideoCodecOk || !info.pictureProduced || !picture) {
        ++receiveStats_.decodeErrors;
        std::lock_guard buffer(bufferMutex_);
        buffer_.WaitForKeyFrame();
        return -1;
    }
    ++receiveStats_.framesDecoded;
    receiveStats_.keyFramesDecoded += frame.keyFrame;
    // The picture belongs to the decoder and is valid only until its next call, so it is taken
    // over here, still under receiveMutex_.
    decoded_.SwapFrame(*picture);
    {
        std::lock_guard buffer(bufferMutex_);
        // The duration goes in before the render time is asked for, so the estimate can already
        // reflect this frame.
        timing_.DecodeTime(end - start);
        decoded_.SetRenderTime(timing_.RenderTimeMs(frame.timestamp));
        if (wantKey)
            keyRequestPending_ = true;
    }
    decoded_.SetTimeStamp(frame.timestamp);
    if (decodedObserver_)
        decodedObserver_->DecodedFrame(decoded_);
    if (receiveSink_)
        receiveSink_->OfferRaw(decoded_);
    // The rotation comes in 64ths of a quarter turn: 64 gives 90 degrees, 128 gives 180 and 192
    // gives 270. It is set after the observer and the sink have had the picture.
    decoded_.SetRotation(uint16_t(frame.rotation * 90 / 64 % 360));
    if (receiveCallback_)
        receiveCallback_->FrameToRender(decoded_);
    return 0;
}

int32_t VideoCodingModule::ResetDecoder()
{
    std::lock_guard lock(receiveMutex_);
    resetDecoder_ = true;
    return 0;
}

int32_t VideoCodingModule::SetReceiveChannelParameters(uint32_t rttMs)
{
    // Atomic, so Process can read it without a shared mutex.
    rttMs_ = rttMs;
    return 0;
}

int VideoCodingModule::CurrentVideoDelayMs() const
{
    std::lock_guard lock(bufferMutex_);
    return timing_.CurrentDelayMs();
}

void VideoCodingModule::SetMinimumPlayoutDelay(int ms)
{
    std::lock_guard lock(bufferMutex_);
    timing_.SetMinimumDelay(ms);
}

VCMReceiveStatistics VideoCodingModule::ReceiveStatistics() const
{
    std::lock_guard lock(receiveMutex_);
    VCMReceiveStatistics stats = receiveStats_;
    std::lock_guard buffer(bufferMutex_);
    stats.keyFrameRequests = receiveStats_.keyFrameRequests;
    stats.nackRequests = receiveStats_.nackRequests;
    return stats;
}

int64_t VideoCodingModule::TimeUntilNextProcess()
{
    std::lock_guard lock(bufferMutex_);
    // Zero or negative when Process is due.
    return nextProcessMs_ - TickTime::MillisecondTimestamp();
}

// Collects the requests under bufferMutex_ and makes the calls after releasing it, so a callback
// may re-enter the module.
int32_t VideoCodingModule::Process()
{
    const int64_t now = TickTime::MillisecondTimestamp();
    std::vector<uint16_t> missing;
    VCMPacketRequestCallback* resend;
    VCMFrameTypeCallback* keyFrame = nullptr;
    {
        std::lock_guard lock(bufferMutex_);
        resend = packetRequestCallback_;
        if (resend)
            missing = buffer_.NackList(now, int64_t(rttMs_.load()));
        // The buffer is asked first on purpose: with the operands swapped, a request already
        // pending would skip the call and leave the buffer's own request uncleared.
        keyRequestPending_ = buffer_.TakeKeyFrameRequest() || keyRequestPending_;
        // Two round trips give the key frame time to arrive before it is asked for again: 100 ms
        // gives the minimum of 300, 250 ms gives 500. Until then, or while no callback is
        // registered, the request stays pending.
        const int64_t interval = std::max<int64_t>(kMinKeyRequestIntervalMs, 2 * int64_t(rttMs_.load()));
        if (keyRequestPending_ && frameTypeCallback_ && (lastKeyRequestMs_ < 0 || now - lastKeyRequestMs_ >= interval)) {
            keyFrame = frameTypeCallback_;
            keyRequestPending_ = false;
            lastKeyRequestMs_ = now;
            ++receiveStats_.keyFrameRequests;
        }
        receiveStats_.nackRequests += int(missing.size());
        // A pending key frame request keeps the short interval even when no packets arrive.
        const bool idle = !keyRequestPending_ && (lastPacketMs_ < 0 || now - lastPacketMs_ >= kIdleAfterMs);
        nextProcessMs_ = now + (idle ? kIdleProcessIntervalMs : kProcessIntervalMs);
    }
    if (resend && !missing.empty())
        resend->ResendPackets(missing.data(), uint16_t(missing.size()));
    if (keyFrame)
        keyFrame->RequestKeyFrame();
    return 0;
}

}  // namespace webrtc
