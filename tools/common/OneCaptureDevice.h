/*
 * Answers device queries with one fixed name and id at index 0 and refuses other indices, cutting
 * strings to the caller's buffer sizes.
 */
#pragma once
// A capture-device list of one device, for tools that bring their own camera.
#include "voip/engine/video_capture/VideoCaptureModule.h"

#include <cstdio>

class OneCaptureDevice final : public webrtc::VideoCaptureDeviceInfo {
public:
    // Keeps the pointers without copying, so both strings must outlive this object, as string
    // literals do.
    OneCaptureDevice(const char* name, const char* uniqueId) : name_(name), uniqueId_(uniqueId) {}
    uint32_t NumberOfDevices() override { return 1; }
    int32_t GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* uniqueId,
                          uint32_t uniqueIdLength) override
    {
        if (index != 0)
            return -1;
        std::snprintf(name, nameLength, "%s", name_);
        std::snprintf(uniqueId, uniqueIdLength, "%s", uniqueId_);
        return 0;
    }

private:
    const char* name_;
    const char* uniqueId_;
};
