#pragma once
// Watches whether one host can be reached and posts
// kNetworkReachabilityChangedNotification (sender: the watcher) on the default
// notification center at every report of the platform target. The first
// report always comes after Start returns, so right after a start the flags
// are "not known yet" and the host counts as unreachable.
//
// Once the host was reachable, a report that it no longer is re-arms the
// target (stop, start) and keeps the marks set, so the owner can tell a loss
// from a network that never came up.
#include <QString>

#include <cstdint>
#include <memory>

class NetworkReachabilityTarget;

inline constexpr const char* kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class NetworkReachability final {
public:
    // A watcher on the Linux target for the host; none for a host name the
    // target refuses (empty or longer than a DNS name can be).
    static std::unique_ptr<NetworkReachability> Create(const QString& hostName);
    // A watcher on the given target; none without one.
    static std::unique_ptr<NetworkReachability> Create(std::unique_ptr<NetworkReachabilityTarget> target);

    ~NetworkReachability();
    NetworkReachability(const NetworkReachability&) = delete;
    NetworkReachability& operator=(const NetworkReachability&) = delete;

    // Schedules the target (true when already scheduled); clears the marks
    // first. False when the target cannot be scheduled.
    bool Start();
    void Stop();

    // False until a report arrived since the last start and while the flags
    // cannot be read; then reachable and no connection required. A stopped
    // watcher still answers from the target's current flags.
    bool IsReachable() const;

    bool IsScheduled() const { return _scheduled; }
    // A report has arrived since the last start.
    bool FlagsKnown() const { return _flagsKnown; }
    // The host has been reachable since the last start.
    bool WasReachable() const { return _wasReachable; }

private:
    explicit NetworkReachability(std::unique_ptr<NetworkReachabilityTarget> target);
    void onReport();

    std::unique_ptr<NetworkReachabilityTarget> _target;
    bool _scheduled = false;
    bool _flagsKnown = false;
    bool _wasReachable = false;
    // Expires with the watcher: an observer may destroy it inside a post.
    std::shared_ptr<char> _alive = std::make_shared<char>();
};
