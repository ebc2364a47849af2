/*
 * Runs two transports, A and B, against each other in one process and reports when, and over which
 * route, each channel became writable. Each Party has a worker thread for its sockets, while the
 * calling thread plays the signalling thread and runs its messages in a polling loop. Candidates
 * found by one side are handed straight to the other's transport, or through the Courier when A's
 * are to come late. A run connects both sides, may reset A and wait on, copies the results and
 * then tears down; the copying must come before the teardown, as the results are read from the
 * parties.
 */
#include "LoopbackPair.h"

#include "voip/base/Clock.h"
#include "voip/base/NetworkManager.h"
#include "voip/base/Thread.h"
#include "voip/transport/P2PTransportChannel.h"
#include "voip/transport/PacketSocket.h"
#include "voip/transport/PortAllocator.h"
#include "voip/transport/SocketPump.h"
#include "voip/transport/Transport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

namespace p2ppair {

namespace {

using cricket::Candidate;

constexpr int kLoopSleepMs = 1;

struct Route {
    Candidate local, remote;
};

// One party: its worker thread with the sockets, networks, allocator and transport.
class Party {
public:
    // Sets up the networks and the allocator before the worker and the pump start, then creates
    // the transport on top of them. ConnectChannels is left to the caller, who must first connect
    // CandidatesFound on both sides.
    Party(char name, const PairOptions& options, talk_base::Thread* signaling)
        : _name(name), _factory(_dispatcher), _pump(&_worker, &_dispatcher), _networks(&_worker)
    {
        _worker.SetName(std::string("p2p worker ") + name);
        if (!options.all_networks)
            _networks.set_filter(talk_base::BasicNetworkManager::LoopbackOnly);
        if (!options.relay.IsEmpty())
            _allocator = std::make_unique<cricket::BasicPortAllocator>(
                &_networks, options.stun, name == 'A',
                cricket::BasicPortAllocator::RelayGroups{{{options.relay, cricket::PROTO_UDP}}},
                options.relay_token);
        else
            _allocator = std::make_unique<cricket::BasicPortAllocator>(&_networks, options.stun);
        _allocator->set_socket_factory(&_factory);
        _allocator->set_network_thread(&_worker);
        _allocator->set_flags(options.flags);
        _allocator->SetPortRange(options.min_port, options.max_port);
        _worker.Start();
        _pump.Start();
        transport = std::make_unique<cricket::P2PTransport>(signaling, &_worker, _allocator.get());
        transport->set_allow_local_ips(true);  // loopback runs
        // Signalling is a direct call within this process, so there is no session to set up and
        // the transport may go on at once.
        transport->SignalingNeeded.Connect([this](cricket::Transport*) { transport->BeginAfterSignaling(); });
        // A newer route replaces the older one. That an entry exists at all also counts:
        // NoteWritable and AllWritable take it as proof that a route was announced.
        transport->BestRouteChanged.Connect(
            [this](cricket::Transport*, const std::string& channel, const Candidate& local, const Candidate& remote) {
                routes[channel] = {local, remote};
            });
        for (const std::string& channel : options.channels)
            channels[channel] = transport->CreateChannel(channel, "");
    }

    // The transport is declared before the worker and the allocator, so by default it would be
    // destroyed after them; hence the explicit reset while the worker still runs.
    ~Party()
    {
        // Channels first (on the worker), then nothing may poll or time anything.
        transport.reset();
        _pump.Stop();
        _worker.Stop();
    }

    char name() const { return _name; }

