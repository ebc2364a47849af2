// Developer tool: two peer-to-peer transports on loopback (or on every
// network) connect their four channels and print each channel's chosen route
// and time to writable.
#include "LoopbackPair.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Usage()
{
    std::fputs("usage: p2p_pair [--flags N[,N...]] [--stun 127.0.0.1:P] [--relay 127.0.0.1:P] [--token T]\n"
               "                [--ports MIN-MAX] [--timeout-ms MS] [--hold-ms MS] [--early] [--reset]\n"
               "                [--late-ms MS] [--all-networks] [--channel NAME]...\n"
               "flags (OR-ed): 1 no UDP, 2 no STUN, 4 no relay, 8 no TCP, 16 shaker.\n"
               "With --relay, side A allocates on the relay and side B reaches it as a relay peer.\n"
               "--late-ms: A's candidates reach B that much later; --all-networks: gather as calls do.\n",
               stderr);
}

// Port 0 is refused even when the text parses, since a server needs a real port to be reached.
bool ParseAddress(const char* text, talk_base::SocketAddress* address)
{
    return address->ParseHostPort(text) && address->port() != 0;
}

// Numbers between commas are OR-ed together: "1,8" gives 9. Base 0 lets strtoul take hexadecimal
// too, so "0x10" is 16.
bool ParseFlags(const std::string& text, uint32_t* flags)
{
    *flags = 0;
    size_t at = 0;
    // `<=` gives a trailing comma one more pass: for "4," the second pass starts at 2, the end of
    // the text, finds an empty item and refuses it. Empty text is refused the same way.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        char* end = nullptr;
        const std::string item = text.substr(at, comma - at);
        const unsigned long value = std::strtoul(item.c_str(), &end, 0);
        // The range check matters where unsigned long is 64 bits wide; without it the cast would
        // cut the high bits off unnoticed.
        if (item.empty() || *end != '\0' || value > 0xFFFFFFFFul)
            return false;
        *flags |= static_cast<uint32_t>(value);
        at = comma + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    p2ppair::PairOptions options;
    bool channelsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Looked up before the option is known; the options without a value continue before it is
        // tested or skipped.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (arg == "--early") {
            options.early = true;
            continue;
        }
        if (arg == "--reset") {
            options.reset = true;
            continue;
        }
        if (arg == "--all-networks") {
            options.all_networks = true;
            continue;
        }
        if (!value) {
            Usage();
            return 2;
        }
        ++i;
        // Values are stored first and checked afterwards, which is enough because a refusal ends
        // the program. atoi gives 0 for text without a number, so "--timeout-ms abc" is refused.
        if (arg == "--flags")
            ok = ParseFlags(value, &options.flags);
        else if (arg == "--stun")
            ok = ParseAddress(value, &options.stun);
        else if (arg == "--relay")
            ok = ParseAddress(value, &options.relay);
        else if (arg == "--token")
            options.relay_token = value;
        else if (arg == "--ports")
            ok = std::sscanf(value, "%d-%d", &options.min_port, &options.max_port) == 2
                && options.min_port > 0 && options.min_port <= options.max_port && options.max_port < 65536;
        else if (arg == "--timeout-ms")
            ok = (options.timeout_ms = std::atoi(value)) > 0;
        else if (arg == "--hold-ms")
            ok = (options.hold_ms = std::atoi(value)) >= 0;
        else if (arg == "--late-ms")
            ok = (options.late_ms = std::atoi(value)) >= 0;
        else if (arg == "--channel") {
            // The first --channel replaces the four default channels and later ones add to it, so
            // naming two runs just those two.
            if (!channelsGiven)
                options.channels.clear();
            channelsGiven = true;
            options.channels.push_back(value);
        } else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "p2p_pair: bad argument %s %s\n", arg.c_str(), value);
            Usage();
            return 2;
        }
    }
    const p2ppair::PairResult result = p2ppair::RunLoopbackPair(options);
    std::fputs(p2ppair::FormatResult(result).c_str(), stdout);
    // Exit status 0 means that every channel was writable, 1 that the run fell short, and 2,
    // above, a bad command line.
    return result.all_writable ? 0 : 1;
}
