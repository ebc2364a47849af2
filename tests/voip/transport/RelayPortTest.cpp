// The relay port against an in-process relay on loopback: allocation,
// failover, refresh, the wire form of its requests and what it accepts from
// the server.
#include "RelayTestSupport.h"

#include "voip/base/Random.h"
#include "voip/transport/Connection.h"
#include "voip/transport/RelayPort.h"

#include <optional>
#include <set>

using namespace cricket;
using namespace relaytest;

namespace {

// The placeholder lets a test tell a missing attribute from one that is present but empty, and
// lets one EXPECT_EQ check either presence or absence.
std::string Attr(const StunMessage& message, uint16_t type)
{
    const StunByteStringAttribute* bytes = message.FindBytes(type);
    return bytes ? bytes->bytes() : std::string("<none>");
}

// Ports made here share the fixture's thread, socket factory and fake clock, so their timers run
// when a test calls Pump or Advance, and recorded times are exact fake milliseconds.
class RelayPortTest : public RelayFixture {
protected:
    // The username fragment is the prefix plus 14 random characters. With a two-character prefix
    // that gives 16, the length FailoverTable expects again after a renewal. An empty cookie makes
    // the port send the default one, and an empty token leaves the token attribute out.
    std::unique_ptr<RelayPort> MakePort(const std::string& prefix = "ra", const std::string& cookie = "",
                                        const std::string& token = "")
    {
        std::unique_ptr<RelayPort> port(RelayPort::Create(&thread, &factory, &network, kLoopback, 0, 0,
                                                          prefix + talk_base::CreateRandomString(14), "password",
                                                          cookie, token));
        // Both handlers capture the fixture and append to its lists, so a port must not outlive
        // the test object. The tests keep their ports in local variables.
        port->ServerFailed.Connect([this](const ProtocolAddress& server) { failed.push_back({clock.NowMs(), server}); });
        port->ServerSlow.Connect([this](const ProtocolAddress& server) { slow.push_back({clock.NowMs(), server}); });
        return port;
    }

    // An allocated port on a fresh UDP relay.
    std::unique_ptr<RelayPort> AllocatedPort(UdpRelay& relay)
    {
        auto port = MakePort();
        port->AppendServer({relay.address(), PROTO_UDP});
        port->GatherAddresses();
        // EXPECT rather than ASSERT, because a gtest ASSERT needs a function returning void. If
        // allocation fails, the failure is recorded and the caller still gets the port, with its
        // first entry unconnected.
        EXPECT_TRUE(Pump([&] { return port->entry(0)->connected(); }));
        return port;
    }

    // Send requests the relay got, in order.
    std::vector<std::unique_ptr<StunMessage>> SendRequests(const UdpRelay& relay) const
    {
        // The messages are parsed afresh from the recorded bytes and owned by the result. They
        // stay valid while the relay records more packets, unlike the pointers from Allocations,
        // which point into `seen`.
        std::vector<std::unique_ptr<StunMessage>> out;
        for (const Seen& seen : relay.seen) {
            auto message = seen.Parse();
            if (message && message->type() == kStunSendRequest)
                out.push_back(std::move(message));
        }
        return out;
    }

