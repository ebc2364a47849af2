// The relay-peer port on its own against in-process servers, and both relay
// ports end to end through the test relay server (tests/servers/relay_server.py).
#include "RelayTestSupport.h"

#include "support/TestPeer.h"
#include "support/TestSupport.h"

#include "voip/base/Random.h"
#include "voip/transport/RelayPeerPort.h"
#include "voip/transport/RelayPort.h"

#include <QJsonArray>

#include <cstdio>

using namespace cricket;
using namespace relaytest;

namespace {

class RelayPeerPortTest : public RelayFixture {
protected:
    std::unique_ptr<RelayPeerPort> MakePort()
    {
        return std::unique_ptr<RelayPeerPort>(RelayPeerPort::Create(&thread, &factory, &network, kLoopback, 0, 0,
                                                                    talk_base::CreateRandomString(16), "password",
                                                                    "token"));
    }

    static Candidate RelayCandidate(const SocketAddress& address, const std::string& type = "relay")
    {
        return Candidate("rtp", "udp", address, 1.0f, "ra" + talk_base::CreateRandomString(14), "pass", type, "lo",
                         0);
    }

    // A server answering every binding request it gets, from its own address.
    std::unique_ptr<UdpRelay> StartPingAnswerer()
    {
        auto relay = StartUdpRelay(Answer::Silent);
        UdpRelay* raw = relay.get();
        raw->socket->SignalReadPacket.Connect(
            [raw](AsyncPacketSocket* socket, const char*, size_t, const SocketAddress& from) {
                auto request = raw->seen.back().Parse();
                if (!request || request->type() != kStunBindingRequest)
                    return;
                StunMessage response;
                response.SetType(kStunBindingResponse);
                response.AssignTransactionId(request->transaction_id());
                auto username = StunAttribute::NewBytesAttribute(kStunAttrUsername);
                username->CopyInBytes(request->FindBytes(kStunAttrUsername)->bytes());
                response.AddAttribute(std::move(username));
                talk_base::ByteBuffer out;
                if (response.Write(&out))
                    socket->SendTo(out.Data(), out.Length(), from);
            });
        return relay;
    }
};

TEST_F(RelayPeerPortTest, OffersOneCandidateAndConnectsOnlyToRelayCandidatesFromTheMessage)
{
    auto port = MakePort();
    port->GatherAddresses();
    ASSERT_EQ(port->candidates().size(), 1u);
    EXPECT_EQ(port->candidates()[0].type(), "relaypeer");
    EXPECT_EQ(port->candidates()[0].address(), SocketAddress(kLoopback, 0));
    EXPECT_EQ(port->candidates()[0].protocol(), "udp");

    // No server yet: a relay candidate gets no connection.
    EXPECT_EQ(port->MakeConnection(RelayCandidate(SocketAddress(kLoopback, 45000)), CandidateSource::FromMessage),
              nullptr);
    auto relay = StartUdpRelay(Answer::Silent);
    port->AppendServer({relay->address(), PROTO_UDP});
    struct Case {
        const char* type;
        CandidateSource source;
        bool accepted;
    };
    const Case cases[] = {
        {"relay", CandidateSource::FromMessage, true},  {"relay", CandidateSource::FromThisPort, false},
        {"relay", CandidateSource::FromOtherPort, false}, {"relaypeer", CandidateSource::FromMessage, false},
        {"local", CandidateSource::FromMessage, false},
    };
    int portNumber = 45000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(static_cast<int>(c.source)));
        Connection* connection =
            port->MakeConnection(RelayCandidate(SocketAddress(kLoopback, ++portNumber), c.type), c.source);
        EXPECT_EQ(connection != nullptr, c.accepted);
    }
}

