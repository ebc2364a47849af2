#pragma once
// Loopback fixture of the relay port tests: real sockets pumped by polling,
// timers on a fake clock, and a small in-process relay that records what the
// ports send and answers allocations as told.
#include "voip/base/ByteBuffer.h"
#include "voip/base/Clock.h"
#include "voip/base/Network.h"
#include "voip/base/Thread.h"
#include "voip/transport/PacketSocket.h"
#include "voip/transport/StunMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace relaytest {

using talk_base::AsyncPacketSocket;
using talk_base::SocketAddress;

inline const uint32_t kLoopback = SocketAddress::ParseDottedQuad("127.0.0.1");

enum class Answer { Allocate, Error, Silent };

// One packet the in-process relay received.
struct Seen {
    int64_t atMs = 0;
    std::string bytes;
    SocketAddress from;

    // The STUN message, or none for a raw packet.
    std::unique_ptr<cricket::StunMessage> Parse() const
    {
        auto message = std::make_unique<cricket::StunMessage>();
        talk_base::ByteBuffer buffer(bytes.data(), bytes.size());
        if (!message->Read(&buffer))
            return nullptr;
        return message;
    }
};

class RelayFixture : public ::testing::Test {
protected:
    // Socket events and due timers until `done`; bounded so that a fault ends the test.
    bool Pump(const std::function<bool()>& done, int rounds = 300)
    {
        for (int i = 0; i < rounds && !done(); ++i) {
            dispatcher.Poll(5);
            thread.RunDue();
        }
        return done();
    }

    // Moves the fake clock by `ms`, from one due timer to the next, polling
    // the sockets at each stop; ends early once `stop` holds.
    void Advance(int64_t ms, const std::function<bool()>& stop = {})
    {
        const int64_t end = clock.NowMs() + ms;
        for (int i = 0; i < 20000; ++i) {
            thread.RunDue();
            // What the timers sent, and the answers to it, arrive before the clock moves on.
            for (int j = 0; j < 50 && dispatcher.Poll(1) > 0; ++j)
                thread.RunDue();
            if (stop && stop())
                return;
            const std::optional<int64_t> next = thread.NextDueMs();
            if (next && *next <= clock.NowMs())
                continue;  // posted meanwhile and due now
            if (clock.NowMs() >= end)
                return;
            clock.SetMs(next ? std::min(*next, end) : end);
        }
    }

    // A UDP relay on loopback answering allocate requests as told; every
    // packet is kept in `seen`.
    struct UdpRelay {
        std::unique_ptr<AsyncPacketSocket> socket;
        std::vector<Seen> seen;
        SocketAddress address() const { return socket->GetLocalAddress(); }
    };
    std::unique_ptr<UdpRelay> StartUdpRelay(Answer answer)
    {
        auto relay = std::make_unique<UdpRelay>();
        relay->socket.reset(factory.CreateUdpSocket(SocketAddress(kLoopback, 0), 0, 0));
        UdpRelay* raw = relay.get();
        raw->socket->SignalReadPacket.Connect([this, raw, answer](AsyncPacketSocket* socket, const char* data,
                                                                  size_t size, const SocketAddress& from) {
            raw->seen.push_back({clock.NowMs(), std::string(data, size), from});
            auto request = raw->seen.back().Parse();
            if (!request || request->type() != cricket::kStunAllocateRequest || answer == Answer::Silent)
                return;
            cricket::StunMessage response;
            response.AssignTransactionId(request->transaction_id());
            response.SetType(answer == Answer::Error ? cricket::kStunAllocateErrorResponse
                                                     : cricket::kStunAllocateResponse);
            // Messages of the relay carry the cookie first: that is how the port tells them from raw packets.
            response.AddAttribute(CookieAttribute());
            talk_base::ByteBuffer out;
            if (response.Write(&out))
                socket->SendTo(out.Data(), out.Length(), from);
        });
        return relay;
    }

    static std::unique_ptr<cricket::StunByteStringAttribute> CookieAttribute()
    {
        auto cookie = cricket::StunAttribute::NewBytesAttribute(cricket::kStunAttrMagicCookie);
        cookie->CopyInBytes(std::string_view("\x31\xB1\x0F\xB7", 4));
        return cookie;
    }

    // Sends a relay message or raw bytes from `relay` to `to`.
    static void SendFrom(UdpRelay& relay, const cricket::StunMessage& message, const SocketAddress& to)
    {
        talk_base::ByteBuffer out;
        ASSERT_TRUE(message.Write(&out));
        relay.socket->SendTo(out.Data(), out.Length(), to);
    }

    std::vector<const Seen*> Allocations(const UdpRelay& relay) const
    {
        std::vector<const Seen*> out;
        for (const Seen& seen : relay.seen) {
            auto message = seen.Parse();
            if (message && message->type() == cricket::kStunAllocateRequest)
                out.push_back(&seen);
        }
        return out;
    }

    talk_base::FakeClock clock;
    talk_base::SocketDispatcher dispatcher;
    talk_base::PacketSocketFactory factory{dispatcher};
    talk_base::Thread thread{clock};
    talk_base::Network network{"lo", "loopback", kLoopback};
};

}  // namespace relaytest
