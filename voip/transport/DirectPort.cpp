/*
 * Names the candidate types that belong to a relay and routes each incoming packet by its source
 * address, so a known connection gets its packets before the port's own check.
 */
#include "voip/transport/DirectPort.h"

#include "voip/transport/Connection.h"
#include "voip/transport/Port.h"

namespace cricket {

bool IsRelayCandidateType(const std::string& type)
{
    return type == "relay" || type == "relaypeer" || type == "relaypstn";
}

void DeliverPacket(Port* port, const char* data, size_t size, const talk_base::SocketAddress& from)
{
    if (Connection* connection = port->FindConnection(from))
        connection->HandlePacket(data, size);
    else
        port->HandleUnknownPacket(data, size, from);
}

}  // namespace cricket
