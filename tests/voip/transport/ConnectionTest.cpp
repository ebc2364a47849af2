/*
 * Follows a Connection through its read and write states by playing the peer by hand: the test
 * takes a ping from the fake port's sent list, lets fake time pass, then feeds an encoded answer
 * or request back into the port. An answer to our own ping proves that we can write; a request
 * from the peer proves that we can read. The last test instead joins two ports by a fake network
 * and lets real packets drive both ends. Time moves only through the fake clock, so the timeouts
 * can be tested to the millisecond.
 */
#include "FakePort.h"

#include "voip/base/Clock.h"
#include "voip/transport/StunMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cricket;
using namespace testing_port;
using talk_base::FakeClock;
using talk_base::RunFor;
using talk_base::Thread;

namespace {

// 17 bytes, shorter than the 20 byte header of STUN, so it cannot be taken for a STUN message.
const std::string kPayload = "rtp payload bytes";

// One port whose sent packets the test reads and answers by hand.
class ConnectionTest : public ::testing::Test {
protected:
    // Gives the port its local candidate. The tests that replace the port leave this out, as they
    // need no local candidate.
    ConnectionTest() { port->GatherAddresses(); }

    Connection* Connect(const SocketAddress& to)
    {
        // The remote user name "peer" matters: it is the name that checks and answers must carry
        // to be accepted by this connection.
        return port->MakeConnection(Candidate("audio_rtp", "udp", to, 1.0f, "peer", "pw", "local", "eth0", 0),
                                    CandidateSource::FromMessage);
    }

    uint32_t Now() const { return static_cast<uint32_t>(clock.NowMs()); }

    // Sends a ping and returns its transaction id.
    std::string Ping(Connection* connection)
    {
        connection->SendPing(Now());
        // Running for 0 ms handles what is due now without moving the clock, so the round trip is
        // measured from the ping itself.
        RunFor(thread, clock, 0);
        const auto ping = port->sent.back().Stun();
        EXPECT_TRUE(ping && ping->type() == kStunBindingRequest);
        // An empty id is returned if no ping went out, so the test reports a failure instead of
        // reading a missing message.
        return ping ? ping->transaction_id() : std::string();
    }

    // The peer answers a ping: it echoes our username, remote name first.
    void Answer(const std::string& tid, uint16_t type = kStunBindingResponse, int code = 0,
                const std::string& remoteName = "peer")
    {
        // A response repeats the user name of our ping, so the remote name is first here, while in
        // a request from the peer our fragment is first.
        const std::string username = remoteName + port->username_fragment();
        port->Receive(EncodeStun(type, tid, &username, code), peer);
    }

    // The peer checks us.
    void PeerRequest(const std::string& remoteName = "peer")
    {
        const std::string username = port->username_fragment() + remoteName;
        // The id is 12 characters long, as the transaction ids of our own pings are.
        port->Receive(EncodeStun(kStunBindingRequest, "peerrequest1", &username), peer);
    }

    void MakeWritable(Connection* connection, int sampleMs = 40)
    {
        const std::string tid = Ping(connection);
        // The time between ping and answer becomes the round trip sample. It has to stay below
        // 5000, or the ping is gone before its answer comes.
        RunFor(thread, clock, sampleMs);
        Answer(tid);
        // A failed ASSERT here leaves just this helper; the calling test goes on.
        ASSERT_EQ(connection->write_state(), Connection::Writable);
    }

