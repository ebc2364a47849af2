#pragma once
// One allocated camera: its capture module, whose frames arrive on the
// camera's thread and are handed to the frame callbacks on the capturer's
// own thread ("VideoCapture_Capture"). Only the newest undelivered frame
// is kept, so a slow receiver drops frames instead of queueing them.
#include "voip/engine/video_capture/VideoCaptureModule.h"
#include "voip/engine/video_engine/VideoEngine.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace webrtc {

class EventWrapper;
class ThreadWrapper;

class ViECapturer final : public ViEFrameProviderBase, public VideoCaptureDataCallback {
public:
    ViECapturer(int captureId, int engineId, std::shared_ptr<VideoCaptureModule> module);
    ~ViECapturer() override;

    // With width, height and rate set the camera starts at exactly those;
    // otherwise at the best format of the frame callbacks.
    int Start(const CaptureFormat& format);
    int Stop();
    bool Started();
    const char* CurrentDeviceName() const;
    int SetCaptureDelay(int delayMs);
    int SetRotateCapturedFrames(int degrees);
    int SetCaptureOption(bool enable);
    int RegisterObserver(VideoCaptureObserverInternal* observer);

    // VideoCaptureDataCallback, on the camera's thread.
    void OnIncomingCapturedFrame(int32_t id, VideoFrame& frame, VideoCodecType codecType) override;
    void OnCaptureDelayChanged(int32_t id, int32_t delayMs) override;

    // The camera follows the largest size the callbacks want while no size
    // was asked for; also called when a receiver's wishes changed.
    void FrameCallbackChanged() override;

private:
    static bool Run(void* self);
    bool DeliverNext();
    int StartModule(const VideoCaptureCapability& capability);

    std::mutex captureMutex_;  // the captured frame
    std::mutex deliverMutex_;  // one delivery at a time
    std::mutex formatMutex_;   // the requested format and module starts
    std::shared_ptr<VideoCaptureModule> module_;
    std::unique_ptr<EventWrapper> event_;
    std::unique_ptr<ThreadWrapper> thread_;
    std::atomic<bool> ending_{false};
    VideoFrame capturedFrame_;
    VideoFrame deliverFrame_;
    CaptureFormat requested_;
};

}  // namespace webrtc
