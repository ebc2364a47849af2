// The peer-to-peer transport channel on a fake clock: fake ports on a fake
// network with 10 ms each way, two channels wired to each other as the
// signalling would.
#include "ChannelTestSupport.h"

#include "voip/base/Clock.h"
#include "voip/transport/P2PTransportChannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace cricket;
using namespace testing_port;
using talk_base::FakeClock;
using talk_base::RunFor;

namespace {

SocketAddress Address(const std::string& hostPort)
{
    SocketAddress address;
    address.ParseHostPort(hostPort);
    return address;
}

}  // namespace

namespace {

struct Route {
    int64_t atMs;
    std::string local;
    std::string remote;
};

class P2PChannelTest : public ::testing::Test {
protected:
    std::unique_ptr<P2PTransportChannel> MakeChannel(FakeAllocator& allocator, std::vector<Route>* routes)
    {
        auto channel = std::make_unique<P2PTransportChannel>("audio_rtp", "", nullptr, &allocator, &thread);
        P2PTransportChannel* raw = channel.get();
        raw->SignalingNeeded.Connect([raw] { raw->BeginAfterSignaling(); });
        raw->BestRouteChanged.Connect([this, routes](TransportChannel*, const Candidate& local, const Candidate& remote) {
            routes->push_back({clock.NowMs(), local.address().ToString(), remote.address().ToString()});
        });
        return channel;
    }

    // A's candidates go to B and back, as the call signalling carries them.
    void Wire(P2PTransportChannel& from, P2PTransportChannel& to)
    {
        from.LocalCandidateFound.Connect(
            [&to](TransportChannelImpl*, const Candidate& candidate) { to.AddRemoteCandidate(candidate); });
    }

    static Candidate Remote(const std::string& address, const std::string& username, uint32_t generation = 0,
                            const std::string& protocol = "udp")
    {
        return Candidate("audio_rtp", protocol, Address(address), 1.0f, username, "pw", "local", "eth0",
                         generation);
    }

    static size_t PingsSent(const FakePort& port, size_t from = 0)
    {
        size_t pings = 0;
        for (size_t i = from; i < port.sent.size(); ++i) {
            const auto stun = port.sent[i].Stun();
            pings += stun && stun->type() == kStunBindingRequest ? 1 : 0;
        }
        return pings;
    }

