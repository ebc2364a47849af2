/*
 * Checks the IPv4 address value through its three sources of data: host and port text, an
 * eight-byte binary form and the system's sockaddr_in. Table rows feed parsing, dotted-quad
 * conversion, range classification and comparison, and each row prints its own text or address
 * when it fails. The hostname, IP, port and relay channel are watched separately, because the
 * operations differ in which of them they overwrite, compare or leave alone. Name lookup comes
 * last and depends on the machine resolving localhost to an IPv4 loopback address.
 */
#include "voip/transport/Candidate.h"
#include "voip/transport/SocketAddress.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <sstream>

using talk_base::SocketAddress;

namespace {

// Packs four octets with the first one highest, so ip(10, 0, 0, 1) is 0x0A000001. The casts come
// before the shifts because an octet of 128 or more would overflow a signed int when moved by 24.
constexpr uint32_t ip(int a, int b, int c, int d)
{
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

// Works on its own copy, so the argument in the caller keeps its channel and a const address can
// be built in one expression.
SocketAddress withChannel(SocketAddress address, int32_t channel)
{
    address.SetRelayChannel(channel);
    return address;
}

TEST(SocketAddress, ParsesHostAndPort)
{
    // A name gives IP 0 because parsing does no lookup. The port digits end at the first other
    // character, so "80x9" gives 80, an absent number gives 0, and 70000 - 65536 = 4464.
    struct Case {
        const char* text;
        bool ok;
        const char* hostname;
        uint32_t ip;
        uint16_t port;
    } const cases[] = {
        {"10.0.0.1:5000", true, "10.0.0.1", ip(10, 0, 0, 1), 5000},
        {"relay.example:3478", true, "relay.example", 0, 3478},
        {"10.0.0.1:", true, "10.0.0.1", ip(10, 0, 0, 1), 0},
        {"10.0.0.1:70000", true, "10.0.0.1", ip(10, 0, 0, 1), 4464},  // 16 bits wrap
        {"10.0.0.1:80x9", true, "10.0.0.1", ip(10, 0, 0, 1), 80},
        {"10.1:7", true, "10.1", ip(10, 0, 0, 1), 7},  // shortened dotted form
        {":9", true, "", 0, 9},
        {"10.0.0.1", false, "old", 0, 1},
    };
    for (const Case& c : cases) {
        // Starting from recognisable old values shows what a parse replaces. Text without a colon
        // fails and leaves "old" and 1 standing, while channel 7 outlives success and failure
        // alike.
        SocketAddress address("old", 1);
        address.SetRelayChannel(7);
        EXPECT_EQ(address.ParseHostPort(c.text), c.ok) << c.text;
        EXPECT_EQ(address.hostname(), c.hostname) << c.text;
        EXPECT_EQ(address.ip(), c.ip) << c.text;
        EXPECT_EQ(address.port(), c.port) << c.text;
        EXPECT_EQ(address.relayChannel(), 7) << c.text;
    }
}

TEST(SocketAddress, PrintsHostTextAndPortButNeverTheChannel)
{
    SocketAddress parsed;
    ASSERT_TRUE(parsed.ParseHostPort("10.0.0.1:5000"));
    EXPECT_EQ(parsed.ToString(), "10.0.0.1:5000");

    // No hostname is set here, so the printed text has to be made from the IP. The channel 12 must
    // not show up in it.
    const SocketAddress byIp = withChannel(SocketAddress(ip(127, 0, 0, 1), 80), 12);
    std::ostringstream out;
    out << byIp;
    EXPECT_EQ(out.str(), "127.0.0.1:80");
    EXPECT_EQ(SocketAddress("stun.example", 3478).ToString(), "stun.example:3478");
    EXPECT_EQ(SocketAddress().ToString(), "0.0.0.0:0");
}

TEST(SocketAddress, ConvertsDottedQuads)
{
    // The last part of a shortened form fills the bytes that remain, and parts may be hexadecimal:
    // "0x7f.1" becomes 127.0.0.1. Five parts, a part above 255, empty text and names are refused.
    struct Case {
        const char* text;
        bool ok;
        uint32_t ip;
    } const cases[] = {
        {"192.168.1.20", true, ip(192, 168, 1, 20)}, {"0x7f.1", true, ip(127, 0, 0, 1)},
        {"1.2.3.4.5", false, 0},   {"256.1.1.1", false, 0},
        {"", false, 0},            {"host.example", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = 99;
        EXPECT_EQ(SocketAddress::ParseDottedQuad(c.text, &value), c.ok) << c.text;
        // The form without an output pointer returns the IP itself, with 0 for refused text, so
        // its result alone cannot tell a refusal from 0.0.0.0.
        EXPECT_EQ(SocketAddress::ParseDottedQuad(c.text), c.ip) << c.text;
    }
    // An embedded NUL does not cut the text short.
    EXPECT_FALSE(SocketAddress::ParseDottedQuad(std::string_view("1.2.3.4\0x", 9), nullptr));
    EXPECT_EQ(SocketAddress::DottedQuad(ip(255, 0, 10, 1)), "255.0.10.1");
}

TEST(SocketAddress, ClassifiesAddresses)
{
    struct Case {
        SocketAddress address;
        bool loopback;
        bool privateRange;
    } const cases[] = {
        {SocketAddress(ip(127, 0, 0, 1), 80), true, true},
        {SocketAddress("LOCALHOST", 80), true, false},
        {SocketAddress(ip(10, 255, 0, 1), 1), false, true},
        {SocketAddress(ip(11, 0, 0, 1), 1), false, false},
        {SocketAddress(ip(172, 15, 255, 255), 1), false, false},
        {SocketAddress(ip(172, 16, 0, 0), 1), false, true},
        {SocketAddress(ip(172, 31, 255, 255), 1), false, true},
        {SocketAddress(ip(172, 32, 0, 0), 1), false, false},
        {SocketAddress(ip(192, 168, 3, 4), 1), false, true},
        {SocketAddress(ip(192, 169, 0, 0), 1), false, false},
        {SocketAddress(ip(169, 254, 9, 9), 1), false, true},
        {SocketAddress(ip(8, 8, 8, 8), 1), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.address.IsLoopback(), c.loopback) << c.address;
        EXPECT_EQ(c.address.IsPrivateRange(), c.privateRange) << c.address;
    }
    EXPECT_TRUE(SocketAddress("LOCALHOST", 80).IsThisMachine());
    EXPECT_TRUE(SocketAddress(SocketAddress::MachineName(), 1).IsThisMachine());
    EXPECT_FALSE(SocketAddress(ip(192, 0, 2, 1), 1).IsThisMachine());

    EXPECT_TRUE(SocketAddress().IsEmpty());
    // Neither a channel nor its absence affects emptiness, whereas a hostname alone, even with
    // port 0, makes an address non-empty.
    EXPECT_TRUE(withChannel(SocketAddress(), 3).IsEmpty());
    EXPECT_FALSE(SocketAddress("h", 0).IsEmpty());
    EXPECT_TRUE(SocketAddress("h", 0).NeedsLookup());
    // Port 0 counts as a missing port even though the IP is known.
    EXPECT_FALSE(SocketAddress(ip(1, 2, 3, 4), 0).HasAddressAndPort());
    EXPECT_TRUE(SocketAddress(ip(1, 2, 3, 4), 5).HasAddressAndPort());
}

TEST(SocketAddress, RelayChannelCountsForEqualityOnly)
{
    const SocketAddress plain(ip(10, 0, 0, 1), 5000);
    const SocketAddress channelled = withChannel(plain, 3);
    // The two are unequal, yet neither sorts before the other. An ordered set would therefore
    // treat them as one key, while a hash set would keep both.
    EXPECT_FALSE(plain == channelled);
    EXPECT_FALSE(plain < channelled);
    EXPECT_FALSE(channelled < plain);
    EXPECT_EQ(plain.Hash(), channelled.Hash());
    // Multiplying by 65537 puts the port into both 16-bit halves before the IP is mixed in.
    // Leaving the channel out is allowed, since equal addresses still hash alike.
    EXPECT_EQ(plain.Hash(), (5000u * 65537u) ^ ip(10, 0, 0, 1));

    const SocketAddress copy = channelled;
    EXPECT_TRUE(copy == channelled);
    SocketAddress assigned;
    assigned = channelled;
    EXPECT_EQ(assigned.relayChannel(), 3);
    assigned.Clear();
    EXPECT_EQ(assigned.relayChannel(), -1);
    EXPECT_TRUE(assigned.IsEmpty());
}

TEST(SocketAddress, ComparesNamesOnlyWithoutIp)
{
    struct Case {
        SocketAddress a, b;
        bool equal, less, sameHost;
    } const cases[] = {
        {SocketAddress("a.example", 1), SocketAddress("b.example", 1), false, true, false},
        {SocketAddress("a.example", 1), SocketAddress("A.example", 1), false, false, false},
        {SocketAddress("a.example", 1), SocketAddress("a.example", 2), false, true, true},
        // With an IP the names play no part.
        {SocketAddress("10.0.0.1", 1), SocketAddress(ip(10, 0, 0, 1), 1), true, false, true},
        {SocketAddress(ip(9, 0, 0, 1), 9), SocketAddress(ip(10, 0, 0, 1), 1), false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a << " " << c.b;
        EXPECT_EQ(c.a < c.b, c.less) << c.a << " " << c.b;
        EXPECT_EQ(c.a.SameHost(c.b), c.sameHost) << c.a << " " << c.b;
    }
}

TEST(SocketAddress, BinaryAndSystemForms)
{
    const SocketAddress address = withChannel(SocketAddress(ip(192, 0, 2, 7), 0x1234), 5);
    // Eight bytes are written: a zero, the family 2, then port and IP with the high byte first. A
    // capacity of 7 is refused, and a larger one is accepted.
    char bytes[9] = {};
    EXPECT_FALSE(address.Write(bytes, 7));
    ASSERT_TRUE(address.Write(bytes, sizeof bytes));
    EXPECT_EQ(std::string(bytes, 8), std::string("\x00\x02\x12\x34\xC0\x00\x02\x07", 8));

    SocketAddress read("keep.example", 1);
    read.SetRelayChannel(9);
    EXPECT_FALSE(read.Read(bytes, 7));
    ASSERT_TRUE(read.Read(bytes, 8));
    EXPECT_EQ(read.ip(), address.ip());
    EXPECT_EQ(read.port(), 0x1234);
    EXPECT_EQ(read.hostname(), "keep.example");  // sets only port and IP
    EXPECT_EQ(read.relayChannel(), 9);
    // The second byte holds the family, so 1 in place of 2 must make the read fail.
    bytes[1] = 1;
    EXPECT_FALSE(read.Read(bytes, 8));

    sockaddr_in system{};
    address.ToSystemAddress(&system);
    EXPECT_EQ(system.sin_family, AF_INET);
    EXPECT_EQ(system.sin_port, htons(0x1234));
    EXPECT_EQ(system.sin_addr.s_addr, htonl(ip(192, 0, 2, 7)));
    // Unlike the binary read, taking a system address drops the old hostname, so the text comes
    // from the IP. 0x1234 prints as 4660, and the channel stays.
    SocketAddress back("name", 1);
    back.SetRelayChannel(4);
    ASSERT_TRUE(back.FromSystemAddress(system));
    EXPECT_EQ(back.hostname(), "");
    EXPECT_EQ(back.ToString(), "192.0.2.7:4660");
    EXPECT_EQ(back.relayChannel(), 4);
    system.sin_family = AF_INET6;
    EXPECT_FALSE(back.FromSystemAddress(system));
}

TEST(SocketAddress, LooksUpOnlyWhenNeededOrForced)
{
    SocketAddress local("localhost", 80);
    int error = -1;
    ASSERT_TRUE(local.LookUpHost(false, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(local.ip() >> 24, 127u);
    EXPECT_EQ(local.hostname(), "localhost");

    SocketAddress known("localhost", 80);
    known.AssignResolvedAddress(ip(192, 0, 2, 1));
    // The -1 shows whether a lookup ran, as the successful one above stored 0. With an IP already
    // assigned the call succeeds without touching it; forcing then replaces that IP from the name.
    error = -1;
    EXPECT_TRUE(known.LookUpHost(false, &error));
    EXPECT_EQ(error, -1);  // nothing was asked
    EXPECT_EQ(known.ip(), ip(192, 0, 2, 1));
    EXPECT_TRUE(known.LookUpHost(true));
    EXPECT_EQ(known.ip() >> 24, 127u);

    // Forcing does not help when there is no name to resolve.
    EXPECT_FALSE(SocketAddress().LookUpHost(true));
}

}  // namespace
