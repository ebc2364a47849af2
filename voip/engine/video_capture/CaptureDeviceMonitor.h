#pragma once
// Where the camera list and hotplug come from: the media framework's device
// monitor in the application, a scripted one in tests. A capture module and
// the device list both listen to it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace webrtc {

struct CaptureDevice {
    std::string name;      // what the user sees
    std::string uniqueId;  // the device path for cameras
    bool video = false;
    bool audio = false;
};

class CaptureDeviceMonitor {
public:
    // A device came (added) or went; runs on the monitor's thread.
    using Listener = std::function<void(const CaptureDevice& device, bool added)>;

    virtual ~CaptureDeviceMonitor() = default;
    // The cameras, in the monitor's own order.
    virtual std::vector<CaptureDevice> VideoDevices() = 0;
    // Listeners run one at a time; Unsubscribe waits for a running one
    // (unless called from inside it), and no listener is called after its
    // Unsubscribe returned.
    virtual int Subscribe(Listener listener) = 0;
    virtual void Unsubscribe(int token) = 0;
};

// A capture module's (type, flag) events for a device change, given the
// unique id of the device it captures: 0/1 for a camera (flag 1 when it is
// that device), 100/101 for a sound device.
struct CaptureEvent {
    int32_t type;
    int32_t flag;
    bool operator==(const CaptureEvent&) const = default;
};
std::vector<CaptureEvent> CaptureEventsFor(const CaptureDevice& device, bool added, const std::string& selected);

}  // namespace webrtc
