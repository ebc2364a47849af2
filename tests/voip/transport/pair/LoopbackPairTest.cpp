// Two transports on loopback: directly, over TCP, through reflexive candidates
// of an outside STUN server, only through the test relay, with the peer's
// candidates first, after a reset, and the checks as seen on the wire.
#include "LoopbackPair.h"

#include "support/TestPeer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using p2ppair::ChannelResult;
using p2ppair::PairOptions;
using p2ppair::PairResult;
using talk_base::SocketAddress;

namespace {

// One bit each, so cases can combine them: relay only is 1 | 2 | 8 = 11.
constexpr uint32_t kNoUdp = 1, kNoStun = 2, kNoTcp = 8;

std::string Route(const ChannelResult& c)
{
    return c.local_type + "/" + c.local_protocol + " -> " + c.remote_type + "/" + c.remote_protocol;
}

// Each route is read from its own side, so one relayed path is "relay/udp -> relaypeer/udp" for A
// and the reverse for B. A failed assertion leaves only this helper; the calling test goes on.
void ExpectAllOnRoute(const PairResult& result, const std::string& routeA, const std::string& routeB)
{
    ASSERT_TRUE(result.all_writable) << p2ppair::FormatResult(result);
    // Guards the loop below, which would pass on an empty list.
    ASSERT_EQ(result.channels.size(), 8u);
    for (const ChannelResult& c : result.channels) {
        SCOPED_TRACE(std::string(1, c.side) + " " + c.name);
        EXPECT_TRUE(c.writable);
        EXPECT_GE(c.writable_ms, 0);
        EXPECT_EQ(Route(c), c.side == 'A' ? routeA : routeB);
    }
}

bool Has(const std::vector<std::string>& kinds, const std::string& kind)
{
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

TEST(LoopbackPair, ConnectsDirectlyOverTcpThroughReflexiveCandidatesOrOnlyThroughTheRelay)
{
    zztest::TestPeer relay;
    const QJsonObject relayPorts = relay.start(QStringLiteral("relay_server.py"),
                                               {QStringLiteral("--max-seconds"), QStringLiteral("120")});
    const int relayPort = relayPorts[QStringLiteral("port")].toInt();
    // A missing "port" entry also reads as 0, so this catches a relay that did not start.
    ASSERT_NE(relayPort, 0);
    // The outside STUN server, started where it answers (tests/servers/stun_server.py).
    zztest::TestPeer stun;
    const QJsonObject stunStarted = stun.start(QStringLiteral("stun_server.py"), {});
    const int stunPort = stunStarted[QStringLiteral("port")].toInt();
    ASSERT_NE(stunPort, 0) << (stunStarted.contains(QStringLiteral("error"))
                                   ? stunStarted[QStringLiteral("error")].toString().toStdString()
                                   : "turnserver could not be started (scripts/install-deps.sh installs it)");

    struct Case {
        const char* name;
        uint32_t flags;
        bool withStun, withRelay, early;
        const char* routeA;
        const char* routeB;
        const char* kindOfA;  // a candidate A must have sent
    };
    // The flags rule out kinds until the wanted one is left, so the route shows that this kind
    // works by itself. Beside a STUN server with nothing ruled out, the direct route must still
    // win. With the peer's candidates first, the pair must end on the same route as in the plain
    // case.
    const Case cases[] = {
        {"direct", 0, false, false, false, "local/udp -> local/udp", "local/udp -> local/udp", "local/udp"},
        {"peer's candidates first", 0, false, false, true, "local/udp -> local/udp", "local/udp -> local/udp",
         "local/udp"},
        {"no udp", kNoUdp, false, false, false, "local/tcp -> local/tcp", "local/tcp -> local/tcp", "local/tcp"},
        {"stun server beside udp", 0, true, false, false, "local/udp -> local/udp", "local/udp -> local/udp",
         "stun/udp"},
        {"reflexive only", kNoUdp | kNoTcp, true, false, false, "stun/udp -> stun/udp", "stun/udp -> stun/udp",
         "stun/udp"},
        {"relay only", kNoUdp | kNoStun | kNoTcp, false, true, false, "relay/udp -> relaypeer/udp",
         "relaypeer/udp -> relay/udp", "relay/udp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairOptions options;
        options.flags = c.flags;
        options.early = c.early;
        options.timeout_ms = 15000;
        options.sent_by_a = c.kindOfA;
        if (c.withStun)
            options.stun = SocketAddress("127.0.0.1", stunPort);
        if (c.withRelay) {
            options.relay = SocketAddress("127.0.0.1", relayPort);
            options.relay_token = "0123456789abcdef";
        }
        const PairResult result = RunLoopbackPair(options);
        ExpectAllOnRoute(result, c.routeA, c.routeB);
        // Asked apart from the route, because a candidate can be sent and not chosen: with the
        // STUN server beside UDP, A must have sent stun/udp while the route stays local/udp.
        EXPECT_TRUE(Has(result.candidate_kinds[0], c.kindOfA)) << p2ppair::FormatResult(result);
        EXPECT_TRUE(result.error.empty()) << result.error;
    }
}

TEST(LoopbackPair, AfterOneSideStartsOverBothMeetOnTheNewGenerations)
{
    PairOptions options;
    options.reset = true;
    options.timeout_ms = 20000;
    const PairResult result = RunLoopbackPair(options);
    // The route is the same as without a reset, so only the generations below show that the pair
    // really met again.
    ExpectAllOnRoute(result, "local/udp -> local/udp", "local/udp -> local/udp");
    for (const ChannelResult& c : result.channels) {
        SCOPED_TRACE(std::string(1, c.side) + " " + c.name);
        // B finds its route dead and gathers a second session; A's own restart is its generation 0 again.
        EXPECT_EQ(c.side == 'A' ? c.remote_generation : c.local_generation, 1u);
    }
}

// What tshark prints for each binding request on the pair's ports: time, then username.
std::vector<std::pair<double, std::string>> ReadChecks(const std::string& path)
{
    std::vector<std::pair<double, std::string>> checks;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double at = 0;
        std::string username;
        // Both fields must be there, so a line with a time but no username is dropped. "0.480
        // abcd" becomes {0.48, "abcd"}. A file that cannot be opened gives an empty list.
        if (fields >> at >> username)
            checks.push_back({at, username});
    }
    return checks;
}

bool WaitForText(const std::string& path, const std::string& text, int ms)
{
    // The file is opened anew for each look, since another process is still writing it. 20000 ms
    // make 400 looks; below 50 ms there would be none.
    for (int i = 0; i < ms / 50; ++i) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        if (all.str().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(LoopbackPair, ChecksOnTheWireCarryTheRemoteFragmentFirstAndComeEvery480MsOnceWritable)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "capturing on lo needs root";
    QTemporaryDir dir;
    const std::string out = dir.filePath("checks.txt").toStdString();
    const std::string err = dir.filePath("tshark.err").toStdString();
    // Each process gets a block of 20 ports by its id, so test runs side by side seldom meet. Id
    // 1234 gives 34 * 20, thus 42680 to 42699; the highest block ends at 45999.
    const int base = 42000 + static_cast<int>(getpid() % 200) * 20;
    PairOptions options;
    options.channels = {"audio_rtp"};
    options.min_port = base;
    options.max_port = base + 19;
    // Long enough for five checks after the pair became writable, however late
    // that was on a busy machine.
    options.hold_ms = 4500;
    // The shell writes its own process id here and then becomes tshark through exec, which keeps
    // the id. The signal sent later thus reaches tshark and not a shell around it.
    const std::string pidFile = dir.filePath("tshark.pid").toStdString();
    // Ended by the test once the pair is done; the duration only bounds a test that failed on the way.
    const std::string command = "sh -c 'echo $$ > " + pidFile + "; exec tshark -l -i lo -f \"udp portrange "
        + std::to_string(base) + "-" + std::to_string(base + 19)
        + "\" -Y stun.type==0x0001 -T fields -e frame.time_relative -e stun.att.username -a duration:60' > '" + out
        + "' 2> '" + err + "' &";
    // The command ends in &, so a zero here says only that the shell put it in the background.
    // Whether tshark captures is learned from its error output.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The pair must not start before the capture does, or its first checks would be missing.
    ASSERT_TRUE(WaitForText(err, "Capturing on", 20000)) << "tshark did not start capturing";
    const PairResult result = RunLoopbackPair(options);
    pid_t tshark = 0;
    std::ifstream(pidFile) >> tshark;
    // With 0 kill would signal the test's own process group, so an unread id has to stop the test
    // here.
    ASSERT_GT(tshark, 0);
    kill(tshark, SIGINT);
    // The closing count comes once tshark is finishing, so the checks are read only after this
    // wait.
    ASSERT_TRUE(WaitForText(err, "captured", 20000)) << "tshark did not end";
    ASSERT_TRUE(result.all_writable) << p2ppair::FormatResult(result);

    const ChannelResult& a = result.channels[0];
    ASSERT_EQ(a.side, 'A');
    const std::vector<std::pair<double, std::string>> checks = ReadChecks(out);
    std::vector<double> pingsOfA;
    for (const auto& [at, username] : checks) {
        // Both directions are in the capture. A's checks name B's fragment first and then its own;
        // B's have them the other way round and are left out.
        if (username == a.remote_fragment + a.local_fragment)
            pingsOfA.push_back(at);
    }
    // Writable after the first answered check: the rest fall in the hold, one every 480 ms.
    ASSERT_GE(pingsOfA.size(), 5u) << checks.size() << " checks captured";
    std::vector<double> gaps;
    // Begins at the third check: the gap between the first two spans the change to writable and
    // need not be 480 ms. Five checks leave three gaps.
    for (size_t i = 2; i < pingsOfA.size(); ++i)
        gaps.push_back(pingsOfA[i] - pingsOfA[i - 1]);
    // One skipped check would make a gap of about 0.96 s, while 0.9 still allows for a check that
    // is merely late.
    for (double gap : gaps)
        EXPECT_LT(gap, 0.9);  // none skipped
    std::sort(gaps.begin(), gaps.end());
    // The median, so that one late check and the short gap after it on a busy machine do not
    // decide the result.
    const double median = gaps[gaps.size() / 2];
    EXPECT_GT(median, 0.44);
    EXPECT_LT(median, 0.54);
}

}  // namespace