// The connection walks the server list: 4 s on a silent UDP server, a new
// socket and a first ping on the next, and it deletes itself after the last.
TEST_F(RelayPeerPortTest, SilentServersAreLeftAfterTheirWindowUntilNoneIsLeft)
{
    auto first = StartUdpRelay(Answer::Silent);
    auto second = StartUdpRelay(Answer::Silent);
    auto port = MakePort();
    port->AppendServer({first->address(), PROTO_UDP});
    port->AppendServer({second->address(), PROTO_UDP});
    port->GatherAddresses();
    const int64_t start = clock.NowMs();
    auto* connection = static_cast<RelayPeerConnection*>(
        port->MakeConnection(RelayCandidate(first->address()), CandidateSource::FromMessage));
    ASSERT_TRUE(connection);
    bool destroyed = false;
    connection->ConnectionDestroyed.Connect([&](Connection*) { destroyed = true; });

    Advance(100);
    ASSERT_EQ(first->seen.size(), 1u);
    EXPECT_EQ(first->seen[0].atMs, start);
    auto ping = first->seen[0].Parse();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->type(), kStunBindingRequest);
    EXPECT_EQ(ping->FindBytes(kStunAttrUsername)->bytes(),
              connection->remote_candidate().username() + port->username_fragment());

    Advance(kRelayPeerUdpWindowMs - 100, [&] { return !second->seen.empty(); });
    ASSERT_EQ(second->seen.size(), 1u);
    EXPECT_EQ(second->seen[0].atMs - start, kRelayPeerUdpWindowMs);
    EXPECT_NE(second->seen[0].from, first->seen[0].from);  // a new socket
    EXPECT_EQ(connection->server_index(), 1);
    EXPECT_EQ(first->seen.size(), 1u);  // pings of the old server are dropped

    Advance(kRelayPeerUdpWindowMs, [&] { return destroyed; });
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(port->connections().empty());
    EXPECT_EQ(port->candidates().size(), 1u);  // the port stays
}

TEST_F(RelayPeerPortTest, AWritableConnectionStaysAndTakesPacketsOnlyFromItsServer)
{
    auto answerer = StartPingAnswerer();
    auto spare = StartUdpRelay(Answer::Silent);
    auto stranger = StartUdpRelay(Answer::Silent);
    auto port = MakePort();
    port->AppendServer({answerer->address(), PROTO_UDP});
    port->AppendServer({spare->address(), PROTO_UDP});
    auto* connection = static_cast<RelayPeerConnection*>(
        port->MakeConnection(RelayCandidate(answerer->address()), CandidateSource::FromMessage));
    ASSERT_TRUE(connection);
    Advance(100, [&] { return connection->write_state() == Connection::Writable; });
    ASSERT_EQ(connection->write_state(), Connection::Writable);

    Advance(2 * kRelayPeerUdpWindowMs);
    EXPECT_EQ(connection->server_index(), 0);
    EXPECT_TRUE(spare->seen.empty());

    // A packet on the connection's socket from another address is dropped;
    // the same bytes from the server arrive.
    connection->MarkPingReceived();
    std::vector<std::string> received;
    connection->PacketReceived.Connect(
        [&](Connection*, const char* data, size_t size) { received.emplace_back(data, size); });
    const SocketAddress local = answerer->seen.at(0).from;
    stranger->socket->SendTo("from elsewhere", 14, local);
    answerer->socket->SendTo("from server", 11, local);
    Pump([&] { return !received.empty(); }, 50);
    Pump([&] { return false; }, 5);
    EXPECT_EQ(received, std::vector<std::string>{"from server"});

    // Payload goes to the server whatever the remote address.
    EXPECT_EQ(connection->SendPayload("media", 5), 5);
    ASSERT_TRUE(Pump([&] { return answerer->seen.back().bytes == "media"; }, 50));
}

