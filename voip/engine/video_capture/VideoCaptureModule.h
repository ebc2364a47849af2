#pragma once
// What the engine's capturers need of a camera: the device list, a module
// per opened device that starts and stops capture at a size and rate and
// hands each frame to one data callback, device events for an observer, and
// the factory that makes both. Every capture module derives from
// VideoCaptureImpl, which checks and stamps the frames.
#include "voip/engine/common_video/VideoFrame.h"

#include <cstdint>
#include <memory>

namespace webrtc {

struct VideoCaptureCapability {
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxFPS = 0;
    int32_t expectedCaptureDelay = 0;
    RawVideoType rawType = kVideoUnknown;
    VideoCodecType codecType = kVideoCodecUnknown;
    bool interlaced = false;
};

enum VideoCaptureRotation {
    kCameraRotate0 = 0,
    kCameraRotate90 = 90,
    kCameraRotate180 = 180,
    kCameraRotate270 = 270,
};

class VideoCaptureDataCallback {
public:
    virtual ~VideoCaptureDataCallback() = default;
    // An I420 frame; the callee may swap its buffer away.
    virtual void OnIncomingCapturedFrame(int32_t id, VideoFrame& frame, VideoCodecType codecType) = 0;
    virtual void OnCaptureDelayChanged(int32_t id, int32_t delayMs) = 0;
};

// Device events of a module or its device list. Types: 0 disconnected,
// 1 connected, 2 suspended, 3 resumed, 4 taken by another application,
// 5 released by it, 100 and 101 a sound device disconnected or connected;
// the flag is 1 when the event concerns the device being captured.
class VideoCaptureObserverInternal {
public:
    virtual ~VideoCaptureObserverInternal() = default;
    virtual void OnCaptureEvent(int32_t type, int32_t flag, int32_t argument) = 0;
};

class VideoCaptureDeviceInfo {
public:
    virtual ~VideoCaptureDeviceInfo() = default;
    virtual uint32_t NumberOfDevices() = 0;
    // Fills both buffers (each zero-terminated within its length); -1 for an
    // index past the list or a name that does not fit.
    virtual int32_t GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* uniqueId,
                                  uint32_t uniqueIdLength) = 0;
};

class VideoCaptureModule {
public:
    virtual ~VideoCaptureModule() = default;
    virtual int32_t RegisterCaptureDataCallback(VideoCaptureDataCallback& callback) = 0;
    virtual int32_t DeRegisterCaptureDataCallback() = 0;
    // Null removes the observer.
    virtual int32_t RegisterCaptureObserver(VideoCaptureObserverInternal* observer) = 0;
    virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
    virtual int32_t StopCapture() = 0;
    virtual bool CaptureStarted() = 0;
    // The size and rate of the last start.
    virtual int32_t CaptureSettings(VideoCaptureCapability& settings) = 0;
    // The device's unique id.
    virtual const char* CurrentDeviceName() const = 0;
    // Reported to the data callback with the next frame.
    virtual int32_t SetCaptureDelay(int32_t delayMs) = 0;
    virtual int32_t CaptureDelay() = 0;
    // Accepted and kept; frames are not turned.
    virtual int32_t SetCaptureRotation(VideoCaptureRotation rotation) = 0;
    // A flag the module only stores.
    virtual int32_t SetCaptureOption(bool enable) = 0;
};

class VideoCaptureFactory {
public:
    virtual ~VideoCaptureFactory() = default;
    virtual std::unique_ptr<VideoCaptureDeviceInfo> CreateDeviceInfo(int32_t id) = 0;
    // Null when no device has exactly this unique id or it cannot be opened.
    virtual std::shared_ptr<VideoCaptureModule> Create(int32_t id, const char* uniqueId) = 0;

    // The factory the engine uses; SetCurrent(nullptr) brings back the
    // built-in one. The factory must outlive the engines made with it.
    static VideoCaptureFactory& Current();
    static void SetCurrent(VideoCaptureFactory* factory);
};

}  // namespace webrtc
