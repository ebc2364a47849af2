#pragma once
// The video coding module of one encoder stage (send side) or channel
// (receive side).
//
// Send side: frames are encoded with the send codec (created by codec type
// from the codec table), the encoded frames go to the packetization
// callback with their video header (a 15-bit picture id that starts at a
// random value, a 5-bit key-frame index advanced per key frame, the
// rotation code); a frame dropper fed by the bytes sent keeps the rate,
// the network's rate and the measured frame rate reach the encoder, and
// with quality-mode adaptation on a low rate for the picture size asks the
// stage to send a smaller picture.
//
// Receive side: payloads are assembled into frames by the jitter buffer,
// which asks for missing packets (NACK) and key frames through the
// callbacks; complete frames are decoded from a key frame on, get their
// render time and go to the receive callback.
#include "voip/engine/common_video/VideoFrame.h"
#include "voip/engine/common_video/VideoFrameSink.h"
#include "voip/engine/rtp_rtcp/RtpVideo.h"
#include "voip/engine/system_wrappers/ProcessThread.h"
#include "voip/engine/video_coding/FrameDropper.h"
#include "voip/engine/video_coding/VideoCodec.h"
#include "voip/engine/video_coding/VideoJitterBuffer.h"
#include "voip/engine/video_coding/VideoTiming.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace webrtc {

class EventWrapper;

// Protection kinds.
enum VCMVideoProtection { kProtectionNack = 0, kProtectionFec = 3, kProtectionNackFec = 4 };

// Where encoded frames go to be packetized.
class VCMPacketizationCallback {
public:
    virtual ~VCMPacketizationCallback() = default;
    virtual int32_t SendData(FrameType frameType, int8_t payloadType, uint32_t timestamp, const uint8_t* data,
                             uint32_t size, const RTPFragmentationHeader& fragmentation,
                             const RTPVideoHeader* videoHeader) = 0;
};

// The picture the quality mode wants sent.
class VCMQMSettingsCallback {
public:
    virtual ~VCMQMSettingsCallback() = default;
    virtual int32_t SetVideoQMSettings(uint32_t frameRate, uint32_t width, uint32_t height) = 0;
};

class VCMFrameTypeCallback {
public:
    virtual ~VCMFrameTypeCallback() = default;
    virtual int32_t RequestKeyFrame() = 0;
    virtual int32_t SliceLossIndicationRequest(uint64_t /*pictureId*/) { return -1; }
};

class VCMReceiveCallback {
public:
    virtual ~VCMReceiveCallback() = default;
    // A decoded frame with its render time; the callee may swap its buffer.
    virtual int32_t FrameToRender(VideoFrame& frame) = 0;
    virtual int32_t ReceivedDecodedReferenceFrame(uint64_t /*pictureId*/) { return -1; }
};

class VCMPacketRequestCallback {
public:
    virtual ~VCMPacketRequestCallback() = default;
    virtual int32_t ResendPackets(const uint16_t* sequenceNumbers, uint16_t length) = 0;
};

// Sees every decoded frame before it is rendered.
class VideoDecodedFrameObserver {
public:
    virtual ~VideoDecodedFrameObserver() = default;
    virtual void DecodedFrame(const VideoFrame& frame) = 0;
};


// Decode answers besides 0 (a frame decoded) and -1 (an error).
inline constexpr int32_t kVcmNoFrame = 1;

struct VCMSendStatistics {
    int framesEncoded = 0;
    int keyFramesEncoded = 0;
    int framesDropped = 0;  // by the frame dropper
    int qualityModeChanges = 0;
};

struct VCMReceiveStatistics {
    int framesDecoded = 0;
    int keyFramesDecoded = 0;
    int decodeErrors = 0;
    int keyFrameRequests = 0;
    int nackRequests = 0;  // packets asked for, each request counted
};

class VideoCodingModule final : public Module {
public:
    explicit VideoCodingModule(int32_t id);
    ~VideoCodingModule() override;

    // ---- send side
    int32_t InitializeSender();
    // Creates the encoder for the codec type; 0, or -1 for a type without
    // an encoder, a payload type 0, codec type 4, a start bitrate above
    // 1,000,000 or an encoder that refuses the settings.
    int32_t RegisterSendCodec(const VideoCodecSettings& settings);
    // -1 when none is set.
    int32_t SendCodec(VideoCodecSettings* settings) const;
    // The rate the encoder was last given (kbit/s).
    uint32_t Bitrate() const;
    void RegisterTransportCallback(VCMPacketizationCallback* callback);
    void RegisterQMSettingsCallback(VCMQMSettingsCallback* callback);
    void EnableQualityModeAdaptation(bool enable) { qualityMode_ = enable; }
    bool QualityModeAdaptation() const { return qualityMode_; }
    // `incomingWidth` x `incomingHeight`: the frame's size before scaling.
    int32_t AddVideoFrame(const VideoFrame& frame, uint32_t incomingWidth, uint32_t incomingHeight);
    // The next frame is to be of this type (3 key, 4 delta).
    int32_t FrameTypeRequest(FrameType type);
    int32_t SetChannelParameters(uint32_t bitrateKbps, uint8_t fractionLost, uint32_t rttMs);
    // Bytes that went out; they fill the frame dropper's account.
    void SentBytes(uint32_t bytes);
    int32_t OnSLIReceived(uint8_t pictureId);
    int32_t OnRPSIReceived(uint64_t pictureId);
    VCMSendStatistics SendStatistics() const;

