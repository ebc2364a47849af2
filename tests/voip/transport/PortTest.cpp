/*
 * Drives a port on a fake clock and thread and checks what it sends, signals and deletes. Packets
 * go in as raw bytes, through ParseStunPacket or Receive, and answers come out in the `sent` list
 * of the fake port. A port can delete itself, so the tests follow its life through counters that
 * belong to the fixture and outlive it. Timers and deferred deletions happen while RunFor advances
 * the clock, so a test has to run the thread before it looks for their effects.
 */
#include "FakePort.h"

#include "voip/base/Clock.h"
#include "voip/transport/StunMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace cricket;
using namespace testing_port;
using talk_base::FakeClock;
using talk_base::RunFor;
using talk_base::Thread;

namespace {

// The transaction id of nearly every message here; answers and events are compared with it to show
// that the id is carried over unchanged.
const std::string kTid = "ABCDEFGHIJKL";

// A connection that counts its deletions, for the port's lifetime rules.
class CountingConnection final : public Connection {
public:
    // The counter is held by reference and written in the destructor, so it must outlive the
    // connection, even one that is deleted together with its port.
    CountingConnection(Port* port, const Candidate& remote, int& deleted)
        : Connection(port, 0, remote), _deleted(deleted)
    {
    }
    ~CountingConnection() override { ++_deleted; }
    int SendPayload(const char*, size_t) override { return -1; }
    int GetError() override { return 0; }

private:
    int& _deleted;
};

Candidate RemoteCandidate(const SocketAddress& address, const std::string& username = "peer")
{
    return Candidate("audio_rtp", "udp", address, 1.0f, username, "pw", "local", "eth0", 0);
}

class PortTest : public ::testing::Test {
protected:
    // The member initializers have already created the port when this body runs, so its signal can
    // be connected here.
    PortTest()
    {
        port->PortDestroyed.Connect([this](Port*) { ++destroyedEvents; });
    }
    // After the port has deleted itself the pointer dangles and a second delete would be
    // undefined, hence the test of the counter. The delete happens in the body, while the thread,
    // network and counters that the port refers to still exist.
    ~PortTest() override
    {
        if (portDeleted == 0)
            delete port;
    }

    // Hands a packet to the port from an address without connection and
    // returns what ParseStunPacket made of it.
    struct Parsed {
        bool stun;
        std::string username;  // "<none>" when no message was handed out
    };
    Parsed Parse(const std::string& bytes)
    {
        std::unique_ptr<StunMessage> message;
        // Starts as a non-empty value so that the check below proves the port clears the name when
        // it hands out no message.
        std::string remote = "junk";
        const bool stun = port->ParseStunPacket(bytes.data(), bytes.size(), peer, &message, &remote);
        if (!message) {
            EXPECT_EQ(remote, "");
        }
        return {stun, message ? remote : "<none>"};
    }

    // Adopt gives the connection to the port, which deletes it. The returned pointer is for the
    // test's use and must not be touched once a Shutdown has been carried out by the thread.
    CountingConnection* AddConnection(const SocketAddress& to)
    {
        auto* connection = new CountingConnection(port, RemoteCandidate(to), connectionsDeleted);
        port->Adopt(connection);
        return connection;
    }

