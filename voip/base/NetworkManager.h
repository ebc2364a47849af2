#pragma once
// The machine's IPv4 networks for the port allocator: one Network object per
// interface name, kept across re-reads (its address updated in place), and a
// signal when the list or an address changes.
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
    std::vector<std::unique_ptr<Network>> _networks;
    bool _updating = false;
    bool _read = false;
};

}  // namespace talk_base