    std::unique_ptr<cricket::P2PTransport> transport;
    std::map<std::string, cricket::TransportChannelImpl*> channels;
    std::map<std::string, Route> routes;
    // Milliseconds until the channel was first seen writable; no entry means that it has not been
    // yet.
    std::map<std::string, int64_t> writableAt;
    // Repeats are kept, since FormatResult counts them.
    std::vector<std::string> kinds;

private:
    char _name;
    // Order matters: the factory and the pump are built from the dispatcher, the pump and the
    // network manager from the worker, so those two must be declared ahead of their users.
    talk_base::Thread _worker;
    talk_base::SocketDispatcher _dispatcher;
    talk_base::PacketSocketFactory _factory;
    talk_base::SocketPump _pump;
    talk_base::BasicNetworkManager _networks;
    std::unique_ptr<cricket::BasicPortAllocator> _allocator;
};

// Hands candidates to a transport after a delay, on the signalling thread.
class Courier final : public talk_base::MessageHandler {
public:
    explicit Courier(talk_base::Thread& signaling) : _signaling(signaling) {}
    // Waiting messages hold a pointer to this handler, so they are dropped with it.
    ~Courier() override { _signaling.Clear(this); }
    void Carry(cricket::Transport* to, const std::vector<Candidate>& candidates, int delayMs)
    {
        // The message gets its own copy of the candidates, because the caller's list need not last
        // until the delay is over.
        _signaling.PostDelayed(delayMs, this, 0, std::make_unique<Carried>(to, candidates));
    }
    void OnMessage(talk_base::Message* message) override
    {
        // The cast relies on Carry being the only place that posts to this handler.
        const auto* carried = static_cast<const Carried*>(message->data.get());
        carried->to->AcceptRemoteCandidates(carried->candidates);
    }

private:
    struct Carried final : talk_base::MessageData {
        Carried(cricket::Transport* t, std::vector<Candidate> c) : to(t), candidates(std::move(c)) {}
        cricket::Transport* to;
        std::vector<Candidate> candidates;
    };
    talk_base::Thread& _signaling;
};

int64_t NowMs()
{
    return talk_base::Clock::System().NowMs();
}

// Runs the signalling thread's messages until `done` or the deadline.
template <typename Done>
bool RunUntil(talk_base::Thread& signaling, int64_t deadline, Done done)
{
    // Messages run before `done` is asked, so it sees their effects in the same pass. If the
    // deadline has already passed, no message runs, but the condition is still judged once at the
    // end.
    while (NowMs() < deadline) {
        signaling.RunDue();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLoopSleepMs));
    }
    return done();
}

// Stores only the first time for each channel, as the distance from `start`: seen at 1240 with a
// start of 1000, it is 240. Later calls leave it alone until the entry is cleared.
void NoteWritable(Party& party, int64_t start)
{
    for (const auto& [name, channel] : party.channels) {
        // Writable on a route announced since `start` (after a reset, the new one).
        if (channel->writable() && party.routes.count(name) && !party.writableAt.count(name))
            party.writableAt[name] = NowMs() - start;
    }
}

// Asks for a route as well as the writable flag, so a channel still writable from before a reset
// does not count. Without channels the answer is true.
bool AllWritable(const Party& party)
{
    for (const auto& [name, channel] : party.channels) {
        if (!channel->writable() || !party.routes.count(name))
            return false;
    }
    return true;
}

}  // namespace