    struct Event {
        // Absolute fake-clock time. Tests subtract their own start time before comparing.
        int64_t atMs;
        ProtocolAddress server;
    };
    // These lists collect from every port a test makes, so a test that loops over cases has to
    // clear them for each one.
    std::vector<Event> failed;
    std::vector<Event> slow;
};

TEST_F(RelayPortTest, AllocatesOnTheServerAndOffersItsAddressOnce)
{
    auto relay = StartUdpRelay(Answer::Allocate);
    auto port = MakePort();
    int ready = 0;
    port->CandidateReady.Connect([&](Port*) { ++ready; });
    port->AppendServer({relay->address(), PROTO_UDP});
    port->GatherAddresses();
    ASSERT_TRUE(Pump([&] { return ready == 1; }));

    ASSERT_EQ(port->candidates().size(), 1u);
    const Candidate& candidate = port->candidates().at(0);
    EXPECT_EQ(candidate.type(), "relay");
    EXPECT_EQ(candidate.protocol(), "udp");
    // The relay's answer holds nothing but the cookie and names no address, so the candidate
    // carries the address of the server itself.
    EXPECT_EQ(candidate.address(), relay->address());
    EXPECT_EQ(candidate.username(), port->username_fragment());
    EXPECT_TRUE(port->ready());

    // The refresh goes 10 minutes later on the same socket and adds no second candidate.
    Advance(kRelayRefreshDelayMs - 200);
    // Pump does not move the clock, so the first request and its answer share one instant. The
    // clock now stands 200 ms before the refresh is due, and a second request at this point would
    // be early.
    EXPECT_EQ(Allocations(*relay).size(), 1u);
    // The window reaches from 200 ms before the due time to 200 ms after it and closes as soon as
    // the second request arrives.
    Advance(400, [&] { return Allocations(*relay).size() == 2; });
    ASSERT_EQ(Allocations(*relay).size(), 2u);
    // Exact equality works because Advance jumps from one due timer to the next and polls the
    // sockets before moving on, so the relay stamps a request with the time it was sent.
    EXPECT_EQ(Allocations(*relay)[1]->atMs - Allocations(*relay)[0]->atMs, kRelayRefreshDelayMs);
    EXPECT_EQ(Allocations(*relay)[1]->from, Allocations(*relay)[0]->from);
    // A condition that never holds makes Pump run its full 5 rounds. The wait above ended on the
    // request, so this leaves room for its answer, which is what could wrongly add a candidate.
    Pump([&] { return false; }, 5);
    EXPECT_EQ(port->candidates().size(), 1u);
    EXPECT_EQ(ready, 1);
}

TEST_F(RelayPortTest, AllocateRequestCarriesCookieUsernameAndTokenOnlyWhenGiven)
{
    struct Case {
        const char* cookie;
        const char* token;
        // The cookie expected on the wire, four bytes in all three cases: the default one when
        // none is given, otherwise the caller's own.
        std::string wireCookie;
    };
    const Case cases[] = {
        {"", "", std::string(kDefaultRelayCookie, 4)},
        {"", "0123456789abcdef", std::string(kDefaultRelayCookie, 4)},
        {"ownc", "", "ownc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        // A new relay for each case makes seen[0] the request of this case's port. It can stay
        // silent because the request alone is examined.
        auto relay = StartUdpRelay(Answer::Silent);
        auto port = MakePort("ra", c.cookie, c.token);
        port->AppendServer({relay->address(), PROTO_UDP});
        port->GatherAddresses();
        ASSERT_TRUE(Pump([&] { return !relay->seen.empty(); }));
        auto request = relay->seen[0].Parse();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->type(), kStunAllocateRequest);
        ASSERT_FALSE(request->attributes().empty());
        // A STUN header takes 20 bytes and an attribute's type and length take 4 more, so the
        // value of the first attribute begins at 20 + 4 = 24.
        EXPECT_EQ(request->attributes()[0]->type(), kStunAttrMagicCookie);  // first: the server looks at offset 24
        EXPECT_EQ(Attr(*request, kStunAttrMagicCookie), c.wireCookie);
        EXPECT_EQ(Attr(*request, kStunAttrUsername), port->username_fragment());
        // An empty token must leave the attribute out altogether. Sending it with no bytes would
        // give an empty string here and not the placeholder.
        EXPECT_EQ(Attr(*request, kStunAttrRelayToken), *c.token ? std::string(c.token) : std::string("<none>"));
    }
}

// Failover: a silent UDP server is left after five transmissions, a TCP
// server that never answers after the 3 s soft timeout, an SSL-TCP one at
// once (no such socket here); an error answer stays and only refreshes.
TEST_F(RelayPortTest, FailoverTable)
{
    struct Case {
        const char* name;
        const char* prefix;
        enum { SilentUdp, SilentTcp, SslTcp, ErrorUdp } first;
        std::vector<int64_t> sendTimes;  // allocate requests to the first server, from gathering
        // No value means that ServerFailed must stay quiet. The ssltcp case shows that a port can
        // move on without that signal.
        std::optional<int64_t> failedAt;
        std::optional<int64_t> slowAt;
        // Whether the port ends up allocated on the second server.
        bool movesOn;
    };
    // After the first wait of 200 ms, each deadline lies at twice the time of the one before: 200,
    // 400, 800, 1600. The fifth request goes at 1600, and the deadline after it, 3200, brings the
    // failure instead of a sixth.
    const Case cases[] = {
        {"silent udp", "ra", Case::SilentUdp, {0, 200, 400, 800, 1600}, 3200, std::nullopt, true},
        {"silent udp, rtcp", "ca", Case::SilentUdp, {0, 200, 400, 800, 1600}, 3200, std::nullopt, true},
        {"tcp never answering", "ra", Case::SilentTcp, {}, 3000, 3000, true},
        {"ssltcp", "ca", Case::SslTcp, {}, std::nullopt, std::nullopt, true},
        {"error answer", "ra", Case::ErrorUdp, {0}, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's port wrote to the same lists, and the counts below are per case.
        failed.clear();
        slow.clear();
        // This relay runs in the TCP cases too, though the port is not told of it there. Its
        // allocation list then stays empty, which matches their empty sendTimes.
        auto first = StartUdpRelay(c.first == Case::ErrorUdp ? Answer::Error : Answer::Silent);
        auto second = StartUdpRelay(Answer::Allocate);
        // Both are declared before the port and so are destroyed after it. The accepted sockets
        // must be kept, since dropping one would close the connection and the port would see more
        // than mere silence.
        std::unique_ptr<AsyncPacketSocket> listener;
        std::vector<std::unique_ptr<AsyncPacketSocket>> accepted;
        ProtocolAddress firstServer{first->address(), PROTO_UDP};
        if (c.first == Case::SilentTcp || c.first == Case::SslTcp) {
            listener.reset(factory.CreateServerTcpSocket(SocketAddress(kLoopback, 0), 0, 0, false));
            ASSERT_TRUE(listener);
            listener->SignalNewConnection.Connect(
                [&](AsyncPacketSocket*, AsyncPacketSocket* socket) { accepted.emplace_back(socket); });
            // The listener was bound to port 0, so the port number the system chose has to be read
            // back from it.
            firstServer = {listener->GetLocalAddress(), c.first == Case::SslTcp ? PROTO_SSLTCP : PROTO_TCP};
        }

        auto port = MakePort(c.prefix);
        const std::string before = port->username_fragment();
        port->AppendServer(firstServer);
        port->AppendServer({second->address(), PROTO_UDP});
        // Taken before gathering, and the clock stands still until Advance, so the first request
        // counts as time 0.
        const int64_t start = clock.NowMs();
        port->GatherAddresses();
        // Three rounds at time 0 let the first request or the TCP connect get through the real
        // sockets before the fake clock moves.
        Pump([&] { return false; }, 3);
        // 4000 ms covers the slowest failover, at 3200. The error case never connects and so runs
        // the whole time, which would bring out a retransmission or a wrong move to the second
        // server.
        Advance(4000, [&] { return port->entry(0)->connected(); });

        std::vector<int64_t> sendTimes;
        for (const Seen* seen : Allocations(*first))
            sendTimes.push_back(seen->atMs - start);
        EXPECT_EQ(sendTimes, c.sendTimes);
        if (c.first == Case::SilentTcp) {
            // The connect did succeed, so the timeout in this case comes from the missing answer
            // and not from a refused connection.
            EXPECT_EQ(accepted.size(), 1u);
        }
        if (c.failedAt) {
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0].atMs - start, *c.failedAt);
            EXPECT_EQ(failed[0].server.address, firstServer.address);
        } else {
            EXPECT_TRUE(failed.empty());
        }
        ASSERT_EQ(slow.size(), c.slowAt ? 1u : 0u);
        if (c.slowAt) {
            EXPECT_EQ(slow[0].atMs - start, *c.slowAt);
        }

        EXPECT_EQ(port->entry(0)->connected(), c.movesOn);
        if (c.movesOn) {
            // The second server got the renewed fragment: same prefix, new rest.
            ASSERT_EQ(Allocations(*second).size(), 1u);
            // Read after the failover, because the port replaces its fragment when it changes
            // server. The request to the new server has to carry the same value the port now
            // reports.
            const std::string after = port->username_fragment();
            EXPECT_EQ(Attr(*Allocations(*second)[0]->Parse(), kStunAttrUsername), after);
            EXPECT_EQ(after.size(), 16u);
            EXPECT_EQ(after.substr(0, 2), c.prefix);
            EXPECT_NE(after.substr(2), before.substr(2));
            ASSERT_EQ(port->candidates().size(), 1u);
            EXPECT_EQ(port->candidates()[0].address(), second->address());
        } else {
            // Stays on its server without candidate; the refresh comes 10 minutes on.
            EXPECT_TRUE(Allocations(*second).empty());
            EXPECT_TRUE(port->candidates().empty());
            EXPECT_EQ(port->username_fragment(), before);
            // The clock already stands 4000 ms past the start, so the full delay is more than
            // enough. The stop condition ends the wait at the refresh, which is timed from the
            // error answer at time 0.
            Advance(kRelayRefreshDelayMs, [&] { return Allocations(*first).size() == 2; });
            ASSERT_EQ(Allocations(*first).size(), 2u);
            EXPECT_EQ(Allocations(*first)[1]->atMs - start, kRelayRefreshDelayMs);
        }
    }
}

