#pragma once
// An allocator whose sessions make one fake port each on a fake network, for
// the transport channel and transport tests on a fake clock.
#include "FakePort.h"

#include "voip/transport/PortAllocator.h"

#include <memory>
#include <string>
#include <vector>

namespace testing_port {

class FakeSession final : public cricket::PortAllocatorSession {
public:
    FakeSession(talk_base::Thread* thread, talk_base::Network* network, FakeNetwork* net, SocketAddress address,
                std::string name, float preference)
        : _thread(thread), _network(network), _net(net), _address(address), _name(std::move(name)),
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
        auto* port = new FakePort(_thread, _network, _address, _net);
        port->set_name(_name);
        port->set_generation(generation());
        port->set_preference(_preference);
        port->GatherAddresses();
        ports.push_back(port);
        PortReady(this, port);
        CandidatesFound(this, port->candidates());
    }
    void StartGathering() override { _gathering = true; }
    void StopGathering() override { _gathering = false; }
    bool IsGettingAllPorts() override { return _gathering; }

    std::vector<FakePort*> ports;

private:
    talk_base::Thread* _thread;
    talk_base::Network* _network;
    FakeNetwork* _net;
    SocketAddress _address;
    std::string _name;
    float _preference;
    bool _gathering = false;
};

// Each session gets the next port number of `base`.
class FakeAllocator final : public cricket::PortAllocator {
public:
    FakeAllocator(talk_base::Thread* thread, talk_base::Network* network, FakeNetwork* net, SocketAddress base,
                  float preference = 1.0f)
        : _thread(thread), _network(network), _net(net), _base(base), _preference(preference)
    {
    }

    std::unique_ptr<cricket::PortAllocatorSession> CreateSession(const std::string& name,
                                                                 const std::string&) override
    {
        SocketAddress address = _base;
        address.SetPort(_base.port() + static_cast<int>(sessions.size()));
        auto session = std::make_unique<FakeSession>(_thread, _network, _net, address, name, _preference);
        sessions.push_back(session.get());
        return session;
    }

    // Every session made, deleted ones included: read them only while their channel lives.
    std::vector<FakeSession*> sessions;

private:
    talk_base::Thread* _thread;
    talk_base::Network* _network;
    FakeNetwork* _net;
    SocketAddress _base;
    float _preference;
};

}  // namespace testing_port
