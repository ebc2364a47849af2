// The transport core: its relay text, candidate keys, gateway candidates and
// dump classification; the send attempts; and, on loopback, candidates held
// until a sender comes, the gateway mode, the dump files it opens and the
// thread a route change reaches the call on.
#include "voip/base/DiagnosticLog.h"
#include "voip/base/NetworkManager.h"
#include "voip/transport/Candidate.h"
#include "voip/transport/CandidateJson.h"
#include "voip/transport/JTransportCore.h"
#include "voip/transport/JTransportPrm.h"
#include "voip/transport/P2PTransportChannel.h"
#include "voip/transport/Transport.h"
#include "voip/transport/TransportCoreText.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QTemporaryDir>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using cricket::Candidate;
using talk_base::SocketAddress;

namespace {

TEST(TransportCoreText, RelayConfiguration)
{
    struct Case {
        const char* text;
        std::vector<std::vector<std::string>> groups;  // "proto host:port"
    };
    const Case cases[] = {
        {"udp:1.2.3.4:5", {{"udp 1.2.3.4:5"}}},  // 13 characters, lower-case prefix
        {"UDP:1.2.3:45", {}},                     // 12 characters
        {"UDP:1.2.3:4", {}},                      // 11 characters
        {"TLS:1.2.3.4:5678", {}},
        {"UDP:relay.example", {}},  // no port: no colon
        {" \tTcP:10.0.0.1:443\r\n", {{"tcp 10.0.0.1:443"}}},
        {"SSL:10.0.0.2:443;UDP:10.0.0.3:3478|UDP:10.0.0.4:3478",
         {{"ssltcp 10.0.0.2:443", "udp 10.0.0.3:3478"}, {"udp 10.0.0.4:3478"}}},
        {"||;;UDP:10.0.0.5:3478;;|;|", {{"udp 10.0.0.5:3478"}}},
        {"TLS:10.0.0.1:443|UDP:10.0.0.6:3478", {{"udp 10.0.0.6:3478"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::vector<std::string>> got;
        for (const auto& group : ParseRelayConfig(c.text)) {
            // A group is added before its servers are read, so an empty group from the parser
            // would show up as a mismatch.
            got.emplace_back();
            for (const cricket::ProtocolAddress& server : group)
                got.back().push_back(std::string(cricket::ProtocolName(server.proto)) + " "
                                     + server.address.ToString());
        }
        EXPECT_EQ(got, c.groups);
    }
}

// The key ignores the credentials but includes the port. Without the port, 50000 and 50002 on one
// host would share a key and one would push the other out while they wait.
TEST(TransportCoreText, PendingKeyTellsPortsApart)
{
    const Candidate a("audio_rtp", "udp", SocketAddress("10.0.0.9", 50000), 1.0f, "u", "p", "relay", "eth0", 0);
    Candidate samePlace = a;
    samePlace.set_username("other");  // a re-gathered candidate of the same place replaces the earlier one
    Candidate otherPort = a;
    otherPort.set_address(SocketAddress("10.0.0.9", 50002));
    EXPECT_EQ(PendingCandidateKey(a), PendingCandidateKey(samePlace));
    EXPECT_NE(PendingCandidateKey(a), PendingCandidateKey(otherPort));
}

TEST(TransportCoreText, GatewayCandidatesInOrder)
{
    const auto texts = PstnCandidateTexts();
    const struct {
        const char* name;
        const char* username;
        const char* password;
    } expected[] = {{"audio_rtp", "il55163890395090", "3Gv9sLmYpQ2xWnRt"},
                    {"audio_rtcp", "bd58049545733274", "3Gv9sLmYpQ2xWnrT"}};
    // Each text is a list of exactly one candidate, RTP first and RTCP second. The two passwords
    // differ only in the case of their last two letters, so one copied over the other is easily
    // overlooked.
    for (size_t i = 0; i < 2; ++i) {
        std::vector<Candidate> list;
        ASSERT_TRUE(ReadCandidateList(texts[i], &list));
        ASSERT_EQ(list.size(), 1u);
        const Candidate& c = list[0];
        EXPECT_EQ(c.name(), expected[i].name);
        EXPECT_EQ(c.username(), expected[i].username);
        EXPECT_EQ(c.password(), expected[i].password);
        EXPECT_EQ(c.type(), "relaypstn");
        EXPECT_EQ(c.protocol(), "udp");
        // The address is the number 1 with port 0, and the reader has to let both through; the
        // type "relaypstn" is what marks these candidates.
        EXPECT_EQ(c.address().ip(), 1u);
        EXPECT_EQ(c.address().port(), 0);
        EXPECT_EQ(c.network_name(), "0");
        EXPECT_FLOAT_EQ(c.preference(), 1.0f);
    }
}

// A second byte of 192, 200 or 207 counts as RTCP, while the neighbours 199 and 208 do not. A
// packet of one byte has no second byte and must be refused by its length. The lengths are given
// to the strings explicitly because one of them contains a zero byte.
TEST(TransportCoreText, RtcpByItsSecondByte)
{
    const struct {
        std::string bytes;
        bool rtcp;
    } cases[] = {{std::string("\x80\xc0", 2), true},  {std::string("\x80\xc8", 2), true},
                 {std::string("\x80\xcf", 2), true},  {std::string("\x80\xd0", 2), false},
                 {std::string("\x80\xc7", 2), false}, {std::string("\x80\x00", 2), false},
                 {std::string("\x80", 1), false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsRtcpPacket(c.bytes.data(), c.bytes.size()), c.rtcp) << int(uint8_t(c.bytes.back()));
}

// A channel whose sends answer from a script and which may stop being
// writable after a given attempt.
class ScriptedChannel final : public cricket::TransportChannel {
public:
    // One result is scripted per attempt. Attempts count from 1, so an unwritableAfter of 0 never
    // applies and the channel stays writable.
    ScriptedChannel(std::vector<int> results, int unwritableAfter)
        : TransportChannel("audio_rtp", ""), _results(std::move(results)), _unwritableAfter(unwritableAfter)
    {
        SetWritableFlag(true);
    }
    int SendPacket(const char*, size_t) override
    {
        // at() throws when the sender tries more often than the script allows, so an extra attempt
        // cannot go unnoticed.
        const int result = _results.at(static_cast<size_t>(attempts));
        // The flag drops after the result is picked, so an attempt can succeed and still leave the
        // channel unwritable.
        if (++attempts == _unwritableAfter)
            SetWritableFlag(false);
        return result;
    }
    int SetOption(int, int) override { return 0; }
    int GetError() override { return 0; }
    int attempts = 0;

private:
    std::vector<int> _results;
    int _unwritableAfter;
};

// There are at most three attempts, a result of 0 counts as a failure like -1, and the channel is
// checked again before a retry. The packet is to be recorded as sent if it went out or if three
// attempts failed on a channel still writable; it is not if the channel stopped being writable
// after a failure. With {-1, -1, 100} and the flag dropping after the second, the 100 is never
// reached.
TEST(TransportCoreSend, AttemptsWhileWritable)
{
    struct Case {
        const char* what;
        std::vector<int> results;
        int unwritableAfter;  // 0: stays writable
        int attempts;
        int result;
        bool recordSent;
    };
    const Case cases[] = {
        {"first attempt sends", {100}, 0, 1, 100, true},
        {"third attempt sends", {-1, 0, 100}, 0, 3, 100, true},
        {"three failures, still writable", {-1, -1, -1}, 0, 3, -1, true},
        {"unwritable after the first failure", {-1, 100}, 1, 1, -1, false},
        {"unwritable after a send", {100}, 1, 1, 100, true},
        {"unwritable after the second failure", {-1, -1, 100}, 2, 2, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedChannel channel(c.results, c.unwritableAfter);
        // Starts as the opposite of what is expected, so a call that leaves it unwritten fails.
        bool recordSent = !c.recordSent;
        EXPECT_EQ(JTransportCore::SendWithAttempts(channel, "x", 1, &recordSent), c.result);
        EXPECT_EQ(channel.attempts, c.attempts);
        EXPECT_EQ(recordSent, c.recordSent);
    }
}

// Messages arrive on a transport thread while the test thread looks on, hence the lock. The three
// lists run in parallel: index i is the same message in each.
class Outbox final : public ISendMsg {
public:
    bool SendMsg(const std::string& name, const std::string& text, bool flag) override
    {
        std::lock_guard lock(mutex);
        texts.push_back(text);
        names.push_back(name);
        flags.push_back(flag);
        return true;
    }
    // Takes the lock itself, and the mutex is not recursive, so it must not be called by a test
    // that already holds it.
    size_t count()
    {
        std::lock_guard lock(mutex);
        return texts.size();
    }
    std::mutex mutex;
    std::vector<std::string> texts, names;
    std::vector<bool> flags;
};

class TransportCoreLoopback : public ::testing::Test {
protected:
    // The scope is static and shared by all cores, so it is set before a test builds one and put
    // back afterwards, or later tests would stay on loopback.
    void SetUp() override { JTransportCore::SetNetworkScope(JTransportCore::LoopbackOnlyScope()); }
    void TearDown() override { JTransportCore::SetNetworkScope({}); }

    // Real time: these tests run real threads, not a fake clock.
    static void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST_F(TransportCoreLoopback, CandidatesGatheredBeforeTheSenderGoOutOneTextEachWhenItComes)
{
    JTransportPrm prm;
    prm.rtpDumpMode = 0;
    JTransportCore core("call", prm);
    ASSERT_TRUE(core.CreateChannel("audio_rtp"));
    ASSERT_TRUE(core.CreateChannel("audio_rtcp"));
    // A channel name can be created once only; the second call is refused.
    EXPECT_FALSE(core.CreateChannel("audio_rtp"));
    core.Connect();
    // Gathering runs to its end with no sender set, so what arrives later can only come from the
    // candidates held back.
    Wait(1200);
    Outbox outbox;
    core.SetMsgSender(&outbox);
    Wait(200);
    // Held to the end of the test, because the lists are read directly from here on.
    std::lock_guard lock(outbox.mutex);
    ASSERT_GE(outbox.texts.size(), 2u);
    std::set<std::string> keys, channels;
    for (size_t i = 0; i < outbox.texts.size(); ++i) {
        std::vector<Candidate> list;
        ASSERT_TRUE(ReadCandidateList(outbox.texts[i], &list));
        ASSERT_EQ(list.size(), 1u);
        channels.insert(list[0].name());
        keys.insert(PendingCandidateKey(list[0]));
        EXPECT_EQ(outbox.names[i], "call");
        EXPECT_FALSE(outbox.flags[i]);
    }
    // As many different keys as texts means that no place was sent twice.
    EXPECT_EQ(keys.size(), outbox.texts.size());
    EXPECT_EQ(channels, (std::set<std::string>{"audio_rtcp", "audio_rtp"}));
    // The outbox is declared after the core and so is destroyed before it; the callbacks are
    // removed while both still exist.
    core.RemoveAllCallbacks();
}

// The peer ranks our networks in the order their candidates reach it, and
// checks the pairs in that rank: the candidates go out in the order gathered,
// which is the networks' likelihood, wherever their addresses sort. A
// candidate gathered again for the same place keeps its place.
TEST_F(TransportCoreLoopback, CandidatesGoOutInTheOrderGatheredWhereverTheirAddressesSort)
{
    struct Case {
        const char* what;
        std::vector<const char*> addresses;  // of the networks "n0", "n1", ... in the order gathered
        bool senderFirst;                    // the sender is there as they come, else it comes after
    };
    // In the second case the networks n0, n1 and n2 have addresses that sort as n1, n2, n0, and in
    // the third as n1, n0, n2. A store ordered by address would send them that way; the expected
    // order is n0, n1, n2 throughout.
    const Case cases[] = {
        {"the likeliest sorts first", {"10.200.0.1", "10.201.1.1", "10.201.2.1"}, false},
        {"the likeliest sorts last", {"192.168.1.20", "172.17.0.1", "172.18.0.1"}, false},
        {"the likeliest sorts in the middle", {"10.201.5.1", "10.201.1.1", "10.201.9.1"}, false},
        {"sorting last, sent as they come", {"192.168.1.20", "172.17.0.1", "172.18.0.1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JTransportPrm prm;
        prm.rtpDumpMode = 0;
        JTransportCore core("call", prm);
        Outbox outbox;
        if (c.senderFirst)
            core.SetMsgSender(&outbox);
        std::vector<std::string> gathered;
        std::vector<Candidate> burst;
        for (size_t i = 0; i < c.addresses.size(); ++i) {
            gathered.push_back("n" + std::to_string(i));
            burst.emplace_back("audio_rtp", "udp", SocketAddress(c.addresses[i], 50000), 1.0f, "u", "p", "local",
                               gathered.back(), 0);
        }
        // The same place as the first candidate under new credentials, so it has the same key.
        // Held back, it takes over the first one's entry and its position; with a sender present,
        // the first is already gone and this one follows as a fourth text.
        Candidate again = burst[0];
        again.set_username("again");
        cricket::Transport* transport = core.transport();
        // Raised on the signaling thread, and Invoke returns only when both signals have been
        // handled, so the sender that is set afterwards finds a complete list.
        talk_base::Invoke(*transport->signaling_thread(), [&] {
            transport->CandidatesFound(transport, burst);
            transport->CandidatesFound(transport, {again});
        });
        if (!c.senderFirst)
            core.SetMsgSender(&outbox);
        // The empty call waits for the signaling thread, in place of a sleep, before the outbox is
        // read.
        talk_base::Invoke(*transport->signaling_thread(), [] {});
        std::vector<std::string> sent, usernames;
        std::lock_guard lock(outbox.mutex);
        for (const std::string& text : outbox.texts) {
            std::vector<Candidate> list;
            ASSERT_TRUE(ReadCandidateList(text, &list));
            ASSERT_EQ(list.size(), 1u);
            sent.push_back(list[0].network_name());
            usernames.push_back(list[0].username());
        }
        // Sent as they came, the first one goes again with its new credentials.
        std::vector<std::string> expected = gathered;
        if (c.senderFirst)
            expected.push_back(gathered[0]);
        EXPECT_EQ(sent, expected);
        ASSERT_FALSE(usernames.empty());
        // The renewed username is on the last text if they were sent as they came, and on the
        // first if they were held.
        EXPECT_EQ(usernames[c.senderFirst ? usernames.size() - 1 : 0], "again");
        core.RemoveAllCallbacks();
    }
}

TEST_F(TransportCoreLoopback, GatewayModeSendsNothingAndTakesItsTwoCandidates)
{
    JTransportPrm prm;
    prm.rtpDumpMode = 0;
    prm.pstnMode = true;
    prm.allocatorFlags = 11;  // relay ports only, and no relay configured
    JTransportCore core("", prm);
    Outbox outbox;
    core.SetMsgSender(&outbox);
    ASSERT_TRUE(core.CreateChannel("audio_rtp"));
    ASSERT_TRUE(core.CreateChannel("audio_rtcp"));
    core.Connect();
    Wait(300);
    EXPECT_EQ(outbox.count(), 0u);
    for (const char* name : {"audio_rtp", "audio_rtcp"}) {
        SCOPED_TRACE(name);
        cricket::P2PTransportChannel* channel = core.transport()->FindChannel(name)->GetP2PChannel();
        ASSERT_NE(channel, nullptr);
        // Nobody passes a message to the core here: it adds the gateway candidates itself, and
        // each channel gets just the one that bears its name.
        const auto remote = channel->remote_candidates();
        ASSERT_EQ(remote.size(), 1u);
        EXPECT_EQ(remote[0].candidate.type(), "relaypstn");
    }
    core.RemoveAllCallbacks();
}

TEST_F(TransportCoreLoopback, RecordingWithAMissingNameNamesAllSixFromThePrefix)
{
    QTemporaryDir dir;
    JTransportPrm prm;
    prm.rtpDumpMode = 1;
    prm.logPath = dir.path().toStdString();
    prm.logPref = "call";
    // Fills entries 0 to 4 and leaves entry 5 empty. One missing name is enough to make all six
    // come from the prefix, so given and derived names never mix.
    for (size_t i = 0; i < 5; ++i)
        prm.rtpFiles[i] = dir.filePath(QString("given%1.rtp").arg(i)).toStdString();
    {
        // Constructing the core is enough to open the files; no channel is created. The inner
        // scope ends the core before its files are examined and the directory is removed.
        JTransportCore core("", prm);
    }
    for (const char* name : {"call_audio_in.rtp", "call_video_in.rtp", "call_audio_out.rtp", "call_video_out.rtp",
                             "call_audio_outsent.rtp", "call_video_outsent.rtp"}) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.filePath(name).toUtf8().constData(), &info), 0) << name;
        // Recorded calls are private, so only the owner may read or write the files.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("given0.rtp")));
}

// A peer that lists more candidates than a text carries makes one line that
// says how many were left out and names a few, each part bounded: the peer
// sets how many there are and what they are called.
TEST_F(TransportCoreLoopback, TheLeftOutLineNamesAFewOfAPeersExtraCandidates)
{
    JTransportPrm prm;
    prm.rtpDumpMode = 0;
    JTransportCore core("call", prm);
    ASSERT_TRUE(core.CreateChannel("audio_rtp"));
    // Compact, as a peer may write it, to fit 302 in a text; the first three
    // left out with a long name holding a line end, and a long host.
    std::string text = R"({"candidate":[)";
    for (size_t i = 0; i < kMaxCandidatesPerText + 238; ++i) {
        // With the limit of 64, these are the candidates 64, 65 and 66, the first ones past it. Of
        // the 238 left out, three are named and 235 are counted as others.
        const bool named = i >= kMaxCandidatesPerText && i < kMaxCandidatesPerText + 3;
        // The doubled backslash leaves an escape in the JSON, which becomes a real line end when
        // parsed. Written to the log as it is, it would begin a line of the peer's choosing.
        const std::string name = named ? "audio_rtp" + std::string(300, 'n') + "\\nforged line" : "audio_rtp";
        const std::string host = named ? std::string(200, 'h') : "10.0.0.1";
        text += std::string(i ? "," : "") + R"({"generation":0,"proto":"udp","priority":1.0,"ip":")" + host + R"(","port":")"
            + std::to_string(50000 + i) + R"(","type":"local","name":")" + name
            + R"(","network_name":"eth0","username":"u","password":"p"})";
    }
    text += "]}";
    // The text has to stay under the byte limit, so that it is the number of candidates that is
    // tested and not the size.
    ASSERT_LT(text.size(), kMaxCandidateTextBytes);
    auto log = std::make_shared<std::ostringstream>();
    talk_base::DiagnosticLog::AddOutput(log, talk_base::LS_WARNING);
    // The output is attached only around this call, so the line must be written before the call
    // returns.
    core.ReceiveMsg(text);
    talk_base::DiagnosticLog::RemoveOutput(log.get());
    std::vector<std::string> lines;
    std::istringstream in(log->str());
    for (std::string line; std::getline(in, line);) {
        // Looking for "forged" as well catches a name that broke out onto a line of its own, which
        // would make the count two.
        if (line.find("left out") != std::string::npos || line.find("forged") != std::string::npos)
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u) << log->str().substr(0, 2000);
    EXPECT_NE(lines[0].find("lists 64 candidates and 238 more, left out: audio_rtp"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("; and 235 others"), std::string::npos) << lines[0];
    // Three full names and hosts would take over 1500 characters, so staying below 1000 shows that
    // they are shortened.
    EXPECT_LT(lines[0].size(), 1000u) << lines[0];
    core.RemoveAllCallbacks();
}

// The call reads the new route off the channel's best connection, which the
// worker changes: the change must reach it there, not later from another thread.
TEST_F(TransportCoreLoopback, RouteChangeReachesTheCallOnTheWorkerAtOnce)
{
    JTransportPrm prm;
    prm.rtpDumpMode = 0;
    JTransportCore core("", prm);
    ASSERT_TRUE(core.CreateChannel("audio_rtp"));
    talk_base::Thread& worker = *core.transport()->worker_thread();
    std::vector<bool> onWorker;  // written on the transport's threads, read once both are idle
    core.RouteChanged.Connect([&](cricket::TransportChannel*, const Candidate&, const Candidate&) {
        onWorker.push_back(worker.IsCurrent());
    });
    talk_base::Invoke(worker, [&] {
        cricket::TransportChannel* channel = core.transport()->FindChannel("audio_rtp");
        channel->BestRouteChanged(channel, Candidate(), Candidate());
        // Checked inside the worker's own call: the handler must have run before the signal
        // returned. A change posted to another thread would leave the count at 0 here.
        EXPECT_EQ(onWorker.size(), 1u);
    });
    // Gives the signaling thread its turn, so that a second, late delivery would appear as an
    // extra entry.
    talk_base::Invoke(*core.transport()->signaling_thread(), [] {});
    EXPECT_EQ(onWorker, std::vector<bool>{true});
}

}  // namespace