TEST_F(RelayPortTest, ExhaustedServerListLeavesThePortWithoutCandidate)
{
    auto relay = StartUdpRelay(Answer::Silent);
    auto port = MakePort();
    port->AppendServer({relay->address(), PROTO_UDP});
    port->GatherAddresses();
    // Well past the failure at 3200 ms, so a restart on the same server would show as a sixth
    // request or a second failure.
    Advance(10000);
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_EQ(Allocations(*relay).size(), 5u);
    EXPECT_FALSE(port->entry(0)->connected());
    EXPECT_TRUE(port->candidates().empty());
    EXPECT_FALSE(thread.NextDueMs());  // nothing left running
    const char payload[] = "media";
    // No entry is connected and so none can carry the payload. The call returns -1 and the reason
    // is read from GetError.
    EXPECT_EQ(port->SendToAddress(payload, sizeof payload, SocketAddress(kLoopback, 5000), true), -1);
    EXPECT_EQ(port->GetError(), kErrorWouldBlock);
}

// Pending allocate requests, soft timeouts, refreshes and replaced relay
// connections all go with the port: nothing is left on its thread.
TEST_F(RelayPortTest, DestroyingThePortLeavesNothingOnItsThread)
{
    std::unique_ptr<AsyncPacketSocket> listener(
        factory.CreateServerTcpSocket(SocketAddress(kLoopback, 0), 0, 0, false));
    std::vector<std::unique_ptr<AsyncPacketSocket>> accepted;
    listener->SignalNewConnection.Connect(
        [&](AsyncPacketSocket*, AsyncPacketSocket* socket) { accepted.emplace_back(socket); });
    auto silent = StartUdpRelay(Answer::Silent);
    auto answering = StartUdpRelay(Answer::Allocate);
    struct Case {
        const char* name;
        std::vector<ProtocolAddress> servers;
        // The run time chooses which timer is pending when the port dies. 300 lies between the
        // resends at 200 and 400, 100 lies before the 3000 ms soft timeout, and 3300 lies just
        // after the failover at 3200, when the second server has answered.
        int64_t runMs;
    };
    const Case cases[] = {
        {"retransmitting", {{silent->address(), PROTO_UDP}}, 300},
        {"tcp soft timeout", {{listener->GetLocalAddress(), PROTO_TCP}}, 100},
        {"failed over, refresh pending", {{silent->address(), PROTO_UDP}, {answering->address(), PROTO_UDP}}, 3300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto port = MakePort();
        for (const ProtocolAddress& server : c.servers)
            port->AppendServer(server);
        port->GatherAddresses();
        Advance(c.runMs);
        port->SendToAddress("x", 1, SocketAddress(kLoopback, 46000), true);  // a second entry, if allocated
        // Something must be pending here, or the empty timer queue after the reset would prove
        // nothing.
        ASSERT_TRUE(thread.NextDueMs());
        port.reset();
        EXPECT_FALSE(thread.NextDueMs());
        Advance(kRelayRefreshDelayMs);  // sockets still delivering find no port
    }
}

TEST_F(RelayPortTest, SendRequestsNameDestinationChannelAndLockOnlyForTheEntrysOwnDestination)
{
    auto relay = StartUdpRelay(Answer::Allocate);
    auto port = AllocatedPort(*relay);
    SocketAddress peer(kLoopback, 40001);
    peer.SetRelayChannel(7);
    // No channel is set on this address, so its request must come without the channel attribute.
    const SocketAddress plain(kLoopback, 40002);
    SocketAddress pstn(kLoopback, 40003);
    pstn.SetRelayChannel(kRelayPstnChannel);

    const char data[] = "abc";
    // A STUN answer of the port does not claim the first entry.
    EXPECT_EQ(port->SendToAddress(data, 3, peer, false), 3);
    // An address of 0 marks an entry that no destination has claimed yet.
    EXPECT_EQ(port->entry(0)->remote_address().ip(), 0u);
    EXPECT_EQ(port->SendToAddress(data, 3, peer, true), 3);  // claims it
    EXPECT_EQ(port->entry(0)->remote_address(), peer);
    EXPECT_EQ(port->SendToAddress(data, 3, plain, false), 3);
    EXPECT_EQ(port->SendToAddress(data, 3, pstn, false), 3);
    ASSERT_TRUE(Pump([&] { return SendRequests(*relay).size() == 4; }));

    struct Expect {
        uint16_t port;
        std::optional<uint32_t> channel;
        // The lock request shows as the mere presence of the options attribute. Just the second
        // send has it: the first came before the claim, and the last two go to addresses other
        // than the claimed one.
        bool lock;
    };
    const Expect expected[] = {{40001, 7, false}, {40001, 7, true}, {40002, std::nullopt, false},
                               {40003, 0x11000000, false}};
    const auto requests = SendRequests(*relay);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const StunMessage& request = *requests[i];
        EXPECT_EQ(request.transaction_id().size(), kStunTransactionIdLength);
        EXPECT_EQ(Attr(request, kStunAttrMagicCookie), std::string(kDefaultRelayCookie, 4));
        EXPECT_EQ(Attr(request, kStunAttrUsername), port->username_fragment());
        const StunAddressAttribute* destination = request.FindAddress(kStunAttrDestinationAddress);
        ASSERT_TRUE(destination);
        EXPECT_EQ(destination->ip(), kLoopback);
        EXPECT_EQ(destination->port(), expected[i].port);
        const StunUInt32Attribute* channel = request.FindUInt32(kStunAttrRelayChannel);
        // Comparing optionals keeps a missing channel distinct from a channel of 0.
        EXPECT_EQ(channel ? std::optional<uint32_t>(channel->value()) : std::nullopt, expected[i].channel);
        EXPECT_EQ(request.FindUInt32(kStunAttrOptions) != nullptr, expected[i].lock);
        EXPECT_EQ(Attr(request, kStunAttrData), "abc");
    }
}

