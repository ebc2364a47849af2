#pragma once
// What the UDP, STUN and TCP ports share.
#include <cstddef>
#include <string>

namespace talk_base {
class SocketAddress;
}

namespace cricket {

class Port;

// "relay", "relaypeer" and "relaypstn" are reached only through the relay ports.
bool IsRelayCandidateType(const std::string& type);
// A packet goes to the connection for its source, else to the port's STUN check.
void DeliverPacket(Port* port, const char* data, size_t size, const talk_base::SocketAddress& from);

}  // namespace cricket
