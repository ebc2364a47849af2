// Feeds arbitrary bytes to the own protocol's framing and connection-level
// handling and to the IMC wire values.
#include "ImClient/StringSets.h"
#include "tests/ImClient/ConnectionTestSupport.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

// Timers of the connection need an application object; no event loop runs.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const std::uint32_t limit = std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 | std::uint32_t(data[3]) << 24;
    const std::string bytes(reinterpret_cast<const char*>(data + 4), size - 4);

    {
        Qeb::AgentConnection conn;
        imctest::Recorder rec(&conn);
        rec.onPacket = [](Qeb::AgentConnection& c) {
            auto& body = c.currentBody();
            // Skips go back as well as forward: bound the walk.
            for (int i = 0; i < 64 && body.remaining() >= 4; ++i) {
                body.skip(std::int32_t(body.readUInt32LE()));
                body.readLps();
            }
        };
        conn.addDelegate(&rec);
        Qeb::AgentConnectionProbe::setState(conn, data[0] & 1 ? IMC::ImConnection::Online : IMC::ImConnection::LoggingIn);
        const std::size_t split = data[0] % (bytes.size() + 1);
        Qeb::AgentConnectionProbe::feed(conn, QByteArray(bytes.data(), qsizetype(split)));
        Qeb::AgentConnectionProbe::feed(conn, QByteArray(bytes.data() + split, qsizetype(bytes.size() - split)));
    }

    std::istringstream a(bytes), b(bytes), c(bytes);
    IMC::StringDictionary dict(limit);
    dict.read(a);
    IMC::StringSetBytesLimited bytesSet(limit);
    bytesSet.read(b);
    IMC::StringSetElemsLimited counted(limit);
    counted.read(c);
    return 0;
}