TEST_F(RelayPortTest, ASecondDestinationAllocatesItsOwnEntryWhileSendingThroughTheFirst)
{
    auto relay = StartUdpRelay(Answer::Silent);
    auto other = StartUdpRelay(Answer::Allocate);
    auto port = MakePort();
    port->AppendServer({other->address(), PROTO_UDP});
    port->GatherAddresses();
    ASSERT_TRUE(Pump([&] { return port->entry(0)->connected(); }));

    const char data[] = "xyz";
    const SocketAddress first(kLoopback, 41001);
    const SocketAddress second(kLoopback, 41002);
    EXPECT_EQ(port->SendToAddress(data, 3, first, true), 3);
    EXPECT_EQ(port->SendToAddress(data, 3, second, true), 3);  // new entry, not yet connected
    ASSERT_EQ(port->entry_count(), 2u);
    EXPECT_EQ(port->entry(1)->remote_address(), second);
    // The new entry starts on the server that already works for the first one and does not go
    // through the list again.
    EXPECT_EQ(port->entry(1)->server_index(), port->entry(0)->server_index());
    ASSERT_TRUE(Pump([&] { return Allocations(*other).size() == 2 && port->entry(1)->connected(); }));
    // Both sends went through the first entry's socket; the second entry's allocation on its own.
    const auto& seen = other->seen;
    // At least two allocate requests and two send requests.
    ASSERT_GE(seen.size(), 4u);
    // Each socket has its own source address, so a set with one element means that both sends left
    // through the same socket.
    std::set<std::string> sendSources;
    for (const Seen& s : seen) {
        auto message = s.Parse();
        if (message && message->type() == kStunSendRequest)
            sendSources.insert(s.from.ToString());
    }
    EXPECT_EQ(sendSources.size(), 1u);
    EXPECT_NE(Allocations(*other)[0]->from, Allocations(*other)[1]->from);
    EXPECT_EQ(port->candidates().size(), 1u);  // the same relayed address

    // Destinations follow the peer's candidates: the entries are capped.
    for (int i = 0; i < 20; ++i)
        port->SendToAddress(data, 3, SocketAddress(kLoopback, 42000 + i), true);
    // The two entries from above and 20 new destinations would make 22 without the cap.
    EXPECT_EQ(port->entry_count(), kMaxRelayEntries);
}

