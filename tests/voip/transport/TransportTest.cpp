// The transport between its signalling and worker threads, both run by the
// test on one fake clock (synchronous calls then run inline), with channels
// on fake ports.
#include "ChannelTestSupport.h"

#include "voip/base/Clock.h"
#include "voip/transport/P2PTransportChannel.h"
#include "voip/transport/Transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace cricket;
using namespace testing_port;
using talk_base::FakeClock;

namespace {

// One end of a call: a transport on its own fake ports, with a record of the signals it gave. The
// handlers capture this and the raw transport pointer, so a Side has to stay where it was built.
struct Side {
    Side(talk_base::Thread* signaling, talk_base::Thread* worker, talk_base::Network* network, FakeNetwork* net,
         const char* address)
        : allocator(worker, network, net, SocketAddress(address, 5000)),
          transport(std::make_unique<P2PTransport>(signaling, worker, &allocator))
    {
        transport->set_allow_local_ips(true);
        Transport* raw = transport.get();
        // Signalling is answered within the same call, so the transport goes on at once and no
        // test has to play the outside signalling.
        raw->SignalingNeeded.Connect([raw](Transport*) { raw->BeginAfterSignaling(); });
        raw->ConnectingStarted.Connect([this](Transport*) { ++connecting; });
        // Batches are kept as they were emitted, not joined into one list, so a test can tell two
        // candidates in one signal from two signals with one each.
        raw->CandidatesFound.Connect([this](Transport*, const std::vector<Candidate>& found) {
            batches.push_back(found);
        });
        raw->BestRouteChanged.Connect([this](Transport*, const std::string& name, const Candidate& local,
                                             const Candidate& remote) {
            routes.push_back(name + " " + local.address().ToString() + " -> " + remote.address().ToString());
        });
    }

    P2PTransportChannel* Channel(const std::string& name) const
    {
        // Looked up anew on each call, so the answer follows channels that were destroyed and made
        // again under the same name. An unknown name gives null.
        auto* channel = transport->FindChannel(name);
        return channel ? channel->GetP2PChannel() : nullptr;
    }

    // Declared before the transport, which holds its address: members are destroyed in reverse
    // order, so the transport goes while its allocator is still there.
    FakeAllocator allocator;
    std::unique_ptr<P2PTransport> transport;
    int connecting = 0;
    std::vector<std::vector<Candidate>> batches;
    std::vector<std::string> routes;
};

class TransportTest : public ::testing::Test {
protected:
    // Both threads' messages as they fall due.
    void Run(int64_t ms)
    {
        // The clock moves from one due message to the next, not over the whole span, so each
        // handler reads the time its message was due. From 100000 with one message due at 100050,
        // Run(100) stops at 100050, then at 100100.
        const int64_t end = clock.NowMs() + ms;
        // The bound ends a run in which messages keep posting new ones that are due at once; the
        // clock would never move then.
        for (int i = 0; i < 100000; ++i) {
            worker.RunDue();
            signaling.RunDue();
            const auto a = worker.NextDueMs();
            const auto b = signaling.NextDueMs();
            int64_t next = end;
            if (a)
                next = std::min(next, *a);
            if (b)
                next = std::min(next, *b);
            // A handler may have posted work that is due now, also to the worker, which was served
            // first in this round. Both queues must be drained before time moves on, which is what
            // makes Run(0) useful.
            if ((a && *a <= clock.NowMs()) || (b && *b <= clock.NowMs()))
                continue;
            // Asked only after the queues are drained, so messages due exactly at the end still
            // run.
            if (clock.NowMs() >= end)
                return;
            clock.SetMs(std::max(next, clock.NowMs()));
        }
    }

    // Every batch of one side goes to the other, as the call signalling carries it.
    static void Wire(Side& from, Side& to)
    {
        // The other side is captured by reference and called from inside the signal, so both sides
        // must live through each later Run.
        from.transport->CandidatesFound.Connect(
            [&to](Transport*, const std::vector<Candidate>& found) { to.transport->AcceptRemoteCandidates(found); });
    }

