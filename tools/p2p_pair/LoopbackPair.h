#pragma once
// Two peer-to-peer transports in one process, each on its own worker thread
// with loopback-only networks (or every network, as calls gather),
// exchanging their candidates in memory as the call signalling would, until
// every channel of both is writable.
#include "voip/transport/SocketAddress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace p2ppair {

struct PairOptions {
    uint32_t flags = 0;               // allocator flags of both sides
    talk_base::SocketAddress stun;    // none when empty
    talk_base::SocketAddress relay;   // UDP relay server; side A allocates on it, side B reaches it as relay peer
    std::string relay_token;
    int min_port = 0;                 // local port range of both sides; 0, 0: any
    int max_port = 0;
    int timeout_ms = 20000;
    int hold_ms = 0;                  // keep both running this long once everything is writable
    std::string sent_by_a;            // once writable, run on until A has sent a candidate of this kind
    bool early = false;               // B's candidates reach A before A connects
    int late_ms = 0;                  // A's candidates reach B this much later
    bool all_networks = false;        // gather on the networks a call gathers on, not the loopback's
    bool reset = false;               // once writable, A starts over and both must meet again
    std::vector<std::string> channels = {"audio_rtp", "audio_rtcp", "video_rtp", "video_rtcp"};
};

struct ChannelResult {
    char side = 'A';
    std::string name;
    bool writable = false;
    int64_t writable_ms = -1;     // from the start (from the reset with `reset`)
    std::string local_type, local_protocol, remote_type, remote_protocol;
    std::string local_fragment, remote_fragment;  // usernames of the best route's candidates
    uint32_t local_generation = 0, remote_generation = 0;
};

struct PairResult {
    std::vector<ChannelResult> channels;
    std::vector<std::string> candidate_kinds[2];  // "type/protocol" of each side's candidates, in order
    bool all_writable = false;
    std::string error;
};

PairResult RunLoopbackPair(const PairOptions& options);
// One line per channel: side, name, chosen route and time to writable.
std::string FormatResult(const PairResult& result);

}  // namespace p2ppair
