/*
 * Keeps what the engine registers and sets on a capture module, and passes frames and events on to
 * it. The setters and both delivery paths share callbackMutex_, which stays held while a callback
 * or observer runs. Deregistering therefore waits for a delivery in progress, and a callee must
 * not call back into these methods on the same thread.
 */
#include "voip/engine/video_capture/VideoCaptureImpl.h"

#include "voip/engine/system_wrappers/EventWrapper.h"

namespace webrtc {

VideoCaptureImpl::VideoCaptureImpl(int32_t id, std::string uniqueId) : id_(id), uniqueId_(std::move(uniqueId)) {}

VideoCaptureImpl::~VideoCaptureImpl() = default;

int32_t VideoCaptureImpl::RegisterCaptureDataCallback(VideoCaptureDataCallback& callback)
{
    return Set(callback_, &callback);
}

int32_t VideoCaptureImpl::DeRegisterCaptureDataCallback() { return Set(callback_, nullptr); }

int32_t VideoCaptureImpl::RegisterCaptureObserver(VideoCaptureObserverInternal* observer)
{
    return Set(observer_, observer);
}

int32_t VideoCaptureImpl::SetCaptureDelay(int32_t delayMs) { return Set(delayMs_, delayMs); }

int32_t VideoCaptureImpl::CaptureDelay()
{
    std::lock_guard lock(callbackMutex_);
    return delayMs_;
}

int32_t VideoCaptureImpl::SetCaptureRotation(VideoCaptureRotation rotation) { return Set(rotation_, rotation); }

int32_t VideoCaptureImpl::SetCaptureOption(bool enable) { return Set(option_, enable); }

bool VideoCaptureImpl::CaptureOption() const
{
    std::lock_guard lock(callbackMutex_);
    return option_;
}

void VideoCaptureImpl::RaiseEvent(int32_t type, int32_t flag, int32_t argument)
{
    std::lock_guard lock(callbackMutex_);
    if (observer_)
        observer_->OnCaptureEvent(type, flag, argument);
}

int32_t VideoCaptureImpl::IncomingFrame(const uint8_t* data, uint32_t length, const VideoCaptureCapability& capability,
                                        int64_t captureTimeMs)
{
    if (capability.codecType != kVideoCodecUnknown || !data || capability.width <= 0 || capability.height <= 0)
        return -1;
    // Only I420 comes this way; other layouts would need converting.
    if (capability.rawType != kVideoI420 && capability.rawType != kVideoIYUV)
        return -1;
    const uint32_t width = uint32_t(capability.width), height = uint32_t(capability.height);
    // The length must match exactly, not just suffice: 640x480 needs 460800 bytes.
    if (length != I420Size(width, height))
        return -1;
    if (captureTimeMs == 0)
        captureTimeMs = TickTime::MillisecondTimestamp();
    std::lock_guard lock(callbackMutex_);
    // Compares with the last accepted time only, so a second frame within the same millisecond is
    // dropped.
    if (captureTimeMs == lastCaptureTimeMs_)
        return -1;
    lastCaptureTimeMs_ = captureTimeMs;
    // With no callback the frame still counts as accepted, and a changed delay stays pending until
    // one is registered.
    if (!callback_)
        return 0;
    // Told once per change, ahead of the frame. Going from 50 to 80 and back between two frames
    // reports nothing.
    if (delayMs_ != reportedDelayMs_) {
        reportedDelayMs_ = delayMs_;
        callback_->OnCaptureDelayChanged(id_, delayMs_);
    }
    // Data and sizes are set afresh for each frame because the callee may have swapped the buffer
    // of frame_ away.
    frame_.CopyFrame(length, data);
    frame_.SetWidth(width);
    frame_.SetHeight(height);
    frame_.SetRenderTime(captureTimeMs);
    frame_.SetTimeStamp(0);
    frame_.SetRotation(0);
    callback_->OnIncomingCapturedFrame(id_, frame_, kVideoCodecUnknown);
    return 0;
}

}  // namespace webrtc