PairResult RunLoopbackPair(const PairOptions& options)
{
    PairResult result;
    talk_base::Thread signaling;  // run here, by this loop
    auto a = std::make_unique<Party>('A', options, &signaling);
    auto b = std::make_unique<Party>('B', options, &signaling);
    bool aHeardB = false;
    // A's candidates on their way when late; dropped before the parties, whose transports its messages name.
    auto late = std::make_unique<Courier>(signaling);
    // Each pass wires one direction. Both parties exist by now, since each handler uses the
    // transport of the other.
    for (auto [from, to] : {std::pair{a.get(), b.get()}, std::pair{b.get(), a.get()}}) {
        Party* sender = from;
        Party* receiver = to;
        sender->transport->CandidatesFound.Connect(
            [sender, receiver, &aHeardB, &late, &options](cricket::Transport*, const std::vector<Candidate>& found) {
                for (const Candidate& candidate : found)
                    sender->kinds.push_back(candidate.type() + "/" + candidate.protocol());
                if (sender->name() == 'A' && options.late_ms > 0)
                    late->Carry(receiver->transport.get(), found, options.late_ms);
                else
                    receiver->transport->AcceptRemoteCandidates(found);
                // Set after the hand-over, so when the wait for `early` ends, A already has B's
                // candidates.
                aHeardB = aHeardB || receiver->name() == 'A';
            });
    }

    const int64_t start = NowMs();
    const int64_t deadline = start + options.timeout_ms;
    b->transport->ConnectChannels();
    // With `early`, A stays unconnected while B gathers. A timeout only sets the error text; the
    // run goes on with the deadline used up.
    if (options.early && !RunUntil(signaling, deadline, [&] { return aHeardB; }))
        result.error = "B's candidates never came";
    a->transport->ConnectChannels();

    // Captured by reference below, so that the reset can move the starting point of the times
    // without a second lambda.
    int64_t since = start;
    auto writable = [&] {
        // Checked before noting: a channel the worker makes writable in between is noted on this pass,
        // never left without its time.
        const bool all = AllWritable(*a) && AllWritable(*b);
        NoteWritable(*a, since);
        NoteWritable(*b, since);
        return all;
    };
    result.all_writable = RunUntil(signaling, deadline, writable);

    if (options.reset && result.all_writable) {
        // A starts over; B notices its routes die and gathers again.
        since = NowMs();
        // Old times and routes must go before A resets: channels may still be writable on the old
        // route, and AllWritable would then be satisfied at once.
        for (Party* party : {a.get(), b.get()}) {
            party->writableAt.clear();
            party->routes.clear();
        }
        a->transport->ResetChannels();
        a->transport->ConnectChannels();
        // The second meeting gets a full timeout of its own, counted from the reset.
        result.all_writable = RunUntil(signaling, since + options.timeout_ms, writable);
    }
    // Host routes on loopback can be writable before the STUN server answers A.
    if (result.all_writable && !options.sent_by_a.empty())
        RunUntil(signaling, deadline, [&] {
            return std::find(a->kinds.begin(), a->kinds.end(), options.sent_by_a) != a->kinds.end();
        });
    // The condition never holds, so this just keeps running signalling messages for hold_ms.
    if (result.all_writable && options.hold_ms > 0)
        RunUntil(signaling, NowMs() + options.hold_ms, [] { return false; });

    for (Party* party : {a.get(), b.get()}) {
        for (const std::string& name : options.channels) {
            ChannelResult channel;
            channel.side = party->name();
            channel.name = name;
            // Read now, whereas writable_ms tells of the first time: a channel that was writable
            // and has lost it shows false here beside a time of 0 or more.
            channel.writable = party->channels[name]->writable();
            channel.writable_ms = party->writableAt.count(name) ? party->writableAt[name] : -1;
            if (const auto it = party->routes.find(name); it != party->routes.end()) {
                const Route& route = it->second;
                channel.local_type = route.local.type();
                channel.local_protocol = route.local.protocol();
                channel.remote_type = route.remote.type();
                channel.remote_protocol = route.remote.protocol();
                channel.local_fragment = route.local.username();
                channel.remote_fragment = route.remote.username();
                channel.local_generation = route.local.generation();
                channel.remote_generation = route.remote.generation();
            }
            result.channels.push_back(channel);
        }
        // The side's letter gives the index: 'A' is 0 and 'B' is 1.
        result.candidate_kinds[party->name() - 'A'] = party->kinds;
    }
    // Destroyed here, on the signalling thread: nothing of theirs may run afterwards.
    late.reset();
    a.reset();
    b.reset();
    return result;
}

std::string FormatResult(const PairResult& result)
{
    std::string out;
    char line[256];
    for (const ChannelResult& c : result.channels) {
        // Chosen by the recorded time, not by the present writable flag.
        if (c.writable_ms >= 0)
            std::snprintf(line, sizeof line, "%c %-10s %s/%s -> %s/%s  writable after %lld ms\n", c.side,
                          c.name.c_str(), c.local_type.c_str(), c.local_protocol.c_str(), c.remote_type.c_str(),
                          c.remote_protocol.c_str(), static_cast<long long>(c.writable_ms));
        else
            std::snprintf(line, sizeof line, "%c %-10s not writable\n", c.side, c.name.c_str());
        out += line;
    }
    for (int side = 0; side < 2; ++side) {
        // The map merges repeats and sorts the kinds by name: x/udp, y/udp, x/udp is printed as
        // "x/udp x2 y/udp x1".
        std::map<std::string, int> counts;
        for (const std::string& kind : result.candidate_kinds[side])
            ++counts[kind];
        out += std::string(1, static_cast<char>('A' + side)) + " candidates:";
        for (const auto& [kind, count] : counts)
            out += " " + kind + " x" + std::to_string(count);
        out += "\n";
    }
    if (!result.error.empty())
        out += "error: " + result.error + "\n";
    return out;
}

}  // namespace p2ppair
