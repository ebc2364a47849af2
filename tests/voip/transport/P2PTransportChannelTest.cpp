// The peer-to-peer transport channel on a fake clock: fake ports on a fake
// network with 10 ms each way, two channels wired to each other as the
// signalling would.
#include "ChannelTestSupport.h"

#include "voip/base/Clock.h"
#include "voip/transport/P2PTransportChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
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

// One BestRouteChanged signal, with the fake time it came at and both addresses as text.
struct Route {
    int64_t atMs;
    std::string local;
    std::string remote;
};

class P2PChannelTest : public ::testing::Test {
protected:
    // Builds a channel whose signalling is ready at once: SignalingNeeded is answered with
    // BeginAfterSignaling inside the same call. The handler takes the raw pointer because the
    // unique_ptr moves to the caller. `routes` is written on each route change and must outlive
    // the channel.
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
        // Hands the candidate over inside the emitting call, without delay. It covers one
        // direction, so a test wires both ways; `to` is held by reference and must live as long as
        // `from` emits.
        from.LocalCandidateFound.Connect(
            [&to](TransportChannelImpl*, const Candidate& candidate) { to.AddRemoteCandidate(candidate); });
    }

    static Candidate Remote(const std::string& address, const std::string& username, uint32_t generation = 0,
                            const std::string& protocol = "udp")
    {
        return Candidate("audio_rtp", protocol, Address(address), 1.0f, username, "pw", "local", "eth0",
                         generation);
    }

    // A candidate of the peer's first network that goes nowhere: the pairs of
    // candidates signalled after it are not checked at once.
    static void AddFirstNetworkDecoy(P2PTransportChannel& channel)
    {
        // No port is attached at this address, so the network loses whatever is sent there.
        Candidate decoy = Remote("10.9.9.9:9", "decoyfrg");
        decoy.set_network_name("first");
        channel.AddRemoteCandidate(decoy);
    }

    // `from` is an index into `sent`, so packets sent before a noted moment can be left out.
    // Payload does not parse as STUN and is not counted.
    static size_t PingsSent(const FakePort& port, size_t from = 0)
    {
        size_t pings = 0;
        for (size_t i = from; i < port.sent.size(); ++i) {
            const auto stun = port.sent[i].Stun();
            pings += stun && stun->type() == kStunBindingRequest ? 1 : 0;
        }
        return pings;
    }

    // The order of these members matters. The thread runs on the clock, the network posts to the
    // thread and the allocators use all of them; since destruction goes in reverse, each is still
    // there when its users go.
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
    // Wired before Connect, so that no candidate found while connecting goes unheard.
    Wire(*a, *b);
    Wire(*b, *a);
    a->Connect();
    b->Connect();
    // A check and its answer take 20 ms on this network, so a second leaves room for many round
    // trips.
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
    // Exactly one entry: the route is reported once and does not change again as the checks of
    // both sides complete.
    ASSERT_EQ(routesA.size(), 1u);
    EXPECT_EQ(routesA[0].local, "10.0.0.1:5000");
    EXPECT_EQ(routesA[0].remote, "10.0.0.2:6000");
    ASSERT_EQ(routesB.size(), 1u);
    EXPECT_EQ(routesB[0].remote, "10.0.0.1:5000");

    // Writable: only the best is pinged, every 480 ms.
    FakePort& portA = *allocatorA.sessions[0]->ports[0];
    const size_t before = portA.sent.size();
    // Ten periods of 480 ms make 4800 ms of fake time, so exactly ten pings are due. Pinging a
    // second connection, or keeping the faster schedule used before the channel was writable,
    // would raise the count.
    RunFor(thread, clock, 10 * kPingDelayWritableMs);
    EXPECT_EQ(PingsSent(portA, before), 10u);

    // Payload goes over the best connection.
    std::string heard;
    b->PayloadReceived.Connect([&](TransportChannel*, const char* data, size_t size) { heard.assign(data, size); });
    EXPECT_EQ(a->SendPacket("media", 5), 5);
    // SendPacket returns before delivery; the payload arrives after the 10 ms of latency.
    RunFor(thread, clock, 20);
    EXPECT_EQ(heard, "media");
}

