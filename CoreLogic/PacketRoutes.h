#pragma once
// The route tables of the protocol clients: per packet type, a step that reads
// the packet's record through the connection's reader and hands it to its
// handler, so that no handler reads the connection itself.
#include <cstddef>
#include <cstdint>
#include <functional>

template <class Client, class Connection>
struct PacketRoute {
    // False when the packet is damaged and nothing was handed on.
    using Step = bool (*)(Client&, Connection&);

    // A record read by a reader that checks the whole body, then handed on.
    template <class Record, bool (Connection::*Read)(Record&), auto Handle>
    static bool readRecord(Client& client, Connection& connection)
    {
        Record record;
        if (!(connection.*Read)(record))
            return false;
        std::invoke(Handle, client, record);
        return true;
    }

    std::uint32_t type;
    const char* name;  // the handler, for the log
    const char* what;  // the packet, for the log
    Step step;
};

template <class Route, std::size_t N>
const Route* findRoute(const Route (&routes)[N], std::uint32_t type)
{
    for (const Route& r : routes) {
        if (r.type == type)
            return &r;
    }
    return nullptr;
}