    // The order of these members matters: the thread uses the clock, and the port uses the thread,
    // the network and the address. They are built from the top and destroyed from the bottom, so
    // the port goes first.
    FakeClock clock{100000};
    Thread thread{clock};
    talk_base::Network network{"eth0", "test network", 0x0A000001};
    SocketAddress local{"10.0.0.1", 5000};
    SocketAddress peer{"10.0.0.2", 6000};
    std::unique_ptr<FakePort> port = std::make_unique<FakePort>(&thread, &network, local);
};

TEST_F(ConnectionTest, PingIsSentOnceWithBothNamesAndWaitsFiveSeconds)
{
    const struct {
        // The estimate starts at 3000 and each answer moves it a quarter of the way to the sample:
        // (3 * 3000 + 40) / 4 is 2260, and a sample of 4999 gives 3499. At 5000 the ping has
        // expired, so neither the state nor the estimate changes.
        int answerAfterMs;
        Connection::WriteState state;
        uint32_t rtt;
    } cases[] = {
        {40, Connection::Writable, (3 * 3000 + 40) / 4},
        {4999, Connection::Writable, (3 * 3000 + 4999) / 4},
        {5000, Connection::WriteChecking, 3000},  // timed out and gone: the answer matches nothing
    };
    for (const auto& c : cases) {
        // A new port for each case gives an empty sent list and a connection with its starting
        // estimate; the clock runs on.
        port = std::make_unique<FakePort>(&thread, &network, local);
        Connection* connection = Connect(peer);
        EXPECT_EQ(connection->read_state(), Connection::ReadTimedOut);
        EXPECT_EQ(connection->write_state(), Connection::WriteChecking);
        EXPECT_EQ(connection->rtt(), 3000u);
        const uint32_t sentAt = Now();
        const std::string tid = Ping(connection);
        EXPECT_EQ(connection->last_ping_sent(), sentAt);

        ASSERT_EQ(port->sent.size(), 1u);
        const auto ping = port->sent[0].Stun();
        EXPECT_EQ(port->sent[0].to, peer);
        EXPECT_FALSE(port->sent[0].payload);
        // The user name is the one attribute a ping carries.
        ASSERT_EQ(ping->attributes().size(), 1u);
        EXPECT_EQ(StunUsername(*ping), "peer" + port->username_fragment());
        EXPECT_EQ(tid.size(), 12u);

        RunFor(thread, clock, c.answerAfterMs);
        Answer(tid);
        EXPECT_EQ(connection->write_state(), c.state) << c.answerAfterMs;
        EXPECT_EQ(connection->rtt(), c.rtt) << c.answerAfterMs;
        RunFor(thread, clock, 20000);
        EXPECT_EQ(port->sent.size(), 1u) << "a ping is never sent again";
    }
}

TEST_F(ConnectionTest, ErrorAnswersTimeOutWritingUnlessTheySayRetry)
{
    // The connection is writable before the error arrives, so staying writable means that the
    // error was ignored for the state, and WriteTimedOut means that it was taken as final. Codes
    // 401, 420, 430 and 500 belong to the first group, 400 and 487 to the second.
    const struct {
        int code;
        Connection::WriteState state;
    } cases[] = {
        {401, Connection::Writable},     {420, Connection::Writable}, {430, Connection::Writable},
        {500, Connection::Writable},     {400, Connection::WriteTimedOut},
        {487, Connection::WriteTimedOut},
        {0, Connection::Writable},  // without an error code the port swallows the answer
    };
    for (const auto& c : cases) {
        port = std::make_unique<FakePort>(&thread, &network, local);
        Connection* connection = Connect(peer);
        MakeWritable(connection);
        Answer(Ping(connection), kStunBindingErrorResponse, c.code);
        EXPECT_EQ(connection->write_state(), c.state) << c.code;
    }
}

TEST_F(ConnectionTest, PayloadCountsOnlyFromAVerifiedPeer)
{
    Connection* connection = Connect(peer);
    std::vector<std::string> received;
    connection->PacketReceived.Connect(
        [&](Connection*, const char* data, size_t size) { received.emplace_back(data, size); });

    // No check from the peer has come yet, so this payload is dropped and not reported.
    port->Receive(kPayload, peer);
    EXPECT_TRUE(received.empty());

    // A check under another remote name is refused and proves nothing.
    PeerRequest("someone else");
    // The refusal is the first packet sent, which also shows that the dropped payload was not
    // answered.
    ASSERT_EQ(port->sent.size(), 1u);
    const auto refusal = port->sent[0].Stun();
    EXPECT_EQ(refusal->type(), kStunBindingErrorResponse);
    EXPECT_EQ(refusal->FindErrorCode()->GetCode(), 400);
    EXPECT_EQ(port->sent[0].to, peer);
    EXPECT_EQ(connection->read_state(), Connection::ReadTimedOut);

    // An answer under another remote name is dropped, not matched to its ping.
    Answer(Ping(connection), kStunBindingResponse, 0, "someone else");
    EXPECT_EQ(connection->write_state(), Connection::WriteChecking);

    // Moves on from the time of the earlier, refused check, so the comparison with Now() proves
    // that the accepted one set the time.
    clock.AdvanceMs(10);
    PeerRequest();
    EXPECT_EQ(port->sent.back().Stun()->type(), kStunBindingResponse);
    EXPECT_EQ(connection->read_state(), Connection::Readable);
    EXPECT_EQ(connection->last_ping_received(), Now());

    clock.AdvanceMs(10);
    port->Receive(kPayload, peer);
    EXPECT_EQ(received, std::vector<std::string>{kPayload});
    EXPECT_EQ(connection->last_data_received(), Now());
    // The payload dropped at the start is not in this total, which would otherwise be twice as
    // large.
    EXPECT_EQ(connection->receive_rate().total_units(), kPayload.size());
}

TEST_F(ConnectionTest, TrafficRevivesATimedOutWriteStateUntilRetired)
{
    Connection* connection = Connect(peer);
    PeerRequest();
    int changes = 0;
    // Connected after the first PeerRequest, so becoming readable is not counted; the counts below
    // are changes of the write state.
    connection->StateChanged.Connect([&](Connection*) { ++changes; });

    MakeWritable(connection);
    Answer(Ping(connection), kStunBindingErrorResponse, 400);
    EXPECT_EQ(connection->write_state(), Connection::WriteTimedOut);
    port->Receive(kPayload, peer);
    EXPECT_EQ(connection->write_state(), Connection::WriteChecking);

    Answer(Ping(connection), kStunBindingErrorResponse, 400);
    PeerRequest();
    EXPECT_EQ(connection->write_state(), Connection::WriteChecking);
    // The five are writable, timed out, checking after the payload, timed out again, and checking
    // after the peer's request.
    EXPECT_EQ(changes, 5);

    // Left unanswered on purpose, so that its late answer can be tried on the retired connection.
    const std::string pending = Ping(connection);
    connection->Retire();
    connection->Retire();
    EXPECT_TRUE(connection->retired());
    EXPECT_EQ(connection->write_state(), Connection::WriteTimedOut);
    Answer(pending);  // its ping was dropped with the retirement
    port->Receive(kPayload, peer);
    PeerRequest();
    EXPECT_EQ(port->sent.back().Stun()->type(), kStunBindingResponse);  // still answered
    EXPECT_EQ(connection->write_state(), Connection::WriteTimedOut);
    // The first Retire made the sixth change. The second one, the late answer, the payload and the
    // request added none, so a retired connection is not revived by traffic.
    EXPECT_EQ(changes, 6);
}

TEST_F(ConnectionTest, WriteStateFollowsUnansweredPings)
{
    // A writable connection falls back to checking when five pings are unanswered, the first is
    // more than 5000 ms old and the fifth is older than twice the rtt, held between 100 and 3000.
    // With a fifth ping at 4950 and rtt 40 that is after 5050; with one at 4000 and rtt 2000,
    // after 7000. Checking becomes timed out once the first unanswered ping is more than 15000 ms
    // old; with no ping sent it never does.
    const struct {
        int rttSample;  // the rtt the answers settle on; 0: never writable
        std::vector<uint32_t> pings;  // send times after the start
        uint32_t at;
        Connection::WriteState state;
    } cases[] = {
        // rtt 40: the estimate is its floor, 100.
        {40, {0, 1, 2, 3}, 100000, Connection::Writable},  // four pings are never enough
        {40, {0, 1, 2, 3, 4}, 5000, Connection::Writable},
        {40, {0, 1, 2, 3, 4}, 5001, Connection::WriteChecking},
        {40, {0, 1, 2, 3, 4950}, 5050, Connection::Writable},
        {40, {0, 1, 2, 3, 4950}, 5051, Connection::WriteChecking},
        {40, {0, 1, 2, 3, 4, 5, 6}, 15001, Connection::WriteTimedOut},  // both steps at once
        // rtt 2000: twice that is capped at 3000.
        {2000, {0, 1, 2, 3, 4000}, 7000, Connection::Writable},
        {2000, {0, 1, 2, 3, 4000}, 7001, Connection::WriteChecking},
        {0, {0}, 15000, Connection::WriteChecking},
        {0, {0, 5000}, 15001, Connection::WriteTimedOut},
        {0, {}, 100000, Connection::WriteChecking},
    };
    for (const auto& c : cases) {
        port = std::make_unique<FakePort>(&thread, &network, local);
        Connection* connection = Connect(peer);
        // Each round takes away a quarter of the distance from 3000 to the sample, and integer
        // division rounds down, so 40 rounds land exactly on it. The last round ends with an
        // answer, so no ping is outstanding when the case begins.
        for (int i = 0; c.rttSample && i < 40; ++i)
            MakeWritable(connection, c.rttSample);
        if (c.rttSample) {
            ASSERT_EQ(connection->rtt(), static_cast<uint32_t>(c.rttSample));
        }
        const uint32_t start = Now();
        // The times are passed in while the clock stands still, so a span of 100000 ms can be
        // tried without the pings expiring on the thread.
        for (uint32_t offset : c.pings)
            connection->SendPing(start + offset);
        connection->UpdateTimeouts(start + c.at);
        EXPECT_EQ(connection->write_state(), c.state) << c.rttSample << " at " << c.at;
    }
}

TEST_F(ConnectionTest, DeletesItselfWhenBothStatesHaveTimedOut)
{
    Connection* connection = Connect(peer);
    bool destroyed = false;
    connection->ConnectionDestroyed.Connect([&](Connection*) { destroyed = true; });
    PeerRequest();
    const uint32_t checked = Now();
    // The read limit includes its last millisecond: at 29999 the connection is still readable, at
    // 30000 it is not. The write limits in the test above need one millisecond more than their
    // value.
    connection->UpdateTimeouts(checked + 29999);
    EXPECT_EQ(connection->read_state(), Connection::Readable);
    connection->UpdateTimeouts(checked + 30000);
    EXPECT_EQ(connection->read_state(), Connection::ReadTimedOut);

    // Losing the read state alone did not end the connection, as its write state was still
    // checking. The error supplies the second half.
    Answer(Ping(connection), kStunBindingErrorResponse, 400);
    EXPECT_EQ(connection->write_state(), Connection::WriteTimedOut);
    // Deferred by one message: the state change may be on the caller's stack.
    EXPECT_FALSE(destroyed);
    // Until the message is handled the port still knows the connection, so the pointer may be
    // used; after the next RunFor it may not.
    EXPECT_EQ(port->FindConnection(peer), connection);
    RunFor(thread, clock, 0);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(port->FindConnection(peer), nullptr);

    // Shutdown does the same from any state.
    Connection* second = Connect(peer);
    // Made writable first, so that Shutdown has a state to take away; no check from the peer came,
    // so the read state was timed out already.
    MakeWritable(second);
    second->Shutdown();
    EXPECT_EQ(second->read_state(), Connection::ReadTimedOut);
    EXPECT_EQ(second->write_state(), Connection::WriteTimedOut);
    RunFor(thread, clock, 0);
    EXPECT_TRUE(port->connections().empty());
}

TEST_F(ConnectionTest, SendsPayloadOnlyWhenWritable)
{
    Connection* connection = Connect(peer);
    // Refused by the connection itself: the error is set and nothing reaches the port.
    EXPECT_EQ(connection->SendPayload(kPayload.data(), kPayload.size()), -1);
    EXPECT_EQ(connection->GetError(), 35);
    EXPECT_TRUE(port->sent.empty());

    MakeWritable(connection);
    // Removes the ping from the list, so the payload is the first entry.
    port->sent.clear();
    EXPECT_EQ(connection->SendPayload(kPayload.data(), kPayload.size()), static_cast<int>(kPayload.size()));
    ASSERT_EQ(port->sent.size(), 1u);
    EXPECT_EQ(port->sent[0].bytes, kPayload);
    EXPECT_EQ(port->sent[0].to, peer);
    EXPECT_TRUE(port->sent[0].payload);
    EXPECT_EQ(connection->send_rate().total_units(), kPayload.size());

    // The port now fails each send with this error, and the connection hands it on. The failed
    // bytes are not added to the send rate, whose total stays at one payload.
    port->failWith = 111;
    EXPECT_EQ(connection->SendPayload(kPayload.data(), kPayload.size()), -1);
    EXPECT_EQ(connection->GetError(), 111);
    EXPECT_EQ(connection->send_rate().total_units(), kPayload.size());
}

TEST_F(ConnectionTest, LocalCandidateIsThePortsOrEmpty)
{
    Connection* connection = Connect(peer);
    EXPECT_TRUE(connection->LocalCandidate().IsEquivalent(port->candidates()[0]));
    EXPECT_EQ(connection->LocalPreference(), port->candidates()[0].preference());
    // This port never gathers, so it has no candidate of its own. The connection must then return
    // an empty candidate and a preference of 0 instead of reading from an empty list.
    auto bare = std::make_unique<FakePort>(&thread, &network, SocketAddress("10.0.0.9", 1));
    Candidate remote;
    remote.set_protocol("udp");
    Connection* orphan = bare->MakeConnection(remote, CandidateSource::FromMessage);
    ASSERT_TRUE(orphan);
    EXPECT_TRUE(orphan->LocalCandidate().IsEquivalent(Candidate()));
    EXPECT_EQ(orphan->LocalPreference(), 0.0f);
}

// Two ports over a network with 10 ms each way check each other, as two
// parties of a call do.
TEST(ConnectionPair, ChecksBothWaysThenCarriesMedia)
{
    FakeClock clock(0);
    Thread thread(clock);
    FakeNetwork net(thread, 10);
    talk_base::Network network("lo", "loopback", 0x7F000001);
    FakePort a(&thread, &network, SocketAddress("10.0.0.1", 5000), &net);
    FakePort b(&thread, &network, SocketAddress("10.0.0.2", 6000), &net);
    a.GatherAddresses();
    b.GatherAddresses();

    // B learns A only from A's check, as an unknown peer.
    Connection* atB = nullptr;
    b.UnknownPeerRequest.Connect([&](Port* port, const SocketAddress& from, std::unique_ptr<StunMessage>& request,
                                     const std::string& remoteUsername) {
        // The request carries just a user name, so the other fields are taken from A's candidate,
        // and the address is replaced by the one the packet came from.
        Candidate remote = a.candidates()[0];
        EXPECT_EQ(remoteUsername, remote.username());
        remote.set_address(from);
        atB = port->MakeConnection(remote, CandidateSource::FromThisPort);
        // The handler has to answer the request itself; without this A would get no response and
        // stay in checking.
        port->SendBindingSuccess(*request, from);
    });

    Connection* atA = a.MakeConnection(b.candidates()[0], CandidateSource::FromMessage);
    atA->SendPing(talk_base::Time(clock));
    RunFor(thread, clock, 100);
    ASSERT_TRUE(atB);
    EXPECT_EQ(atA->write_state(), Connection::Writable);
    // The sample is 20, 10 ms each way, which gives 9020 / 4 = 2255.
    EXPECT_EQ(atA->rtt(), (3 * 3000u + 20) / 4);
    // A pinged once, and that ping came in before this connection existed, yet it already counts
    // as a check from the peer.
    EXPECT_EQ(atB->read_state(), Connection::Readable);
    // An answer proves just the way out. A becomes readable when B sends a check of its own, which
    // happens next.
    EXPECT_EQ(atA->read_state(), Connection::ReadTimedOut);

    atB->SendPing(talk_base::Time(clock));
    RunFor(thread, clock, 100);
    EXPECT_EQ(atB->write_state(), Connection::Writable);
    EXPECT_EQ(atA->read_state(), Connection::Readable);

    std::vector<std::string> received;
    atB->PacketReceived.Connect(
        [&](Connection*, const char* data, size_t size) { received.emplace_back(data, size); });
    EXPECT_EQ(atA->SendPayload(kPayload.data(), kPayload.size()), static_cast<int>(kPayload.size()));
    // The payload needs 10 ms on the fake network, so it is not there until the thread has run.
    RunFor(thread, clock, 100);
    EXPECT_EQ(received, std::vector<std::string>{kPayload});
}

}  // namespace
