#pragma once
// The video codecs as the engine sees them: the codec record the codec
// sub-interface reads and writes, the encoded frame, the encoder and decoder
// interfaces every codec implements, and the table of built-in codecs (one
// record per codec type with its payload name, payload type and factories,
// in the order the engine lists them).
#include "voip/engine/common_video/VideoFrame.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace webrtc {

// Results of the codecs' operations.
enum VideoCodecStatus : int32_t {
    kVideoCodecOk = 0,
    kVideoCodecError = -1,
    kVideoCodecMemory = -3,
    kVideoCodecErrParameter = -4,
    kVideoCodecUninitialized = -7,
    kVideoCodecIncompleteFrame = -12,
};

namespace video_payload {
constexpr uint8_t kVp8 = 120;
constexpr uint8_t kH264 = 122;
constexpr uint8_t kRed = 96;
constexpr uint8_t kUlpfec = 97;
}  // namespace video_payload

// How hard the encoder works (VP8: the speed setting).
enum VideoCodecComplexity : int32_t {
    kComplexityNormal = 0,
    kComplexityHigh = 1,
    kComplexityHigher = 2,
    kComplexityMax = 3,
};

inline constexpr int kPayloadNameSize = 32;

struct VideoCodecSettings {
    VideoCodecType codecType = kVideoCodecUnknown;
    char plName[kPayloadNameSize] = {};
    uint8_t plType = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t startBitrate = 0;  // kbit/s
    uint32_t maxBitrate = 0;    // kbit/s, 0 no cap
    uint32_t minBitrate = 0;    // kbit/s
    int32_t maxFramerate = 0;
    // Codec-specific; the engine passes them through.
    VideoCodecComplexity complexity = kComplexityNormal;
};

// Valid for a send or receive codec: type 0 named "H264...", type 1 exactly
// "VP8", type 2 "red..." and type 3 "ULPFEC..." in any case.
bool VideoCodecValid(const VideoCodecSettings& codec);

enum VideoFrameKind : uint32_t { kKeyFrame = 3, kDeltaFrame = 4 };

struct EncodedImage {
    uint32_t encodedWidth = 0;
    uint32_t encodedHeight = 0;
    uint32_t timeStamp = 0;
    uint32_t frameType = kDeltaFrame;
    bool droppable = false;
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    uint32_t size = 0;  // capacity of buffer
    bool completeFrame = false;
};

// Request flags an encoder takes with each frame.
namespace encode_flag {
constexpr uint32_t kForceKeyFrame = 0x1;
constexpr uint32_t kNoRefLast = 0x8;
constexpr uint32_t kNoRefGolden = 0x10;
constexpr uint32_t kNoRefAltRef = 0x20;
constexpr uint32_t kNoUpdateGolden = 0x80;
constexpr uint32_t kNoUpdateAltRef = 0x100;
}  // namespace encode_flag

// Written by Decode: whether a picture came out, and whether the stream
// had an error.
struct DecodeInfo {
    uint8_t pictureProduced = 0;
    uint8_t streamError = 0;
    uint8_t done = 0;
    int32_t counter = 0;
};

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    virtual int32_t InitEncode(const VideoCodecSettings& settings) = 0;
    // The stream goes into `out`, whose buffer holds MaxEncodedBytes().
    virtual int32_t Encode(uint32_t requestFlags, const VideoFrame& input, EncodedImage& out) = 0;
    virtual int32_t Release() = 0;
    virtual int32_t Reset() = 0;
    virtual int32_t SetRates(uint32_t bitrateKbps, uint32_t frameRate) = 0;
    virtual int32_t GetRates(uint32_t& bitrateKbps, uint32_t& frameRate) = 0;
    virtual int32_t SetCodecControl(int32_t value) = 0;
    // The largest frame Encode may write for the configured size.
    virtual uint32_t MaxEncodedBytes() const = 0;
};

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    virtual int32_t InitDecode(const VideoCodecSettings& settings) = 0;
    // `*picture` points at the decoder's own frame when info.pictureProduced
    // is 1; valid until the next call.
    virtual int32_t Decode(const EncodedImage& input, VideoFrame** picture, DecodeInfo& info) = 0;
    virtual int32_t Release() = 0;
    virtual int32_t Reset() = 0;
};

struct VideoCodecRecord {
    VideoCodecType type;
    const char* name;  // the payload name, as in SDP
    uint8_t payloadType;
    std::unique_ptr<VideoEncoder> (*makeEncoder)();
    std::unique_ptr<VideoDecoder> (*makeDecoder)();
};

// The codecs built in, in the order the engine lists them (VP8, H.264).
std::span<const VideoCodecRecord* const> VideoCodecs();
// Null for a type no codec has.
const VideoCodecRecord* FindVideoCodec(VideoCodecType type);

extern const VideoCodecRecord kVp8Codec, kH264Codec;

}  // namespace webrtc