TEST_F(RelayPeerPortTest, TcpServerThatDoesNotConnectIsLeftAfterTwoSeconds)
{
    // A listening socket that accepts and never answers.
    std::unique_ptr<AsyncPacketSocket> listener(
        factory.CreateServerTcpSocket(SocketAddress(kLoopback, 0), 0, 0, false));
    ASSERT_TRUE(listener);
    std::vector<std::unique_ptr<AsyncPacketSocket>> accepted;
    listener->SignalNewConnection.Connect(
        [&](AsyncPacketSocket*, AsyncPacketSocket* socket) { accepted.emplace_back(socket); });
    auto next = StartUdpRelay(Answer::Silent);
    auto port = MakePort();
    port->AppendServer({listener->GetLocalAddress(), PROTO_TCP});
    port->AppendServer({SocketAddress(kLoopback, 1), PROTO_SSLTCP});  // no such socket here: skipped at once
    port->AppendServer({next->address(), PROTO_UDP});
    const int64_t start = clock.NowMs();
    auto* connection = static_cast<RelayPeerConnection*>(
        port->MakeConnection(RelayCandidate(listener->GetLocalAddress()), CandidateSource::FromMessage));
    ASSERT_TRUE(connection);
    // Connected, pinged over TCP, never answered: the 2 s window ends it.
    Advance(kRelayPeerTcpWindowMs + 100, [&] { return !next->seen.empty(); });
    EXPECT_EQ(accepted.size(), 1u);
    ASSERT_EQ(next->seen.size(), 1u);
    EXPECT_EQ(next->seen[0].atMs - start, kRelayPeerTcpWindowMs);
    EXPECT_EQ(connection->server_index(), 2);
}

// --- end to end through the test relay server --------------------------------

class RelayEndToEndTest : public RelayPeerPortTest {
protected:
    // Socket events and timers until `done`, the fake clock moving 10 ms per
    // round so that pings and retransmissions run.
    bool PumpTimed(const std::function<bool()>& done, int rounds = 400)
    {
        for (int i = 0; i < rounds && !done(); ++i) {
            dispatcher.Poll(5);
            talk_base::RunFor(thread, clock, 10);
        }
        return done();
    }

    std::vector<QJsonObject> Events(const QString& kind) const
    {
        std::vector<QJsonObject> out;
        for (const QJsonObject& event : server.loggedEvents())
            if (event[QStringLiteral("event")].toString() == kind)
                out.push_back(event);
        return out;
    }

    zztest::TestPeer server;
};

