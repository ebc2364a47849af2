/*
 * Keeps a frame's storage apart from its used length: storage grows on demand and shrinks only
 * when freed or swapped, so a reused frame seldom reallocates.
 */
#include "voip/engine/common_video/VideoFrame.h"

#include <algorithm>
#include <utility>

namespace webrtc {

uint32_t I420Size(uint32_t width, uint32_t height)
{
    // For 5x3 this gives 15 + 2 * 3 * 2 = 27 bytes.
    return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
}

void VideoFrame::VerifyAndAllocate(uint32_t size)
{
    // Growing may move the storage, so pointers taken from Buffer() earlier are then stale.
    if (size > buffer_.size())
        buffer_.resize(size);
}

int32_t VideoFrame::SetLength(uint32_t length)
{
    if (length > buffer_.size())
        return -1;
    length_ = length;
    return 0;
}

void VideoFrame::CopyFrame(const VideoFrame& other)
{
    CopyFrame(other.length_, other.buffer_.data());
    timestamp_ = other.timestamp_;
    width_ = other.width_;
    height_ = other.height_;
    renderTimeMs_ = other.renderTimeMs_;
    rotation_ = other.rotation_;
}

void VideoFrame::CopyFrame(uint32_t length, const uint8_t* data)
{
    VerifyAndAllocate(length);
    // With a zero length, data is not read and may be null.
    if (length)
        std::copy_n(data, length, buffer_.data());
    length_ = length;
}

void VideoFrame::SwapFrame(VideoFrame& other)
{
    std::swap(buffer_, other.buffer_);
    std::swap(length_, other.length_);
    std::swap(timestamp_, other.timestamp_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(renderTimeMs_, other.renderTimeMs_);
    std::swap(rotation_, other.rotation_);
}

void VideoFrame::Free()
{
    // Swapping with an empty temporary releases the memory; clear() would keep the capacity.
    std::vector<uint8_t>().swap(buffer_);
    length_ = timestamp_ = width_ = height_ = 0;
    renderTimeMs_ = 0;
    rotation_ = 0;
}

}  // namespace webrtc