    // ---- both sides
    int32_t SetVideoProtection(VCMVideoProtection kind, bool enable);
    bool VideoProtection(VCMVideoProtection kind) const;
    // The slot whose sink sees the frames of one side (source type 2 the
    // send side, 1 the receive side); the owner keeps the slot.
    void SetFrameSink(int source, FrameSinkSlot* slot);

    // ---- receive side
    int32_t InitializeReceiver();
    // -1 for a codec type without a decoder.
    int32_t RegisterReceiveCodec(const VideoCodecSettings& settings);
    void RegisterReceiveCallback(VCMReceiveCallback* callback);
    void RegisterFrameTypeCallback(VCMFrameTypeCallback* callback);
    void RegisterPacketRequestCallback(VCMPacketRequestCallback* callback);
    void RegisterDecodedFrameObserver(VideoDecodedFrameObserver* observer);
    // An H.264 payload behind its 16-bit length, or VP8 frame data.
    int32_t IncomingPacket(const uint8_t* payload, uint16_t length, const WebRtcRTPHeader& header);
    // Decodes the next frame, waiting at most `maxWaitMs` for one: 0, or
    // kVcmNoFrame, or -1 (no receive codec, or the decoder failed).
    int32_t Decode(uint16_t maxWaitMs);
    // The decoder starts afresh (and at a key frame) before the next decode.
    int32_t ResetDecoder();
    int32_t SetReceiveChannelParameters(uint32_t rttMs);
    // Render delay of the received video: jitter, decode time and render
    // allowance, at least the minimum playout delay.
    int CurrentVideoDelayMs() const;
    void SetMinimumPlayoutDelay(int ms);
    VCMReceiveStatistics ReceiveStatistics() const;

    // Module: NACKs and key-frame requests of the receive side.
    int64_t TimeUntilNextProcess() override;
    int32_t Process() override;

private:
    struct QualityMode;
    // The picture the quality mode wants now, if it differs from the last.
    bool QualityModeChange(uint32_t incomingWidth, uint32_t incomingHeight, uint32_t* width, uint32_t* height,
                           uint32_t* frameRate);
    void UpdateRates(int64_t nowMs);  // under sendMutex_
    int32_t DecodeFrame(AssembledFrame& frame);

    const int32_t id_;

    // Send side.
    mutable std::mutex sendMutex_;
    VideoCodecSettings sendCodec_;
    bool haveSendCodec_ = false;
    std::unique_ptr<VideoEncoder> encoder_;
    std::vector<uint8_t> encoded_;
    VCMPacketizationCallback* transport_ = nullptr;
    FrameSinkSlot* sendSink_ = nullptr;
    std::atomic<bool> nextFrameKey_{true};
    uint16_t pictureId_;
    uint8_t keyIndex_ = 0;
    std::deque<int64_t> frameTimes_;  // encoded frames of the last second
    int64_t lastRateUpdateMs_ = -1;
    uint32_t encoderKbps_ = 0, encoderFps_ = 0;
    VCMSendStatistics sendStats_;

    // Rates, dropper and quality mode (the sent-bytes report runs inside a send).
    mutable std::mutex rateMutex_;
    FrameDropper dropper_;
    uint32_t networkKbps_ = 0;
    std::unique_ptr<QualityMode> quality_;
    std::atomic<bool> qualityMode_{false};
    VCMQMSettingsCallback* qmCallback_ = nullptr;
    bool protection_[5] = {};

    // Receive side.
    mutable std::mutex receiveMutex_;  // decoder and callbacks
    mutable std::mutex bufferMutex_;   // jitter buffer and timing
    VideoJitterBuffer buffer_;
    VideoTiming timing_;
    std::unique_ptr<EventWrapper> frameEvent_;
    std::unique_ptr<VideoDecoder> decoder_;
    VideoCodecSettings receiveCodec_;
    // Every receive codec registered, by type: a frame of another registered
    // type switches the decoder to it.
    std::map<VideoCodecType, VideoCodecSettings> receiveCodecs_;
    bool resetDecoder_ = false;
    VideoFrame decoded_;
    VCMReceiveCallback* receiveCallback_ = nullptr;
    VCMFrameTypeCallback* frameTypeCallback_ = nullptr;
    VCMPacketRequestCallback* packetRequestCallback_ = nullptr;
    VideoDecodedFrameObserver* decodedObserver_ = nullptr;
    FrameSinkSlot* receiveSink_ = nullptr;
    std::atomic<uint32_t> rttMs_{0};
    int64_t lastKeyRequestMs_ = -1;
    bool keyRequestPending_ = false;
    int64_t nextProcessMs_ = 0;
    int64_t lastPacketMs_ = -1;  // when the last packet came
    VCMReceiveStatistics receiveStats_;
};

}  // namespace webrtc
