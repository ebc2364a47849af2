#pragma once
// The built-in capture device: a moving test pattern (colour bars sliding
// sideways under a bouncing square) at the size and rate asked for, on a
// thread of its own. It stands in for a camera where none is listed
// (the built-in factory lists it after the cameras).
#include "voip/engine/video_capture/VideoCaptureImpl.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace webrtc {

class EventWrapper;
class ThreadWrapper;

inline constexpr char kTestPatternDeviceName[] = "Test pattern";
inline constexpr char kTestPatternUniqueId[] = "test-pattern";

// Writes frame `index` of the pattern as I420 into `out` (I420Size bytes).
void DrawTestPattern(uint32_t width, uint32_t height, uint32_t index, uint8_t* out);

class TestPatternCapture final : public VideoCaptureImpl {
public:
    explicit TestPatternCapture(int32_t id);
    ~TestPatternCapture() override;

    // A rate of 0 is taken as 30 frames per second, sizes are made even.
    int32_t StartCapture(const VideoCaptureCapability& capability) override;
    int32_t StopCapture() override;
    bool CaptureStarted() override;
    int32_t CaptureSettings(VideoCaptureCapability& settings) override;

private:
    static bool Run(void* self);
    bool Deliver();

    std::mutex mutex_;
    VideoCaptureCapability settings_;
    bool started_ = false;
    uint32_t index_ = 0;
    std::vector<uint8_t> picture_;
    std::unique_ptr<EventWrapper> tick_;
    std::unique_ptr<ThreadWrapper> thread_;
};

}  // namespace webrtc
