/*
 * Keeps a ranked list of IPv4 interfaces and re-reads it on a timer. Refresh reads the route
 * table, passes the getifaddrs entries through the filter, ranks them with ReachOf, cuts the list
 * with Choose and matches the result by name against the networks listed before. Listeners are
 * signalled once the new list is in place, so a handler that calls GetNetworks gets it.
 * StartUpdating reads at once and posts the next read; OnMessage repeats this until StopUpdating.
 */
#include "voip/base/NetworkManager.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/stat.h>

namespace talk_base {

namespace {

constexpr unsigned kRouteUp = 0x1;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

bool IsTunnelType(int type)
{
    switch (type) {
    case ARPHRD_NONE:  // tun devices, WireGuard
    case ARPHRD_PPP:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
        return true;
    default:
        return false;
    }
}

}  // namespace

BasicNetworkManager::BasicNetworkManager(Thread* thread) : _thread(thread) {}

BasicNetworkManager::~BasicNetworkManager()
{
    // A posted refresh names this object as its handler, so it has to be cleared before the object
    // goes.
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

std::vector<BasicNetworkManager::Interface> BasicNetworkManager::Choose(std::vector<Interface> interfaces,
                                                                        size_t limit)
{
    // Compares by the order in which Reach is declared, so reordering that enum changes the
    // ranking. The stable sort keeps the system's order within one reach.
    std::stable_sort(interfaces.begin(), interfaces.end(),
                     [](const Interface& a, const Interface& b) { return a.reach < b.reach; });
    if (interfaces.size() > limit)
        interfaces.resize(limit);
    return interfaces;
}

std::string BasicNetworkManager::DefaultRouteInterface(const std::string& routes)
{
    std::istringstream lines(routes);
    std::string line;
    std::getline(lines, line);  // the column names
    std::string best;
    unsigned long bestMetric = ULONG_MAX;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, mask;
        unsigned flags = 0;
        unsigned long references = 0, uses = 0, metric = 0;
        // The flags column is hexadecimal and the numbers after it decimal, hence the switch back.
        // A line with too few fields leaves the stream failed, and the test below skips it.
        fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> references >> uses >> metric
            >> mask;
        // Only a strictly lower metric replaces the best, so the first of two equal routes stays.
        // With eth0 at 100 and wlan0 at 600, eth0 is returned.
        if (fields && destination == "00000000" && mask == "00000000" && (flags & kRouteUp) && metric < bestMetric) {
            best = name;
            bestMetric = metric;
        }
    }
    return best;
}

BasicNetworkManager::Reach BasicNetworkManager::ReachOf(const std::string& name, unsigned flags,
                                                        const std::string& defaultRoute,
                                                        const std::string& sysClassNet)
{
    const std::string card = name.substr(0, name.find(':'));
    // Tested first, so a VPN or bridge that carries the default route ranks above the physical
    // cards.
    if (!defaultRoute.empty() && card == defaultRoute)
        return Reach::DefaultRoute;
    if (flags & IFF_LOOPBACK)
        return Reach::Local;
    const std::string entry = sysClassNet + "/" + card;
    if (Exists(entry + "/bridge"))
        return Reach::Local;
    if (Exists(entry + "/device"))
        return Reach::Physical;
    // A missing type file reads as empty text, which atoi turns into 0, and that is none of the
    // tunnel types.
    if ((flags & IFF_POINTOPOINT) || Exists(entry + "/tun_flags")
        || IsTunnelType(std::atoi(ReadText(entry + "/type").c_str())))
        return Reach::Tunnel;
    return Reach::Local;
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
    *networks = _networks;
}

bool BasicNetworkManager::Refresh()
{
    const std::string defaultRoute = DefaultRouteInterface(ReadText("/proc/net/route"));
    std::vector<Interface> read;  // the first IPv4 address of each interface, in the system's order
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            // An entry can come without an address, so the null test has to precede the look at
            // the family.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
                continue;
            const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
            const std::string name = entry->ifa_name;
            // An interface has one entry per address; the first that passes the filter is kept. An
            // empty filter takes nothing.
            if (!_filter || !_filter(name, ip, entry->ifa_flags)
                || std::any_of(read.begin(), read.end(), [&](const Interface& known) { return known.name == name; }))
                continue;
            read.push_back({name, ip, ReachOf(name, entry->ifa_flags, defaultRoute)});
        }
        freeifaddrs(list);
    }

    const std::vector<Interface> chosen = Choose(std::move(read), kMaxNetworks);
    // Names are unique: as many listed as before, each listed before, is the same list.
    bool changed = !_read || chosen.size() != _networks.size();
    _read = true;
    std::vector<Network*> listed;
    for (const Interface& interface : chosen) {
        const auto known = std::find_if(_networks.begin(), _networks.end(),
                                        [&](const Network* network) { return network->name() == interface.name; });
        Network* network = known == _networks.end() ? nullptr : *known;
        if (!network) {
            _made.push_back(std::make_unique<Network>(interface.name, interface.name, interface.ip));
            network = _made.back().get();
            changed = true;
        } else if (network->ip() != interface.ip) {
            // Changed in place, so whoever holds this pointer sees the new address.
            network->set_ip(interface.ip);
            changed = true;
        }
        listed.push_back(network);
    }
    _networks = std::move(listed);
    if (changed)
        SignalNetworksChanged();
    return changed;
}

void BasicNetworkManager::OnMessage(Message*)
{
    // A listener may call StopUpdating while Refresh is signalling, and the caller then still
    // posts one more message. This test ends the chain when that message arrives.
    if (!_updating)
        return;
    Refresh();
    _thread->PostDelayed(kRefreshIntervalMs, this);
}

}  // namespace talk_base
