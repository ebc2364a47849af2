// What a relay port does with its server's packets once they parse as STUN
// (or do not): answers to its allocate request, send responses that lock the
// destination, data indications with their payload, raw packets, and what it
// delivers on to its connections. A port on loopback sends its allocate
// request to a socket of this program, which plays the server: each record of
// the input goes back to the port as a packet of the server. A record is one
// byte (bit 0: the last request's transaction id written over bytes 4-19, so
// that the answer matches; bit 1: a second passes after it), a 16-bit
// little-endian length and the bytes.
#include "voip/base/ByteBuffer.h"
#include "voip/base/Clock.h"
#include "voip/base/Network.h"
#include "voip/base/Thread.h"
#include "voip/transport/PacketSocket.h"
#include "voip/transport/RelayPort.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

using talk_base::SocketAddress;

struct Loopback {
    talk_base::FakeClock clock;
    talk_base::SocketDispatcher dispatcher;
    talk_base::PacketSocketFactory factory{dispatcher};
    talk_base::Thread thread{clock};
    const std::uint32_t ip = SocketAddress::ParseDottedQuad("127.0.0.1");
    talk_base::Network network{"lo", "loopback", ip};
    // The "server": it keeps the last request it got and where it came from.
    std::unique_ptr<talk_base::AsyncPacketSocket> server{factory.CreateUdpSocket(SocketAddress(ip, 0), 0, 0)};
    std::string lastRequest;
    SocketAddress port;

    Loopback()
    {
        server->SignalReadPacket.Connect([this](talk_base::AsyncPacketSocket*, const char* data, std::size_t size,
                                                const SocketAddress& from) {
            lastRequest.assign(data, size);
            port = from;
        });
    }
    void Settle()
    {
        for (int i = 0; i < 8 && (thread.RunDue() > 0 || dispatcher.Poll(0) > 0); ++i) {
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Loopback loop;
    loop.lastRequest.clear();
    loop.port = SocketAddress();
    std::unique_ptr<cricket::RelayPort> port(cricket::RelayPort::Create(
        &loop.thread, &loop.factory, &loop.network, loop.ip, 0, 0, "rauser0123456789", "password", "", "token"));
    port->AppendServer({loop.server->GetLocalAddress(), cricket::PROTO_UDP});
    port->GatherAddresses();
    loop.Settle();
    if (!loop.port.HasAddressAndPort())
        return 0;  // the request did not go out
    std::string packet;
    for (std::size_t at = 0; at + 3 <= size;) {
        const std::uint8_t flags = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        packet.assign(reinterpret_cast<const char*>(data + at + 3), length);
        at += 3 + length;
        if ((flags & 1) && packet.size() >= 20 && loop.lastRequest.size() >= 20)
            packet.replace(4, 16, loop.lastRequest, 4, 16);
        loop.server->SendTo(packet.data(), packet.size(), loop.port);
        if (flags & 2)
            loop.clock.AdvanceMs(1000);
        loop.Settle();
    }
    port.reset();
    loop.Settle();
    return 0;
}
