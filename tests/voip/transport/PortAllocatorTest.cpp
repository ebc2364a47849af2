// The port allocator's sessions on loopback with a fake network list: which
// ports each step makes, when their candidates are released, and what a
// second network pass adds.
#include "RelayTestSupport.h"

#include "voip/base/NetworkManager.h"
#include "voip/transport/PortAllocator.h"
#include "voip/transport/RelayPort.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <net/if.h>

using namespace cricket;
using namespace relaytest;

namespace {

class FakeNetworkManager final : public talk_base::NetworkManager {
public:
    // Signals at once, within the call, so a session learns of the networks without any wait on
    // the thread.
    void StartUpdating() override { SignalNetworksChanged(); }
    void StopUpdating() override {}
    void GetNetworks(std::vector<talk_base::Network*>* networks) const override
    {
        networks->clear();
        for (const auto& network : list)
            networks->push_back(network.get());
    }
    // Owns the networks; GetNetworks hands out bare pointers that hold only while the entries stay
    // here.
    std::vector<std::unique_ptr<talk_base::Network>> list;
};

class PortAllocatorTest : public RelayFixture {
protected:
    // One loopback network by default, which is why a session normally ends up with one sequence.
    PortAllocatorTest() { networks.list.push_back(std::make_unique<talk_base::Network>("lo", "lo", kLoopback)); }

    // The thread, socket factory and flags are set before the session is created from the
    // allocator. The returned session reports into `released` of this fixture, so it must not
    // outlive it.
    std::unique_ptr<PortAllocatorSession> Session(BasicPortAllocator& allocator, const std::string& name,
                                                  uint32_t flags)
    {
        allocator.set_network_thread(&thread);
        allocator.set_socket_factory(&factory);
        allocator.set_flags(flags);
        auto session = allocator.CreateSession(name, "p2p");
        session->CandidatesFound.Connect([this](PortAllocatorSession*, const std::vector<Candidate>& found) {
            // One entry per signal, not per candidate: UDP and TCP released together would read
            // "local/udp,local/tcp", while separate releases give two entries with their own
            // times.
            std::string batch;
            for (const Candidate& candidate : found)
                batch += (batch.empty() ? "" : ",") + candidate.type() + "/" + candidate.protocol();
            released.push_back({clock.NowMs(), batch});
        });
        return session;
    }

    static std::vector<Port*> Ports(PortAllocatorSession& session)
    {
        // Valid only for sessions made by a BasicPortAllocator, as Session() makes them.
        return static_cast<BasicPortAllocatorSession&>(session).ports();
    }

