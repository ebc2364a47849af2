#pragma once
// One local network interface the peer-to-peer layer gathers candidates on.
// Enumeration comes with the socket layer; ports only read the name and
// address.
#include <cstdint>
#include <string>
#include <utility>

namespace talk_base {

class Network final {
public:
    Network(std::string name, std::string description, uint32_t ip)
        : _name(std::move(name)), _description(std::move(description)), _ip(ip)
    {
    }

    const std::string& name() const { return _name; }
    const std::string& description() const { return _description; }
    uint32_t ip() const { return _ip; }
    // The network manager keeps one object per interface and updates its address.
    void set_ip(uint32_t ip) { _ip = ip; }

private:
    std::string _name;
    std::string _description;
    uint32_t _ip = 0;
};

// Makes the packet sockets of ports; defined with the socket layer.
class PacketSocketFactory;

}  // namespace talk_base