TEST_F(RelayEndToEndTest, RelayPeerReachesTheRelayPortThroughTheServerWrappedThenRaw)
{
    const QString pcap = server.filePath(QStringLiteral("relay.pcap"));
    const QJsonObject ports = server.start(QStringLiteral("relay_server.py"),
                                           {QStringLiteral("--pcap"), pcap, QStringLiteral("--max-seconds"),
                                            QStringLiteral("60")});
    const int serverPort = ports[QStringLiteral("port")].toInt();
    ASSERT_NE(serverPort, 0);
    const SocketAddress serverAddress(kLoopback, serverPort);

    // The allocating side.
    std::unique_ptr<RelayPort> relay(RelayPort::Create(&thread, &factory, &network, kLoopback, 0, 0,
                                                       "ra" + talk_base::CreateRandomString(14), "relaypass", "",
                                                       ""));
    relay->AppendServer({serverAddress, PROTO_UDP});
    relay->GatherAddresses();
    ASSERT_TRUE(Pump([&] { return relay->ready(); }));
    ASSERT_EQ(relay->candidates().size(), 1u);
    const Candidate relayCandidate = relay->candidates()[0];
    EXPECT_EQ(relayCandidate.type(), "relay");
    EXPECT_EQ(relayCandidate.address(), serverAddress);

    // Checks that come in through the server get a connection and an answer,
    // as the transport channel does it.
    Connection* atRelay = nullptr;
    relay->UnknownPeerRequest.Connect([&](Port* port, const SocketAddress& from,
                                          std::unique_ptr<StunMessage>& request, const std::string& remote) {
        Candidate peer("rtp", "udp", from, 1.0f, remote, "", "relaypeer", "lo", 0);
        atRelay = port->MakeConnection(peer, CandidateSource::FromThisPort);
        port->SendBindingSuccess(*request, from);
    });

    // The other side reaches the relay candidate through its own server list.
    auto peerPort = MakePort();
    peerPort->AppendServer({serverAddress, PROTO_UDP});
    peerPort->GatherAddresses();
    Connection* atPeer = peerPort->MakeConnection(relayCandidate, CandidateSource::FromMessage);
    ASSERT_TRUE(atPeer);
    ASSERT_TRUE(PumpTimed([&] { return atPeer->write_state() == Connection::Writable && atRelay; }));
    EXPECT_EQ(atPeer->read_state(), Connection::ReadTimedOut);  // not pinged back yet
    EXPECT_EQ(atRelay->remote_candidate().address().relayChannel(), 1);  // the server's channel for that peer

    atRelay->SendPing(talk_base::Time(clock));
    ASSERT_TRUE(PumpTimed([&] {
        return atRelay->write_state() == Connection::Writable && atPeer->read_state() == Connection::Readable;
    }));

    std::vector<std::string> atPeerGot, atRelayGot;
    atPeer->PacketReceived.Connect([&](Connection*, const char* d, size_t n) { atPeerGot.emplace_back(d, n); });
    atRelay->PacketReceived.Connect([&](Connection*, const char* d, size_t n) { atRelayGot.emplace_back(d, n); });

    // First payload: wrapped, asking for the lock; the server locks and answers.
    EXPECT_EQ(atRelay->SendPayload("media-1", 7), 7);
    ASSERT_TRUE(Pump([&] { return atPeerGot.size() == 1 && relay->entry(0)->locked(); }));
    EXPECT_EQ(relay->entry(0)->remote_address(), atRelay->remote_candidate().address());
    // Then raw both ways.
    EXPECT_EQ(atRelay->SendPayload("media-2", 7), 7);
    EXPECT_EQ(atPeer->SendPayload("back-1", 6), 6);
    ASSERT_TRUE(Pump([&] { return atPeerGot.size() == 2 && atRelayGot.size() == 1; }));
    EXPECT_EQ(atPeerGot, (std::vector<std::string>{"media-1", "media-2"}));
    EXPECT_EQ(atRelayGot, std::vector<std::string>{"back-1"});

    // The server's view: one allocation with the default cookie and no token,
    // a locking send, raw packets both ways after it.
    const auto allocations = Events(QStringLiteral("allocate"));
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0][QStringLiteral("cookie")].toString(), QStringLiteral("31b10fb7"));
    EXPECT_TRUE(allocations[0][QStringLiteral("token")].isNull());
    int locking = 0;
    for (const QJsonObject& send : Events(QStringLiteral("send")))
        locking += send[QStringLiteral("lock")].toBool() ? 1 : 0;
    EXPECT_EQ(locking, 1);
    int toPeer = 0, toClient = 0;
    for (const QJsonObject& raw : Events(QStringLiteral("raw")))
        (raw[QStringLiteral("direction")].toString() == QStringLiteral("to_peer") ? toPeer : toClient)++;
    EXPECT_GE(toPeer, 1);
    EXPECT_GE(toClient, 1);
    EXPECT_TRUE(Events(QStringLiteral("raw_dropped")).empty());

    // With tshark, the capture decodes as the relay protocol's STUN.
    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed";
    const std::string command = "tshark -r '" + pcap.toStdString() + "' -d udp.port==" + std::to_string(serverPort)
        + ",stun -T fields -E separator=/s -e stun.type -e stun.att.magic_cookie -e stun.att.username 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    // The allocate request with the cookie and the port's username.
    EXPECT_NE(out.find("0x0003 0x31b10fb7 " + relay->username_fragment()), std::string::npos) << out;
    EXPECT_NE(out.find("0x0004"), std::string::npos) << out;  // send
    EXPECT_NE(out.find("0x0115"), std::string::npos) << out;  // data indication
}

}  // namespace
