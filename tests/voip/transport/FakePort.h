/*
 * Carries packets between test ports without sockets. A port attaches itself to the network when
 * built and detaches when destroyed; what it sends goes through Carry as a delayed message on the
 * shared thread, and OnMessage hands it to whichever port is then attached at the destination.
 * Tests therefore see an arrival after running the thread past the latency, or call Receive to
 * skip the network. The network keeps plain pointers to ports, and ports to the network, so it
 * must outlive them. The helpers at the end build STUN packets and read usernames back.
 */
#pragma once
// A port kind over a fake socket: it records what it sends and, when joined
// to a FakeNetwork, delivers it to the port at the destination after a fixed
// latency, on the thread's timers (asynchronous, as a real socket is).
#include "voip/base/ByteBuffer.h"
#include "voip/base/Network.h"
#include "voip/base/Thread.h"
#include "voip/transport/Connection.h"
#include "voip/transport/Port.h"
#include "voip/transport/StunMessage.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace testing_port {

using cricket::Candidate;
using cricket::CandidateSource;
using cricket::Connection;
using cricket::Port;
using cricket::StunMessage;
using talk_base::SocketAddress;

// Declared early because the network stores pointers to ports; its OnMessage, which calls into
// them, is defined after the class.
class FakePort;

struct SentPacket {
    std::string bytes;
    SocketAddress to;
    bool payload = false;

    // The packet read back as STUN; none when it is not STUN.
    std::unique_ptr<StunMessage> Stun() const
    {
        auto message = std::make_unique<StunMessage>();
        talk_base::ByteBuffer buffer(bytes);
        return message->Read(&buffer) ? std::move(message) : nullptr;
    }
};

class FakeNetwork final : public talk_base::MessageHandler {
public:
    FakeNetwork(talk_base::Thread& thread, int latencyMs) : _thread(thread), _latencyMs(latencyMs) {}
    // Packets in flight name this object as their handler, so they are cleared before it goes.
    ~FakeNetwork() override { _thread.Clear(this); }

    // Not owned; a second port at the same address takes over the entry.
    void Attach(const SocketAddress& address, FakePort* port) { _ports[address] = port; }
    void Detach(FakePort* port)
    {
        // Matched by pointer, so a port that was replaced at its address leaves its successor's
        // entry alone.
        std::erase_if(_ports, [port](const auto& entry) { return entry.second == port; });
    }
    // A filtered network: what is sent to or from the address's IP is lost.
    void DropAll(const SocketAddress& address) { _dropped.insert(address.ip()); }
    void Carry(const SocketAddress& from, const SocketAddress& to, const std::string& bytes)
    {
        // Checked at sending: a packet already posted still arrives if its address is dropped
        // later.
        if (_dropped.count(from.ip()) || _dropped.count(to.ip()))
            return;
        // The message holds its own copy of the bytes, which the sender may change or free before
        // delivery.
        _thread.PostDelayed(_latencyMs, this, 0, std::make_unique<InFlight>(from, to, bytes));
    }
    void OnMessage(talk_base::Message* message) override;

private:
    struct InFlight final : talk_base::MessageData {
        InFlight(SocketAddress f, SocketAddress t, std::string b) : from(f), to(t), bytes(std::move(b)) {}
        SocketAddress from, to;
        std::string bytes;
    };

    talk_base::Thread& _thread;
    int _latencyMs;
    std::map<SocketAddress, FakePort*> _ports;
    // Keyed by IP without the port, so one dropped address silences the whole host.
    std::set<uint32_t> _dropped;
};

class FakePort final : public Port {
public:
    // Without `net` the port just records. `destroyed`, when given, is incremented by the
    // destructor, so a test can tell when the port went.
    FakePort(talk_base::Thread* thread, talk_base::Network* network, const SocketAddress& address,
             FakeNetwork* net = nullptr, int* destroyed = nullptr)
        : Port(thread, "local", nullptr, network, address.ip(), 0, 0),
          _address(address),
          _net(net),
          _destroyed(destroyed)
    {
        if (_net)
            _net->Attach(address, this);
    }
    ~FakePort() override
    {
        if (_net)
            _net->Detach(this);
        if (_destroyed)
            ++*_destroyed;
    }

    void GatherAddresses() override { AddLocalCandidate(_address, "udp", true); }
    Connection* MakeConnection(const Candidate& remote, CandidateSource) override
    {
        // The null return gives tests the case in which no connection can be made to a candidate.
        if (remote.protocol() != "udp")
            return nullptr;
        return Adopt(new cricket::ProxyConnection(this, 0, remote));
    }
    int SendToAddress(const char* data, size_t size, const SocketAddress& to, bool payload) override
    {
        // Recorded ahead of the failure check, so `sent` also holds packets whose sending failed.
        sent.push_back({std::string(data, size), to, payload});
        if (failWith) {
            _error = failWith;
            return -1;
        }
        if (_net)
            _net->Carry(_address, to, sent.back().bytes);
        return static_cast<int>(size);
    }
    int SetSocketOption(int, int) override { return 0; }
    int GetError() override { return _error; }

    // The socket's receive path: a known remote address goes to its
    // connection, any other to the port.
    void Receive(const std::string& bytes, const SocketAddress& from)
    {
        if (Connection* connection = FindConnection(from))
            connection->HandlePacket(bytes.data(), bytes.size());
        else
            HandleUnknownPacket(bytes.data(), bytes.size(), from);
    }

    Connection* Adopt(Connection* connection)
    {
        RegisterConnection(connection);
        return connection;
    }
    using Port::AddLocalCandidate;

    // In order of sending; tests note its size before an action and look at what was added after
    // it.
    std::vector<SentPacket> sent;
    int failWith = 0;

private:
    SocketAddress _address;
    FakeNetwork* _net;
    int* _destroyed;
    int _error = 0;
};

inline void FakeNetwork::OnMessage(talk_base::Message* message)
{
    const auto* packet = static_cast<const InFlight*>(message->data.get());
    // Looked up on arrival, not on sending: a packet for a port that has gone in the meantime is
    // lost.
    if (auto it = _ports.find(packet->to); it != _ports.end())
        it->second->Receive(packet->bytes, packet->from);
}

// A STUN message with the given type, transaction id, username and (non-zero)
// error code, encoded.
inline std::string EncodeStun(uint16_t type, const std::string& id, const std::string* username,
                              int errorCode = 0, const std::string& reason = {})
{
    StunMessage message;
    message.SetType(type);
    message.AssignTransactionId(id);
    // A null pointer leaves the attribute out, while an empty string still adds one.
    if (username) {
        auto attribute = cricket::StunAttribute::NewBytesAttribute(cricket::kStunAttrUsername);
        attribute->CopyInBytes(*username);
        message.AddAttribute(std::move(attribute));
    }
    if (errorCode) {
        auto error = cricket::StunAttribute::NewErrorCodeAttribute();
        error->SetCode(errorCode);
        error->SetReason(reason);
        message.AddAttribute(std::move(error));
    }
    talk_base::ByteBuffer out;
    message.Write(&out);
    // The length is passed because the encoding can contain zero bytes.
    return std::string(out.Data(), out.Length());
}

inline std::string StunUsername(const StunMessage& message)
{
    const auto* username = message.FindBytes(cricket::kStunAttrUsername);
    // A marker instead of a null, so a failed comparison prints readable text.
    return username ? username->bytes() : std::string("<none>");
}

}  // namespace testing_port