    FakeClock clock{100000};
    talk_base::Thread thread{clock};
    FakeNetwork net{thread, 10};
    talk_base::Network network{"eth0", "test network", 0x0A000001};
    FakeAllocator allocatorA{&thread, &network, &net, SocketAddress("10.0.0.1", 5000)};
    FakeAllocator allocatorB{&thread, &network, &net, SocketAddress("10.0.0.2", 6000)};
    std::vector<Route> routesA, routesB;
};

TEST_F(P2PChannelTest, TwoChannelsConnectThenPingTheBestEvery480Ms)
{
    auto a = MakeChannel(allocatorA, &routesA);
    auto b = MakeChannel(allocatorB, &routesB);
    Wire(*a, *b);
    Wire(*b, *a);
    a->Connect();
    b->Connect();
    RunFor(thread, clock, 1000);

    for (P2PTransportChannel* channel : {a.get(), b.get()}) {
        SCOPED_TRACE(channel == a.get() ? "A" : "B");
        EXPECT_TRUE(channel->writable());
        EXPECT_TRUE(channel->readable());
        EXPECT_EQ(channel->session_count(), 1u);
        EXPECT_FALSE(channel->session(0)->IsGettingAllPorts());  // stopped once writable
        ASSERT_TRUE(channel->best_connection());
    }
    EXPECT_EQ(a->ToString(), "Channel[audio_rtp|RW]");
    ASSERT_EQ(routesA.size(), 1u);
    EXPECT_EQ(routesA[0].local, "10.0.0.1:5000");
    EXPECT_EQ(routesA[0].remote, "10.0.0.2:6000");
    ASSERT_EQ(routesB.size(), 1u);
    EXPECT_EQ(routesB[0].remote, "10.0.0.1:5000");

    // Writable: only the best is pinged, every 480 ms.
    FakePort& portA = *allocatorA.sessions[0]->ports[0];
    const size_t before = portA.sent.size();
    RunFor(thread, clock, 10 * kPingDelayWritableMs);
    EXPECT_EQ(PingsSent(portA, before), 10u);

    // Payload goes over the best connection.
    std::string heard;
    b->PayloadReceived.Connect([&](TransportChannel*, const char* data, size_t size) { heard.assign(data, size); });
    EXPECT_EQ(a->SendPacket("media", 5), 5);
    RunFor(thread, clock, 20);
    EXPECT_EQ(heard, "media");
}

TEST_F(P2PChannelTest, SendingBeforeAnyConnectionWouldBlock)
{
    auto a = MakeChannel(allocatorA, &routesA);
    EXPECT_EQ(a->SendPacket("x", 1), -1);
    EXPECT_EQ(a->GetError(), kErrorWouldBlock);
}

TEST_F(P2PChannelTest, WhileNotWritableANewSessionComesEvery20SecondsOrWhenAllChecksTimeOut)
{
    struct Case {
        const char* name;
        bool silent_remote;
        int64_t min_gap, max_gap;
    };
    const Case cases[] = {
        // Nothing to check: the 20 s timer alone.
        {"no remote candidates", false, kNewSessionDelayMs, kNewSessionDelayMs},
        // Each session's check times out after 15 s, which asks for the next one at once.
        {"a silent remote", true, kWriteTimeoutMs, kWriteTimeoutMs + 2 * kPingDelayNotWritableMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAllocator allocator(&thread, &network, &net, SocketAddress("10.0.0.1", 5000));
        auto a = MakeChannel(allocator, &routesA);
        std::vector<int64_t> sessionsAt;
        a->SignalingNeeded.Connect([&] { sessionsAt.push_back(clock.NowMs()); });
        a->Connect();
        if (c.silent_remote)
            a->AddRemoteCandidate(Remote("10.0.0.9:7000", "silent"));
        RunFor(thread, clock, 65000);
        ASSERT_GE(sessionsAt.size(), 4u);
        for (size_t i = 1; i < sessionsAt.size(); ++i) {
            EXPECT_GE(sessionsAt[i] - sessionsAt[i - 1], c.min_gap);
            EXPECT_LE(sessionsAt[i] - sessionsAt[i - 1], c.max_gap);
        }
        EXPECT_EQ(a->session_count(), sessionsAt.size());
        EXPECT_FALSE(a->writable());
    }
}

TEST_F(P2PChannelTest, DestroyingTheBestConnectionClearsItWithoutARouteChange)
{
    auto a = MakeChannel(allocatorA, &routesA);
    a->Connect();
    a->SignalingNeeded.DisconnectAll();  // one session only
    a->AddRemoteCandidate(Remote("10.0.0.9:7000", "silent"));
    ASSERT_EQ(routesA.size(), 1u);
    Connection* best = a->best_connection();
    ASSERT_TRUE(best);
    bool destroyed = false;
    best->ConnectionDestroyed.Connect([&](Connection*) { destroyed = true; });
    RunFor(thread, clock, kWriteTimeoutMs + 1000);
    ASSERT_TRUE(destroyed);
    EXPECT_EQ(a->best_connection(), nullptr);
    EXPECT_TRUE(a->connections().empty());
    EXPECT_EQ(routesA.size(), 1u);
}

TEST_F(P2PChannelTest, BindingRequestsFromUnknownAddressesAreAnsweredByTheirUsername)
{
    struct Case {
        const char* name;
        const char* remembered_protocol;
        const char* username;
        uint16_t answer;
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {"known username", "udp", "peerfrag", kStunBindingResponse, 0, ""},
        {"unknown username", "udp", "strangerfrag", kStunBindingErrorResponse, 430, "STALE CREDENTIALS"},
        {"no connection possible", "tcp", "peerfrag", kStunBindingErrorResponse, 500, "SERVER ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAllocator allocator(&thread, &network, &net, SocketAddress("10.0.0.1", 5000));
        auto a = MakeChannel(allocator, &routesA);
        a->Connect();
        a->AddRemoteCandidate(Remote("10.0.0.2:6000", "peerfrag", 0, c.remembered_protocol));
        FakePort& port = *allocator.sessions[0]->ports[0];
        const std::string username = port.username_fragment() + c.username;
        const SocketAddress from("10.0.0.2", 6123);
        port.Receive(EncodeStun(kStunBindingRequest, "unknownreq01", &username), from);
        ASSERT_FALSE(port.sent.empty());
        const auto answer = port.sent.back().Stun();
        ASSERT_TRUE(answer);
        EXPECT_EQ(port.sent.back().to, from);
        EXPECT_EQ(answer->type(), c.answer);
        if (c.code) {
            ASSERT_TRUE(answer->FindErrorCode());
            EXPECT_EQ(answer->FindErrorCode()->GetCode(), c.code);
            EXPECT_EQ(answer->FindErrorCode()->reason(), c.reason);
        } else {
            Connection* learned = port.FindConnection(from);
            ASSERT_TRUE(learned);
            EXPECT_EQ(learned->read_state(), Connection::Readable);
            EXPECT_EQ(learned->remote_candidate().username(), "peerfrag");
        }
    }
}

TEST_F(P2PChannelTest, RemoteCandidatesOfANewGenerationReplaceOlderOnesAndTheirNumberIsCapped)
{
    auto a = MakeChannel(allocatorA, &routesA);
    a->Connect();
    a->AddRemoteCandidate(Remote("10.0.0.2:6000", "g0", 0));
    a->AddRemoteCandidate(Remote("10.0.0.2:6001", "g1", 1));
    a->AddRemoteCandidate(Remote("10.0.0.2:6000", "g0", 0));  // equivalent: kept once
    ASSERT_EQ(a->remote_candidates().size(), 2u);
    a->AddRemoteCandidate(Remote("10.0.0.2:6002", "g2", 2));
    ASSERT_EQ(a->remote_candidates().size(), 1u);
    EXPECT_EQ(a->remote_candidates()[0].candidate.username(), "g2");
    EXPECT_EQ(a->connections().size(), 3u);  // connections already made stay

    // A flood: beyond the cap neither remembered nor connected.
    for (int i = 0; i < 40; ++i)
        a->AddRemoteCandidate(Remote("10.0.1." + std::to_string(i + 1) + ":7000", "flood", 2));
    EXPECT_EQ(a->remote_candidates().size(), kMaxRemoteCandidates);
    EXPECT_EQ(a->connections().size(), 2 + kMaxRemoteCandidates);
    // A newer generation still gets in, replacing the flood.
    a->AddRemoteCandidate(Remote("10.0.0.2:6003", "g3", 3));
    EXPECT_EQ(a->remote_candidates().size(), 1u);
}

TEST(P2PChannelOrder, SwitchingNeedsABetterWriteStateOrCandidatesOrARoundTripAtMost10MsWorse)
{
    struct Case {
        const char* name;
        int best_state, top_state, best_against_top;
        uint32_t best_rtt, top_rtt;
        bool switches;
    };
    const Case cases[] = {
        {"top writable, best checking", Connection::WriteChecking, Connection::Writable, 1, 100, 900, true},
        {"top checking, best writable", Connection::Writable, Connection::WriteChecking, -1, 900, 100, false},
        {"top has better candidates", Connection::Writable, Connection::Writable, -1, 100, 900, true},
        {"best has better candidates", Connection::Writable, Connection::Writable, 1, 900, 100, false},
        {"tie, top 10 ms slower", Connection::Writable, Connection::Writable, 0, 100, 110, true},
        {"tie, top 11 ms slower", Connection::Writable, Connection::Writable, 0, 100, 111, false},
        {"tie, top faster", Connection::Writable, Connection::Writable, 0, 100, 50, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P2PTransportChannel::ShouldSwitch(c.best_state, c.top_state, c.best_against_top, c.best_rtt,
                                                    c.top_rtt),
                  c.switches);
    }
}

TEST(P2PChannelOrder, ConnectionsSortByWriteStateThenPreferenceThenGenerations)
{
    FakeClock clock;
    talk_base::Thread thread(clock);
    talk_base::Network network("eth0", "test network", 0x0A000001);
    struct Side {
        Connection::WriteState state;
        float local_preference, remote_preference;
        uint32_t port_generation, remote_generation;
    };
    struct Case {
        const char* name;
        Side a, b;
        int order;  // sign of CompareConnections(a, b)
    };
    const Case cases[] = {
        {"writable first", {Connection::Writable, 0.5f, 0.5f, 0, 0}, {Connection::WriteChecking, 1, 1, 9, 9}, -1},
        {"timed out last", {Connection::WriteTimedOut, 1, 1, 0, 0}, {Connection::WriteChecking, 1, 1, 0, 0}, 1},
        {"preference product", {Connection::Writable, 1.0f, 0.9f, 0, 0}, {Connection::Writable, 0.9f, 0.9f, 5, 5}, -1},
        {"newer generations", {Connection::Writable, 1, 1, 1, 0}, {Connection::Writable, 1, 1, 0, 0}, -1},
        {"older remote generation", {Connection::Writable, 1, 1, 2, 0}, {Connection::Writable, 1, 1, 0, 3}, 1},
        {"full tie", {Connection::Writable, 1, 1, 1, 1}, {Connection::Writable, 1, 1, 2, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<FakePort>> ports;
        std::vector<Connection*> made;
        for (const Side& side : {c.a, c.b}) {
            ports.push_back(std::make_unique<FakePort>(&thread, &network, SocketAddress("10.0.0.1", 5000 + made.size())));
            ports.back()->set_preference(side.local_preference);
            ports.back()->set_generation(side.port_generation);
            ports.back()->GatherAddresses();
            Connection* connection = ports.back()->MakeConnection(
                Candidate("audio_rtp", "udp", SocketAddress("10.0.0.2", 6000), side.remote_preference, "u", "p",
                          "local", "eth0", side.remote_generation),
                CandidateSource::FromMessage);
            connection->SetWriteState(side.state);
            made.push_back(connection);
        }
        const int order = P2PTransportChannel::CompareConnections(made[0], made[1]);
        EXPECT_EQ((order > 0) - (order < 0), c.order);
        EXPECT_EQ(P2PTransportChannel::CompareConnections(made[1], made[0]), -order);
    }
}

}  // namespace
