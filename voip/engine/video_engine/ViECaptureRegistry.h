#pragma once
// The engine's capturers by capture id (4097 to 4106) and the device list
// they are opened from.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace webrtc {

class ViECapturer;
class ViEFrameCallback;
class VideoCaptureDeviceInfo;
class VideoCaptureFactory;

class ViECaptureRegistry {
public:
    static constexpr int kFirstCaptureId = 4097;
    static constexpr int kMaxCapturers = 10;
    static constexpr unsigned kMaxUniqueIdLength = 1024;

    ViECaptureRegistry(int engineId, VideoCaptureFactory& factory);
    ~ViECaptureRegistry();

    // Held shared by every operation that uses a capturer, exclusively
    // while one is released.
    std::shared_mutex& TableLock() { return tableLock_; }

    uint32_t NumberOfDevices();
    int32_t GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* uniqueId, uint32_t uniqueIdLength);

    // 0 with the new capture id, or the error code: 12306 the device has a
    // capturer, 12301 no device has this id, 12307 all ids in use, 12310
    // the module could not be made, -1 an id longer than 1024 characters.
    int Allocate(const char* uniqueId, uint32_t uniqueIdLength, int& captureId);
    // -1 for an unknown id. Takes the table exclusively itself.
    int Release(int captureId);

    // Under the table lock (shared):
    ViECapturer* Capturer(int captureId);
    ViECapturer* CapturerDeliveringTo(const ViEFrameCallback* callback);

private:
    const int engineId_;
    VideoCaptureFactory& factory_;
    std::shared_mutex tableLock_;
    std::mutex mapMutex_;
    std::map<int, std::unique_ptr<ViECapturer>> capturers_;
    std::unique_ptr<VideoCaptureDeviceInfo> devices_;
    bool freeSlots_[kMaxCapturers];
};

}  // namespace webrtc