    // Declaration order matters: members are initialized from top to bottom, and the port, which
    // comes last, is built from the clock's thread, the network, the address and the deletion
    // counter.
    FakeClock clock{0};
    Thread thread{clock};
    talk_base::Network network{"eth0", "test network", 0x0A000001};
    SocketAddress local{"10.0.0.1", 5000};
    SocketAddress peer{"10.0.0.2", 6000};
    int portDeleted = 0;
    int destroyedEvents = 0;
    int connectionsDeleted = 0;
    FakePort* port = new FakePort(&thread, &network, local, nullptr, &portDeleted);
};

TEST(ProtocolNames, MapBothWaysExactly)
{
    const struct {
        const char* text;
        std::optional<ProtocolType> code;
    } cases[] = {{"udp", PROTO_UDP}, {"tcp", PROTO_TCP}, {"ssltcp", PROTO_SSLTCP},
                 {"UDP", std::nullopt}, {"", std::nullopt}, {"tls", std::nullopt}};
    for (const auto& c : cases) {
        ProtocolType code = PROTO_SSLTCP;
        // A name has to match in full and in case, so "UDP" is refused. For the accepted names the
        // code is turned back into text, which checks both directions with one table.
        EXPECT_EQ(ParseProtocolName(c.text, &code), c.code.has_value()) << c.text;
        if (c.code) {
            EXPECT_EQ(code, *c.code);
            EXPECT_STREQ(ProtocolName(code), c.text);
        }
    }
    EXPECT_EQ(ProtocolName(static_cast<ProtocolType>(3)), nullptr);
}

TEST_F(PortTest, StartsWithRandomCredentialsAndBuildsItsCandidates)
{
    // The 64 characters that credentials may contain. The values differ on each run, so length and
    // alphabet are checked instead of the text.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    EXPECT_EQ(port->username_fragment().size(), 16u);
    EXPECT_EQ(port->password().size(), 16u);
    EXPECT_EQ(port->username_fragment().find_first_not_of(alphabet), std::string::npos);
    EXPECT_EQ(port->password().find_first_not_of(alphabet), std::string::npos);
    EXPECT_NE(port->username_fragment(), port->password());
    EXPECT_EQ(port->preference(), -1.0f);
    EXPECT_EQ(port->generation(), 0u);
    EXPECT_EQ(port->lifetime(), PortLifetime::NotStarted);

    int ready = 0;
    port->CandidateReady.Connect([&](Port* p) {
        EXPECT_EQ(p, port);
        ++ready;
    });
    // Name, preference and generation are set before gathering because the candidate carries the
    // values the port has when it is built.
    port->set_name("video_rtcp");
    port->set_preference(0.9f);
    port->set_generation(3);
    port->AddLocalCandidate(SocketAddress("10.0.0.1", 5001), "tcp", false);
    // Adding a candidate with false as the last argument stores it without raising CandidateReady.
    // The one from GatherAddresses raises it, so two candidates give one event, and the tcp one
    // stays first in the list.
    EXPECT_EQ(ready, 0);
    port->GatherAddresses();
    EXPECT_EQ(ready, 1);

    ASSERT_EQ(port->candidates().size(), 2u);
    const Candidate& c = port->candidates()[1];
    EXPECT_TRUE(c.IsEquivalent(Candidate("video_rtcp", "udp", local, 0.9f, port->username_fragment(),
                                         port->password(), "local", "eth0", 3)));
    EXPECT_EQ(c.preference(), 0.9f);
    EXPECT_EQ(c.network_name(), "eth0");
    EXPECT_EQ(port->candidates()[0].protocol(), "tcp");
}

TEST_F(PortTest, ChecksStunPacketsAgainstItsFragment)
{
    const std::string fragment = port->username_fragment();
    // One character less than the 16 of the fragment, so it can't begin with it. Such a name is
    // dropped silently, unlike a name of full length with a wrong beginning, which is answered
    // with 400.
    const std::string shortName = fragment.substr(0, 15);
    // Differs from the random fragment in its first character, whatever that is.
    const std::string wrongPrefix = (fragment[0] == 'X' ? "Y" : "X") + fragment.substr(1) + "peer";
    // A request carries the port's fragment first and the peer's name after it; answers carry them
    // the other way round. With 16 + 4 characters, cutting off the port's 16 leaves "peer" in both
    // cases, and a name that is just the fragment leaves an empty string.
    const std::string asRequest = fragment + "peer";
    const std::string asAnswer = "peer" + fragment;
    const std::string withTrailing = EncodeStun(kStunBindingRequest, kTid, &asRequest) + "x";
    const struct {
        const char* what;
        std::string bytes;
        Parsed expected;
        bool answered400;
    } cases[] = {
        {"not STUN", "hello, world, this is media", {false, "<none>"}, false},
        {"trailing bytes", withTrailing, {false, "<none>"}, false},
        {"request, fragment only", EncodeStun(kStunBindingRequest, kTid, &fragment), {true, ""}, false},
        {"request", EncodeStun(kStunBindingRequest, kTid, &asRequest), {true, "peer"}, false},
        {"request, name too short", EncodeStun(kStunBindingRequest, kTid, &shortName), {true, "<none>"}, false},
        {"request, no name", EncodeStun(kStunBindingRequest, kTid, nullptr), {true, "<none>"}, false},
        {"request, wrong prefix", EncodeStun(kStunBindingRequest, kTid, &wrongPrefix), {true, "<none>"}, true},
        {"response", EncodeStun(kStunBindingResponse, kTid, &asAnswer), {true, "peer"}, false},
        {"response, name is the fragment", EncodeStun(kStunBindingResponse, kTid, &fragment), {true, ""}, false},
        {"response, wrong suffix", EncodeStun(kStunBindingResponse, kTid, &asRequest), {true, "<none>"}, false},
        {"error with code", EncodeStun(kStunBindingErrorResponse, kTid, &asAnswer, 430), {true, "peer"}, false},
        {"error without code", EncodeStun(kStunBindingErrorResponse, kTid, &asAnswer), {true, "<none>"}, false},
        {"other type", EncodeStun(kStunAllocateRequest, kTid, &asRequest), {true, "<none>"}, false},
    };
    for (const auto& c : cases) {
        // The list is emptied for each case, so the count below covers one packet and not the
        // answers of earlier cases.
        port->sent.clear();
        const Parsed parsed = Parse(c.bytes);
        EXPECT_EQ(parsed.stun, c.expected.stun) << c.what;
        EXPECT_EQ(parsed.username, c.expected.username) << c.what;
        ASSERT_EQ(port->sent.size(), c.answered400 ? 1u : 0u) << c.what;
        if (!c.answered400)
            continue;
        // Exactly one answer, to the sender, echoing the request.
        const auto answer = port->sent[0].Stun();
        ASSERT_TRUE(answer);
        EXPECT_EQ(port->sent[0].to, peer);
        EXPECT_FALSE(port->sent[0].payload);
        EXPECT_EQ(answer->type(), kStunBindingErrorResponse);
        EXPECT_EQ(answer->transaction_id(), kTid);
        // The refused name is sent back as it came, although it doesn't match the port's fragment.
        EXPECT_EQ(StunUsername(*answer), wrongPrefix);
        ASSERT_TRUE(answer->FindErrorCode());
        EXPECT_EQ(answer->FindErrorCode()->GetCode(), 400);
        EXPECT_EQ(answer->FindErrorCode()->reason(), "BAD REQUEST");
        EXPECT_EQ(answer->attributes()[0]->type(), kStunAttrUsername);
    }
}

TEST_F(PortTest, AnswersBindingRequestsWithTheMappedAddress)
{
    const std::string name = port->username_fragment() + "peer";
    StunMessage request;
    request.SetType(kStunBindingRequest);
    request.AssignTransactionId(kTid);
    auto username = StunAttribute::NewBytesAttribute(kStunAttrUsername);
    username->CopyInBytes(name);
    request.AddAttribute(std::move(username));

    // There has to be a connection for this address before the answer is sent, since answering
    // also updates the state of the connection found there.
    CountingConnection* connection = AddConnection(peer);
    // A time other than zero, so that the ping time checked below can't be a value left from
    // construction.
    clock.SetMs(777);
    port->SendBindingSuccess(request, peer);

    ASSERT_EQ(port->sent.size(), 1u);
    EXPECT_EQ(port->sent[0].to, peer);
    EXPECT_FALSE(port->sent[0].payload);
    const auto answer = port->sent[0].Stun();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type(), kStunBindingResponse);
    EXPECT_EQ(answer->transaction_id(), kTid);
    ASSERT_EQ(answer->attributes().size(), 2u);
    EXPECT_EQ(StunUsername(*answer), name);
    const StunAddressAttribute* mapped = answer->FindAddress(kStunAttrMappedAddress);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->type(), kStunAttrMappedAddress);  // the plain form, not XOR
    EXPECT_EQ(mapped->ip(), peer.ip());
    EXPECT_EQ(mapped->port(), peer.port());
    // Answering the peer's check proves the peer: the connection turns readable.
    EXPECT_EQ(connection->read_state(), Connection::Readable);
    EXPECT_EQ(connection->last_ping_received(), 777u);

    // Without a username there is nothing to echo, so no answer of either kind.
    StunMessage anonymous;
    anonymous.SetType(kStunBindingRequest);
    anonymous.AssignTransactionId(kTid);
    port->SendBindingSuccess(anonymous, peer);
    port->SendBindingError(anonymous, peer, 400, "BAD REQUEST");
    // Still the one answer from above: neither call sent anything.
    EXPECT_EQ(port->sent.size(), 1u);

    // A failed send is not an error of the answer.
    port->failWith = 111;
    port->SendBindingSuccess(request, peer);
    // The fake port records the packet even when told to fail, so a count of two shows that the
    // send was attempted.
    EXPECT_EQ(port->sent.size(), 2u);
}

