// UDP and STUN ports over real loopback sockets. Socket events are pumped
// by polling; the port timers run on a fake clock.
#include "voip/base/ByteBuffer.h"
#include "voip/base/Clock.h"
#include "voip/base/Network.h"
#include "voip/base/Thread.h"
#include "voip/transport/Connection.h"
#include "voip/transport/PacketSocket.h"
#include "voip/transport/StunMessage.h"
#include "voip/transport/StunPort.h"
#include "voip/transport/TCPPort.h"
#include "voip/transport/UDPPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>

using namespace cricket;
using talk_base::AsyncPacketSocket;
using talk_base::SocketAddress;

namespace {

// The test sockets all sit on this one address, so endpoints differ only in their port number.
const uint32_t kLoopback = SocketAddress::ParseDottedQuad("127.0.0.1");

// Another address family is refused by the attribute reader already.
enum class ServerReply { Mapped, XorMapped, NoAddress, Error, Silent };

// Two kinds of time meet in this fixture. Sockets are real and make progress only while the
// dispatcher is polled; port timers follow the fake clock and come due only when a test moves it
// with RunFor. A test therefore pumps to let packets travel and advances the clock to trigger a
// keep-alive, a retransmission or a retry, without really waiting for it.
class DirectPortTest : public ::testing::Test {
protected:
    // Runs socket events and due timers until `done`; bounded so a fault ends the test.
    bool Pump(const std::function<bool()>& done)
    {
        // The condition is checked before each round, so one that already holds costs no polling.
        // It is called many times and must not change what it measures.
        for (int i = 0; i < 500 && !done(); ++i) {
            dispatcher.Poll(10);
            // This runs only what is due at the current fake time and does not move the clock. A
            // test that waits for a timer has to call RunFor first.
            thread.RunDue();
        }
        // When the loop ends at i == 500, the condition has not been looked at since the last
        // round. Asking once more lets an event from that round still count.
        return done();
    }

    // A STUN binding server on loopback that answers as told.
    void StartServer(ServerReply reply)
    {
        // Port 0 lets the system pick a free port, so tests read the real one from
        // GetLocalAddress(). The reset also closes the server of an earlier call, which lets a
        // loop start one per reply kind; the counters carry over and are for the test to clear.
        server.reset(factory.CreateUdpSocket(SocketAddress(kLoopback, 0), 0, 0));
        ASSERT_TRUE(server);
        // The reply kind is captured by value because the handler runs during later polls, after
        // StartServer has returned.
        server->SignalReadPacket.Connect([this, reply](AsyncPacketSocket* socket, const char* data, size_t size,
                                                       const SocketAddress& from) {
            // Counts every datagram, readable or not, while requestIds counts transactions. One
            // request sent three times adds 3 here but a single id there.
            ++requestsSeen;
            StunMessage request;
            talk_base::ByteBuffer in(data, size);
            if (!request.Read(&in))
                return;
            // The id is recorded before the silent case leaves, so a test can tell a
            // retransmission from a new request even when nothing is answered.
            requestIds.insert(request.transaction_id());
            if (reply == ServerReply::Silent)
                return;
            StunMessage response;
            // A STUN client matches an answer to its request by this id; with another one the port
            // could not relate the two.
            response.AssignTransactionId(request.transaction_id());
            // NoAddress also takes the success type and differs from the mapped replies only in
            // lacking the attribute. Error carries no address either.
            response.SetType(reply == ServerReply::Error ? kStunBindingErrorResponse : kStunBindingResponse);
            if (reply == ServerReply::Mapped || reply == ServerReply::XorMapped) {
                auto address = StunAttribute::NewAddressAttribute(
                    reply == ServerReply::XorMapped ? kStunAttrXorMappedAddress : kStunAttrMappedAddress);
                // The reply reports the sender as the server sees it. With no address translation
                // on loopback, this is the address of the port's own socket.
                address->SetIP(from.ip());
                address->SetPort(from.port());
                response.AddAttribute(std::move(address));
            }
            talk_base::ByteBuffer out;
            ASSERT_TRUE(response.Write(&out));
            socket->SendTo(out.Data(), out.Length(), from);
        });
    }

