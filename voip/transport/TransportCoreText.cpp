/*
 * Helpers for call setup that keep no state between calls. They turn a relay server list into
 * groups of addresses, build a text key from a candidate, write two fixed relay candidates as text
 * and tell RTCP packets from others by one byte. Relay parsing is lenient: broken entries are
 * passed over without an error.
 */
#include "voip/transport/TransportCoreText.h"

#include "voip/transport/Candidate.h"
#include "voip/transport/CandidateJson.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr size_t kMinRelayEntryLength = 13;
constexpr size_t kRelayPrefixLength = 4;

// The pieces are views into the text, which must outlive them. For "a||b" the ends found are 1, 2
// and 4, and the empty piece at 2 is left out.
std::vector<std::string_view> SplitNonEmpty(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    size_t at = 0;
    while (at <= text.size()) {
        // With no separator left, find returns npos; the minimum turns that into the end of the
        // text, and the next step ends the loop.
        const size_t end = std::min(text.find(separator, at), text.size());
        if (end > at)
            pieces.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return pieces;
}

std::string_view Trim(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Upper and lower case are the same here. On false, *protocol is left as it was.
bool RelayProtocol(std::string_view prefix, cricket::ProtocolType* protocol)
{
    std::string upper(prefix);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "UDP:")
        *protocol = cricket::PROTO_UDP;
    else if (upper == "TCP:")
        *protocol = cricket::PROTO_TCP;
    else if (upper == "SSL:")
        *protocol = cricket::PROTO_SSLTCP;
    else
        return false;
    return true;
}

cricket::Candidate PstnCandidate(const char* name, const char* username, const char* password)
{
    return cricket::Candidate(name, "udp", talk_base::SocketAddress(uint32_t{1}, 0), 1.0f, username, password,
                              "relaypstn", "0", 0);
}

}  // namespace

// '|' separates groups and ';' the servers within one. A group without a usable server vanishes,
// so three groups with a broken middle one give two, and positions may shift.
RelayServerGroups ParseRelayConfig(std::string_view text)
{
    RelayServerGroups groups;
    for (std::string_view piece : SplitNonEmpty(text, '|')) {
        std::vector<cricket::ProtocolAddress> group;
        for (std::string_view rawEntry : SplitNonEmpty(piece, ';')) {
            const std::string_view entry = Trim(rawEntry);
            cricket::ProtocolAddress server;
            // The length test comes first, because taking the part after the prefix would throw on
            // an entry shorter than four characters.
            if (entry.size() < kMinRelayEntryLength || !RelayProtocol(entry.substr(0, kRelayPrefixLength), &server.proto)
                || !server.address.ParseHostPort(entry.substr(kRelayPrefixLength)))
                continue;
            group.push_back(server);
        }
        if (!group.empty())
            groups.push_back(std::move(group));
    }
    return groups;
}

// Candidates that differ only in other fields, such as the password, get the same key.
std::string PendingCandidateKey(const cricket::Candidate& candidate)
{
    return candidate.name() + candidate.type() + candidate.protocol() + candidate.address().HostText() + ":"
        + candidate.address().PortText() + candidate.network_name();
}

std::array<std::string, 2> PstnCandidateTexts()
{
    // The gateway's relay candidates; these credentials are what it expects.
    static constexpr const char* kRtpUsername = "il55163890395090";
    static constexpr const char* kRtpPassword = "3Gq6uYbVmM3oKoJs";
    static constexpr const char* kRtcpUsername = "bd58049545733274";
    static constexpr const char* kRtcpPassword = "3Gn1sXuVfQ7pLqbF";
    std::array<std::string, 2> texts;
    WriteCandidateList({PstnCandidate("audio_rtp", kRtpUsername, kRtpPassword)}, &texts[0]);
    WriteCandidateList({PstnCandidate("audio_rtcp", kRtcpUsername, kRtcpPassword)}, &texts[1]);
    return texts;
}

bool IsRtcpPacket(const char* data, size_t size)
{
    if (size < 2)
        return false;
    // Where char is signed, 200 would read as -56 and match nothing. An RTP packet with the marker
    // bit and payload type 111 has 239 here and is not RTCP.
    const auto type = static_cast<unsigned char>(data[1]);
    return type == 192 || (type >= 200 && type <= 207);
}