TEST_F(PortTest, PassesOnlyValidRequestsOfUnknownPeers)
{
    std::vector<std::string> heard;
    // The message arrives as a reference to the owning pointer, so a listener may move it out or
    // leave it. The "keep" request is taken and freed inside the handler, the "drop" request stays
    // with the port, and the port has to cope with both.
    port->UnknownPeerRequest.Connect(
        [&](Port*, const SocketAddress& from, std::unique_ptr<StunMessage>& message, const std::string& remote) {
            heard.push_back(from.ToString() + " " + remote + " " + message->transaction_id());
            if (remote == "keep")
                std::unique_ptr<StunMessage> kept = std::move(message);  // the listener takes it
        });
    const std::string fragment = port->username_fragment();
    const std::string request = fragment + "keep";
    const std::string other = fragment + "drop";
    const std::string answer = "peer" + fragment;
    port->Receive(EncodeStun(kStunBindingRequest, kTid, &request), peer);
    port->Receive(EncodeStun(kStunBindingRequest, "MNOPQRSTUVWX", &other), peer);
    port->Receive(EncodeStun(kStunBindingResponse, kTid, &answer), peer);
    port->Receive(EncodeStun(kStunBindingErrorResponse, kTid, &answer, 500), peer);
    port->Receive("not stun at all, just some payload", peer);
    // Five packets went in and two are reported, in order of arrival. The response, the error and
    // the payload raise no event when their sender has no connection.
    EXPECT_EQ(heard, (std::vector<std::string>{"10.0.0.2:6000 keep " + kTid, "10.0.0.2:6000 drop MNOPQRSTUVWX"}));
    EXPECT_TRUE(port->sent.empty());  // nothing is answered for an unknown peer
}

