// What the call transport reads from files and monitoring streams: RTP dumps
// (first byte even) and the statistics stream (first byte odd), the latter fed
// in two pieces cut where the second byte says, as a reader of a socket would.
#include "voip/base/RtpDump.h"
#include "voip/transport/StatStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (data[0] % 2 == 0) {
        if (body.empty())
            return 0;
        std::FILE* file = fmemopen(const_cast<char*>(body.data()), body.size(), "rb");
        if (!file)
            return 0;
        talk_base::RtpDumpReader reader(file);
        talk_base::RtpDumpPacket packet;
        std::size_t total = 0;
        while (reader.ReadPacket(&packet)) {
            total += packet.data.size() + 8;
            if (total > body.size())
                std::abort();  // more bytes out than the file holds
        }
        std::fclose(file);
        return 0;
    }
    StatDec decoder;
    std::size_t events = 0;
    decoder.RatesReceived.Connect([&](uint32_t, const RateInfo&, const RateInfo&, const RTCPStatPair&) { ++events; });
    decoder.RouteReceived.Connect([&](uint32_t, const route_t&) { ++events; });
    const std::size_t cut = body.empty() ? 0 : data[1] % (body.size() + 1);
    const std::size_t used = decoder.Decode(body.data(), cut);
    if (used > cut)
        std::abort();
    const std::string rest = body.substr(used);
    if (decoder.Decode(rest.data(), rest.size()) > rest.size() || events > body.size())
        std::abort();
    return 0;
}
