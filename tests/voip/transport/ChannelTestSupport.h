#pragma once
// An allocator whose sessions make one fake port per host address, each on
// its own fake network, for the transport channel and transport tests on a
// fake clock.
#include "FakePort.h"

#include "voip/transport/PortAllocator.h"

#include <memory>
#include <string>
#include <vector>

namespace testing_port {

// One address of a host and the network it is on.
struct HostAddress {
    talk_base::Network* network;
    SocketAddress address;
};

class FakeSession final : public cricket::PortAllocatorSession {
public:
    FakeSession(talk_base::Thread* thread, std::vector<HostAddress> addresses, FakeNetwork* net, std::string name,
                float preference)
        : _thread(thread), _addresses(std::move(addresses)), _net(net), _name(std::move(name)),
          _preference(preference)
    {
    }
    ~FakeSession() override
    {
        for (FakePort* port : ports)
            delete port;
    }

    void PrepareGathering() override
    {
        for (const HostAddress& host : _addresses) {
            auto* port = new FakePort(_thread, host.network, host.address, _net);
            port->set_name(_name);
            port->set_generation(generation());
            port->set_preference(_preference);
            port->GatherAddresses();
            port->PortDestroyed.Connect([this](Port* gone) { std::erase(ports, static_cast<FakePort*>(gone)); });
            ports.push_back(port);
            PortReady(this, port);
            CandidatesFound(this, port->candidates());
        }
    }
    void StartGathering() override { _gathering = true; }
    void StopGathering() override { _gathering = false; }
    bool IsGettingAllPorts() override { return _gathering; }

    std::vector<FakePort*> ports;

private:
    talk_base::Thread* _thread;
    std::vector<HostAddress> _addresses;
    FakeNetwork* _net;
    std::string _name;
    float _preference;
    bool _gathering = false;
};

// Each session gets the next port number of every host address.
class FakeAllocator final : public cricket::PortAllocator {
public:
    FakeAllocator(talk_base::Thread* thread, talk_base::Network* network, FakeNetwork* net, SocketAddress base,
                  float preference = 1.0f)
        : FakeAllocator(thread, {{network, base}}, net, preference)
    {
    }
    FakeAllocator(talk_base::Thread* thread, std::vector<HostAddress> hosts, FakeNetwork* net,
                  float preference = 1.0f)
        : _thread(thread), _hosts(std::move(hosts)), _net(net), _preference(preference)
    {
    }

    std::unique_ptr<cricket::PortAllocatorSession> CreateSession(const std::string& name,
                                                                 const std::string&) override
    {
        std::vector<HostAddress> addresses = _hosts;
        for (HostAddress& host : addresses)
            host.address.SetPort(host.address.port() + static_cast<int>(sessions.size()));
        auto session = std::make_unique<FakeSession>(_thread, std::move(addresses), _net, name, _preference);
        sessions.push_back(session.get());
        return session;
    }

    // Every session made, deleted ones included: read them only while their channel lives.
    std::vector<FakeSession*> sessions;

private:
    talk_base::Thread* _thread;
    std::vector<HostAddress> _hosts;
    FakeNetwork* _net;
    float _preference;
};

}  // namespace testing_port
