#pragma once
// The machine's IPv4 networks for the port allocator: one Network object per
// interface name, kept across re-reads (its address updated in place), and a
// signal when the list or an address changes. A machine with many interfaces
// (container bridges, VPNs) lists only those likeliest to reach a peer.
#include "voip/base/Network.h"
#include "voip/base/Signal.h"
#include "voip/base/Thread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talk_base {

class NetworkManager {
public:
    virtual ~NetworkManager() = default;

    Signal<> SignalNetworksChanged;

    virtual void StartUpdating() = 0;
    virtual void StopUpdating() = 0;
    // The networks of the last read; owned by the manager.
    virtual void GetNetworks(std::vector<Network*>* networks) const = 0;
};

// Interfaces from getifaddrs, re-read every few seconds on `thread`.
class BasicNetworkManager final : public NetworkManager, public MessageHandler {
public:
    // Takes an interface when the filter says so (name, IPv4 address in host order, interface flags).
    using Filter = std::function<bool(const std::string& name, uint32_t ip, unsigned flags)>;

    // How likely an interface reaches a peer, best first: the one the
    // default route leaves by, physical cards, tunnels (a VPN may lead to
    // the peer), then the rest (bridges, container links, loopback).
    enum class Reach { DefaultRoute, Physical, Tunnel, Local };
    struct Interface {
        std::string name;
        uint32_t ip = 0;
        Reach reach = Reach::Local;
    };
    // Each network costs a channel a port of each kind and a connection to
    // each of the peer's candidates, and gives it up to four candidates of
    // which the peer keeps 32: past eight networks the set-up only slows
    // down with what is least likely to help.
    static constexpr size_t kMaxNetworks = 8;
    // The interfaces listed: by reach, in the order read within one reach, at most `limit`.
    static std::vector<Interface> Choose(std::vector<Interface> interfaces, size_t limit);
    // The interface of the IPv4 default route with the lowest metric in the
    // text of /proc/net/route; empty when there is none.
    static std::string DefaultRouteInterface(const std::string& routes);
    // The reach of interface `name` (an address label "eth0:1" counts as its
    // card) from the interface flags and its entry under `sysClassNet`.
    static Reach ReachOf(const std::string& name, unsigned flags, const std::string& defaultRoute,
                         const std::string& sysClassNet = "/sys/class/net");

    explicit BasicNetworkManager(Thread* thread);
    ~BasicNetworkManager() override;

    // The product's choice: up, non-loopback interfaces.
    static bool UpAndNotLoopback(const std::string& name, uint32_t ip, unsigned flags);
    // Tests and tools: loopback only, so nothing is sent elsewhere.
    static bool LoopbackOnly(const std::string& name, uint32_t ip, unsigned flags);

    void set_filter(Filter filter) { _filter = std::move(filter); }

    void StartUpdating() override;
    void StopUpdating() override;
    void GetNetworks(std::vector<Network*>* networks) const override;

    // Reads the interfaces now; true when something changed.
    bool Refresh();

    void OnMessage(Message* message) override;

    static constexpr int kRefreshIntervalMs = 2000;

private:
    Thread* _thread;
    Filter _filter = UpAndNotLoopback;
    std::vector<Network*> _networks;  // listed, best first
    // Every network ever listed: ports keep theirs after it leaves the list.
    std::vector<std::unique_ptr<Network>> _made;
    bool _updating = false;
    bool _read = false;
};

}  // namespace talk_base
