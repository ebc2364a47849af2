// Hostile and damaged input: every case must end without a crash (this table
// also runs under AddressSanitizer) and leave a sane result.
#include "ConnectionTestSupport.h"

#include "ImClient/StringSets.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace imctest;
using Qeb::AgentConnectionProbe;

namespace {

// Goes through std::string with its length, so zero bytes inside length fields don't cut the input
// short.
std::istringstream input(const QByteArray& bytes)
{
    return std::istringstream(bytes.toStdString());
}

// Made without room for a header, so reading starts at the first byte given.
Qeb::VeskByteStream vesk(const QByteArray& bytes)
{
    Qeb::VeskByteStream s;
    s.writeBytes(bytes.constData(), bytes.size());
    return s;
}

}  // namespace

TEST(MalformedInput, WireValues)
{
    // One to three bytes are too few for the four-byte length that starts each string.
    const QByteArray trailing[] = {"\x01", "\x01\x02", "\x01\x02\x03"};
    for (const QByteArray& tail : trailing) {
        auto in = input(lps("a") + tail);
        // The limit is the largest possible, so it is the end of the input that stops the reading.
        IMC::StringSetBytesLimited bytesSet(0xFFFFFFFF);
        // The stray bytes count as consumed but make no item: 5 bytes for the string "a" plus 1 to
        // 3, and still one entry. The dictionary below does the same after a pair of 10 bytes.
        EXPECT_EQ(bytesSet.read(in), 5u + tail.size());
        EXPECT_EQ(bytesSet.items().size(), 1u);

        auto in2 = input(lps("k") + lps("v") + tail);
        IMC::StringDictionary dict(0xFFFFFFFF);
        EXPECT_EQ(dict.read(in2), 10u + tail.size());
        EXPECT_EQ(dict.entries().size(), 1u);

        auto s = vesk(tail);
        // With less than a whole length field left, the stream gives an empty string and then
        // zero, and does not throw. That differs from a complete length that promises too much,
        // tested further down.
        EXPECT_EQ(s.readLps()->length(), 0u);
        EXPECT_EQ(s.readUInt32LE(), 0u);
    }
    // An element count of 0xFFFFFFFF makes no more items than the input holds.
    auto in = input(lps("a") + lps("b"));
    IMC::StringSetElemsLimited counted(0xFFFFFFFF);
    EXPECT_EQ(counted.read(in), 10u);
    EXPECT_EQ(counted.items().size(), 2u);
    // The same set reads again from an empty input, which shows that a read replaces the earlier
    // items and does not add to them.
    auto empty = input({});
    EXPECT_EQ(counted.read(empty), 0u);
    EXPECT_TRUE(counted.items().empty());

    // Lengths far past the data.
    for (std::uint32_t length : {0xFFFFFFFFu, 0x00FFFFFFu, 0x10u}) {
        auto s = vesk(u32(length) + "abc");
        // The two readers differ: the byte stream throws when the data falls short, while
        // StringData reads from a standard stream without throwing and holds at most the 3 bytes
        // present.
        EXPECT_THROW(s.readLps(), ShortReadError);
        auto in3 = input(u32(length) + "abc");
        IMC::StringData value;
        value.read(in3);
        EXPECT_LE(value.length(), 3u);
    }
    // Skips driven by wire values.
    for (std::int32_t n : {-1, -4, -2147483647 - 1, 2147483647, 5, 0}) {
        auto s = vesk("abcd");
        s.readUInt8();
        s.skip(n);
        EXPECT_LE(s.readOffset(), s.writeOffset());
        // An offset past the end would make an unsigned remainder wrap to a huge number; one
        // before the start would make it exceed 4.
        EXPECT_LE(s.remaining(), 4u);
        // Uses up a whole word if the skip went back to the start, since "abcd" taken as a length
        // would make readLps throw. Fewer than four bytes are left after it in every case, which
        // reads as an empty string.
        s.readUInt32LE();
        EXPECT_NO_THROW(s.readLps());
    }
}

