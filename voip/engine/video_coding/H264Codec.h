#pragma once
// The project's H.264 encoder and decoder on the engine's codec interfaces.
// The encoder writes an Annex B stream; the decoder takes the frames the
// jitter buffer assembles from stored RTP payloads (each behind its 16-bit
// length: single NAL units, STAP-A aggregates, FU-A fragments) apart into
// NAL units and decodes them.
#include "voip/engine/video_coding/VideoCodec.h"
#include "voip/h264/H264Enc.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct H264DecInstance;

namespace webrtc {

class H264Encoder final : public VideoEncoder {
public:
    H264Encoder() = default;
    ~H264Encoder() override { Release(); }

    int32_t InitEncode(const VideoCodecSettings& settings) override;
    // Flags: bit 0 forces an IDR picture; bits 3, 4, 5, 7 and 8 choose the
    // reference and the long-term slot kept, as the VP8 encoder's flags do.
    int32_t Encode(uint32_t requestFlags, const VideoFrame& input, EncodedImage& out) override;
    int32_t Release() override;
    int32_t Reset() override;
    int32_t SetRates(uint32_t bitrateKbps, uint32_t frameRate) override;
    int32_t GetRates(uint32_t& bitrateKbps, uint32_t& frameRate) override;
    int32_t SetCodecControl(int32_t) override { return kVideoCodecOk; }
    uint32_t MaxEncodedBytes() const override { return workSize_; }

    // The byte budget of a picture: IDR pictures get their own.
    static uint32_t ByteBudget(uint32_t bitrateKbps, uint32_t frameRate, bool idr);

private:
    struct AlignedFree {
        void operator()(uint8_t* p) const;
    };
    using Block = std::unique_ptr<uint8_t[], AlignedFree>;
    int32_t Build();

    int32_t width_ = 0, height_ = 0;
    int32_t maxBitrate_ = 0;
    bool initialised_ = false;
    Block context_, work_;
    uint32_t workSize_ = 0;
    std::unique_ptr<H264EncStreamParams> stream_;
    std::unique_ptr<H264EncFrameParams> frame_;
    uint32_t bitrate_ = 0, frameRate_ = 0;
};

class H264Decoder final : public VideoDecoder {
public:
    H264Decoder() = default;
    ~H264Decoder() override { Release(); }

    int32_t InitDecode(const VideoCodecSettings& settings) override;
    int32_t Decode(const EncodedImage& input, VideoFrame** picture, DecodeInfo& info) override;
    int32_t Release() override;
    int32_t Reset() override;

private:
    // Feeds one NAL unit; false when the stream error ends decoding.
    bool DecodeNal(const uint8_t* nal, uint32_t length, uint32_t timestamp, int32_t* result);
    void FetchPictures(uint32_t timestamp, int32_t* result);
    void CheckParameterSet(const uint8_t* nal, uint32_t length);

    std::unique_ptr<uint8_t[]> nal_;
    uint32_t nalCapacity_ = 0;
    uint8_t sps_[100] = {};
    uint32_t spsLength_ = 0;
    VideoFrame picture_;
    bool initialised_ = false;
    H264DecInstance* decoder_ = nullptr;
    bool streamError_ = false;
};

// Reads the 16-bit big-endian length L at `*position`: past `end` with it,
// the cursor goes to `end` and 0 is returned; otherwise the L bytes go to
// `destination` when L is below `capacity`, the cursor moves past them and
// L is returned.
uint32_t H264NextNal(const uint8_t** position, const uint8_t* end, uint8_t* destination, uint32_t capacity);

// Takes a frame of stored payloads (each behind its 16-bit big-endian
// length: single NAL units, STAP-A aggregates, FU-A fragments) apart and
// hands every whole NAL unit, rebuilt in `scratch`, to `deliver`. Reading ends
// at a length past the frame; a unit longer than `capacity` and fragments
// whose start was not seen are skipped.
void H264ForEachNal(const uint8_t* frame, uint32_t length, uint8_t* scratch, uint32_t capacity,
                    const std::function<void(const uint8_t* nal, uint32_t length)>& deliver);

}  // namespace webrtc
