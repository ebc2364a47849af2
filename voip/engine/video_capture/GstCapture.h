#pragma once
// Cameras through the media framework: the device monitor lists the video
// sources (unique id = device path) and reports hotplug; a module captures
// one of them as I420 at exactly the size and rate asked for. A test source
// entry (the framework's live test picture) is listed when the setting
// ZZ_VIDEO_TEST_SOURCE is set, so the same path can be run without a camera.
#include "voip/engine/video_capture/CaptureDeviceMonitor.h"
#include "voip/engine/video_capture/VideoCaptureImpl.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace webrtc {

class EventWrapper;
class ThreadWrapper;

inline constexpr char kTestSourceDeviceName[] = "Test source";
inline constexpr char kTestSourceUniqueId[] = "videotestsrc";

// Starts the media framework (which loads its plugin registry, or builds it
// afresh when the cache holds none: seconds on a busy machine) on a thread
// of its own and returns; an engine that needs the framework meanwhile
// waits for the same start.
void PrepareCaptureFramework();
// The process stops: an engine waiting for that start goes on without the
// framework (no cameras), now and later. The start itself cannot be cut
// short: it runs on by itself, reaching nothing the process tears down.
void StopWaitingForCaptureFramework();

// The process's device monitor, started on first use; one that lists
// nothing when the framework cannot start.
std::shared_ptr<CaptureDeviceMonitor> SystemCaptureDeviceMonitor();
// A device monitor of the caller's own, started now: its providers reach the
// sound server the environment names at this moment, where the process's
// keeps the one it started with.
std::shared_ptr<CaptureDeviceMonitor> NewSystemCaptureDeviceMonitor();

// Cameras in the monitor's order, then the test source (when enabled),
// then the built-in test pattern.
class GstCaptureDeviceInfo final : public VideoCaptureDeviceInfo {
public:
    GstCaptureDeviceInfo(std::shared_ptr<CaptureDeviceMonitor> monitor, bool testSource);
    uint32_t NumberOfDevices() override;
    int32_t GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* uniqueId,
                          uint32_t uniqueIdLength) override;

private:
    std::vector<CaptureDevice> Entries();

    std::shared_ptr<CaptureDeviceMonitor> monitor_;
    const bool testSource_;
};

class GstCapture final : public VideoCaptureImpl {
public:
    // `devicePath` empty: the test source.
    GstCapture(int32_t id, std::string uniqueId, std::string devicePath,
               std::shared_ptr<CaptureDeviceMonitor> monitor);
    ~GstCapture() override;

    // Sizes 1 to 4096, rates 0 (taken as 30) to 120. A busy camera still
    // starts: event 4 is raised and it is tried again each second until it
    // delivers (event 5).
    int32_t StartCapture(const VideoCaptureCapability& capability) override;
    int32_t StopCapture() override;
    bool CaptureStarted() override;
    int32_t CaptureSettings(VideoCaptureCapability& settings) override;

    // Framework callbacks (streaming and bus threads).
    void OnSample(void* sample);
    void OnError(bool busy, const char* text);

private:
    struct Pipeline;
    static bool RunWatch(void* self);
    bool Watch();
    void OnDevice(const CaptureDevice& device, bool added);
    // Under mutex_.
    bool Play();
    void Teardown();

    const std::string devicePath_;
    std::shared_ptr<CaptureDeviceMonitor> monitor_;
    int subscription_ = 0;

    std::mutex mutex_;
    VideoCaptureCapability settings_;
    bool started_ = false;
    std::unique_ptr<Pipeline> pipeline_;
    std::unique_ptr<EventWrapper> wake_;
    std::unique_ptr<ThreadWrapper> watch_;

    std::atomic<bool> busy_{false};
    std::atomic<bool> lost_{false};
    std::atomic<bool> back_{false};
    std::atomic<int32_t> frameRate_{30};
    std::vector<uint8_t> packed_;  // streaming thread only
};

// The built-in factory: the list above; Create opens the test pattern, the
// test source, or a listed camera by its exact unique id.
class GstCaptureFactory final : public VideoCaptureFactory {
public:
    GstCaptureFactory(std::shared_ptr<CaptureDeviceMonitor> monitor, bool testSource);
    std::unique_ptr<VideoCaptureDeviceInfo> CreateDeviceInfo(int32_t id) override;
    std::shared_ptr<VideoCaptureModule> Create(int32_t id, const char* uniqueId) override;

private:
    std::shared_ptr<CaptureDeviceMonitor> monitor_;
    const bool testSource_;
};

}  // namespace webrtc