    // The declaration order matters: thread is built from clock and factory from dispatcher, so
    // each source must come first.
    talk_base::FakeClock clock;
    talk_base::Thread thread{clock};
    talk_base::SocketDispatcher dispatcher;
    talk_base::PacketSocketFactory factory{dispatcher};
    talk_base::Network network{"lo", "loopback", kLoopback};
    std::unique_ptr<AsyncPacketSocket> server;
    int requestsSeen = 0;
    std::set<std::string> requestIds;  // retransmissions share one
};

// A host address needs no answer from the network, so the candidate must be announced inside
// GatherAddresses itself. That is why the handler is connected before the call and nothing is
// pumped before the check.
TEST_F(DirectPortTest, UdpPortOffersItsHostAddressAtOnce)
{
    std::unique_ptr<UDPPort> port(UDPPort::Create(&thread, &factory, &network, kLoopback, 0, 0));
    ASSERT_TRUE(port);
    int ready = 0;
    port->CandidateReady.Connect([&](Port*) { ++ready; });
    port->GatherAddresses();

    ASSERT_EQ(ready, 1);
    const Candidate& candidate = port->candidates().at(0);
    EXPECT_EQ(candidate.protocol(), "udp");
    EXPECT_EQ(candidate.type(), "local");
    EXPECT_EQ(candidate.address().ip(), kLoopback);
    // Port 0 was requested, so a nonzero value shows that the candidate carries the port really
    // bound.
    EXPECT_NE(candidate.address().port(), 0);
}

TEST_F(DirectPortTest, FactoriesFailWhenNoPortOfTheRangeBinds)
{
    std::unique_ptr<UDPPort> holder(UDPPort::Create(&thread, &factory, &network, kLoopback, 0, 0));
    holder->GatherAddresses();
    // The holder stays alive to the end of the test and keeps this port taken. The range busy to
    // busy then holds a single port, and it cannot be bound.
    const int busy = holder->candidates().at(0).address().port();
    EXPECT_EQ(UDPPort::Create(&thread, &factory, &network, kLoopback, busy, busy), nullptr);
    EXPECT_EQ(StunPort::Create(&thread, &factory, &network, kLoopback, busy, busy, SocketAddress(kLoopback, 1)),
              nullptr);
    // A range from 10 to 5 contains no port, and without a factory there is nothing to make a
    // socket with. Both must yield null instead of a half-built port.
    EXPECT_EQ(UDPPort::Create(&thread, &factory, &network, kLoopback, 10, 5), nullptr);
    EXPECT_EQ(UDPPort::Create(&thread, nullptr, &network, kLoopback, 0, 0), nullptr);
}

// A port of the range that another socket listens on is passed over, for
// the next one (with address reuse on, the clash may also show only at
// listen(), which moves on the same way).
TEST_F(DirectPortTest, TcpListenerMovesOnFromAPortInUse)
{
    std::unique_ptr<AsyncPacketSocket> holder(factory.CreateServerTcpSocket(SocketAddress(kLoopback, 0), 0, 0, false));
    ASSERT_TRUE(holder);
    const int busy = holder->GetLocalAddress().port();
    // With a range of one port there is nowhere to move on to, so the same clash that is passed
    // over below is a failure here.
    EXPECT_EQ(factory.CreateServerTcpSocket(SocketAddress(kLoopback, 0), busy, busy, false), nullptr);
    // The range is cut at the highest port number: busy 40000 gives 40020, while busy 65530 gives
    // 65535 and not 65550.
    const int last = std::min(busy + 20, 65535);
    std::unique_ptr<AsyncPacketSocket> listener(
        factory.CreateServerTcpSocket(SocketAddress(kLoopback, 0), busy, last, false));
    ASSERT_TRUE(listener);
    EXPECT_GT(listener->GetLocalAddress().port(), busy);
    EXPECT_LE(listener->GetLocalAddress().port(), last);
}

TEST_F(DirectPortTest, UdpAndStunPortsAcceptOnlyDirectUdpCandidates)
{
    struct Case {
        const char* protocol;
        const char* type;
        bool accepted;
    };
    const Case cases[] = {
        {"udp", "local", true},      {"udp", "stun", true},       {"udp", "relaypstn", false},
        {"udp", "relay", false},     {"udp", "relaypeer", false}, {"tcp", "local", false},
        {"ssltcp", "local", false},
    };
    // GatherAddresses is not called on either port, so the outcome depends on the candidate's
    // protocol and type and not on a STUN server answering.
    std::unique_ptr<Port> ports[] = {
        std::unique_ptr<Port>(UDPPort::Create(&thread, &factory, &network, kLoopback, 0, 0)),
        std::unique_ptr<Port>(
            StunPort::Create(&thread, &factory, &network, kLoopback, 0, 0, SocketAddress(kLoopback, 3478))),
    };
    int remotePort = 20000;
    for (auto& port : ports) {
        ASSERT_TRUE(port);
        for (const Case& c : cases) {
            // Each case gets an address of its own, 20001 to 20007 for the first port and 20008 to
            // 20014 for the second. FindConnection looks up by address, so a repeated one could
            // return the connection of an earlier case.
            const Candidate remote("rtp", c.protocol, SocketAddress(kLoopback, ++remotePort), 1.0f, "user", "pass",
                                   c.type, "lo", 0);
            Connection* connection = port->MakeConnection(remote, CandidateSource::FromMessage);
            EXPECT_EQ(connection != nullptr, c.accepted) << port->type() << " " << c.protocol << " " << c.type;
            if (connection) {
                EXPECT_EQ(port->FindConnection(remote.address()), connection);
            }
        }
    }
}

TEST_F(DirectPortTest, TwoUdpPortsConnectAndCarryPayload)
{
    std::unique_ptr<UDPPort> a(UDPPort::Create(&thread, &factory, &network, kLoopback, 0, 0));
    std::unique_ptr<UDPPort> b(UDPPort::Create(&thread, &factory, &network, kLoopback, 0, 0));
    a->GatherAddresses();
    b->GatherAddresses();
    // Both ports must have gathered by now, since each side needs the other's bound address and
    // at(0) requires a candidate to exist.
    Connection* ab = a->MakeConnection(b->candidates().at(0), CandidateSource::FromMessage);
    Connection* ba = b->MakeConnection(a->candidates().at(0), CandidateSource::FromMessage);
    ASSERT_TRUE(ab && ba);
    std::string received;
    ba->PacketReceived.Connect([&](Connection*, const char* data, size_t size) { received.assign(data, size); });

    ab->SendPing(talk_base::Time(clock));
    ba->SendPing(talk_base::Time(clock));
    // The wait covers just the direction used below: ab must be allowed to write and ba must have
    // heard from its peer. The fake clock stands still meanwhile, so no timeout can interfere.
    ASSERT_TRUE(Pump([&] {
        return ab->write_state() == Connection::Writable && ba->read_state() == Connection::Readable;
    }));

    const std::string payload = "media payload";
    // The return value is the number of bytes taken for sending, 13 here. Arrival is a separate
    // matter and needs another round of pumping.
    EXPECT_EQ(ab->SendPayload(payload.data(), payload.size()), static_cast<int>(payload.size()));
    ASSERT_TRUE(Pump([&] { return !received.empty(); }));
    EXPECT_EQ(received, payload);
}

TEST_F(DirectPortTest, StunPortTakesItsAddressFromTheServerAndKeepsItAlive)
{
    for (ServerReply reply : {ServerReply::Mapped, ServerReply::XorMapped}) {
        StartServer(reply);
        std::unique_ptr<StunPort> port(StunPort::Create(&thread, &factory, &network, kLoopback, 0, 0,
                                                        server->GetLocalAddress()));
        ASSERT_TRUE(port);
        port->GatherAddresses();
        int ready = 0;
        // Connecting after GatherAddresses loses nothing here, unlike with a UDP port: the
        // candidate depends on the server's answer, which can arrive only once Pump polls.
        port->CandidateReady.Connect([&](Port*) { ++ready; });
        ASSERT_TRUE(Pump([&] { return port->candidates().size() == 1; }));
        const Candidate candidate = port->candidates().at(0);  // a copy: the list may change below
        EXPECT_EQ(candidate.type(), "stun");
        EXPECT_EQ(candidate.protocol(), "udp");
        EXPECT_EQ(candidate.address().ip(), kLoopback);
        EXPECT_NE(candidate.address().port(), 0);

        // The next keep-alive goes 10 s later and is answered with the same
        // address, which the port already offers: no second candidate.
        requestsSeen = 0;
        // Moving the clock by exactly one delay makes one keep-alive due.
        talk_base::RunFor(thread, clock, kStunKeepAliveDelayMs);
        ASSERT_TRUE(Pump([&] { return requestsSeen == 1; }));
        // Success means that nothing changes, so there is no condition to wait for; a fixed number
        // of rounds gives a wrong second candidate the chance to show up.
        for (int i = 0; i < 10; ++i) {  // lets the answer arrive
            dispatcher.Poll(10);
            thread.RunDue();
        }
        ASSERT_EQ(port->candidates().size(), 1u);
        EXPECT_EQ(port->candidates().at(0).address(), candidate.address());
        EXPECT_EQ(ready, 1);
    }
}

TEST_F(DirectPortTest, StunAnswerWithoutUsableAddressAddsNothingButKeepsAsking)
{
    for (ServerReply reply : {ServerReply::NoAddress, ServerReply::Error}) {
        StartServer(reply);
        // The set outlives a pass of the loop. The first pass leaves two ids in it, and with those
        // still there the wait for exactly one could not succeed.
        requestIds.clear();
        std::unique_ptr<StunPort> port(StunPort::Create(&thread, &factory, &network, kLoopback, 0, 0,
                                                        server->GetLocalAddress()));
        int failed = 0;
        port->CandidateFailed.Connect([&](Port*) { ++failed; });
        port->GatherAddresses();
        ASSERT_TRUE(Pump([&] { return requestIds.size() == 1; }));
        // The answer has to be handled before the clock moves, otherwise the first request would
        // still be open and its own timers would run as well.
        for (int i = 0; i < 10; ++i) {  // lets the answer arrive
            dispatcher.Poll(10);
            thread.RunDue();
        }
        talk_base::RunFor(thread, clock, kStunKeepAliveDelayMs);
        // A second id proves a fresh transaction, where a mere repetition of the first request
        // would leave the size at 1.
        ASSERT_TRUE(Pump([&] { return requestIds.size() == 2; }));
        EXPECT_TRUE(port->candidates().empty());
        // A success without an address is not reported as a failure, whereas an error is. The test
        // asks for more than zero because the second request may have been answered with an error
        // too by now.
        EXPECT_EQ(failed > 0, reply == ServerReply::Error);
    }
}

TEST_F(DirectPortTest, SilentStunServerFailsAfterTheRetransmissionsAndIsAskedAgain)
{
    StartServer(ServerReply::Silent);
    std::unique_ptr<StunPort> port(StunPort::Create(&thread, &factory, &network, kLoopback, 0, 0,
                                                    server->GetLocalAddress()));
    int failed = 0;
    port->CandidateFailed.Connect([&](Port*) { ++failed; });
    port->GatherAddresses();
    // Time advances in steps of 100 ms, at most 20 s in all, with a poll after each so the server
    // receives what was sent. Stopping at the first failure keeps the clock from running on into
    // the retry.
    for (int step = 0; step < 200 && failed == 0; ++step) {
        talk_base::RunFor(thread, clock, 100);
        dispatcher.Poll(0);
    }
    EXPECT_EQ(failed, 1);
    // However often the request was repeated, it kept its id. Only the retry delay below brings a
    // new one.
    ASSERT_EQ(requestIds.size(), 1u);
    talk_base::RunFor(thread, clock, kStunRetryDelayMs);
    ASSERT_TRUE(Pump([&] { return requestIds.size() == 2; }));
    EXPECT_TRUE(port->candidates().empty());
}

TEST_F(DirectPortTest, StunServerGivenByNameIsResolvedFirst)
{
    StartServer(ServerReply::Mapped);
    // The name replaces only the IP; the port number still has to come from the running server. A
    // candidate can appear only after the name was resolved and the server asked.
    std::unique_ptr<StunPort> port(StunPort::Create(&thread, &factory, &network, kLoopback, 0, 0,
                                                    SocketAddress("localhost", server->GetLocalAddress().port())));
    port->GatherAddresses();
    ASSERT_TRUE(Pump([&] { return port->candidates().size() == 1; }));
    EXPECT_EQ(port->server_addr().ip(), kLoopback);
}

TEST_F(DirectPortTest, TcpPortOffersItsListeningAddressOrPortZero)
{
    std::unique_ptr<TCPPort> listening(TCPPort::Create(&thread, &factory, &network, kLoopback, 0, 0, true));
    std::unique_ptr<TCPPort> quiet(TCPPort::Create(&thread, &factory, &network, kLoopback, 0, 0, false));
    ASSERT_TRUE(listening && quiet);
    listening->GatherAddresses();
    quiet->GatherAddresses();
    EXPECT_EQ(listening->candidates().at(0).protocol(), "tcp");
    EXPECT_NE(listening->candidates().at(0).address().port(), 0);
    EXPECT_EQ(quiet->candidates().at(0).protocol(), "tcp");
    // A port that does not listen still offers a candidate, but port 0 marks it as one nobody can
    // connect to.
    EXPECT_EQ(quiet->candidates().at(0).address(), SocketAddress(kLoopback, 0));
    int value = 0;
    // The port that does not listen has no socket to read the option from and reports -1; the
    // listening one succeeds with 0.
    EXPECT_EQ(quiet->GetSocketOption(AsyncPacketSocket::OPT_RCVBUF, &value), -1);
    EXPECT_EQ(listening->GetSocketOption(AsyncPacketSocket::OPT_RCVBUF, &value), 0);
}

TEST_F(DirectPortTest, TcpPortAcceptsCandidatesByProtocolTypeAndSource)
{
    struct Case {
        const char* protocol;
        const char* type;
        CandidateSource source;
        bool accepted;
    };
    const Case cases[] = {
        {"tcp", "local", CandidateSource::FromMessage, true},
        {"tcp", "local", CandidateSource::FromThisPort, true},
        {"tcp", "local", CandidateSource::FromOtherPort, false},
        {"ssltcp", "local", CandidateSource::FromMessage, true},
        {"ssltcp", "local", CandidateSource::FromThisPort, false},
        {"tcp", "relay", CandidateSource::FromMessage, false},
        {"udp", "local", CandidateSource::FromMessage, false},
    };
    std::unique_ptr<TCPPort> port(TCPPort::Create(&thread, &factory, &network, kLoopback, 0, 0, false));
    int remotePort = 30000;
    for (const Case& c : cases) {
        const Candidate remote("rtp", c.protocol, SocketAddress(kLoopback, ++remotePort), 1.0f, "user", "pass",
                               c.type, "lo", 0);
        // Nothing is pumped, so acceptance means only that a connection object was made, not that
        // a peer was reached.
        EXPECT_EQ(port->MakeConnection(remote, c.source) != nullptr, c.accepted) << c.protocol << " " << c.type;
    }
    // No SSL socket can be made: the connection exists but cannot send.
    Connection* ssl = port->FindConnection(SocketAddress(kLoopback, 30004));
    ASSERT_TRUE(ssl);
    EXPECT_EQ(ssl->SendPayload("x", 1), -1);
    EXPECT_EQ(ssl->GetError(), kErrorNotConnected);
}

TEST_F(DirectPortTest, TwoTcpPortsConnectThroughAnAcceptedSocketAndCarryPayload)
{
    std::unique_ptr<TCPPort> a(TCPPort::Create(&thread, &factory, &network, kLoopback, 0, 0, true));
    // b does not listen, so its candidate has port 0 and a cannot dial it. The connection has to
    // start from b.
    std::unique_ptr<TCPPort> b(TCPPort::Create(&thread, &factory, &network, kLoopback, 0, 0, false));
    a->GatherAddresses();
    b->GatherAddresses();
    // b connects out; a learns of it from b's first check on the accepted socket.
    Connection* ba = b->MakeConnection(a->candidates().at(0), CandidateSource::FromMessage);
    Connection* ab = nullptr;
    a->UnknownPeerRequest.Connect([&](Port*, const SocketAddress& from, std::unique_ptr<StunMessage>&,
                                      const std::string& remoteFragment) {
        Candidate remote = b->candidates().at(0);
        // b's own candidate says port 0, so the address the check really came from is put in its
        // place. FromThisPort then ties the new connection to the socket that a accepted.
        remote.set_address(from);
        EXPECT_EQ(remoteFragment, remote.username());
        ab = a->MakeConnection(remote, CandidateSource::FromThisPort);
    });
    // A check can travel only over an established TCP connection, so the ping waits for it.
    ASSERT_TRUE(Pump([&] { return ba->connected(); }));
    ba->SendPing(talk_base::Time(clock));
    ASSERT_TRUE(Pump([&] { return ab != nullptr; }));
    ab->SendPing(talk_base::Time(clock));
    ba->SendPing(talk_base::Time(clock));
    ASSERT_TRUE(Pump([&] {
        return ba->write_state() == Connection::Writable && ab->read_state() == Connection::Readable;
    }));

    std::string received;
    ab->PacketReceived.Connect([&](Connection*, const char* data, size_t size) { received.assign(data, size); });
    // TCP delivers a stream without packet borders, and the handler overwrites what it got before.
    // The comparison therefore holds only if all 3000 bytes arrive as one packet.
    const std::string payload(3000, 'p');
    EXPECT_EQ(ba->SendPayload(payload.data(), payload.size()), static_cast<int>(payload.size()));
    ASSERT_TRUE(Pump([&] { return !received.empty(); }));
    EXPECT_EQ(received, payload);

    const std::string tooLong(70000, 'x');
    // A packet that is too large is refused as a whole, not cut or split.
    EXPECT_EQ(ba->SendPayload(tooLong.data(), tooLong.size()), -1);

    // The peer going away leaves the connection write-timed-out.
    a.reset();
    ASSERT_TRUE(Pump([&] { return ba->write_state() == Connection::WriteTimedOut; }));
    EXPECT_FALSE(ba->connected());
}

}  // namespace
