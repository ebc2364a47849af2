#pragma once
// The platform side of the reachability watcher: for one host, the current
// reachability flags and a report whenever they change. The Linux target
// (LinuxReachabilityTarget.h) is the one the application uses; tests drive
// the watcher with a fake.
#include <cstdint>
#include <functional>

class NetworkReachabilityTarget {
public:
    // Flags of a report; a host counts as reachable only with kReachable set
    // and kConnectionRequired clear.
    static constexpr uint32_t kReachable = 0x2;
    static constexpr uint32_t kConnectionRequired = 0x4;

    using Callback = std::function<void(uint32_t flags)>;

    virtual ~NetworkReachabilityTarget() = default;

    // The flags now; false while they cannot be read yet.
    virtual bool getFlags(uint32_t& flags) const = 0;
    // Starts reporting on the main thread: once soon after this returns, with
    // the current flags, then at every change. False when reporting cannot
    // start. The target may be unscheduled or destroyed inside a report.
    virtual bool schedule(Callback callback) = 0;
    // No report arrives after this returns.
    virtual void unschedule() = 0;
};
