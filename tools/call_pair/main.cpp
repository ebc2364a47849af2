// call_pair --seconds N [--dir DIR] [--stun HOST:PORT] [--relay HOST:PORT] [--relay-only]
//           [--video-codec VP8|H264] [--voice-switches N] [--frame-log]
// Two processes, each with its own voip object on the voice engine's file
// device and the test capture device, hold one call over loopback: each
// side's signalling texts reach the other as lines over a socket pair. Side
// A speaks a 440 Hz tone, side B 1000 Hz; A sends an RTCP APP hello that B
// answers; with --voice-switches B switches its outgoing voice off and on,
// each switch a text of its own. Each side prints its result as a JSON
// line (with its video engine's counts); --frame-log also writes each
// side's render times of the peer's pictures, each with a hash of its luma,
// to "<dir>/frames-<side>.txt".
// The exit status is 0 when both saw voice and video flowing.
#include "CallPairSide.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Usage()
{
    std::fputs("usage: call_pair --seconds N [--dir DIR] [--stun HOST:PORT] [--relay HOST:PORT] [--relay-only]\n"
               "                 [--video-codec VP8|H264] [--voice-switches N] [--frame-log]\n",
               stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    callpair::SideOptions options;
    options.seconds = 10;
    options.dir = "call_pair_run";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue)
            options.seconds = std::atoi(argv[++i]);
        else if (arg == "--dir" && hasValue)
            options.dir = argv[++i];
        else if (arg == "--stun" && hasValue)
            options.stun = argv[++i];
        else if (arg == "--relay" && hasValue)
            options.relay = argv[++i];
        else if (arg == "--relay-only")
            options.relayOnly = true;
        else if (arg == "--frame-log")
            options.frameLog = true;
        else if (arg == "--voice-switches" && hasValue)
            options.voiceSwitches = std::atoi(argv[++i]);
        else if (arg == "--video-codec" && hasValue)
            options.videoCodec = argv[++i];
        else {
            Usage();
            return 1;
        }
    }
    if (options.seconds < 1 || options.seconds > 600 || (options.relayOnly && options.relay.empty())) {
        Usage();
        return 1;
    }
    mkdir(options.dir.c_str(), 0755);

    callpair::SideOptions a = options, b = options;
    a.side = 'A';
    b.side = 'B';
    a.micWav = options.dir + "/mic-A.wav";
    b.micWav = options.dir + "/mic-B.wav";
    if (!callpair::WriteToneWav(a.micWav, 440, options.seconds + 5) ||
        !callpair::WriteToneWav(b.micWav, 1000, options.seconds + 5)) {
        std::fprintf(stderr, "call_pair: cannot write the microphone files in %s\n", options.dir.c_str());
        return 1;
    }
    bool flowing = callpair::RunPair(a, b, options.seconds + 60);
    for (char side : {'A', 'B'}) {
        const std::string json = callpair::ReadResult(options.dir, side);
        std::fputs(json.empty() ? "{}\n" : json.c_str(), stdout);
        flowing = flowing && callpair::ResultField(json, "audio") >= 2 && callpair::ResultField(json, "video") >= 2;
    }
    return flowing ? 0 : 3;
}
