/*
 * Serves camera calls by capture id, from listing and allocating to starting, adjusting and
 * releasing. Capturers are used under the registry's table lock held shared, which keeps them
 * alive because a release takes it exclusively. Starting a camera also links it to the encoders,
 * so its frames reach the channels. Camera events travel the other way, through OnCaptureEvent, to
 * a single observer guarded by observerMutex_.
 */
#include "voip/engine/video_engine/VideoEngineImpl.h"

#include "voip/engine/video_engine/ViECaptureRegistry.h"
#include "voip/engine/video_engine/ViECapturer.h"
#include "voip/engine/video_engine/ViEChannelRegistry.h"
#include "voip/engine/video_engine/ViEEncoder.h"

#include <shared_mutex>

namespace webrtc {

int ViECaptureImpl::Release()
{
    return ReleaseReference(*this, *this, true);
}

int ViECaptureImpl::NumberOfCaptureDevices()
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    return int(Captures().NumberOfDevices());
}

int ViECaptureImpl::GetCaptureDevice(unsigned listNumber, char* deviceName, unsigned deviceNameLength,
                                     char* uniqueId, unsigned uniqueIdLength)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    return Captures().GetDeviceName(listNumber, deviceName, deviceNameLength, uniqueId, uniqueIdLength);
}

int ViECaptureImpl::AllocateCaptureDevice(const char* uniqueId, unsigned uniqueIdLength, int& captureId)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    // The registry reports its own error numbers, such as 12306 for a device that already has a
    // capturer, and they become the last error unchanged.
    const int error = Captures().Allocate(uniqueId, uniqueIdLength, captureId);
    if (error != 0)
        return SetLastError(error);
    std::shared_lock read(Captures().TableLock());
    // Allocation yields only an id, so the capturer is looked up again under the table lock.
    // Another thread may have released it in between; then there is nothing to observe and the
    // call still succeeds.
    if (ViECapturer* capturer = Captures().Capturer(captureId))
        capturer->RegisterObserver(this);
    return 0;
}

// Detaches the frame callbacks under shared locks, then leaves the block before calling the
// registry's Release. That call takes the capture table exclusively and would wait forever on a
// shared lock held by its own thread.
int ViECaptureImpl::ReleaseCaptureDevice(int captureId)
{
    {
        std::shared_lock channels(Channels().TableLock());
        std::shared_lock read(Captures().TableLock());
        ViECapturer* capturer = Captures().Capturer(captureId);
        if (!capturer)
            return -1;
        for (ViEFrameCallback* callback : capturer->GetFrameCallbacks())
            capturer->DeregisterFrameCallback(callback);
    }
    return Captures().Release(captureId);
}

int ViECaptureImpl::StartCapture(int captureId, const CaptureFormat& format)
{
    std::shared_lock channels(Channels().TableLock());
    std::shared_lock read(Captures().TableLock());
    ViECapturer* capturer = Captures().Capturer(captureId);
    if (!capturer)
        return SetLastError(kViECaptureDeviceDoesNotExist);
    if (capturer->Started())
        return SetLastError(kViECaptureDeviceAlreadyStarted);
    // Encoders are attached after a successful start only, so a failed one leaves them untouched.
    // StopCapture does not detach them, hence the check for encoders still registered from an
    // earlier start.
    if (capturer->Start(format) != 0)
        return SetLastError(kViECaptureDeviceUnknownError);
    // Every encoder stage takes this camera's frames.
    for (ViEEncoder* encoder : Channels().Encoders())
        if (!capturer->IsFrameCallbackRegistered(encoder))
            capturer->RegisterFrameCallback(encoder);
    return 0;
}

// Keeps the table lock for the whole run of `use`, so the capturer cannot vanish halfway. For the
// same reason `use` must not release a capturer, which needs the table exclusively.
template <class Use>
int ViECaptureImpl::WithCapturer(int captureId, Use&& use)
{
    std::shared_lock read(Captures().TableLock());
    ViECapturer* capturer = Captures().Capturer(captureId);
    if (!capturer)
        return SetLastError(kViECaptureDeviceDoesNotExist);
    return use(*capturer);
}

