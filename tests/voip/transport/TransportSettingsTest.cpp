/*
 * Checks the transport's settings and the small types around them: the memory layout of one
 * notification, the defaults and option words of JTransportPrm, and how MyCryptString hands out a
 * password. The layout is checked at compile time. The settings tests start from a fresh object
 * and compare its public fields after SetDefaults or ParseOptions, and the password test looks at
 * the copied bytes, including those that must stay untouched.
 */
#include "voip/transport/CryptString.h"
#include "voip/transport/JTransportPrm.h"
#include "voip/transport/TransportInterfaces.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Notification 4 carries isVideo and the start time as two 32-bit values.
static_assert(sizeof(PlaybackStreamStartedData::isVideo) == 4);
// The time follows the flag without a gap; a change that moved it would stop the build.
static_assert(offsetof(PlaybackStreamStartedData, startTimeMs) == 4);

TEST(JTransportPrm, SetDefaultsLeavesThePlatformDecisionsToTheParamsFile)
{
    // Each field checked for a reset is first given a value other than its default, so one that
    // SetDefaults forgets is noticed.
    JTransportPrm prm;
    prm.stunAddress = "192.0.2.1:3478";
    prm.relayConfig = "UDP:192.0.2.2:80";
    prm.relayClient = false;
    prm.relayToken = "guid";
    prm.minPort = 5;
    prm.maxPort = 6;
    prm.allocatorFlags = 3;
    prm.pstnMode = true;
    prm.proxy.type = 2;
    prm.proxy.autoDetect = false;
    prm.proxy.password = "secret";
    prm.userAgent = "agent";
    prm.rtpDumpMode = 1;
    prm.rtpFiles[5] = "video.sent";
    prm.logPref = "x";
    prm.logPath = "/tmp";
    prm.logMode = 1;

    prm.SetDefaults();
    EXPECT_EQ(prm.stunAddress, "");
    EXPECT_EQ(prm.relayConfig, "");
    EXPECT_TRUE(prm.relayClient);
    EXPECT_EQ(prm.relayToken, JTransportPrm::DefaultRelayToken());
    EXPECT_EQ(prm.relayToken.size(), 16u);
    EXPECT_EQ(prm.minPort, 0);
    EXPECT_EQ(prm.maxPort, 0);
    EXPECT_EQ(prm.allocatorFlags, 0u);
    EXPECT_FALSE(prm.pstnMode);
    EXPECT_EQ(prm.proxy.type, 0);
    EXPECT_TRUE(prm.proxy.autoDetect);
    EXPECT_EQ(prm.proxy.password, "");
    EXPECT_EQ(prm.userAgent, "");
    // -1 differs from both 0 and 1, so it leaves the choice of off or on open.
    EXPECT_EQ(prm.rtpDumpMode, -1);
    EXPECT_EQ(prm.logMode, -1);
    EXPECT_EQ(prm.logPath, ".");
    // Only the shape is compared, digits in groups of 4, 2, 2, 2 and 2; the "x" set above does not
    // fit it.
    EXPECT_TRUE(std::regex_match(prm.logPref, std::regex(R"(\d{4}\.\d\d\.\d\d_\d\d\.\d\d)")))
        << prm.logPref;
    EXPECT_EQ(prm.rtpFiles[5], "video.sent");  // dump names survive
}

