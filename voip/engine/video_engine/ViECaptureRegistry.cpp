/*
 * Owns the capturers and hands out their ids, one per slot. Allocation refuses a device already in
 * use, looks it up in the device list, takes the lowest free slot and builds the module and
 * capturer; release undoes this. tableLock_ keeps a capturer alive while others use its pointer,
 * and mapMutex_ guards the map and slots. Where both are taken, the table lock comes first.
 */
#include "voip/engine/video_engine/ViECaptureRegistry.h"

#include "voip/engine/video_capture/VideoCaptureModule.h"
#include "voip/engine/video_engine/VideoEngine.h"
#include "voip/engine/video_engine/ViECapturer.h"

#include <cstring>
#include <string>

namespace webrtc {

// The device list gets the last number of the engine's block of 65536, clear of the cameras: for
// engine 1 it is 131071, while the first camera's module gets 65536 + 4097 = 69633.
ViECaptureRegistry::ViECaptureRegistry(int engineId, VideoCaptureFactory& factory)
    : engineId_(engineId), factory_(factory), devices_(factory.CreateDeviceInfo(engineId * 65536 + 65535))
{
    for (bool& slot : freeSlots_)
        slot = true;
}

ViECaptureRegistry::~ViECaptureRegistry()
{
    // The map is emptied under the mutex but the capturers die after it is released, because their
    // destructors stop cameras and threads.
    std::map<int, std::unique_ptr<ViECapturer>> capturers;
    {
        std::lock_guard lock(mapMutex_);
        capturers.swap(capturers_);
    }
    capturers.clear();
}

uint32_t ViECaptureRegistry::NumberOfDevices() { return devices_ ? devices_->NumberOfDevices() : 0; }

int32_t ViECaptureRegistry::GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* uniqueId,
                                          uint32_t uniqueIdLength)
{
    return devices_ ? devices_->GetDeviceName(index, name, nameLength, uniqueId, uniqueIdLength) : -1;
}

int ViECaptureRegistry::Allocate(const char* uniqueId, uint32_t uniqueIdLength, int& captureId)
{
    if (!uniqueId)
        return kViECaptureDeviceDoesNotExist;
    // The id ends at its length or its first zero byte.
    const std::string wanted(uniqueId, strnlen(uniqueId, uniqueIdLength));
    // Held to the end, so two callers cannot both find the same device unused or pick the same
    // slot.
    std::lock_guard lock(mapMutex_);
    // Ids compare whole: "/dev/video1" is not "/dev/video10".
    for (const auto& [id, capturer] : capturers_)
        if (wanted == capturer->CurrentDeviceName())
            return kViECaptureDeviceAlreadyAllocated;
    if (wanted.size() > kMaxUniqueIdLength)
        return -1;
    bool found = false;
    const uint32_t count = NumberOfDevices();
    for (uint32_t i = 0; i < count && !found; ++i) {
        char name[kMaxUniqueIdLength] = {};
        char id[kMaxUniqueIdLength] = {};
        // An entry that cannot be read is passed over; the search goes on with the next.
        if (GetDeviceName(i, name, sizeof name, id, sizeof id) == 0)
            found = wanted == id;
    }
    if (!found)
        return kViECaptureDeviceDoesNotExist;
    // With slots 0 and 1 taken, slot 2 is chosen and the id is 4099. Ids come back into use after
    // a release, so callers must forget a released one.
    int slot = 0;
    while (slot < kMaxCapturers && !freeSlots_[slot])
        ++slot;
    if (slot == kMaxCapturers)
        return kViECaptureDeviceMaxNoDevicesAllocated;
    const int newId = kFirstCaptureId + slot;
    std::shared_ptr<VideoCaptureModule> module = factory_.Create(engineId_ * 65536 + newId, wanted.c_str());
    if (!module)
        return kViECaptureDeviceUnknownError;
    // Marked only once the module exists, so a failed creation costs no slot.
    freeSlots_[slot] = false;
    capturers_[newId] = std::make_unique<ViECapturer>(newId, engineId_, std::move(module));
    captureId = newId;
    return 0;
}

int ViECaptureRegistry::Release(int captureId)
{
    // Declared outside the block so that the capturer is destroyed after both locks are gone.
    std::unique_ptr<ViECapturer> capturer;
    {
        // Waits until every shared holder is done with its capturer; once the entry is erased,
        // later lookups get null.
        std::unique_lock table(tableLock_);
        std::lock_guard lock(mapMutex_);
        const auto it = capturers_.find(captureId);
        if (it == capturers_.end())
            return -1;
        capturer = std::move(it->second);
        capturers_.erase(it);
        freeSlots_[captureId - kFirstCaptureId] = true;
    }
    capturer.reset();
    return 0;
}

ViECapturer* ViECaptureRegistry::Capturer(int captureId)
{
    // Protects the lookup alone. What keeps the returned pointer valid is the caller's shared
    // table lock.
    std::lock_guard lock(mapMutex_);
    const auto it = capturers_.find(captureId);
    return it == capturers_.end() ? nullptr : it->second.get();
}

ViECapturer* ViECaptureRegistry::CapturerDeliveringTo(const ViEFrameCallback* callback)
{
    std::lock_guard lock(mapMutex_);
    for (const auto& [id, capturer] : capturers_)
        if (capturer->IsFrameCallbackRegistered(callback))
            return capturer.get();
    return nullptr;
}

}  // namespace webrtc
