#include "voip/base/NetworkManager.h"

#include <algorithm>
#include <map>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace talk_base {

BasicNetworkManager::BasicNetworkManager(Thread* thread) : _thread(thread) {}

BasicNetworkManager::~BasicNetworkManager()
{
    _thread->Clear(this);
}

bool BasicNetworkManager::UpAndNotLoopback(const std::string&, uint32_t, unsigned flags)
{
    return (flags & IFF_UP) && !(flags & IFF_LOOPBACK);
}

bool BasicNetworkManager::LoopbackOnly(const std::string&, uint32_t ip, unsigned flags)
{
    return (flags & IFF_UP) && (ip >> 24) == 127;
}

void BasicNetworkManager::StartUpdating()
{
    if (_updating) {
        // Every allocator session asks; those after the first still need the list.
        if (_read)
            SignalNetworksChanged();
        return;
    }
    _updating = true;
    // Listeners that start late still hear of the networks read so far.
    if (!Refresh() && _read)
        SignalNetworksChanged();
    _thread->PostDelayed(kRefreshIntervalMs, this);
}

void BasicNetworkManager::StopUpdating()
{
    _updating = false;
    _thread->Clear(this);
}

void BasicNetworkManager::GetNetworks(std::vector<Network*>* networks) const
{
    networks->clear();
    for (const auto& network : _networks)
        networks->push_back(network.get());
}

bool BasicNetworkManager::Refresh()
{
    std::map<std::string, uint32_t> found;  // first IPv4 address per interface
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
                continue;
            const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
            if (_filter && _filter(entry->ifa_name, ip, entry->ifa_flags))
                found.emplace(entry->ifa_name, ip);
        }
        freeifaddrs(list);
    }

    bool changed = !_read;
    _read = true;
    std::erase_if(_networks, [&](const std::unique_ptr<Network>& network) {
        const bool gone = found.count(network->name()) == 0;
        changed = changed || gone;
        return gone;
    });
    for (const auto& [name, ip] : found) {
        // A structured binding is not captured by clang's lambdas: the name goes in by reference.
        auto it = std::find_if(_networks.begin(), _networks.end(),
                               [&wanted = name](const std::unique_ptr<Network>& network) { return network->name() == wanted; });
        if (it == _networks.end()) {
            _networks.push_back(std::make_unique<Network>(name, name, ip));
            changed = true;
        } else if ((*it)->ip() != ip) {
            (*it)->set_ip(ip);
            changed = true;
        }
    }
    if (changed)
        SignalNetworksChanged();
    return changed;
}

void BasicNetworkManager::OnMessage(Message*)
{
    if (!_updating)
        return;
    Refresh();
    _thread->PostDelayed(kRefreshIntervalMs, this);
}

}  // namespace talk_base