TEST_F(PortTest, KeepsOneConnectionPerAddressWhateverTheRelayChannel)
{
    std::vector<Connection*> added;
    port->ConnectionAdded.Connect([&](Port*, Connection* c) { added.push_back(c); });
    // The same IP and port as the peer, differing in the relay channel alone. Lookups with and
    // without the channel must reach the same connection, while another port number, 6001, must
    // not.
    SocketAddress viaRelay = peer;
    viaRelay.SetRelayChannel(7);

    Connection* connection = port->MakeConnection(RemoteCandidate(viaRelay), CandidateSource::FromMessage);
    ASSERT_TRUE(connection);
    EXPECT_EQ(added, std::vector<Connection*>{connection});
    EXPECT_EQ(port->FindConnection(peer), connection);
    EXPECT_EQ(port->FindConnection(viaRelay), connection);
    EXPECT_EQ(port->connections().size(), 1u);
    EXPECT_EQ(port->FindConnection(SocketAddress("10.0.0.2", 6001)), nullptr);

    Candidate tcp = RemoteCandidate(SocketAddress("10.0.0.3", 1));
    tcp.set_protocol("tcp");
    // A protocol the port doesn't handle gives null and raises no ConnectionAdded, so the list
    // keeps its single entry.
    EXPECT_EQ(port->MakeConnection(tcp, CandidateSource::FromMessage), nullptr);
    EXPECT_EQ(added.size(), 1u);
}

