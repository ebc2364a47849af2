// The second service's connection readers on arbitrary SNAC bodies: the first
// byte picks the reader, the rest is the packet after its SNAC header. A
// reader may refuse a body but must stay inside it.
#include "OscarClient/Connection/OscarConnection.h"
#include "OscarClient/Connection/OscarSnacRecords.h"
#include "fuzz/QtAppInit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static OSCAR::OscarConnection conn;
    OSCARByteStream& packet = conn.currentPacket();
    packet.clear();
    packet.writeBytes(data + 1, size - 1);
    switch (data[0] % 8) {
    case 0: {
        std::vector<OSCARByteStream> items;
        conn.ReadSsiList(items);
        break;
    }
    case 1: {
        OSCARByteStream item;
        std::vector<OSCARByteStream> items;
        if (data[0] & 8)
            conn.ReadSsiItems(items);
        else
            conn.ReadSsiItem(item);
        break;
    }
    case 2: {
        OSCAR::_oscar_user_status_t status;
        conn.ReadContactStatus(status);
        break;
    }
    case 3: {
        OSCARByteStream name;
        conn.ReadContactOffline(name);
        break;
    }
    case 4: {
        OSCAR::_oscar_icbm_t message;
        conn.ReadIncomingMessage(message);
        break;
    }
    case 5: {
        OSCAR::_oscar_msg_ack_t ack;
        conn.ReadMessageAck(ack);
        break;
    }
    case 6: {
        std::vector<std::uint16_t> results;
        conn.ReadSsiAck(results);
        break;
    }
    default: {
        OSCAR::_oscar_meta_reply_t reply;
        conn.ReadMetaResponse(data[0] & 8 ? &reply : nullptr);
        break;
    }
    }
    return 0;
}
