#pragma once
// A receiving channel's decoded pictures waiting for their render time.
// Pictures come in from the decoding thread with the time at which they
// are to be shown; a thread of its own ("VideoStream_Incoming") hands each
// to the render callback when that time has come, and of several due at
// once only the newest. The pictures' buffers are kept for reuse: a
// delivery swaps the caller's buffer for an empty one from the pool.
#include "voip/engine/common_video/VideoFrame.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace webrtc {

class EventWrapper;
class ThreadWrapper;
class ViEFrameCallback;

class IncomingVideoStreamBuf {
public:
    static constexpr int64_t kMaxLateMs = 2000;
    static constexpr int64_t kMaxEarlyMs = 10000;
    static constexpr size_t kMaxWaiting = 300;
    static constexpr int64_t kDueAheadMs = 10;  // shown this much before its time
    static constexpr int64_t kIdleWakeMs = 100;

    IncomingVideoStreamBuf();
    virtual ~IncomingVideoStreamBuf();
    IncomingVideoStreamBuf(const IncomingVideoStreamBuf&) = delete;
    IncomingVideoStreamBuf& operator=(const IncomingVideoStreamBuf&) = delete;

    virtual void SetRenderCallback(ViEFrameCallback* callback);
    // -1 when the thread cannot be started.
    virtual int32_t Start();
    virtual int32_t Stop();
    // The number waiting after the picture was queued (the caller then holds
    // an empty buffer at least as large), or -1 when it was refused: not
    // running, more than 2 s late or 10 s early, or too many waiting.
    virtual int32_t DeliverFrame(VideoFrame& frame);

    bool Running();
    size_t Waiting();
    size_t Pooled();

private:
    static bool Run(void* self);
    bool Pass();

    std::mutex streamMutex_;  // start and stop
    std::mutex threadMutex_;  // the thread object and the callback call
    std::mutex bufferMutex_;  // queue and pool
    std::unique_ptr<ThreadWrapper> thread_;
    std::unique_ptr<EventWrapper> event_;
    bool running_ = false;
    std::atomic<int64_t> waitMs_{kDueAheadMs};
    ViEFrameCallback* callback_ = nullptr;
    std::deque<std::unique_ptr<VideoFrame>> queue_;
    std::vector<std::unique_ptr<VideoFrame>> pool_;
};

}  // namespace webrtc
