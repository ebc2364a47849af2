// The transport's texts from a peer or a file; the first byte picks the
// reader: candidate-list JSON, socket-address text and its 8-byte form, the
// VoIP params file, the transport's option words.
#include "voip/base/ByteBuffer.h"
#include "voip/transport/Candidate.h"
#include "voip/transport/CandidateJson.h"
#include "voip/transport/JTransportPrm.h"
#include "voip/transport/SocketAddress.h"
#include "voip/transport/VoIPParams.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Text that does not parse is simply passed over. A list that does must survive writing and
// rereading with as many candidates; their fields are not compared.
void candidates(std::string_view text)
{
    std::vector<cricket::Candidate> list;
    if (!ReadCandidateList(text, &list))
        return;
    std::string written;
    std::vector<cricket::Candidate> again;
    if (!WriteCandidateList(list, &written) || !ReadCandidateList(written, &again) || again.size() != list.size())
        std::abort();
}

void address(std::string_view text)
{
    talk_base::SocketAddress a;
    a.ParseHostPort(text);
    a.ToString();
    std::uint32_t ip = 0;
    // The check applies only to text that parses as a dotted quad: formatting the number and
    // parsing that must give the same number back.
    if (talk_base::SocketAddress::ParseDottedQuad(text, &ip)
        && talk_base::SocketAddress::ParseDottedQuad(talk_base::SocketAddress::DottedQuad(ip)) != ip)
        std::abort();
    talk_base::SocketAddress b;
    b.Read(text.data(), text.size());
}

// The params file is read from a path: an anonymous in-memory file keeps the
// disk out of it.
void params(std::string_view text)
{
    static const int fd = memfd_create("voip-params", 0);
    // The descriptor is shared by all calls, so truncating first keeps the tail of a longer
    // earlier input from following a shorter one.
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()))
        return;
    // Opening this path starts a fresh read at offset 0, and the descriptor stays open for the
    // whole process, so the path can be static too.
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    LoadVoIPParams(path.c_str());
    GetVoIPParamString("videoCodec", {});
    GetVoIPParamBool("logPerCall", false);
    GetVoIPParamInt("rtpDumpMode", 0);
}

void options(std::string_view text)
{
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w && words.size() < 64;)
        words.push_back(w);
    // These pointers refer into the strings of words, which must not change from here on.
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    JTransportPrm prm;
    std::ostringstream err;
    for (std::size_t i = 0; i < argv.size();) {
        const int used = prm.ParseOptions(int(argv.size() - i), argv.data() + i, err);
        // A result of zero or less still skips one word, otherwise the loop would never end. With
        // 3 words and 2 used, the next call sees 1.
        i += used > 0 ? std::size_t(used) : 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetVoIPLogSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The remainder gives every byte value a reader: 6 leads to 2, the params file.
    switch (data[0] % 4) {
    case 0: candidates(text); break;
    case 1: address(text); break;
    case 2: params(text); break;
    default: options(text); break;
    }
    return 0;
}