int ViECaptureImpl::StopCapture(int captureId)
{
    return WithCapturer(captureId, [&](ViECapturer& capturer) {
        if (!capturer.Started())
            return SetLastError(kViECaptureDeviceNotStarted);
        return Result(capturer.Stop(), kViECaptureDeviceUnknownError);
    });
}

int ViECaptureImpl::SetCaptureRotation(int captureId, int degrees)
{
    // Other angles are not refused but treated as no rotation: 45, -90 and 450 all become 0.
    if (degrees != 90 && degrees != 180 && degrees != 270)
        degrees = 0;
    return WithCapturer(captureId, [&](ViECapturer& capturer) {
        return Result(capturer.SetRotateCapturedFrames(degrees), kViECaptureDeviceUnknownError);
    });
}

int ViECaptureImpl::SetCaptureOption(int captureId, bool enable)
{
    return WithCapturer(captureId, [&](ViECapturer& capturer) { return capturer.SetCaptureOption(enable); });
}

int ViECaptureImpl::SetCaptureDelay(int captureId, int delayMs)
{
    return WithCapturer(captureId, [&](ViECapturer& capturer) {
        return Result(capturer.SetCaptureDelay(delayMs), kViECaptureDeviceUnknownError);
    });
}

int ViECaptureImpl::NumberOfCapabilities(const char*, unsigned)
{
    // Capabilities are not listed for any device, so the answer does not depend on the arguments
    // or on Init.
    return SetLastError(kViECaptureDeviceNotSupported);
}

int ViECaptureImpl::GetCaptureCapability(const char*, unsigned, unsigned, CaptureFormat&)
{
    return SetLastError(kViECaptureDeviceNotSupported);
}

int ViECaptureImpl::ShowCaptureSettingsDialog(const char*, unsigned, const char*, void*, unsigned, unsigned)
{
    return SetLastError(kViECaptureDeviceNotSupported);
}

int ViECaptureImpl::GetCaptureOrientation(const char*, int& orientation)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    // Gives the caller a defined value although the call goes on to report an error.
    orientation = 0;
    return SetLastError(kViECaptureDeviceUnknownError);
}

int ViECaptureImpl::RegisterObserver(VideoCaptureObserver& observer)
{
    std::lock_guard lock(observerMutex_);
    // One observer at a time: a second is turned away with -1 until DeregisterObserver has run.
    if (observer_)
        return -1;
    observer_ = &observer;
    return 0;
}

int ViECaptureImpl::DeregisterObserver()
{
    // Waits for an event being delivered, since OnCaptureEvent calls the observer under this
    // mutex. After the return the observer is no longer called and may be destroyed. The mutex is
    // not recursive, so an observer must not register or deregister from inside its callback.
    std::lock_guard lock(observerMutex_);
    observer_ = nullptr;
    return 0;
}

// The flag selects one of two tables and the type an entry in it: type 0 gives 1001 with flag 1
// but 1005 with flag 0. Pairs without an entry, such as type 4 with flag 1, give 0.
int ViECaptureImpl::EventCode(int32_t type, int32_t flag)
{
    if (flag == 1) {
        switch (type) {
        case 0: return 1001;
        case 1: return 1000;
        case 2: return 1002;
        case 3: return 1003;
        default: return 0;
        }
    }
    if (flag == 0) {
        // The codes do not follow the order of the types (0 gives 1005, 1 gives 1004), so they
        // cannot be replaced by an offset.
        switch (type) {
        case 0: return 1005;
        case 1: return 1004;
        case 4: return 1008;
        case 5: return 1009;
        case 100:
        case 101: return 900;
        default: return 0;
        }
    }
    return 0;
}

void ViECaptureImpl::OnCaptureEvent(int32_t type, int32_t flag, int32_t argument)
{
    std::lock_guard lock(observerMutex_);
    // Events without a code are still delivered, as code 0 with their argument.
    if (observer_)
        observer_->OnCaptureEvent(EventCode(type, flag), argument);
}

}  // namespace webrtc