    FakeNetworkManager networks;
    std::vector<std::pair<int64_t, std::string>> released;
};

TEST_F(PortAllocatorTest, StepsMakeUdpAtOnceAndTcpASecondAfterStartReleasingEachProtocolAtItsStep)
{
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<std::pair<int64_t, std::string>> released;  // ms after PrepareGathering
        std::vector<std::pair<std::string, float>> ports;
        // Cases that leave this out take the default and call StartGathering.
        bool peerHeard = true;  // StartGathering: the peer's candidates came
    };
    const Case cases[] = {
        {"udp only", PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY | PORTALLOCATOR_DISABLE_TCP,
         {{0, "local/udp"}},
         {{"local", kUdpPreference}}},
        {"udp and tcp", PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY,
         {{0, "local/udp"}, {kSequenceStepDelayMs, "local/tcp"}},
         {{"local", kUdpPreference}, {"local", kTcpPreference}}},
        {"tcp only", PORTALLOCATOR_DISABLE_UDP | PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY,
         {{kSequenceStepDelayMs, "local/tcp"}},
         {{"local", kTcpPreference}}},
        // Before the peer is heard only step 0 runs, unless it has nothing to
        // offer: then waiting would never end when the peer is set up alike.
        {"udp and tcp, peer not heard", PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY,
         {{0, "local/udp"}},
         {{"local", kUdpPreference}},
         false},
        {"tcp only, peer not heard", PORTALLOCATOR_DISABLE_UDP | PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY,
         {{kSequenceStepDelayMs, "local/tcp"}},
         {{"local", kTcpPreference}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture, so the batches of the previous case would otherwise be
        // counted again.
        released.clear();
        BasicPortAllocator allocator(&networks);
        auto session = Session(allocator, "audio_rtp", c.flags);
        // The clock runs on from case to case, so release times are compared relative to this
        // point.
        const int64_t start = clock.NowMs();
        session->PrepareGathering();
        // Without this call a session that has offered UDP stays at step 0, so its TCP port never
        // shows up in the time waited. The TCP-only session moves on by itself, and its port comes
        // after one step delay either way.
        if (c.peerHeard)
            session->StartGathering();
        // TCP is expected after one step; the two further steps would expose a late or repeated
        // release.
        Advance(3 * kSequenceStepDelayMs);
        std::vector<std::pair<int64_t, std::string>> got;
        for (const auto& [at, batch] : released)
            got.push_back({at - start, batch});
        EXPECT_EQ(got, c.released);
        std::vector<std::pair<std::string, float>> ports;
        for (Port* port : Ports(*session)) {
            ports.push_back({port->type(), port->preference()});
            EXPECT_EQ(port->name(), "audio_rtp");
        }
        EXPECT_EQ(ports, c.ports);
        // Sequences go by network, not by protocol: the case with both a UDP and a TCP port still
        // has one.
        EXPECT_EQ(static_cast<BasicPortAllocatorSession&>(*session).sequence_count(), 1u);
    }
}

TEST_F(PortAllocatorTest, RelayPortsGetTheChannelsUsernamePrefixAndTheGroupsServers)
{
    auto relay = StartUdpRelay(Answer::Allocate);
    struct Case {
        const char* channel;
        bool client;
        const char* prefix;  // none: 16 random characters
        const char* type;
    };
    // The prefix depends on both channel and role: "audio_rtp" gets "ra" as client but none as
    // peer, and "video_rtp" gets none even as client.
    const Case cases[] = {
        {"audio_rtp", true, "ra", "relay"},
        {"audio_rtcp", true, "ca", "relay"},
        {"video_rtp", true, nullptr, "relay"},
        {"audio_rtp", false, nullptr, "relaypeer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + (c.client ? " client" : " peer"));
        BasicPortAllocator allocator(&networks, SocketAddress(), c.client, {{{relay->address(), PROTO_UDP}}},
                                     "0123456789abcdef");
        auto session = Session(allocator, c.channel,
                               PORTALLOCATOR_DISABLE_UDP | PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_TCP);
        // StartGathering is left out: with the relay as the only kind enabled, its port has to
        // appear without the peer being heard.
        session->PrepareGathering();
        Advance(100);
        const std::vector<Port*> ports = Ports(*session);
        ASSERT_EQ(ports.size(), 1u);
        Port* port = ports[0];
        EXPECT_EQ(port->type(), c.type);
        EXPECT_FLOAT_EQ(port->preference(), kRelayPreferenceBonus);
        // The prefix is part of the 16 characters, not added to them: "ra" leaves 14 others.
        EXPECT_EQ(port->username_fragment().size(), 16u);
        if (c.prefix) {
            EXPECT_EQ(port->username_fragment().substr(0, 2), c.prefix);
        }
        // Only the client's port is cast to RelayPort; the peer case yields the type "relaypeer"
        // and has no server to look at.
        if (c.client) {
            auto* relayPort = static_cast<RelayPort*>(port);
            ASSERT_TRUE(relayPort->ServerAt(0));
            EXPECT_EQ(relayPort->ServerAt(0)->address, relay->address());
            EXPECT_EQ(relayPort->relay_token(), "0123456789abcdef");
            // The port exists at once, but its candidate needs the relay's answer, so this pumps
            // until a batch is released.
            ASSERT_TRUE(Pump([&] { return !released.empty(); }));
            EXPECT_EQ(released.back().second, "relay/udp");
        }
        // Needed before the next case, whose wait for a non-empty list would otherwise be met by
        // this case's batch.
        released.clear();
    }
}

TEST_F(PortAllocatorTest, ANetworkPassAddsASequenceOnlyForWhatIsNotCovered)
{
    // The relay never answers, which does not matter here: ports are counted, not candidates.
    auto relay = StartUdpRelay(Answer::Silent);
    const SocketAddress stun(kLoopback, 3478);
    BasicPortAllocator allocator(&networks, stun, true, {{{relay->address(), PROTO_UDP}}}, "");
    auto session = Session(allocator, "video_rtcp", PORTALLOCATOR_DISABLE_TCP);
    // Refers into the session, so it must not be used once the session is reset below.
    auto& basic = static_cast<BasicPortAllocatorSession&>(*session);
    session->PrepareGathering();
    session->StartGathering();
    Advance(5 * kAllocatePassDelayMs);  // several passes on the same network
    EXPECT_EQ(basic.sequence_count(), 1u);
    // Keyed by type, so two ports of one kind would merge into one entry; the sequence count above
    // is what rules out duplicates.
    std::map<std::string, float> kinds;
    for (Port* port : Ports(*session))
        kinds[port->type()] = port->preference();
    EXPECT_EQ(kinds, (std::map<std::string, float>{{"local", kUdpPreference}, {"stun", kStunPreference},
                                                   {"relay", kRelayPreferenceBonus}}));

    // The interface gets another address: a new sequence with a new UDP port.
    networks.list[0]->set_ip(SocketAddress::ParseDottedQuad("127.0.0.2"));
    Advance(kAllocatePassDelayMs);
    EXPECT_EQ(basic.sequence_count(), 2u);
    int udpPorts = 0;
    for (Port* port : Ports(*session))
        udpPorts += port->type() == "local" ? 1 : 0;
    // The first sequence keeps its port: one is for the old address and one for the new.
    EXPECT_EQ(udpPorts, 2);

    // Stopped: no more passes; destroyed: nothing left on the thread.
    session->StopGathering();
    session.reset();
    // With the session gone nothing may be due on the thread; a pass left behind would run on a
    // destroyed session.
    EXPECT_FALSE(thread.NextDueMs());
}

TEST(BasicNetworkManager, LoopbackFilterListsOnlyTheLoopbackInterface)
{
    talk_base::FakeClock clock;
    talk_base::Thread thread(clock);
    talk_base::BasicNetworkManager manager(&thread);
    manager.set_filter(talk_base::BasicNetworkManager::LoopbackOnly);
    int changes = 0;
    manager.SignalNetworksChanged.Connect([&] { ++changes; });
    manager.StartUpdating();
    std::vector<talk_base::Network*> list;
    manager.GetNetworks(&list);
    ASSERT_FALSE(list.empty());
    for (talk_base::Network* network : list)
        EXPECT_EQ(network->ip() >> 24, 127u);
    // The thread has not been run yet, so the first reading and its signal must happen inside
    // StartUpdating.
    EXPECT_EQ(changes, 1);
    talk_base::RunFor(thread, clock, 3 * talk_base::BasicNetworkManager::kRefreshIntervalMs);
    EXPECT_EQ(changes, 1);  // re-read, nothing changed
    manager.StartUpdating();  // a later session asks: it hears the list read so far
    EXPECT_EQ(changes, 2);
    manager.StopUpdating();
    // StopUpdating has to take back the pending refresh too, or the thread would still have
    // something due.
    EXPECT_FALSE(thread.NextDueMs());
}

TEST(BasicNetworkManager, ListsTheLikeliestNetworksFirstAndNoMoreThanTheLimit)
{
    using Reach = talk_base::BasicNetworkManager::Reach;
    // The kinds are mixed on purpose, with the default route fifth, so the order read can't pass
    // for the order wanted.
    const std::vector<talk_base::BasicNetworkManager::Interface> read = {
        {"docker0", 1, Reach::Local},  {"wg0", 2, Reach::Tunnel},      {"eth1", 3, Reach::Physical},
        {"br-1", 4, Reach::Local},     {"wlan0", 5, Reach::DefaultRoute}, {"eth0", 6, Reach::Physical},
        {"tun0", 7, Reach::Tunnel},
    };
    // The limits lie above, at and below the seven interfaces. Limit 4 cuts through the tunnels:
    // wg0 was read before tun0, so it takes the last place.
    const struct {
        size_t limit;
        std::string listed;
    } cases[] = {
        {10, "wlan0 eth1 eth0 wg0 tun0 docker0 br-1"},  // by reach, in the order read within one
        {7, "wlan0 eth1 eth0 wg0 tun0 docker0 br-1"},
        {4, "wlan0 eth1 eth0 wg0"},
        {1, "wlan0"},
    };
    for (const auto& c : cases) {
        std::string listed;
        for (const auto& interface : talk_base::BasicNetworkManager::Choose(read, c.limit))
            listed += (listed.empty() ? "" : " ") + interface.name;
        EXPECT_EQ(listed, c.listed) << "limit " << c.limit;
    }
}

TEST(BasicNetworkManager, TheDefaultRouteIsTheUpZeroRouteOfTheLowestMetric)
{
    // Laid out like the Linux route table. Flags are hexadecimal bits: 1 means up and 2 means
    // through a gateway, so 0003 is both, while 0002 is a gateway route that is not up.
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // In the first case the second route has a non-zero destination, so it is no default. In the
    // second, eth0 wins with metric 100 against 600 although wlan0 is listed first, so the result
    // can't come from the order of lines.
    const struct {
        std::string routes;
        std::string expected;
    } cases[] = {
        {"eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth0\t000200C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", "eth0"},
        // Wi-Fi and a cable both with a gateway: the lower metric carries the traffic.
        {"wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "eth0"},
        // A route that is not up, and a network route: no default.
        {"eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
         "wg0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(talk_base::BasicNetworkManager::DefaultRouteInterface(header + c.routes), c.expected) << c.routes;
    // Unlike the empty entry in the table, this has no header line either, as when the route table
    // can't be read.
    EXPECT_EQ(talk_base::BasicNetworkManager::DefaultRouteInterface(""), "");
}

TEST(BasicNetworkManager, TellsCardsTunnelsAndBridgesApartByTheirSystemEntries)
{
    using Reach = talk_base::BasicNetworkManager::Reach;
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "zz-sys-class-net";
    // The directory name is fixed, so entries left by an interrupted run would mix with those made
    // below.
    std::filesystem::remove_all(root);
    // Creates the parent directories as well as the file, so "docker0/bridge/x" turns "bridge"
    // into a directory. Without a text the file is empty, for entries whose presence alone counts.
    const auto make = [&](const std::string& entry, const std::string& text = "") {
        std::filesystem::create_directories((root / entry).parent_path());
        std::ofstream(root / entry) << text;
    };
    // The `device` entry marks a card; wlan0 has no `type` at all and still counts as one.
    make("eth0/device");
    make("eth0/type", "1\n");
    make("wlan0/device");
    make("docker0/bridge/x");
    make("docker0/type", "1\n");
    // Its type is 1, the same as that of eth0 and veth1, so only `tun_flags` tells it is a tunnel.
    make("tap0/tun_flags");
    make("tap0/type", "1\n");
    // No `tun_flags` here: the type by itself has to make wg0 a tunnel.
    make("wg0/type", "65534\n");
    // Type 1 but neither `device` nor `tun_flags`, so it is taken as local, like the bridge.
    make("veth1/type", "1\n");
    // ppp0 and lo have no entries under the root, so their interface flags alone decide. The
    // labels "wlan0:2" and "eth0:1" have none either and must be looked up by the part before the
    // colon.
    const struct {
        std::string name;
        unsigned flags;
        Reach reach;
    } cases[] = {
        {"wlan0", IFF_UP, Reach::DefaultRoute},
        {"wlan0:2", IFF_UP, Reach::DefaultRoute},  // an address label is its card
        {"eth0", IFF_UP, Reach::Physical},
        {"eth0:1", IFF_UP, Reach::Physical},
        {"tap0", IFF_UP, Reach::Tunnel},
        {"wg0", IFF_UP, Reach::Tunnel},
        {"ppp0", IFF_UP | IFF_POINTOPOINT, Reach::Tunnel},  // no entry at all
        {"docker0", IFF_UP, Reach::Local},
        {"veth1", IFF_UP, Reach::Local},
        {"lo", IFF_UP | IFF_LOOPBACK, Reach::Local},
    };
    for (const auto& c : cases)
        EXPECT_EQ(talk_base::BasicNetworkManager::ReachOf(c.name, c.flags, "wlan0", root.string()), c.reach) << c.name;
    // With no default route known, wlan0 falls back to what its entries say. DefaultRoute thus
    // comes from matching the name passed in, not from the entries.
    EXPECT_EQ(talk_base::BasicNetworkManager::ReachOf("wlan0", IFF_UP, "", root.string()), Reach::Physical);
    std::filesystem::remove_all(root);
}

}  // namespace
