/*
 * Moves decoded pictures from the delivering thread through a queue to a render thread, and their
 * buffers back through a pool. Where locks nest, streamMutex_ comes first, then threadMutex_, then
 * bufferMutex_; keep that order to avoid a deadlock. The thread's life hangs on thread_: a pass
 * that finds it empty ends the loop.
 */
#include "voip/engine/video_engine/IncomingVideoStreamBuf.h"

#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/system_wrappers/ThreadWrapper.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"

#include <algorithm>

namespace webrtc {

IncomingVideoStreamBuf::IncomingVideoStreamBuf() : event_(EventWrapper::Create()) {}

IncomingVideoStreamBuf::~IncomingVideoStreamBuf() { Stop(); }

void IncomingVideoStreamBuf::SetRenderCallback(ViEFrameCallback* callback)
{
    // Pass holds this mutex during the callback, so once this returns the old callback is no
    // longer in use. For the same reason a callback must not call this or Stop itself.
    std::lock_guard lock(threadMutex_);
    callback_ = callback;
}

int32_t IncomingVideoStreamBuf::Start()
{
    std::lock_guard stream(streamMutex_);
    if (running_)
        return 0;
    std::unique_ptr<ThreadWrapper> thread =
        ThreadWrapper::CreateThread(&IncomingVideoStreamBuf::Run, this, kRealtimePriority, "VideoStream_Incoming");
    if (!thread)
        return -1;
    {
        // Held until the start has succeeded or failed, so the new thread's first pass cannot look
        // at thread_ too early.
        std::lock_guard lock(threadMutex_);
        thread_ = std::move(thread);
        unsigned id = 0;
        if (!thread_->Start(id)) {
            thread_.reset();
            return -1;
        }
    }
    running_ = true;
    return 0;
}

int32_t IncomingVideoStreamBuf::Stop()
{
    std::lock_guard stream(streamMutex_);
    if (!running_)
        return 0;
    running_ = false;
    std::unique_ptr<ThreadWrapper> thread;
    {
        std::lock_guard lock(threadMutex_);
        thread = std::move(thread_);
    }
    // Without its object the thread's next pass ends it.
    event_->Set();
    // Called without threadMutex_, which the last pass needs in order to see that thread_ is gone.
    thread->Stop();
    std::lock_guard buffer(bufferMutex_);
    queue_.clear();
    pool_.clear();
    return 0;
}

bool IncomingVideoStreamBuf::Running()
{
    std::lock_guard stream(streamMutex_);
    return running_;
}

size_t IncomingVideoStreamBuf::Waiting()
{
    std::lock_guard buffer(bufferMutex_);
    return queue_.size();
}

size_t IncomingVideoStreamBuf::Pooled()
{
    std::lock_guard buffer(bufferMutex_);
    return pool_.size();
}

int32_t IncomingVideoStreamBuf::DeliverFrame(VideoFrame& frame)
{
    {
        std::lock_guard stream(streamMutex_);
        if (!running_)
            return -1;
    }
    const int64_t now = TickTime::MillisecondTimestamp();
    size_t waiting;
    {
        std::lock_guard buffer(bufferMutex_);
        if (frame.RenderTimeMs() < now - kMaxLateMs || frame.RenderTimeMs() > now + kMaxEarlyMs)
            return -1;
        std::unique_ptr<VideoFrame> picture;
        // Pooled buffers are used first; the limit on waiting pictures only decides whether a new
        // one may be made.
        if (!pool_.empty()) {
            picture = std::move(pool_.back());
            pool_.pop_back();
        } else if (queue_.size() > kMaxWaiting) {
            return -1;
        } else {
            picture = std::make_unique<VideoFrame>();
        }
        // Enlarged before the swap because the caller gets this buffer back for its next picture.
        if (frame.Length() > 0 && picture->Size() < frame.Length())
            picture->VerifyAndAllocate(frame.Length());
        picture->SwapFrame(frame);
        // Kept in delivery order, not sorted by render time: Pass looks only at the front, so a
        // picture due sooner waits behind an earlier delivery.
        queue_.push_back(std::move(picture));
        waiting = queue_.size();
    }
    if (waiting == 1)
        event_->Set();
    return int32_t(waiting);
}

bool IncomingVideoStreamBuf::Run(void* self) { return static_cast<IncomingVideoStreamBuf*>(self)->Pass(); }

bool IncomingVideoStreamBuf::Pass()
{
    if (event_->Wait(static_cast<unsigned long>(waitMs_.load())) == kEventError)
        return true;
    std::unique_ptr<VideoFrame> shown;
    int64_t wake;
    const int64_t now = TickTime::MillisecondTimestamp();
    {
        std::lock_guard lock(threadMutex_);
        if (!thread_)
            return false;
        std::lock_guard buffer(bufferMutex_);
        // At 1000, with pictures for 980, 1008 and 1030, the first returns to the pool, the second
        // is shown and the wake time becomes 1020.
        while (!queue_.empty() && queue_.front()->RenderTimeMs() <= now + kDueAheadMs) {
            if (shown) {
                // Late behind a newer picture: back to the pool unseen.
                shown->SetLength(0);
                shown->SetWidth(0);
                shown->SetHeight(0);
                shown->SetRenderTime(0);
                pool_.push_back(std::move(shown));
            }
            shown = std::move(queue_.front());
            queue_.pop_front();
        }
        wake = queue_.empty() ? now + kIdleWakeMs : queue_.front()->RenderTimeMs() - kDueAheadMs;
    }
    if (shown) {
        {
            // bufferMutex_ is free here, so a slow callback does not hold up deliveries. The
            // picture returns to the pool afterwards, so the callback must not keep a reference to
            // it.
            std::lock_guard lock(threadMutex_);
            if (callback_)
                callback_->DeliverVideoFrame(*shown);
        }
        std::lock_guard buffer(bufferMutex_);
        pool_.push_back(std::move(shown));
    }
    // The next pass waits until the next picture is due (a delivery to an
    // empty queue wakes it earlier).
    const int64_t after = TickTime::MillisecondTimestamp();
    // Takes off the time the callback used: a wake time of 1020 reached at 1015 leaves 5 ms, and
    // one already past leaves 0.
    waitMs_ = std::clamp<int64_t>(wake - after, 0, kIdleWakeMs);
    return true;
}

}  // namespace webrtc