// What the port accepts from its server.
TEST_F(RelayPortTest, ServerPacketTable)
{
    auto relay = StartUdpRelay(Answer::Allocate);
    auto port = AllocatedPort(*relay);
    // The port's socket as the relay sees it, taken from the allocate request. The packets built
    // below are sent to this address.
    const SocketAddress portSocket = Allocations(*relay)[0]->from;
    SocketAddress peer(kLoopback, 43001);
    peer.SetRelayChannel(3);

    std::vector<std::string> unknown;  // binding requests from addresses without connection
    port->UnknownPeerRequest.Connect([&](Port*, const SocketAddress& from, std::unique_ptr<StunMessage>& message,
                                         const std::string& remote) {
        // The text joins the address, channel and remote fragment the port reports, in the same
        // form as expectedUnknown below, so one comparison checks all three.
        unknown.push_back(from.ToString() + "#" + std::to_string(from.relayChannel()) + " " + remote);
        (void)message;
    });
    talk_base::ByteBuffer ping;
    {
        StunMessage request;
        request.SetType(kStunBindingRequest);
        request.AssignTransactionId(talk_base::CreateRandomString(12));
        auto username = StunAttribute::NewBytesAttribute(kStunAttrUsername);
        // The username of a ping is the receiver's fragment followed by the sender's. The port has
        // to recognise its own part and report the remaining 16 characters as the remote fragment.
        username->CopyInBytes(port->username_fragment() + "peerfragment0000");
        request.AddAttribute(std::move(username));
        ASSERT_TRUE(request.Write(&ping));
    }
    const std::string pingBytes(ping.Data(), ping.Length());

    // Builds a data indication around the ping, with a switch for each part the port needs: the
    // peer's address, the wrapped packet and the channel.
    auto indication = [&](bool source, bool data, bool channel) {
        StunMessage message;
        message.SetType(kStunDataIndication);
        message.AssignTransactionId(talk_base::CreateRandomString(12));
        // The cookie has to be added first so that it lands at offset 24. Anywhere else, the port
        // would take the indication for a raw packet.
        auto cookie = StunAttribute::NewBytesAttribute(kStunAttrMagicCookie);
        cookie->CopyInBytes(std::string(kDefaultRelayCookie, 4));
        message.AddAttribute(std::move(cookie));
        if (source) {
            auto address = StunAttribute::NewAddressAttribute(kStunAttrMappedAddress);
            address->SetIP(peer.ip());
            address->SetPort(peer.port());
            message.AddAttribute(std::move(address));
        }
        if (data) {
            auto bytes = StunAttribute::NewBytesAttribute(kStunAttrData);
            bytes->CopyInBytes(pingBytes);
            message.AddAttribute(std::move(bytes));
        }
        if (channel) {
            auto number = StunAttribute::NewUInt32Attribute(kStunAttrRelayChannel);
            number->SetValue(3);
            message.AddAttribute(std::move(number));
        }
        SendFrom(*relay, message, portSocket);
    };
    const std::string expectedUnknown = peer.ToString() + "#3 peerfragment0000";

    struct Case {
        const char* name;
        bool source, data, channel;
        bool delivered;
    };
    const Case cases[] = {
        {"all three", true, true, true, true},
        {"no source", false, true, true, false},
        {"no data", true, false, true, false},
        {"no channel", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unknown.clear();
        indication(c.source, c.data, c.channel);
        // A delivery ends the wait at once. The cases that must be dropped use all 20 rounds,
        // which gives a wrong delivery time to appear.
        Pump([&] { return !unknown.empty(); }, 20);
        const std::vector<std::string> expected =
            c.delivered ? std::vector<std::string>{expectedUnknown} : std::vector<std::string>{};
        EXPECT_EQ(unknown, expected);
    }

    // From here the peer has a connection that takes payload.
    Candidate remote("rtp", "udp", peer, 1.0f, "peerfragment0000", "pass", "relaypeer", "lo", 0);
    Connection* connection = port->MakeConnection(remote, CandidateSource::FromThisPort);
    ASSERT_TRUE(connection);
    connection->MarkPingReceived();
    std::vector<std::string> payloads;
    connection->PacketReceived.Connect(
        [&](Connection*, const char* bytes, size_t size) { payloads.emplace_back(bytes, size); });

    // Before the lock raw packets are dropped; after it they come from the
    // locked destination. A packet shorter than the cookie plus 24 bytes is
    // raw even when the cookie's first bytes stand at 24; one just long
    // enough is a relay message (here not STUN, so dropped).
    const std::string cookie(kDefaultRelayCookie, 4);
    // 24 + 3 = 27 bytes, one short of the 28 needed to hold a whole cookie at offset 24. The next
    // string has exactly 28.
    const std::string shortOne = std::string(24, 'r') + cookie.substr(0, 3);
    const std::string relayLike = std::string(24, 'r') + cookie;
    const char data[] = "q";
    ASSERT_EQ(port->SendToAddress(data, 1, peer, true), 1);  // claims the entry, asks for the lock
    // The unlocked round has to come first, because the entry is locked in the second round and
    // nothing here unlocks it.
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked);
        if (locked) {
            StunMessage response;
            response.SetType(kStunSendResponse);
            response.AssignTransactionId(talk_base::CreateRandomString(12));
            auto cookieAttribute = StunAttribute::NewBytesAttribute(kStunAttrMagicCookie);
            cookieAttribute->CopyInBytes(cookie);
            response.AddAttribute(std::move(cookieAttribute));
            auto options = StunAttribute::NewUInt32Attribute(kStunAttrOptions);
            // The value 1 grants the lock that the send above asked for.
            options->SetValue(1);
            response.AddAttribute(std::move(options));
            SendFrom(*relay, response, portSocket);
            // The raw packets must not go out before the lock has taken effect, or they would be
            // dropped as in the first round.
            ASSERT_TRUE(Pump([&] { return port->entry(0)->locked(); }, 50));
        }
        payloads.clear();
        for (const std::string& packet : {std::string("raw media"), shortOne, relayLike})
            relay->socket->SendTo(packet.data(), packet.size(), portSocket);
        // When locked, this ends at the second payload, and the three rounds after it would reveal
        // a third one that should have been dropped. When unlocked, all 20 rounds pass with
        // nothing delivered.
        Pump([&] { return payloads.size() >= 2; }, 20);
        Pump([&] { return false; }, 3);
        const std::vector<std::string> expected =
            locked ? std::vector<std::string>{"raw media", shortOne} : std::vector<std::string>{};
        EXPECT_EQ(payloads, expected);
    }
}