// A connection packet too short for its fields is never read as zeros: a
// greeting or login refusal ends the attempt, a logout or new parameters are
// dropped with a log line and the session goes on as it was.
TEST(MalformedInput, PacketsFedToTheConnection)
{
    // errorPart and logPart are fragments to look for, and endState is checked in every row,
    // including those where nothing should change.
    struct Case {
        const char* name;
        int state;
        QByteArray bytes;
        const char* errorPart;  // empty: no error reported
        int endState;
        const char* logPart = "";  // a diagnostic line holding it; empty: none asked for
    };
    // The last argument of packet overrides the announced length. A length of 0x1000000 is still
    // accepted and waits for its body, one more is refused at the header. The garbage rows end
    // quietly: 1000 bytes are 250 steps of four, and 47 bytes leave three over that might still
    // begin a header.
    const Case cases[] = {
        {"dlen above the cap", IMC::ImConnection::Online, packet(0x2000, {}, 1, 0x1000001),
         "receiving incoming message header", IMC::ImConnection::Failed},
        {"dlen 0xFFFFFFFF", IMC::ImConnection::Online, packet(0x2000, "x", 1, 0xFFFFFFFF),
         "receiving incoming message header", IMC::ImConnection::Failed},
        {"dlen at the cap waits for the body", IMC::ImConnection::Online, packet(0x2000, {}, 1, 0x1000000), "",
         IMC::ImConnection::Online},
        {"short login refusal", IMC::ImConnection::LoggingIn,
         packet(Qeb::VESK_CS_LOGIN_REJ, u32(0xFFFFFFFF) + "DENIED"), "parsing of incoming packet (message type: 0x1005)",
         IMC::ImConnection::Failed},
        {"login refusal without length", IMC::ImConnection::LoggingIn, packet(Qeb::VESK_CS_LOGIN_REJ, "\x01\x02"),
         "parsing of incoming packet (message type: 0x1005)", IMC::ImConnection::Failed},
        {"logout of three bytes", IMC::ImConnection::Online, packet(Qeb::VESK_CS_LOGOUT, QByteArray("\x10\x00\x00", 3)), "",
         IMC::ImConnection::Online, "logout (packet 0x1013, 3 bytes) damaged; dropped"},
        {"empty logout", IMC::ImConnection::Online, packet(Qeb::VESK_CS_LOGOUT, {}), "", IMC::ImConnection::Online,
         "logout (packet 0x1013, 0 bytes) damaged; dropped"},
        {"short hello answer", IMC::ImConnection::LoggingIn, packet(Qeb::VESK_CS_HELLO_ACK, "\x01"),
         "parsing of incoming packet (message type: 0x1002)", IMC::ImConnection::Failed},
        {"short connection parameters", IMC::ImConnection::Online, packet(Qeb::VESK_CS_CONNECTION_PARAMS, "\x01\x02\x03"),
         "", IMC::ImConnection::Online, "connection parameters (packet 0x1014, 3 bytes) damaged; dropped"},
        {"only garbage", IMC::ImConnection::Online, QByteArray(1000, '\xAB'), "", IMC::ImConnection::Online},
        {"garbage not a multiple of four", IMC::ImConnection::Online, QByteArray(47, '\x01'), "",
         IMC::ImConnection::Online},
    };
    QStringList logged;
    // The hook is shared by all connections and refers to a local list, so it is removed after the
    // loop.
    IMC::ImConnection::setDiagnosticLog([&](const QString& line) { logged << line; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        Qeb::AgentConnection conn;
        Recorder rec(&conn);
        conn.addDelegate(&rec);
        AgentConnectionProbe::setState(conn, c.state);
        AgentConnectionProbe::feed(conn, c.bytes);
        // An empty fragment is recognised by its first character being the terminator.
        if (*c.errorPart) {
            ASSERT_FALSE(rec.errors.empty());
            EXPECT_TRUE(rec.lastError().contains(QLatin1String(c.errorPart))) << rec.lastError().toStdString();
        } else {
            EXPECT_TRUE(rec.errors.empty()) << rec.lastError().toStdString();
        }
        EXPECT_EQ(conn.state(), c.endState);
        if (*c.logPart) {
            // Exactly one line may match, so a packet dropped once is also logged once.
            EXPECT_TRUE(logged.filter(QLatin1String(c.logPart)).size() == 1) << logged.join(u'\n').toStdString();
        }
    }
    IMC::ImConnection::setDiagnosticLog({});
}

TEST(MalformedInput, ObserversThatThrowOrReadPastTheBody)
{
    // The reader plays the observer's part and is called in the middle of framing.
    struct Case {
        const char* name;
        std::function<void(Qeb::AgentConnection&)> reader;
    };
    // The first row throws from the stream: the body announces 100 bytes and holds 2. The second
    // throws a std::logic_error, which is no runtime error, so the connection has to catch more
    // than that family.
    const Case cases[] = {
        {"reads a string past the body", [](Qeb::AgentConnection& c) { c.currentBody().readLps(); }},
        {"throws a logic error", [](Qeb::AgentConnection&) { throw std::logic_error("IMC ERROR: unknown field: x.y"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Qeb::AgentConnection conn;
        Recorder rec(&conn);
        rec.onPacket = c.reader;
        conn.addDelegate(&rec);
        AgentConnectionProbe::setState(conn, IMC::ImConnection::Online);
        // Both packets arrive in one read. The second is sound and would be delivered if framing
        // went on after the fault.
        AgentConnectionProbe::feed(conn, packet(0x2000, u32(100) + "ab") + packet(0x2001));
        EXPECT_EQ(rec.packets.size(), 1u) << "framing stops with the connection";
        ASSERT_EQ(rec.errors.size(), 1u);
        EXPECT_TRUE(rec.lastError().contains(QLatin1String("processing incoming message")));
        // Unlike a body that a reader refuses, an exception escaping an observer ends the session.
        EXPECT_EQ(conn.state(), IMC::ImConnection::Failed);
    }
}
