/*
 * Passes camera frames from the module's thread to the frame callbacks on a thread of its own. An
 * arriving frame is swapped into capturedFrame_ and the event is set; the delivery thread swaps it
 * on into deliverFrame_ and calls the callbacks without the capture lock, so the camera waits for
 * a swap at most. Starts, stops and format changes are serialized by formatMutex_, and requested_
 * remembers whether the caller chose a size.
 */
#include "voip/engine/video_engine/ViECapturer.h"

#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/system_wrappers/ThreadWrapper.h"

namespace webrtc {

ViECapturer::ViECapturer(int captureId, int engineId, std::shared_ptr<VideoCaptureModule> module)
    : ViEFrameProviderBase(captureId, engineId), module_(std::move(module)), event_(EventWrapper::Create())
{
    // The event already exists here, as the thread waits on it at once. The module is connected
    // last, so a delivery thread is running before the first frame can arrive.
    thread_ = ThreadWrapper::CreateThread(&ViECapturer::Run, this, kHighPriority, "VideoCapture_Capture");
    unsigned threadId = 0;
    thread_->Start(threadId);
    module_->RegisterCaptureDataCallback(*this);
}

ViECapturer::~ViECapturer()
{
    {
        // Waits for a delivery in progress before raising the flag. Setting the event then wakes
        // the thread early instead of leaving it to its 100 ms wait.
        std::lock_guard deliver(deliverMutex_);
        std::lock_guard capture(captureMutex_);
        ending_ = true;
        event_->Set();
    }
    // The module is disconnected before it is stopped and let go. The thread is stopped inside the
    // destructor body, while the event, mutexes and frames it uses still exist.
    module_->DeRegisterCaptureDataCallback();
    module_->RegisterCaptureObserver(nullptr);
    module_->StopCapture();
    module_.reset();
    thread_->Stop();
}

bool ViECapturer::Run(void* self) { return static_cast<ViECapturer*>(self)->DeliverNext(); }

bool ViECapturer::DeliverNext()
{
    // Without frames the wait runs out every 100 ms, which lets the thread notice ending_ even
    // when no signal comes.
    if (event_->Wait(100) != kEventSignaled)
        return !ending_;
    if (ending_)
        return false;
    std::lock_guard deliver(deliverMutex_);
    bool fresh = false;
    {
        std::lock_guard capture(captureMutex_);
        // Length 0 marks the slot as empty, so a wake-up without a new frame delivers nothing.
        if (capturedFrame_.Length() != 0) {
            // The buffers trade places without copying pixels. The slot now holds the previously
            // delivered picture, and clearing its length keeps that from going out again.
            capturedFrame_.SwapFrame(deliverFrame_);
            capturedFrame_.SetLength(0);
            fresh = true;
        }
    }
    if (fresh)
        DeliverFrame(deliverFrame_);
    return true;
}

void ViECapturer::OnIncomingCapturedFrame(int32_t, VideoFrame& frame, VideoCodecType)
{
    std::lock_guard capture(captureMutex_);
    // The module keeps our previous buffer; an undelivered frame is replaced.
    capturedFrame_.SwapFrame(frame);
    event_->Set();
}

void ViECapturer::OnCaptureDelayChanged(int32_t, int32_t delayMs) { SetFrameDelay(delayMs); }

int ViECapturer::StartModule(const VideoCaptureCapability& capability)
{
    return module_->StartCapture(capability) == 0 ? 0 : -1;
}

int ViECapturer::Start(const CaptureFormat& format)
{
    std::lock_guard lock(formatMutex_);
    requested_ = format;
    VideoCaptureCapability capability;
    capability.codecType = kVideoCodecUnknown;
    capability.expectedCaptureDelay = 0;
    // All three values are needed: 640 x 480 with a rate of 0 counts as no choice and takes the
    // callbacks' best format. FrameCallbackChanged applies the same test.
    if (format.width && format.height && format.maxFPS) {
        capability.width = int32_t(format.width);
        capability.height = int32_t(format.height);
        capability.maxFPS = int32_t(format.maxFPS);
        capability.rawType = format.rawType;
        capability.interlaced = format.interlaced;
    } else {
        GetBestFormat(capability.width, capability.height, capability.maxFPS);
        capability.rawType = kVideoI420;
    }
    return StartModule(capability);
}

int ViECapturer::Stop()
{
    std::lock_guard lock(formatMutex_);
    requested_ = CaptureFormat();
    return module_->StopCapture() == 0 ? 0 : -1;
}

bool ViECapturer::Started() { return module_->CaptureStarted(); }

const char* ViECapturer::CurrentDeviceName() const { return module_->CurrentDeviceName(); }

int ViECapturer::SetCaptureDelay(int delayMs) { return module_->SetCaptureDelay(delayMs) == 0 ? 0 : -1; }

int ViECapturer::SetRotateCapturedFrames(int degrees)
{
    VideoCaptureRotation rotation = kCameraRotate0;
    if (degrees == 90)
        rotation = kCameraRotate90;
    else if (degrees == 180)
        rotation = kCameraRotate180;
    else if (degrees == 270)
        rotation = kCameraRotate270;
    return module_->SetCaptureRotation(rotation) == 0 ? 0 : -1;
}

int ViECapturer::SetCaptureOption(bool enable) { return module_->SetCaptureOption(enable); }

int ViECapturer::RegisterObserver(VideoCaptureObserverInternal* observer)
{
    return module_->RegisterCaptureObserver(observer);
}

void ViECapturer::FrameCallbackChanged()
{
    // Shares the mutex with Start and Stop, so the restart below cannot mix with either.
    std::lock_guard lock(formatMutex_);
    if (!module_->CaptureStarted())
        return;
    if (requested_.width && requested_.height && requested_.maxFPS)
        return;  // a size was asked for: keep it
    VideoCaptureCapability current;
    module_->CaptureSettings(current);
    int width = 0, height = 0, rate = 0;
    GetBestFormat(width, height, rate);
    // The rate is not compared: a wish for 30 instead of 15 frames per second at an unchanged size
    // does not restart the camera.
    if (width == current.width && height == current.height && current.codecType == kVideoCodecUnknown)
        return;
    requested_ = CaptureFormat();
    module_->StopCapture();
    VideoCaptureCapability capability;
    capability.width = width;
    capability.height = height;
    capability.maxFPS = rate;
    capability.rawType = kVideoI420;
    capability.codecType = kVideoCodecUnknown;
    StartModule(capability);
}

}  // namespace webrtc