TEST_F(P2PChannelTest, SendingBeforeAnyConnectionWouldBlock)
{
    auto a = MakeChannel(allocatorA, &routesA);
    // Connect was not called, so there is no connection to send over. The failure shows as on a
    // non-blocking socket: -1 here, with the reason read from GetError.
    EXPECT_EQ(a->SendPacket("x", 1), -1);
    EXPECT_EQ(a->GetError(), kErrorWouldBlock);
}

TEST_F(P2PChannelTest, WhileNotWritableANewSessionComesEvery20SecondsOrWhenAllChecksTimeOut)
{
    struct Case {
        const char* name;
        bool silent_remote;
        // The shortest and longest time allowed between two sessions that follow each other.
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
        // A second handler beside the one from MakeChannel: that one lets the session go on, this
        // one notes when it was asked for. It is connected before Connect so that the first
        // session is counted too.
        a->SignalingNeeded.Connect([&] { sessionsAt.push_back(clock.NowMs()); });
        a->Connect();
        if (c.silent_remote)
            a->AddRemoteCandidate(Remote("10.0.0.9:7000", "silent"));
        // With the 20 s timer alone, sessions start at 0, 20, 40 and 60 s, which makes the four
        // expected below. With timeouts after 15 s they come sooner, so four are reached as well.
        RunFor(thread, clock, 65000);
        ASSERT_GE(sessionsAt.size(), 4u);
        for (size_t i = 1; i < sessionsAt.size(); ++i) {
            EXPECT_GE(sessionsAt[i] - sessionsAt[i - 1], c.min_gap);
            EXPECT_LE(sessionsAt[i] - sessionsAt[i - 1], c.max_gap);
        }
        // Earlier sessions stay in the channel while it is not writable, so their number matches
        // the requests.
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
    // The route is reported as soon as the candidate gives a connection, before any check is
    // answered: a best connection need not be writable.
    ASSERT_EQ(routesA.size(), 1u);
    Connection* best = a->best_connection();
    ASSERT_TRUE(best);
    bool destroyed = false;
    // The connection is deleted during the run below, so `best` must not be used after it; the
    // flag carries the result out.
    best->ConnectionDestroyed.Connect([&](Connection*) { destroyed = true; });
    RunFor(thread, clock, kWriteTimeoutMs + 1000);
    ASSERT_TRUE(destroyed);
    EXPECT_EQ(a->best_connection(), nullptr);
    EXPECT_TRUE(a->connections().empty());
    // Still the one entry from the start: losing the best connection is not reported as a new
    // route.
    EXPECT_EQ(routesA.size(), 1u);
}

TEST_F(P2PChannelTest, BindingRequestsFromUnknownAddressesAreAnsweredByTheirUsername)
{
    struct Case {
        const char* name;
        // Protocol of the candidate signalled beforehand. With "tcp", FakePort::MakeConnection
        // returns null, which leads to the 500 answer although the username is known.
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
        // The username of a check is the receiver's fragment followed by the sender's, so the
        // port's own part comes first.
        const std::string username = port.username_fragment() + c.username;
        // The candidate was signalled with port 6000. Port 6123 matches no connection, so Receive
        // passes the request to HandleUnknownPacket.
        const SocketAddress from("10.0.0.2", 6123);
        // Nothing needs to run on the thread: the answer is in `sent` when Receive returns.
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
            // A successful answer leaves a connection to the new address behind. It is readable at
            // once, since a check came in over it, and its candidate carries the username from the
            // request.
            Connection* learned = port.FindConnection(from);
            ASSERT_TRUE(learned);
            EXPECT_EQ(learned->read_state(), Connection::Readable);
            EXPECT_EQ(learned->remote_candidate().username(), "peerfrag");
        }
    }
}

