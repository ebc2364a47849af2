#pragma once
// Watchers of a channel's media as it passes: the encoded frame and the raw
// frame, on the encoding side (source type 2: after encoding, and the frame
// that was encoded) or the receive side (type 1: before decoding, and the
// decoded frame). Sinks are called on the coding threads and must not block.
#include <mutex>

namespace webrtc {

struct EncodedImage;
class VideoFrame;

enum VideoFrameSourceType { kVideoReceiveSource = 1, kVideoEncoderSource = 2 };

class VideoFrameSink {
public:
    virtual ~VideoFrameSink() = default;
    // true when the sink wants a key frame.
    virtual bool OnEncodedFrame(const EncodedImage& image) = 0;
    virtual void OnRawFrame(const VideoFrame& frame) = 0;
};

// One source's sink, set and called under its own lock: once Set has
// returned, the sink it replaced is not called again.
class FrameSinkSlot {
public:
    void Set(VideoFrameSink* sink)
    {
        std::lock_guard lock(mutex_);
        sink_ = sink;
    }
    bool Connected()
    {
        std::lock_guard lock(mutex_);
        return sink_ != nullptr;
    }
    // The sink's answer; false without a sink.
    bool OfferEncoded(const EncodedImage& image)
    {
        std::lock_guard lock(mutex_);
        return sink_ && sink_->OnEncodedFrame(image);
    }
    void OfferRaw(const VideoFrame& frame)
    {
        std::lock_guard lock(mutex_);
        if (sink_)
            sink_->OnRawFrame(frame);
    }

private:
    std::mutex mutex_;
    VideoFrameSink* sink_ = nullptr;
};

}  // namespace webrtc