TEST_F(RelayPortTest, ConnectionsOnlyForRelayPeersThroughTheServerAndPstnCandidates)
{
    // The port has no server and never gathers, so the outcome rests on the candidate's type and
    // source, not on an allocation.
    auto port = MakePort();
    struct Case {
        const char* type;
        CandidateSource source;
        bool accepted;
        // The channel the connection's remote address must end up with. Where the candidate is
        // refused, the 0 is not looked at.
        int32_t channel;
    };
    const Case cases[] = {
        {"relaypeer", CandidateSource::FromThisPort, true, 5},
        {"relaypeer", CandidateSource::FromMessage, false, 0},
        {"relaypeer", CandidateSource::FromOtherPort, false, 0},
        {"relaypstn", CandidateSource::FromMessage, true, kRelayPstnChannel},
        {"relaypstn", CandidateSource::FromThisPort, false, 0},
        {"relay", CandidateSource::FromMessage, false, 0},
        {"local", CandidateSource::FromThisPort, false, 0},
    };
    // Raised before each use, giving 44001 to 44007, so that no case meets a connection an earlier
    // one made for the same address.
    int portNumber = 44000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(static_cast<int>(c.source)));
        SocketAddress address(kLoopback, ++portNumber);
        address.SetRelayChannel(5);
        Candidate remote("rtp", "udp", address, 1.0f, "user", "pass", c.type, "lo", 0);
        Connection* connection = port->MakeConnection(remote, c.source);
        EXPECT_EQ(connection != nullptr, c.accepted);
        if (connection) {
            // All candidates come in with channel 5. A relay peer keeps it, while for a PSTN
            // candidate the port replaces it with the fixed PSTN channel.
            EXPECT_EQ(connection->remote_candidate().address().relayChannel(), c.channel);
        }
    }
}

}  // namespace
