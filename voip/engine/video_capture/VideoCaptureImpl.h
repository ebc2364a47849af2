#pragma once
// The capture base every module derives from: the data callback and the
// observer, the delay, rotation and option the engine sets, and the checks a
// frame passes before it is delivered: raw frames only (codec type none),
// stamped with the tick clock when they come without a time, dropped when
// their time repeats or their length is not that of their size and type.
#include "voip/engine/video_capture/VideoCaptureModule.h"

#include <mutex>
#include <string>

namespace webrtc {

class VideoCaptureImpl : public VideoCaptureModule {
public:
    VideoCaptureImpl(int32_t id, std::string uniqueId);
    ~VideoCaptureImpl() override;

    int32_t RegisterCaptureDataCallback(VideoCaptureDataCallback& callback) override;
    int32_t DeRegisterCaptureDataCallback() override;
    int32_t RegisterCaptureObserver(VideoCaptureObserverInternal* observer) override;
    const char* CurrentDeviceName() const override { return uniqueId_.c_str(); }
    int32_t SetCaptureDelay(int32_t delayMs) override;
    int32_t CaptureDelay() override;
    int32_t SetCaptureRotation(VideoCaptureRotation rotation) override;
    int32_t SetCaptureOption(bool enable) override;
    bool CaptureOption() const;

    // A frame from the device; `captureTimeMs` 0 means now. -1 when the
    // frame was dropped.
    int32_t IncomingFrame(const uint8_t* data, uint32_t length, const VideoCaptureCapability& capability,
                          int64_t captureTimeMs = 0);

protected:
    // Raises an event at the registered observer, if any.
    void RaiseEvent(int32_t type, int32_t flag, int32_t argument = 0);

    const int32_t id_;

private:
    template <class T, class V>
    int32_t Set(T& member, V value)
    {
        std::lock_guard lock(callbackMutex_);
        member = value;
        return 0;
    }

    const std::string uniqueId_;
    mutable std::mutex callbackMutex_;
    VideoCaptureDataCallback* callback_ = nullptr;
    VideoCaptureObserverInternal* observer_ = nullptr;
    int32_t delayMs_ = 0;
    int32_t reportedDelayMs_ = 0;
    VideoCaptureRotation rotation_ = kCameraRotate0;
    bool option_ = true;
    int64_t lastCaptureTimeMs_ = -1;
    VideoFrame frame_;
};

}  // namespace webrtc