TEST_F(P2PChannelTest, APeersCheckIsAnsweredWithACheckBackOnThatPairUnlessOneIsUnderway)
{
    // What has happened on the pair before the peer's check arrives; the switch below brings it
    // about.
    enum Before { Nothing, Writable, OwnCheck50MsAgo, OwnCheck100MsAgo, OwnCheckRefused, Retired, TimedOut };
    struct Case {
        const char* name;
        Before before;
        const char* from;
        // How many checks we must send to the source of the peer's check, besides the answer to
        // it.
        size_t checksBack;
    };
    const Case cases[] = {
        {"never checked", Nothing, "10.0.0.2:6000", 1},
        {"from an address learned from the check", Nothing, "10.0.0.2:6123", 1},
        {"writing timed out", TimedOut, "10.0.0.2:6000", 1},
        // Our own check is answered on its way back, or lost; either way no second one so soon.
        {"our check 50 ms on its way", OwnCheck50MsAgo, "10.0.0.2:6000", 0},
        {"our check 100 ms on its way", OwnCheck100MsAgo, "10.0.0.2:6000", 1},
        {"our check refused 430", OwnCheckRefused, "10.0.0.2:6000", 1},
        {"writable already", Writable, "10.0.0.2:6000", 0},
        {"retired", Retired, "10.0.0.2:6000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAllocator allocator(&thread, &network, &net, SocketAddress("10.0.0.1", 5000));
        auto a = MakeChannel(allocator, &routesA);
        a->Connect();
        thread.Clear(a.get(), kChannelPingMessage);  // no schedule: a check goes out only as a check back
        AddFirstNetworkDecoy(*a);
        const SocketAddress signalled = Address("10.0.0.2:6000");
        a->AddRemoteCandidate(Remote(signalled.ToString(), "peerfrag"));
        // Runs what is already due without moving the clock, so the time since a check is set by
        // the cases alone.
        RunFor(thread, clock, 0);
        FakePort& port = *allocator.sessions[0]->ports[0];
        Connection* connection = port.FindConnection(signalled);
        ASSERT_TRUE(connection);
        // The name on our checks to the peer: its fragment first, then ours. The peer's check
        // below has the two the other way round.
        const std::string answerName = "peerfrag" + port.username_fragment();
        switch (c.before) {
        case Nothing:
            break;
        case Writable:
            connection->SetWriteState(Connection::Writable);
            break;
        case OwnCheck50MsAgo:
        case OwnCheck100MsAgo:
            connection->SendPing(talk_base::Time(clock));
            // No port is attached at the peer's address, so our check stays unanswered. After 50
            // ms it still counts as under way and holds back another; after 100 ms it no longer
            // does.
            RunFor(thread, clock, c.before == OwnCheck50MsAgo ? 50 : 100);
            break;
        case OwnCheckRefused:
            connection->SendPing(talk_base::Time(clock));
            RunFor(thread, clock, 20);
            // The refusal is made by hand. It takes the transaction id of the last packet sent,
            // our check, because an answer is matched to its request by that id.
            port.Receive(EncodeStun(kStunBindingErrorResponse, port.sent.back().Stun()->transaction_id(),
                                    &answerName, 430, "STALE CREDENTIALS"),
                         signalled);
            ASSERT_FALSE(connection->ping_pending());
            break;
        case Retired:
            // A retired connection still answers the peer, as the assertions below require, but
            // sends no check of its own.
            connection->Retire();
            break;
        case TimedOut:
            connection->MarkPingReceived();  // else both states out: it would go
            connection->SetWriteState(Connection::WriteTimedOut);
            break;
        }
        // Marks where the reaction to the peer's check begins; our own earlier check lies before
        // it and is not counted.
        const size_t sentBefore = port.sent.size();
        const SocketAddress from = Address(c.from);
        const std::string username = port.username_fragment() + "peerfrag";
        port.Receive(EncodeStun(kStunBindingRequest, "peercheck001", &username), from);
        RunFor(thread, clock, 0);

        ASSERT_GT(port.sent.size(), sentBefore);
        EXPECT_EQ(port.sent[sentBefore].Stun()->type(), kStunBindingResponse);  // the answer first
        size_t checksBack = 0;
        for (size_t i = sentBefore; i < port.sent.size(); ++i) {
            const auto stun = port.sent[i].Stun();
            if (stun && stun->type() == kStunBindingRequest) {
                // The check back goes to the address the peer's check came from, which in the
                // learned case is port 6123 and not the signalled 6000.
                EXPECT_EQ(port.sent[i].to, from);
                EXPECT_EQ(StunUsername(*stun), answerName);
                ++checksBack;
            }
        }
        EXPECT_EQ(checksBack, c.checksBack);
    }
}

TEST_F(P2PChannelTest, ACheckRefusedForWantOfCredentialsIsCheckedBackOnceTheyCome)
{
    // CandidateComes and OtherCandidateComes take the same steps and differ in what must remain of
    // the refused check. The other two first remove the port or the whole session the check came
    // in on.
    enum Then { CandidateComes, OtherCandidateComes, PortGoes, ChannelResets };
    struct Case {
        const char* name;
        const char* candidate;  // the candidate that then comes by signalling
        const char* username;
        Then then;
        size_t checks;  // to the refused check's source
    };
    const Case cases[] = {
        {"its candidate comes", "10.0.0.2:6000", "latefrag", CandidateComes, 1},
        {"a candidate of the same username elsewhere", "192.168.1.2:6000", "latefrag", CandidateComes, 1},
        {"another username", "10.0.0.2:6000", "otherfrag", OtherCandidateComes, 0},
        {"the port went away", "10.0.0.2:6000", "latefrag", PortGoes, 0},
        {"the channel was reset", "10.0.0.2:6000", "latefrag", ChannelResets, 0},
    };
    const SocketAddress from = Address("10.0.0.2:6000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAllocator allocator(&thread, &network, &net, SocketAddress("10.0.0.1", 5000));
        auto a = MakeChannel(allocator, &routesA);
        a->Connect();
        // Without the ping schedule, a check to the refused source can come only from the
        // remembered refusal.
        thread.Clear(a.get(), kChannelPingMessage);
        FakePort* port = allocator.sessions[0]->ports[0];
        const std::string username = port->username_fragment() + "latefrag";
        // No candidate with this username is known yet, so the channel answers 430 and remembers
        // the check.
        port->Receive(EncodeStun(kStunBindingRequest, "earlycheck01", &username), from);
        ASSERT_EQ(port->sent.size(), 1u);
        ASSERT_EQ(port->sent[0].Stun()->FindErrorCode()->GetCode(), 430);
        ASSERT_EQ(a->refused_checks().size(), 1u);

        if (c.then == PortGoes) {
            // An unused port goes once its timeout has passed, and its refused checks with it.
            // `port` must not be used after this; the code below touches it again only where
            // checks are expected, and this case expects none.
            port->ArmTimeout();
            RunFor(thread, clock, kPortTimeoutMs);
            EXPECT_TRUE(a->refused_checks().empty());
        } else if (c.then == ChannelResets) {
            // Reset drops the remembered checks. The second Connect starts a new session and a new
            // ping schedule, which has to be cleared again.
            a->Reset();
            a->Connect();
            thread.Clear(a.get(), kChannelPingMessage);
            EXPECT_TRUE(a->refused_checks().empty());
        }
        AddFirstNetworkDecoy(*a);
        a->AddRemoteCandidate(Remote(c.candidate, c.username));
        RunFor(thread, clock, 0);

        size_t checks = 0;
        // The latest session: after a reset this is the new one, where a check carried over from
        // before would show up.
        for (FakePort* live : allocator.sessions.back()->ports) {
            for (const SentPacket& sent : live->sent) {
                const auto stun = sent.Stun();
                if (stun && stun->type() == kStunBindingRequest && sent.to == from) {
                    EXPECT_EQ(StunUsername(*stun), "latefrag" + live->username_fragment());
                    ++checks;
                }
            }
        }
        EXPECT_EQ(checks, c.checks);
        if (c.checks) {
            Connection* learned = port->FindConnection(from);
            ASSERT_TRUE(learned);
            EXPECT_EQ(learned->read_state(), Connection::ReadTimedOut);  // refused: it proved nothing yet
            EXPECT_TRUE(a->refused_checks().empty());
        }
        if (c.then == OtherCandidateComes) {
            // The refused username has still not been signalled, so its check stays remembered.
            EXPECT_EQ(a->refused_checks().size(), 1u);
        }
    }

    // A flood of refused checks keeps the latest.
    FakeAllocator allocator(&thread, &network, &net, SocketAddress("10.0.0.1", 5000));
    auto a = MakeChannel(allocator, &routesA);
    a->Connect();
    FakePort& port = *allocator.sessions[0]->ports[0];
    const auto name = [](int i) {  // a username's length is a multiple of 4
        char text[9];
        // "flood000" to "flood039" are eight characters, which with the terminating zero fill the
        // nine bytes.
        std::snprintf(text, sizeof text, "flood%03d", i);
        return std::string(text);
    };
    for (int i = 0; i < 40; ++i) {
        const std::string username = port.username_fragment() + name(i);
        // Each request has its own username and source port, so none can be taken for a repeat of
        // an earlier one.
        port.Receive(EncodeStun(kStunBindingRequest, "floodcheck01", &username), SocketAddress("10.0.0.3", 7000 + i));
    }
    ASSERT_EQ(a->refused_checks().size(), kMaxRefusedChecks);
    // Of 40 checks numbered from 0, a cap of n keeps the last n, so the oldest one left is number
    // 40 - n and the newest 39.
    EXPECT_EQ(a->refused_checks().front().username, name(40 - static_cast<int>(kMaxRefusedChecks)));
    EXPECT_EQ(a->refused_checks().back().username, name(39));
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
    // One each for ports 6000, 6001 and 6002; the repeated candidate made no second connection.
    // Forgetting a candidate does not close its connection.
    EXPECT_EQ(a->connections().size(), 3u);  // connections already made stay

    // A flood: beyond the cap neither remembered nor connected.
    for (int i = 0; i < 40; ++i)
        a->AddRemoteCandidate(Remote("10.0.1." + std::to_string(i + 1) + ":7000", "flood", 2));
    EXPECT_EQ(a->remote_candidates().size(), kMaxRemoteCandidates);
    // The candidate g2 already takes one place, so the flood gets the cap less one. Added to the
    // three connections from before, that makes the cap plus two.
    EXPECT_EQ(a->connections().size(), 2 + kMaxRemoteCandidates);
    // A newer generation still gets in, replacing the flood.
    a->AddRemoteCandidate(Remote("10.0.0.2:6003", "g3", 3));
    EXPECT_EQ(a->remote_candidates().size(), 1u);
}

// Candidates reach the peer's channel after a delay, as the call signalling
// carries them through the server.
class Courier final : public talk_base::MessageHandler {
public:
    Courier(talk_base::Thread& thread, P2PTransportChannel& from, P2PTransportChannel& to, int delayMs)
        : _thread(thread), _to(to)
    {
        // The handler holds this object, so the courier must live as long as `from` finds
        // candidates. Each candidate is copied into its message, because the signal passes a
        // reference.
        from.LocalCandidateFound.Connect([this, delayMs](TransportChannelImpl*, const Candidate& candidate) {
            _thread.PostDelayed(delayMs, this, 0, std::make_unique<Carried>(candidate));
        });
    }
    // Candidates still on their way name this object as their handler and are dropped with it.
    ~Courier() override { _thread.Clear(this); }
    void OnMessage(talk_base::Message* message) override
    {
        _to.AddRemoteCandidate(static_cast<const Carried*>(message->data.get())->candidate);
    }

private:
    struct Carried final : talk_base::MessageData {
        explicit Carried(Candidate c) : candidate(std::move(c)) {}
        Candidate candidate;
    };
    talk_base::Thread& _thread;
    P2PTransportChannel& _to;
};

// A host with eight networks of which one reaches the peer; the others are
// filtered and lose everything (as bridges of containers do), so every check
// but those of the one working pair of each side goes unanswered.
class ManyNetworksTest : public P2PChannelTest {
protected:
    static constexpr int kNetworks = 8;

    // Addresses 10.<side>.<network>.1.
    std::vector<HostAddress> Host(FakeNetwork& wire, int side, int port, int working)
    {
        std::vector<HostAddress> host;
        for (int i = 0; i < kNetworks; ++i) {
            const SocketAddress address("10." + std::to_string(side) + "." + std::to_string(i) + ".1", port);
            // `working` is the index of the one network left open. Passing -1 matches none, so the
            // whole host is filtered.
            if (i != working)
                wire.DropAll(address);
            // The order of this list is the order of likelihood. It points into `networks`, which
            // must therefore not grow or move while a host is in use.
            host.push_back({&networks[i], address});
        }
        return host;
    }

    // Filled once when the fixture is built; both hosts of a test share these eight objects.
    std::vector<talk_base::Network> networks = [] {
        std::vector<talk_base::Network> made;
        // The shift puts the index into the third octet: for network 3 the value is 0x0A010300, or
        // 10.1.3.0.
        for (int i = 0; i < kNetworks; ++i)
            made.emplace_back("br" + std::to_string(i), "bridge", 0x0A010000u + (i << 8));
        return made;
    }();
};

// Each side lists its networks likeliest first (the default route's first):
// where both first networks reach each other, their pair is checked the
// moment its candidates are there. A check and its answer take 20 ms, a
// check back as long again; the pair's turn in a schedule of one check every
// 48 ms in the order the connections were made came some 400 ms later.
TEST_F(ManyNetworksTest, BothSidesBecomeWritableTogetherSoonAfterTheLaterCandidatesArrive)
{
    struct Case {
        const char* name;
        int toB, toA;            // delays of A's candidates to B and of B's to A
        int workingA, workingB;  // the network of each side that reaches the other
        int64_t boundMs;         // from both having the candidates to both writable
    };
    const Case cases[] = {
        // A's first check on the working pair reaches B before A's candidates:
        // refused 430, B must check that pair once the candidates come.
        {"the caller's candidates late", 600, 50, 0, 0, 50},
        {"the callee's candidates late", 50, 600, 0, 0, 50},
        // Not the pair of both first networks: its turn comes in the order
        // of likelihood, at both sides alike.
        {"the callee's second network", 50, 50, 0, 1, 500},
        {"both at once", 50, 50, 0, 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A network for each case, since dropped addresses stay dropped and would spoil the next
        // one. It is declared before the allocators, so it is still there when their ports detach.
        FakeNetwork wire(thread, 10);
        FakeAllocator hostA(&thread, Host(wire, 1, 5000, c.workingA), &wire);
        FakeAllocator hostB(&thread, Host(wire, 2, 6000, c.workingB), &wire);
        auto a = MakeChannel(hostA, &routesA);
        auto b = MakeChannel(hostB, &routesB);
        int64_t writableA = -1, writableB = -1;
        for (auto [channel, at] : {std::pair{a.get(), &writableA}, std::pair{b.get(), &writableB}}) {
            channel->WritableChanged.Connect([this, at](TransportChannel* changed) {
                // Keeps the first time the channel became writable; a later loss and return do not
                // overwrite it. -1 stands for not yet, which no time of this clock can equal.
                if (changed->writable() && *at < 0)
                    *at = clock.NowMs();
            });
        }
        // The couriers are connected before Connect, which is when candidates begin to appear.
        // Declared after the channels, they are destroyed before them.
        Courier toB(thread, *a, *b, c.toB);
        Courier toA(thread, *b, *a, c.toA);
        // The slower direction decides: with delays of 600 and 50 ms both sides have the
        // candidates 600 ms from now. The bounds below count from this moment, not from Connect.
        const int64_t bothHaveCandidates = clock.NowMs() + std::max(c.toA, c.toB);
        a->Connect();
        b->Connect();
        // Without the checks back one side waited for its schedule: some 3 s.
        RunFor(thread, clock, 10000);
        ASSERT_GE(writableA, 0);
        ASSERT_GE(writableB, 0);
        EXPECT_LE(std::abs(writableA - writableB), 500) << "A at " << writableA << ", B at " << writableB;
        // A check with its answer and a check back with its answer take 40 ms together, so a bound
        // of 50 leaves 10 ms over. That is too little for waiting out a turn in the schedule of 48
        // ms.
        EXPECT_LE(std::max(writableA, writableB) - bothHaveCandidates, c.boundMs);
    }
}

// Where nothing answers, every pair is checked once, likeliest first, and the
// next round goes in the same order.
TEST_F(ManyNetworksTest, EachRoundOfChecksGoesByLikelihood)
{
    FakeNetwork wire(thread, 10);
    // With -1 none of the networks is left open, so no check is ever answered and the rounds are
    // not cut short by a writable pair.
    FakeAllocator hostA(&thread, Host(wire, 1, 5000, -1), &wire);
    auto a = MakeChannel(hostA, &routesA);
    a->Connect();
    // Lets the ports come up before any remote candidate is there, so that all pairs start out
    // equal.
    RunFor(thread, clock, 10);
    ASSERT_EQ(hostA.sessions[0]->ports.size(), static_cast<size_t>(kNetworks));

    // The checks sent since the last call, as (local network, remote network).
    std::vector<size_t> seen(kNetworks, 0);
    std::vector<std::pair<int, int>> checks;
    const auto collect = [&] {
        for (int local = 0; local < kNetworks; ++local) {
            const FakePort& port = *hostA.sessions[0]->ports[local];
            for (; seen[local] < port.sent.size(); ++seen[local]) {
                const SentPacket& packet = port.sent[seen[local]];
                const auto stun = packet.Stun();
                if (stun && stun->type() == kStunBindingRequest)
                    checks.emplace_back(local, static_cast<int>((packet.to.ip() >> 8) & 0xff));
            }
        }
    };
    // The peer lists its networks in the reverse order of their addresses.
    for (int i = 0; i < kNetworks; ++i) {
        Candidate remote = Remote("10.2." + std::to_string(kNetworks - 1 - i) + ".1:6000", "b");
        remote.set_network_name("peer" + std::to_string(i));
        a->AddRemoteCandidate(remote);
    }
    RunFor(thread, clock, 0);
    collect();
    // The pair of both first networks, at once.
    ASSERT_EQ(checks.size(), 1u);
    // Local network 0 with remote network 7, the one signalled first.
    EXPECT_EQ(checks[0], std::pair(0, kNetworks - 1));
    const size_t pairs = kNetworks * kNetworks;
    // Eight by eight networks give 64 pairs, so two rounds are 128 checks.
    while (checks.size() < 2 * pairs) {
        // Advancing by a single ping delay at a time keeps the order of the checks exact: two
        // ports sending in the same step could not be told apart by time.
        RunFor(thread, clock, kPingDelayNotWritableMs);
        const size_t before = checks.size();
        collect();
        ASSERT_LE(checks.size(), before + 1) << "one check a step";
    }
    std::vector<std::pair<int, int>> firstRound(checks.begin(), checks.begin() + pairs);
    std::vector<std::pair<int, int>> secondRound(checks.begin() + pairs, checks.begin() + 2 * pairs);
    // 64 different pairs among the first 64 checks mean that no pair was repeated before the
    // others had their turn.
    EXPECT_EQ(std::set(firstRound.begin(), firstRound.end()).size(), pairs) << "every pair once";
    EXPECT_EQ(secondRound, firstRound);
    // Turns the address back into a rank: remote network 7 was signalled first, so 7 - 7 = 0 is
    // its rank. All preferences are 1.0 here, which leaves the ranks to decide.
    const auto priority = [](std::pair<int, int> check) {
        return P2PTransportChannel::CheckPriority(check.first, 1.0f, kNetworks - 1 - check.second, 1.0f);
    };
    for (size_t i = 1; i < pairs; ++i)
        EXPECT_GE(priority(firstRound[i - 1]), priority(firstRound[i])) << "check " << i;
}

// A candidate's network rank counts before its preference, and the pair's
// priority is the same at both sides (but for the lowest bit, which breaks
// ties between a pair and its mirror image).
TEST(P2PChannelOrder, CheckPriorityPutsNetworkRanksAbovePreferences)
{
    struct Pair {
        size_t local_rank;
        float local_preference;
        size_t remote_rank;
        float remote_preference;
    };
    struct Case {
        const char* name;
        // The first pair must get the higher priority, seen from either side.
        Pair likelier, lesser;
    };
    // The worse rank of a pair decides first: ranks 1 and 1 beat 0 and 2, because 1 is better than
    // 2. In the last case 300 must still rank behind 254; cut down to a byte it would become 44
    // and win.
    const Case cases[] = {
        {"both first networks", {0, 1.0f, 0, 1.0f}, {0, 1.0f, 1, 1.0f}},
        {"rank before preference", {0, 0.8f, 0, 0.8f}, {1, 1.0f, 1, 1.0f}},
        {"rank before a relay's preference", {0, 1.0f, 0, 1.0f}, {1, 1.5f, 0, 1.0f}},
        {"the worse network counts first", {1, 1.0f, 1, 1.0f}, {0, 1.0f, 2, 1.0f}},
        {"preference within a rank", {2, 1.0f, 3, 1.0f}, {2, 0.9f, 3, 1.0f}},
        {"ranks past the byte", {254, 1.0f, 254, 1.0f}, {300, 1.0f, 0, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = [](const Pair& p) {
            return P2PTransportChannel::CheckPriority(p.local_rank, p.local_preference, p.remote_rank,
                                                      p.remote_preference);
        };
        // The same pair as the peer computes it, with its local side being our remote one.
        const auto mirrored = [](const Pair& p) {
            return P2PTransportChannel::CheckPriority(p.remote_rank, p.remote_preference, p.local_rank,
                                                      p.local_preference);
        };
        EXPECT_GT(at(c.likelier), at(c.lesser));
        EXPECT_GT(mirrored(c.likelier), mirrored(c.lesser));
        // The smaller value is taken from the larger, so the difference cannot wrap around if the
        // type is unsigned.
        for (const Pair& p : {c.likelier, c.lesser})
            EXPECT_LE(std::max(at(p), mirrored(p)) - std::min(at(p), mirrored(p)), 1u);
    }
}

TEST(P2PChannelOrder, SwitchingNeedsABetterWriteStateOrCandidatesOrARoundTripAtMost10MsWorse)
{
    struct Case {
        const char* name;
        // The sign of best_against_top tells whose candidates are better: positive for the current
        // best, negative for the top, zero for a tie.
        int best_state, top_state, best_against_top;
        uint32_t best_rtt, top_rtt;
        bool switches;
    };
    // The criteria are taken in order, and a later one counts only on a tie. The first case
    // switches on write state although both the candidates and the round trip (900 against 100 ms)
    // speak for the current best.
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
    // What the comparison looks at for one connection: its write state and the preference and
    // generation of each end.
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
    // A negative order puts a first. Preferences are multiplied: 1.0 by 0.9 is 0.90 and beats 0.9
    // by 0.9, 0.81, despite the other's newer generations. Generations of both ends are added: 2 +
    // 0 loses to 0 + 3, while 1 + 1 ties with 2 + 0.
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
        // Keeps the ports alive until both comparisons are done, since each connection refers to
        // its port.
        std::vector<std::unique_ptr<FakePort>> ports;
        std::vector<Connection*> made;
        for (const Side& side : {c.a, c.b}) {
            ports.push_back(std::make_unique<FakePort>(&thread, &network, SocketAddress("10.0.0.1", 5000 + made.size())));
            // Preference and generation are set before GatherAddresses, so they are in place when
            // the local candidate is added.
            ports.back()->set_preference(side.local_preference);
            ports.back()->set_generation(side.port_generation);
            ports.back()->GatherAddresses();
            Connection* connection = ports.back()->MakeConnection(
                Candidate("audio_rtp", "udp", SocketAddress("10.0.0.2", 6000), side.remote_preference, "u", "p",
                          "local", "eth0", side.remote_generation),
                CandidateSource::FromMessage);
            // Forced directly, as no packets are exchanged in this test.
            connection->SetWriteState(side.state);
            made.push_back(connection);
        }
        const int order = P2PTransportChannel::CompareConnections(made[0], made[1]);
        // Reduced to -1, 0 or 1, because just the sign of the result is laid down.
        EXPECT_EQ((order > 0) - (order < 0), c.order);
        // Swapping the arguments must flip the sign, and a tie must stay a tie; a sort needs this
        // to give a consistent order.
        EXPECT_EQ(P2PTransportChannel::CompareConnections(made[1], made[0]), -order);
    }
}

}  // namespace
