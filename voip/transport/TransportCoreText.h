#pragma once
// The texts the transport core reads and writes besides candidate lists: the
// relay configuration of a call, the key under which a local candidate waits
// to be sent, the telephone gateway's fixed candidates, and how a packet is
// told to be RTCP for the dumps.
#include "voip/transport/Port.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cricket {
class Candidate;
}

// One inner list per relay server: its addresses in the order to try.
using RelayServerGroups = std::vector<std::vector<cricket::ProtocolAddress>>;

// Groups by '|', entries by ';' (empty pieces dropped), each entry trimmed of
// blanks, tabs and line ends and at least 13 characters long, its first four
// characters in any case "UDP:", "TCP:" or "SSL:", the rest host:port.
// Entries that do not fit are skipped; groups left empty are dropped.
RelayServerGroups ParseRelayConfig(std::string_view text);

// Local candidates wait under this key until a sender takes them; a later
// candidate of the same key replaces an earlier one in its place. The port
// belongs to it: two relay allocations on one server host are two candidates.
std::string PendingCandidateKey(const cricket::Candidate& candidate);

// The two fixed remote candidates of a call to the telephone gateway, as
// candidate-list texts: the audio RTP one, then the audio RTCP one. Their
// credentials are constants of that dormant mode.
std::array<std::string, 2> PstnCandidateTexts();

// RTCP packet types sit in the second byte: 192 and 200 to 207. Packets of
// fewer than two bytes are not told apart and are not dumped.
bool IsRtcpPacket(const char* data, size_t size);