    // The order of these members matters: the threads are built on the clock and the fake network
    // on the worker.
    FakeClock clock{100000};
    talk_base::Thread signaling{clock};
    talk_base::Thread worker{clock};
    FakeNetwork net{worker, 10};
    talk_base::Network network{"eth0", "test network", 0x0A000001};
};

TEST_F(TransportTest, ConnectingStartsWithChannelsAndAgainWhenTheFirstComesAfterTheLastWent)
{
    Side a(&signaling, &worker, &network, &net, "10.0.0.1");
    // The request is not remembered either: the flag stays false, so channels made later do not
    // connect because of it.
    a.transport->ConnectChannels();  // no channel: nothing
    Run(0);
    EXPECT_FALSE(a.transport->connect_requested());
    EXPECT_EQ(a.connecting, 0);

    struct Step {
        const char* name;
        std::function<void()> action;
        int connecting;  // signals so far
        size_t channels;
    };
    // Each row starts from the state the rows above left, and the signal counts are running
    // totals. When the last channel goes, the signal comes once more with no channel left. The
    // next first channel brings the third without another ConnectChannels call, so the request
    // outlives the channels.
    const Step steps[] = {
        {"two channels", [&] { a.transport->CreateChannel("audio_rtp", ""); a.transport->CreateChannel("audio_rtcp", ""); }, 0, 2},
        {"connect", [&] { a.transport->ConnectChannels(); }, 1, 2},
        {"connect again", [&] { a.transport->ConnectChannels(); }, 1, 2},
        {"one goes", [&] { a.transport->DestroyChannel("audio_rtp"); }, 1, 1},
        {"unknown name", [&] { a.transport->DestroyChannel("video_rtp"); }, 1, 1},
        {"the last goes", [&] { a.transport->DestroyChannel("audio_rtcp"); }, 2, 0},
        {"a first again", [&] { a.transport->CreateChannel("video_rtp", ""); }, 3, 1},
        {"a second", [&] { a.transport->CreateChannel("video_rtcp", ""); }, 3, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        Run(0);
        EXPECT_EQ(a.connecting, step.connecting);
        EXPECT_EQ(a.transport->HasChannels(), step.channels > 0);
    }
    // Channels made while connecting is requested are connected at once: they gathered.
    ASSERT_TRUE(a.Channel("video_rtp"));
    EXPECT_EQ(a.Channel("video_rtp")->session_count(), 1u);
    EXPECT_EQ(a.Channel("video_rtcp")->session_count(), 1u);
}

TEST_F(TransportTest, CandidatesFoundBeforeConnectingAreEmittedTogetherRightAfterIt)
{
    Side a(&signaling, &worker, &network, &net, "10.0.0.1");
    TransportChannelImpl* channel = a.transport->CreateChannel("audio_rtp", "");
    const Candidate early("audio_rtp", "udp", SocketAddress("10.0.0.1", 4000), 1, "u", "p", "local", "eth0", 0);
    // Handed in by the test as if the channel had gathered it. The same candidate twice must give
    // a batch of two: held candidates are not merged.
    channel->LocalCandidateFound(channel, early);
    channel->LocalCandidateFound(channel, early);
    // Time alone must not release the held candidates; only connecting does.
    Run(100);
    EXPECT_TRUE(a.batches.empty());
    a.transport->ConnectChannels();
    Run(0);
    ASSERT_GE(a.batches.size(), 1u);
    EXPECT_EQ(a.batches[0].size(), 2u);
    // Then the first session's own candidate.
    ASSERT_EQ(a.batches.size(), 2u);
    // The port tells the batches apart: 5000 is the first one the side's allocator gives out,
    // while the two early candidates had 4000.
    EXPECT_EQ(a.batches[1][0].address().port(), 5000);
}

TEST_F(TransportTest, TwoTransportsConnectEvenWhenThePeersCandidatesComeFirstAndAfterAReset)
{
    Side a(&signaling, &worker, &network, &net, "10.0.0.1");
    Side b(&signaling, &worker, &network, &net, "10.0.0.2");
    Wire(a, b);
    Wire(b, a);
    int writableChanges = 0;
    a.transport->WritableChanged.Connect([&](Transport*) { ++writableChanges; });
    for (Side* side : {&a, &b}) {
        side->transport->CreateChannel("audio_rtp", "");
        side->transport->CreateChannel("audio_rtcp", "");
    }
    // Only B connects here. A has its channels but no sessions of its own yet, so it must keep
    // what B sends until it connects.
    b.transport->ConnectChannels();
    Run(100);  // B's candidates reach A before A connects
    ASSERT_TRUE(a.Channel("audio_rtp"));
    EXPECT_EQ(a.Channel("audio_rtp")->remote_candidates().size(), 1u);
    a.transport->ConnectChannels();
    Run(1000);
    EXPECT_TRUE(a.transport->writable());
    EXPECT_TRUE(b.transport->writable());
    EXPECT_TRUE(a.transport->readable());
    // Two channels became writable, but the signal speaks for the transport as a whole and comes
    // once.
    EXPECT_EQ(writableChanges, 1);
    // One route per channel, named after it, local first.
    std::vector<std::string> routes = a.routes;
    std::sort(routes.begin(), routes.end());
    // The allocators give each session the next port: audio_rtcp connects first, by name.
    EXPECT_EQ(routes, (std::vector<std::string>{"audio_rtcp 10.0.0.1:5000 -> 10.0.0.2:5000",
                                                "audio_rtp 10.0.0.1:5001 -> 10.0.0.2:5001"}));

    // A starts over: its new ports are checked against B's remembered ones
    // (unknown to A now: 430), B finds its old route dead, gathers again and
    // both meet on the new generations.
    a.transport->ResetChannels();
    // A reset also withdraws the request to connect, so A needs the explicit call that follows.
    EXPECT_FALSE(a.transport->connect_requested());
    a.transport->ConnectChannels();
    // At most 60 seconds of fake time. A being writable is not enough to stop: it can be so before
    // B has given up its old route, and the generations below exist only once B has its second
    // session.
    for (int i = 0; i < 60 && !(a.transport->writable() && a.Channel("audio_rtp")->best_connection()
                                && b.Channel("audio_rtp")->session_count() > 1); ++i)
        Run(1000);
    for (Side* side : {&a, &b}) {
        for (const char* name : {"audio_rtp", "audio_rtcp"}) {
            SCOPED_TRACE(std::string(side == &a ? "A " : "B ") + name);
            P2PTransportChannel* channel = side->Channel(name);
            EXPECT_TRUE(channel->writable());
            ASSERT_TRUE(channel->best_connection());
            const Connection* best = channel->best_connection();
            // Both branches look at the same session from two ends: A sees its number on the
            // remote candidate, B on its own port. Generations count from 0, so the second session
            // is 1.
            if (side == &a)
                EXPECT_EQ(best->remote_candidate().generation(), 1u);  // B's second session
            else
                EXPECT_EQ(best->port()->generation(), 1u);
        }
    }
}

TEST_F(TransportTest, RemoteCandidatesAreCheckedByKindAndDroppedOnceDestroyed)
{
    Side a(&signaling, &worker, &network, &net, "10.0.0.1");
    // The Side turned this on when it was built; the filter is tested without it.
    a.transport->set_allow_local_ips(false);
    a.transport->CreateChannel("audio_rtp", "");
    struct Case {
        const char* type;
        const char* ip;
        int port;
        bool allowed;    // IsAllowedCandidate
        // Differs from allowed only in the relay rows: AcceptRemoteCandidate lets those kinds past
        // the check that IsAllowedCandidate reports on.
        bool delivered;  // reaches the channel
    };
    const Case cases[] = {
        {"local", "93.184.216.34", 443, true, true},
        {"local", "93.184.216.34", 80, true, true},
        {"stun", "93.184.216.34", 5000, true, true},
        {"local", "192.168.1.20", 443, false, false},
        {"local", "10.1.2.3", 3478, true, true},
        {"local", "93.184.216.34", 22, false, false},
        {"stun", "93.184.216.34", 1023, false, false},
        {"local", "0.0.0.0", 5000, false, false},
        {"local", "127.0.0.1", 5000, false, false},
        // Relay kinds are reached through the relay servers: never filtered.
        {"relay", "127.0.0.1", 5000, false, true},
        {"relaypeer", "0.0.0.0", 22, false, true},
    };
    // Counts the delivered candidates and so numbers the generations. The first three rows use 1,
    // 2 and 3; the fourth is tried with 4 and refused, so the fifth uses 4 again.
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.ip + ":" + std::to_string(c.port));
        // A generation each, so that every delivered one replaces the last.
        const Candidate candidate("audio_rtp", "udp", SocketAddress(c.ip, c.port), 1, "u", "p", c.type, "eth0",
                                  static_cast<uint32_t>(expected + 1));
        EXPECT_EQ(a.transport->IsAllowedCandidate(candidate), c.allowed);
        a.transport->AcceptRemoteCandidate(candidate);
        Run(0);
        const auto& remembered = a.Channel("audio_rtp")->remote_candidates();
        // A refused candidate leaves the previous one at the back, which has another address or
        // generation and so does not match.
        const bool delivered = !remembered.empty() && remembered.back().candidate.IsEquivalent(candidate);
        EXPECT_EQ(delivered, c.delivered);
        expected += c.delivered ? 1 : 0;
    }