TEST_F(PortTest, TimesOutOnceAfterArmingAndDeletesItselfWhenIdle)
{
    port->ArmTimeout();
    RunFor(thread, clock, 10000);
    port->ArmTimeout();  // a second arming changes nothing
    EXPECT_EQ(port->lifetime(), PortLifetime::Running);
    // The first arming was at 0 and the timeout is 30000 ms. This step ends at 29999, where the
    // port still lives, and the next millisecond deletes it. Had the second arming restarted the
    // wait, the port would have lasted until 40000.
    RunFor(thread, clock, 19999);
    EXPECT_EQ(portDeleted, 0);
    RunFor(thread, clock, 1);
    EXPECT_EQ(portDeleted, 1);
    EXPECT_EQ(destroyedEvents, 1);
    EXPECT_FALSE(thread.NextDueMs());
}

TEST_F(PortTest, NeverArmedPortStaysAlive)
{
    // More than three times the 30000 ms timeout, which starts to count with ArmTimeout and not
    // with construction.
    RunFor(thread, clock, 100000);
    EXPECT_EQ(portDeleted, 0);
}

TEST_F(PortTest, LivesWhileItHasConnectionsAfterTheTimeout)
{
    // Gone before the timeout: the timeout itself deletes the port.
    AddConnection(peer)->Shutdown();
    port->ArmTimeout();
    // Shutdown merely schedules the deletion; running the thread carries it out. The port is now
    // without connections but stays, because its timeout hasn't passed.
    RunFor(thread, clock, 1);
    EXPECT_EQ(connectionsDeleted, 1);
    EXPECT_TRUE(port->connections().empty());
    EXPECT_EQ(portDeleted, 0);

    // Present at the timeout: the port waits for its last connection.
    CountingConnection* first = AddConnection(peer);
    CountingConnection* second = AddConnection(SocketAddress("10.0.0.3", 7000));
    // The clock goes from 1 to 30001, past the deadline of 30000 set by arming at 0.
    RunFor(thread, clock, 30000);
    EXPECT_EQ(port->lifetime(), PortLifetime::TimedOut);
    EXPECT_EQ(portDeleted, 0);
    first->Shutdown();
    RunFor(thread, clock, 1);
    EXPECT_EQ(portDeleted, 0);
    EXPECT_EQ(port->FindConnection(peer), nullptr);
    second->Shutdown();
    RunFor(thread, clock, 1);
    // The early connection plus these two. The last one takes the port with it, without another
    // timeout.
    EXPECT_EQ(connectionsDeleted, 3);
    EXPECT_EQ(portDeleted, 1);
    EXPECT_EQ(destroyedEvents, 1);
    EXPECT_FALSE(thread.NextDueMs());
}

TEST_F(PortTest, DeletesItsConnectionsWithoutTheirEvent)
{
    int events = 0;
    CountingConnection* first = AddConnection(peer);
    first->ConnectionDestroyed.Connect([&](Connection*) { ++events; });
    // A second connection for the same address takes the entry; the first
    // still belongs to the port.
    AddConnection(peer);
    AddConnection(SocketAddress("10.0.0.3", 7000))->Shutdown();  // its deletion is pending
    // One entry for the peer's address and one for the connection that is shutting down, which
    // keeps its entry until the thread runs.
    EXPECT_EQ(port->connections().size(), 2u);

    // The displaced connection going away leaves its successor's entry alone.
    first->Shutdown();
    // Zero milliseconds are enough to run work that is already due, here the deletion of the
    // displaced connection and of the one at 10.0.0.3.
    RunFor(thread, clock, 0);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(connectionsDeleted, 2);
    ASSERT_NE(port->FindConnection(peer), nullptr);

    AddConnection(SocketAddress("10.0.0.4", 7000))->Shutdown();
    delete port;
    EXPECT_EQ(connectionsDeleted, 4);
    // PortDestroyed belongs to a port that ends itself; a direct delete doesn't raise it.
    EXPECT_EQ(destroyedEvents, 0);
    EXPECT_FALSE(thread.NextDueMs());  // no timer is left for a deleted connection
}

}  // namespace
