/*
 * Keeps a set of frame receivers and passes them frames, delay changes and format questions, all
 * under mutex_, so the lock is held while receivers run. Registering and deregistering change the
 * set under that lock and tell the derived class through FrameCallbackChanged once it is free.
 * DeliverFrame records its thread in delivering_, which is how those two recognise a call from
 * inside a delivery.
 */
#include "voip/engine/video_engine/ViEFrameProvider.h"

#include <algorithm>

namespace webrtc {

namespace {
constexpr int kDefaultWidth = 352, kDefaultHeight = 288, kDefaultFrameRate = 15;
}

ViEFrameProviderBase::ViEFrameProviderBase(int id, int engineId) : id_(id), engineId_(engineId) {}

ViEFrameProviderBase::~ViEFrameProviderBase() = default;

int ViEFrameProviderBase::RegisterFrameCallback(ViEFrameCallback* callback)
{
    // Asked before locking: a delivery on this thread already holds mutex_, which is not
    // recursive.
    if (!callback || InsideDelivery())
        return -1;
    {
        std::lock_guard lock(mutex_);
        if (!callbacks_.emplace(callback, true).second)
            return -1;
        // Still under the lock, so the newcomer knows the delay before its first frame can arrive.
        callback->DelayChanged(frameDelay_);
    }
    // Outside the lock, so an override may call back, for example to count the callbacks.
    FrameCallbackChanged();
    return 0;
}

int ViEFrameProviderBase::DeregisterFrameCallback(const ViEFrameCallback* callback)
{
    if (InsideDelivery())
        return -1;
    {
        std::lock_guard lock(mutex_);
        if (!callbacks_.erase(const_cast<ViEFrameCallback*>(callback)))
            return -1;
    }
    FrameCallbackChanged();
    return 0;
}

bool ViEFrameProviderBase::IsFrameCallbackRegistered(const ViEFrameCallback* callback)
{
    std::lock_guard lock(mutex_);
    return callbacks_.count(const_cast<ViEFrameCallback*>(callback)) > 0;
}

std::vector<ViEFrameCallback*> ViEFrameProviderBase::GetFrameCallbacks()
{
    std::lock_guard lock(mutex_);
    std::vector<ViEFrameCallback*> out;
    for (const auto& entry : callbacks_)
        out.push_back(entry.first);
    return out;
}

int ViEFrameProviderBase::NumberOfRegisteredFrameCallbacks()
{
    std::lock_guard lock(mutex_);
    return int(callbacks_.size());
}

void ViEFrameProviderBase::DeliverFrame(VideoFrame& frame)
{
    std::lock_guard lock(mutex_);
    delivering_ = std::this_thread::get_id();
    if (callbacks_.size() == 1) {
        callbacks_.begin()->first->DeliverVideoFrame(frame);
    } else if (callbacks_.size() > 1) {
        // Made at the first need and kept, so later deliveries reuse the frame.
        if (!extraFrame_)
            extraFrame_ = std::make_unique<VideoFrame>();
        for (const auto& entry : callbacks_) {
            // Afresh for each: a callback may change or take its copy.
            extraFrame_->CopyFrame(frame);
            entry.first->DeliverVideoFrame(*extraFrame_);
        }
    }
    // A default id matches no running thread, so InsideDelivery is false again for everyone.
    delivering_ = std::thread::id();
}

void ViEFrameProviderBase::SetFrameDelay(int delayMs)
{
    std::lock_guard lock(mutex_);
    frameDelay_ = delayMs;
    for (const auto& entry : callbacks_)
        entry.first->DelayChanged(delayMs);
}

int ViEFrameProviderBase::FrameDelay()
{
    std::lock_guard lock(mutex_);
    return frameDelay_;
}

void ViEFrameProviderBase::GetBestFormat(int& width, int& height, int& frameRate)
{
    // Zero stands for no preference. Receivers asking for 640 x 360 at 15 and 480 x 480 at 30 give
    // 640 x 480 at 30, a format neither asked for.
    int bestWidth = 0, bestHeight = 0, bestRate = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : callbacks_) {
            int w = 0, h = 0, r = 0;
            if (entry.first->GetPreferedFrameSettings(w, h, r) != 0)
                continue;
            bestWidth = std::max(bestWidth, w);
            bestHeight = std::max(bestHeight, h);
            bestRate = std::max(bestRate, r);
        }
    }
    width = bestWidth ? bestWidth : kDefaultWidth;
    height = bestHeight ? bestHeight : kDefaultHeight;
    frameRate = bestRate ? bestRate : kDefaultFrameRate;
}

}  // namespace webrtc