TEST(JTransportPrm, ParsesOptionWords)
{
    // The result is the number of words used: 2 for an option with its value, 0 if the first word
    // is not known or there is none, and -1 for a bad or missing value, with a message. Ports are
    // kept in 16 bits, so 70000 becomes 70000 - 65536 = 4464.
    struct Case {
        std::vector<const char*> words;
        int result;
        std::string printed;
        std::function<bool(const JTransportPrm&)> check;
    } const cases[] = {
        {{"-stun", "192.0.2.7:3478"}, 2, "",
         [](const JTransportPrm& p) { return p.stunAddress == "192.0.2.7:3478"; }},
        {{"-stun", "stun.invalid:3478"}, -1, "error: unable to parse IP adress stun.invalid:3478\n",
         [](const JTransportPrm& p) { return p.stunAddress.empty(); }},
        {{"-stun", "192.0.2.7"}, -1, "error: unable to parse IP adress 192.0.2.7\n", nullptr},
        {{"-relay_client", "UDP:192.0.2.2:80"}, 2, "",
         [](const JTransportPrm& p) { return p.relayConfig == "UDP:192.0.2.2:80" && p.relayClient; }},
        {{"-relay_peer", "TCP:192.0.2.2:443"}, 2, "",
         [](const JTransportPrm& p) { return p.relayConfig == "TCP:192.0.2.2:443" && !p.relayClient; }},
        {{"-relay_pstn", "UDP:192.0.2.3:80"}, 2, "",
         [](const JTransportPrm& p) {
             // 11 is 1 + 2 + 8, the flags that "-no udp", "-no stun" and "-no tcp" set, which
             // leaves relay as the only kind allowed.
             return p.relayClient && p.pstnMode && p.allocatorFlags == 11 && p.relayConfig.size() == 16;
         }},
        {{"-no", "relay"}, 2, "", [](const JTransportPrm& p) { return p.allocatorFlags == 4; }},
        {{"-no", "udp"}, 2, "", [](const JTransportPrm& p) { return p.allocatorFlags == 1; }},
        {{"-no", "tcp"}, 2, "", [](const JTransportPrm& p) { return p.allocatorFlags == 8; }},
        {{"-no", "stun"}, 2, "", [](const JTransportPrm& p) { return p.allocatorFlags == 2; }},
        {{"-no", "ssl"}, -1, "error: unrecognized option ssl\n",
         [](const JTransportPrm& p) { return p.allocatorFlags == 0; }},
        {{"-min_port", "70000"}, 2, "", [](const JTransportPrm& p) { return p.minPort == 4464; }},
        {{"-max_port", "6000"}, 2, "", [](const JTransportPrm& p) { return p.maxPort == 6000; }},
        {{"-max_port"}, -1, "error: not enough options for -max_port parameter ", nullptr},
        {{"-verbose", "1"}, 0, "", nullptr},
        {{}, 0, "", nullptr},
    };
    for (const Case& c : cases) {
        // A new object for each case, since the flags of one "-no" would otherwise carry over to
        // the next.
        JTransportPrm prm;
        std::ostringstream printed;
        const std::string label = c.words.empty() ? "(none)" : c.words[0];
        EXPECT_EQ(prm.ParseOptions(static_cast<int>(c.words.size()), c.words.data(), printed), c.result)
            << label;
        EXPECT_EQ(printed.str(), c.printed) << label;
        if (c.check) {
            EXPECT_TRUE(c.check(prm)) << label;
        }
    }
    EXPECT_TRUE(JTransportPrm::Usage().starts_with(
        "transport: [-stun <addr>] [-relay <udp|tcp|ssl> <addr>] [-no <udp|tcp|stun|relay>] "
        "[-min_port <n>] [-max_port <n>]"));
}

TEST(MyCryptString, CopiesOutThePasswordAndNeverEncodesIt)
{
    // The length is given because the password contains a zero byte, at which a plain C string
    // would end.
    const MyCryptString secret(std::string("pa\0ss", 5));
    EXPECT_EQ(secret.GetLength(), 5u);
    EXPECT_EQ(secret.UrlEncode(), "");

    // Longer than the password on purpose: the copy must shrink it to 5 bytes and leave no old 9
    // behind.
    std::vector<unsigned char> raw{9, 9, 9, 9, 9, 9, 9, 9};
    secret.CopyRawTo(&raw);
    EXPECT_EQ(raw, (std::vector<unsigned char>{'p', 'a', 0, 's', 's'}));

    char buffer[8];
    // The filler shows where writing stops. Without a terminator, byte 5 is still 'x'; with one,
    // byte 5 is zero and byte 6 is still 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    secret.CopyTo(buffer, false);
    EXPECT_EQ(std::string(buffer, 6), std::string("pa\0ssx", 6));
    secret.CopyTo(buffer, true);
    EXPECT_EQ(std::string(buffer, 7), std::string("pa\0ss\0x", 7));

    const std::unique_ptr<talk_base::CryptStringImpl> copy = secret.Copy();
    std::vector<unsigned char> copied;
    copy->CopyRawTo(&copied);
    EXPECT_EQ(copied, (std::vector<unsigned char>{'p', 'a', 0, 's', 's'}));
}

}  // namespace
