// The second service's sign-on on arbitrary bytes. First byte even: the rest
// is the login server's reply (channel 4's body), read and judged: a BOS
// address it leads to must be usable. Odd: the rest is the BOS server's byte
// stream (split where the second byte says) as an online connection without
// a socket frames it: the server-ready, rate information, own user
// information, privacy and list rights SNACs of the setup among any others.
#include "OscarClient/Connection/OscarConnection.h"
#include "fuzz/QtAppInit.h"
#include "tests/OscarClient/OscarConnectionProbe.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

void loginReply(const std::uint8_t* data, std::size_t size)
{
    static OSCAR::OscarConnection conn;
    OSCARByteStream& packet = conn.currentPacket();
    packet.clear();
    packet.writeBytes(data, size);
    OSCAR::OscarConnection::LoginReply reply;
    try {
        conn.ReadLoginReply(reply);
    } catch (const std::exception&) {
        return;  // a value past the packet: the connection reports it and starts again
    }
    const auto outcome = OSCAR::OscarConnection::judgeLoginReply(reply, 5190);
    if (outcome.toBos && (outcome.host.isEmpty() || outcome.port == 0 || reply.cookie.length() == 0))
        std::abort();
    if (!outcome.toBos && outcome.text.isEmpty())
        std::abort();  // every failure is told
}

void bosStream(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return;
    OSCAR::OscarConnection conn;
    OSCAR::OscarConnectionProbe::setState(conn, IMC::ImConnection::Online);
    const std::size_t split = data[0] % size;
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    OSCAR::OscarConnectionProbe::feed(conn, QByteArray(bytes, qsizetype(split)))
        && OSCAR::OscarConnectionProbe::feed(conn, QByteArray(bytes + split, qsizetype(size - 1 - split)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 1)
        bosStream(data + 1, size - 1);
    else
        loginReply(data + 1, size - 1);
    return 0;
}
