/*
 * Gives the engine a VP8 encoder and decoder that each own one libvpx context behind a State
 * pointer, which keeps libvpx's headers out of this one. InitEncode or InitDecode must succeed
 * first; until then, and after Release, coding calls report the codec as uninitialised.
 */
#pragma once
// VP8 on the engine's codec interfaces, over libvpx.
#include "voip/engine/video_coding/VideoCodec.h"

#include <memory>

namespace webrtc {

class Vp8Encoder final : public VideoEncoder {
public:
    Vp8Encoder();
    // Defined in the .cpp, because unique_ptr needs the complete State to delete it.
    ~Vp8Encoder() override;
    int32_t InitEncode(const VideoCodecSettings& settings) override;
    int32_t Encode(uint32_t requestFlags, const VideoFrame& input, EncodedImage& out) override;
    int32_t Release() override;
    int32_t Reset() override;
    int32_t SetRates(uint32_t bitrateKbps, uint32_t frameRate) override;
    int32_t GetRates(uint32_t& bitrateKbps, uint32_t& frameRate) override;
    int32_t SetCodecControl(int32_t) override { return kVideoCodecOk; }
    uint32_t MaxEncodedBytes() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
    uint32_t width_ = 0, height_ = 0;
    uint32_t maxBitrate_ = 0, bitrate_ = 0, frameRate_ = 30;
};

class Vp8Decoder final : public VideoDecoder {
public:
    Vp8Decoder();
    ~Vp8Decoder() override;
    int32_t InitDecode(const VideoCodecSettings& settings) override;
    int32_t Decode(const EncodedImage& input, VideoFrame** picture, DecodeInfo& info) override;
    int32_t Release() override;
    int32_t Reset() override;

private:
    struct State;
    std::unique_ptr<State> state_;
    // Owned here; Decode hands out a pointer to it.
    VideoFrame picture_;
};

}  // namespace webrtc
