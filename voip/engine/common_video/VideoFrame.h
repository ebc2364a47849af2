#pragma once
// A raw video frame of the engine: an owned sample buffer (its capacity and
// the bytes used), the 90 kHz timestamp, the size, the render time in
// milliseconds of the engine's tick clock and the rotation in degrees.
// Capturers and decoders produce I420: Y, then U, then V, each plane's pitch
// its width.
#include <cstdint>
#include <vector>

namespace webrtc {

enum RawVideoType {
    kVideoI420 = 0,
    kVideoYV12 = 1,
    kVideoYUY2 = 2,
    kVideoUYVY = 3,
    kVideoIYUV = 4,
    kVideoARGB = 5,
    kVideoRGB24 = 6,
    kVideoUnknown = 99,
};

enum VideoCodecType {
    kVideoCodecH264 = 0,
    kVideoCodecVP8 = 1,
    kVideoCodecRED = 2,
    kVideoCodecULPFEC = 3,
    kVideoCodecUnknown = 4,
};

// Bytes of an I420 picture of that size (odd sizes round the chroma up).
uint32_t I420Size(uint32_t width, uint32_t height);

class VideoFrame {
public:
    // Grows the buffer to at least `size` bytes, keeping what it holds.
    void VerifyAndAllocate(uint32_t size);
    // -1 when `length` is beyond the buffer.
    int32_t SetLength(uint32_t length);
    // The other frame's bytes and fields; the buffer grows as needed.
    void CopyFrame(const VideoFrame& other);
    void CopyFrame(uint32_t length, const uint8_t* data);
    // Exchanges buffers and fields.
    void SwapFrame(VideoFrame& other);
    void Free();

    uint8_t* Buffer() { return buffer_.data(); }
    const uint8_t* Buffer() const { return buffer_.data(); }
    uint32_t Size() const { return uint32_t(buffer_.size()); }
    uint32_t Length() const { return length_; }
    uint32_t TimeStamp() const { return timestamp_; }
    void SetTimeStamp(uint32_t timestamp) { timestamp_ = timestamp; }
    uint32_t Width() const { return width_; }
    void SetWidth(uint32_t width) { width_ = width; }
    uint32_t Height() const { return height_; }
    void SetHeight(uint32_t height) { height_ = height; }
    int64_t RenderTimeMs() const { return renderTimeMs_; }
    void SetRenderTime(int64_t ms) { renderTimeMs_ = ms; }
    uint16_t Rotation() const { return rotation_; }
    void SetRotation(uint16_t degrees) { rotation_ = degrees; }

private:
    std::vector<uint8_t> buffer_;
    uint32_t length_ = 0;
    uint32_t timestamp_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    int64_t renderTimeMs_ = 0;
    uint16_t rotation_ = 0;
};

}  // namespace webrtc