    // Allowed local addresses for loopback runs.
    a.transport->set_allow_local_ips(true);
    EXPECT_TRUE(a.transport->IsAllowedCandidate(
        Candidate("audio_rtp", "udp", SocketAddress("127.0.0.1", 5000), 1, "u", "p", "local", "lo", 0)));

    // Destroyed: messages of both threads are gone, later input is ignored.
    a.transport->ConnectChannels();  // queues candidates and connecting for the signalling thread
    // Without something queued here, the empty queues checked after the removal would prove
    // nothing.
    ASSERT_TRUE(signaling.HasPending(a.transport.get()));
    a.transport->RemoveAllChannels();
    EXPECT_TRUE(a.transport->destroyed());
    EXPECT_FALSE(signaling.HasPending(a.transport.get()));
    EXPECT_FALSE(worker.HasPending(a.transport.get()));
    // On a destroyed transport neither this nor BeginAfterSignaling may post anything to the
    // worker, which the check after them watches.
    a.transport->AcceptRemoteCandidate(
        Candidate("audio_rtp", "udp", SocketAddress("10.1.2.3", 3478), 1, "u", "p", "local", "eth0", 0));
    a.transport->BeginAfterSignaling();
    EXPECT_FALSE(worker.HasPending(a.transport.get()));
    // The count is taken before the transport is freed. A message left for it would run during the
    // last second and could raise the count or touch freed memory.
    const int connecting = a.connecting;
    a.transport.reset();
    Run(1000);
    EXPECT_EQ(a.connecting, connecting);
}

}  // namespace
