#pragma once
// Receivers of raw video frames and the providers (capturers, channels) that
// deliver every frame to a set of them. A provider holds its lock while the
// callbacks run: a callback must not block, and it cannot register or
// deregister callbacks of the provider delivering to it (such a call from
// inside a delivery is refused instead of deadlocking).
#include "voip/engine/common_video/VideoFrame.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace webrtc {

class ViEFrameCallback {
public:
    virtual ~ViEFrameCallback() = default;
    virtual void DeliverVideoFrame(VideoFrame& frame) = 0;
    virtual void DelayChanged(int32_t /*delayMs*/) {}
    // 0 with the size and rate this receiver would like, -1 for none.
    virtual int GetPreferedFrameSettings(int& /*width*/, int& /*height*/, int& /*frameRate*/) { return -1; }
};

class ViEFrameProviderBase {
public:
    ViEFrameProviderBase(int id, int engineId);
    virtual ~ViEFrameProviderBase();
    ViEFrameProviderBase(const ViEFrameProviderBase&) = delete;
    ViEFrameProviderBase& operator=(const ViEFrameProviderBase&) = delete;

    int Id() const { return id_; }
    int EngineId() const { return engineId_; }

    // -1 for null, a callback already registered, or a call from inside a
    // delivery of this provider.
    int RegisterFrameCallback(ViEFrameCallback* callback);
    // -1 when absent or called from inside a delivery.
    int DeregisterFrameCallback(const ViEFrameCallback* callback);
    bool IsFrameCallbackRegistered(const ViEFrameCallback* callback);
    std::vector<ViEFrameCallback*> GetFrameCallbacks();
    int NumberOfRegisteredFrameCallbacks();

    // One callback gets `frame` itself; with more, each gets its own copy.
    void DeliverFrame(VideoFrame& frame);
    void SetFrameDelay(int delayMs);
    int FrameDelay();
    // The largest width, height and rate (each on its own) the callbacks
    // prefer; 352 x 288 at 15 where none says.
    void GetBestFormat(int& width, int& height, int& frameRate);

protected:
    // The callback set changed; called with no provider lock held.
    virtual void FrameCallbackChanged() = 0;

private:
    bool InsideDelivery() const { return delivering_.load() == std::this_thread::get_id(); }

    const int id_;
    const int engineId_;
    std::mutex mutex_;
    std::map<ViEFrameCallback*, bool> callbacks_;
    std::unique_ptr<VideoFrame> extraFrame_;
    int frameDelay_ = 0;
    std::atomic<std::thread::id> delivering_{};
};

}  // namespace webrtc
