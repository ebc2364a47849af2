/*
 * Drives CallSignalling from both ends and checks what reaches the other side. Text from the
 * transport goes in through SendMsg and is read back from the host's list of sent texts; text from
 * the peer goes in through OnTransportMsgReceived and shows up as transport events, codec choices
 * or peer information. Most tests share a fixture whose fake clock advances only when the test
 * runs the worker, so a flush delay can be pinned to the millisecond. Later tests hand output in
 * from inside the host's callback and from a second, real thread, where order and completeness
 * count rather than exact times.
 */
#include "tests/voip/signalling/SignallingTestSupport.h"
#include "voip/base/Clock.h"
#include "voip/transport/Candidate.h"
#include "voip/transport/CandidateJson.h"
#include "voip/transport/JsonMembers.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <string>
#include <vector>

using namespace voip;
using namespace voip::test;

namespace {

// Ports are written as JSON numbers, which is what Ports reads back. The "candidate" member comes
// into being with the first append, so an empty port list gives an object without it.
std::string Candidates(const char* channel, std::initializer_list<int> ports)
{
    Json::Value message(Json::objectValue);
    for (int port : ports) {
        Json::Value candidate(Json::objectValue);
        candidate["name"] = channel;
        candidate["port"] = port;
        message["candidate"].append(candidate);
    }
    return CallSignalling::WriteCompact(message);
}

// A text that does not parse is recorded as a failure and printed, but EXPECT does not end the
// test: the caller goes on with whatever value holds.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(ParseJson(text, &value)) << text;
    return value;
}

// Keeps the order of the message, so comparing with a literal list checks order as well as
// content. A message without candidates gives an empty list. The ports must be numbers: asInt does
// not convert the text ports that FullCandidate writes.
std::vector<int> Ports(const Json::Value& message)
{
    std::vector<int> ports;
    for (const Json::Value& candidate : message["candidate"])
        ports.push_back(candidate["port"].asInt());
    return ports;
}

// The order of the members matters: signalling is built from worker and host, and worker from
// clock, so each must be declared before its user. Destruction runs the other way, and signalling
// goes first, while the transport a test gave it still exists.
struct SignallingTest : ::testing::Test {
    talk_base::FakeClock clock;
    talk_base::Thread worker{clock};
    FakeHost host;
    FakeTransport transport;
    CallSignalling signalling{worker, host, kCallOrdinary, true, true, false};

    void Run(int ms) { talk_base::RunFor(worker, clock, ms); }
    void Receive(const std::string& text) { signalling.OnTransportMsgReceived(text.c_str()); }
};

// Pins the first delay from both sides: nothing one millisecond before it ends, one text when it
// does.
TEST_F(SignallingTest, FirstMessageCarriesInformationAsOneCompactLine)
{
    signalling.SendMsg(Candidates("audio_rtp", {1}));
    Run(CallSignalling::kFirstFlushDelayMs - 1);
    EXPECT_TRUE(host.sent.empty());
    Run(1);
    ASSERT_EQ(host.sent.size(), 1u);
    const std::string& text = host.sent[0];
    EXPECT_EQ(text.find_first_of(" \t"), std::string::npos);
    // The first newline is also the last character, so the text is a single line with its end
    // mark.
    EXPECT_EQ(text.find('\n'), text.size() - 1);

    const Json::Value message = Parse(text);
    // JsonCpp hands member names out sorted, so the expected lists are alphabetical and say
    // nothing about the order of writing. Comparing the whole list also catches a member too many.
    EXPECT_EQ(message.getMemberNames(), (std::vector<std::string>{"audio", "candidate", "useragent", "video"}));
    EXPECT_EQ(message["useragent"].getMemberNames(),
              (std::vector<std::string>{"caps", "state", "ua_ver", "voip_ver"}));
    EXPECT_EQ(message["useragent"]["caps"].asUInt(), 0xF07u);
    EXPECT_EQ(message["useragent"]["state"].asUInt(), 7u);
    EXPECT_EQ(message["useragent"]["voip_ver"].asString(), "lib-1.0");
    // Arrays compare element by element, so this checks the order of the voice codecs along with
    // the set of them.
    Json::Value voice(Json::arrayValue);
    for (const char* name : {"speex-wb", "speex", "g729", "pcma", "pcmu", "g722"})
        voice.append(name);
    EXPECT_EQ(message["audio"]["codecs"], voice);
    // Comparing the written text pins every member and value of the section at once, including
    // that the numbers are written as integers.
    EXPECT_EQ(CallSignalling::WriteCompact(message["video"]),
              "{\"cap\":{\"cmpl\":-6,\"fps\":30,\"height\":480,\"width\":640},\"codecs\":[\"vp8\",\"h264\"]}\n");
}

// Each round waits out the 200 ms flush delay, so each candidate travels in a text of its own.
// Index 30 is the 31st text and still has the full information; index 31 is the 32nd and keeps
// only the state beside its candidate.
TEST_F(SignallingTest, AfterThirtyOneMessagesOnlyTheStateGoesOut)
{
    for (int i = 0; i < 32; ++i) {
        signalling.SendMsg(Candidates("audio_rtp", {i}));
        Run(200);
    }
    ASSERT_EQ(host.sent.size(), 32u);
    EXPECT_TRUE(Parse(host.sent[30]).isMember("audio"));
    const Json::Value last = Parse(host.sent[31]);
    EXPECT_EQ(last.getMemberNames(), (std::vector<std::string>{"candidate", "useragent"}));
    EXPECT_EQ(last["useragent"].getMemberNames(), std::vector<std::string>{"state"});
}

// What comes within a while of a first output goes out with it: soon before
// the first text (the peer waits for it), 200 ms after. A later, lazier
// request (the information on a state change) never puts that off.
TEST_F(SignallingTest, OutputsCloseTogetherGoOutAsOneMessage)
{
    // gapMs lies between the two texts and delayMs runs from the first text to the output. In the
    // later row the texts come at 0 and 100 ms, nothing has left at 199 ms, and one message with
    // ports 4, 5 and 6 leaves at 200 ms.
    const struct {
        const char* name;
        int gapMs, delayMs;
        std::string first, second;  // no second text: the state changes instead
        std::vector<int> ports;
    } texts[] = {
        {"the first text",
         CallSignalling::kFirstFlushDelayMs / 2,
         CallSignalling::kFirstFlushDelayMs,
         Candidates("audio_rtp", {1, 2}),
         Candidates("video_rtp", {3}),
         {1, 2, 3}},
        {"a later one",
         100,
         CallSignalling::kFlushDelayMs,
         Candidates("audio_rtp", {4}),
         Candidates("video_rtp", {5, 6}),
         {4, 5, 6}},
    };
    // The rows share one CallSignalling and depend on their order: the second row counts as a
    // later text only because the first row's message has already gone out.
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        const size_t before = host.sent.size();
        signalling.SendMsg(t.first);
        Run(t.gapMs);
        signalling.SendMsg(t.second);
        // Stops one millisecond before the delay counted from the first text. If the second text
        // restarted the delay, the message would still be held after the next millisecond and the
        // size check would fail.
        Run(t.delayMs - t.gapMs - 1);
        EXPECT_EQ(host.sent.size(), before);
        Run(1);
        ASSERT_EQ(host.sent.size(), before + 1);
        EXPECT_EQ(Ports(Parse(host.sent.back())), t.ports);
    }
}

// The first candidates go out soon whatever went before or comes beside
// them: a state change asks for a flush within the later delay, and the
// information alone may have gone out already.
TEST_F(SignallingTest, AStateChangeNeverPutsOffTheFirstCandidates)
{
    // In either pass the candidate is handed in at 0 and the state change follows at 1 ms. The
    // next run ends one millisecond before the first delay is over, and the last one completes it.
    for (const bool informationFirst : {false, true}) {
        SCOPED_TRACE(informationFirst ? "after the information alone" : "beside a state change");
        host.sent.clear();
        signalling.StartTransport(&transport, false);
        if (informationFirst) {
            signalling.SendInformationNow();
            Run(CallSignalling::kFlushDelayMs);
            ASSERT_EQ(host.sent.size(), 1u);
            host.sent.clear();
        }
        signalling.SendMsg(Candidates("audio_rtp", {1}));
        Run(1);
        signalling.SendInformationNow();
        Run(CallSignalling::kFirstFlushDelayMs - 2);
        EXPECT_TRUE(host.sent.empty());
        Run(1);
        ASSERT_EQ(host.sent.size(), 1u);
        EXPECT_EQ(Ports(Parse(host.sent[0])), std::vector<int>{1});
        // The second pass again expects the delay for first candidates, though the first pass has
        // sent some. Stopping and starting the transport therefore has to count as a new
        // beginning.
        signalling.StopTransport();
    }
}

TEST_F(SignallingTest, RefusedTextComesBackGrownInOrder)
{
    // The host answers from this list in turn and accepts once it is used up. Refused texts are
    // recorded in sent as well, which is why three entries are expected for one delivery.
    host.answers = {false, false};
    signalling.SendMsg(Candidates("audio_rtp", {1}));
    Run(200);
    signalling.SendMsg(Candidates("audio_rtp", {2}));
    Run(200);
    // Changed after two refusals, so the text that came back still carries the older state when
    // the new one is merged into it.
    host.stateBits = 0xF;
    signalling.SendMsg(Candidates("audio_rtp", {3}));
    Run(200);
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(Ports(Parse(host.sent[0])), (std::vector<int>{1}));
    EXPECT_EQ(Ports(Parse(host.sent[1])), (std::vector<int>{1, 2}));
    const Json::Value accepted = Parse(host.sent[2]);
    EXPECT_EQ(Ports(accepted), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(accepted["useragent"]["state"].asUInt(), 0xFu);  // the latest value wins
    // An accepted text must leave nothing queued: a whole second more brings no repeat.
    Run(1000);
    EXPECT_EQ(host.sent.size(), 3u);
}

// The address is the same for all, so the port tells candidates apart. It is written as text here,
// unlike in Candidates. The network name comes from its last two digits: 20005 and 21005 both give
// eth5, so the UDP and TCP candidates of one index share an interface.
Json::Value FullCandidate(const char* channel, const char* type, const char* protocol, double priority, int port)
{
    Json::Value candidate(Json::objectValue);
    candidate["generation"] = 0;
    candidate["proto"] = protocol;
    candidate["priority"] = priority;
    candidate["ip"] = "192.0.2.1";
    candidate["port"] = std::to_string(port);
    candidate["type"] = type;
    candidate["name"] = channel;
    candidate["network_name"] = "eth" + std::to_string(port % 100);
    candidate["username"] = "u";
    candidate["password"] = "p";
    return candidate;
}

// A host with many addresses queues more candidates in one flush than a peer
// reads from a text: they go out in texts it takes whole, each channel's best
// of every kind first (a peer keeps only so many a channel), and a refused
// text brings back only what did not go out.
TEST_F(SignallingTest, ManyCandidatesGoOutInTextsThePeerTakesWhole)
{
    // In the transport's order: by kind, then address; 40 interfaces.
    Json::Value many(Json::objectValue);
    // Each channel gets 40 TCP, 40 UDP, one relay and one stun candidate, 82 in all and 164 for
    // both. The kinds are deliberately not queued by priority: TCP at 0.5 and below comes ahead of
    // UDP at 1.0 and below, so the expected order cannot come from the queue alone.
    for (const char* channel : {"audio_rtp", "video_rtp"}) {
        for (int i = 0; i < 40; ++i)
            many["candidate"].append(FullCandidate(channel, "local", "tcp", 0.5 - i * 0.001, 21000 + i));
        for (int i = 0; i < 40; ++i)
            many["candidate"].append(FullCandidate(channel, "local", "udp", 1.0 - i * 0.001, 20000 + i));
        many["candidate"].append(FullCandidate(channel, "relay", "udp", 0.2, 23000));
        many["candidate"].append(FullCandidate(channel, "stun", "udp", 0.9, 22000));
    }
    const size_t total = many["candidate"].size();
    // The first flush sends two texts, of which the first is taken and the second refused. The
    // next flush then needs two more for the rest, which makes four entries in sent.
    host.answers = {true, false};
    signalling.SendMsg(CallSignalling::WriteCompact(many));
    Run(200);
    ASSERT_EQ(host.sent.size(), 2u);
    Run(200);
    ASSERT_EQ(host.sent.size(), 4u);

    std::vector<std::string> delivered;  // channel and port of each candidate taken
    std::vector<std::string> audioOrder;
    // Index 1 is the refused text. Its candidates come again in index 2, so counting it too would
    // make them look delivered twice.
    for (size_t i : {size_t(0), size_t(2), size_t(3)}) {
        SCOPED_TRACE(i);
        std::vector<cricket::Candidate> read, beyond;
        ASSERT_TRUE(ReadCandidateList(host.sent[i], &read, &beyond));
        EXPECT_TRUE(beyond.empty());
        EXPECT_EQ(read.size(), Parse(host.sent[i])["candidate"].size());
        // The information goes with the first text alone; the ones after it carry nothing but
        // candidates.
        EXPECT_EQ(Parse(host.sent[i]).isMember("useragent"), i == 0);
        for (const cricket::Candidate& c : read) {
            delivered.push_back(c.name() + ":" + c.address().PortText());
            if (c.name() == "audio_rtp")
                audioOrder.push_back(c.type() + " " + c.protocol() + " " + c.address().PortText());
        }
    }
    // std::unique finds only neighbouring duplicates, hence the sort. With the count equal to the
    // total and no duplicate, every candidate was delivered exactly once.
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered.size(), total);
    EXPECT_EQ(std::unique(delivered.begin(), delivered.end()), delivered.end());
    // The refused text came back whole, in front: the next flush starts where it began.
    EXPECT_EQ(Parse(host.sent[1])["candidate"], Parse(host.sent[2])["candidate"]);
    ASSERT_GE(audioOrder.size(), 6u);
    // The first round takes the best of each kind: local UDP at 1.0, stun at 0.9, local TCP at
    // 0.5, relay at 0.2. Stun and relay are then used up, so the second round goes on with local
    // UDP at 0.999 and local TCP at 0.499.
    EXPECT_EQ(std::vector<std::string>(audioOrder.begin(), audioOrder.begin() + 6),
              (std::vector<std::string>{"local udp 20000", "stun udp 22000", "local tcp 21000", "relay udp 23000",
                                        "local udp 20001", "local tcp 21001"}));
}

// An observer that hands a new output in while it is being called: nothing
// deadlocks, and what it added survives a refusal behind the refused text.
struct ReentrantHost : FakeHost {
    // Must be set before the first flush, because the first call to SendToPeer goes through it.
    CallSignalling* signalling = nullptr;
    bool SendToPeer(const std::string& text) override
    {
        // Taken before the text is recorded, since the return value needs it afterwards: the first
        // call is refused, later ones are accepted.
        const bool first = sent.empty();
        if (first)
            signalling->SendMsg(Candidates("audio_rtp", {9}));
        sent.push_back(text);
        return !first;
    }
};

// SendMsg runs here inside the host's callback on the same thread. Were the lock that SendMsg
// takes still held during the callback, a plain mutex would hang the test.
TEST(SignallingObserver, RunsWithoutThePendingLock)
{
    talk_base::FakeClock clock;
    talk_base::Thread worker{clock};
    ReentrantHost host;
    CallSignalling signalling{worker, host, kCallOrdinary, true, true, false};
    host.signalling = &signalling;
    signalling.SendMsg(Candidates("audio_rtp", {1}));
    talk_base::RunFor(worker, clock, 400);
    // The refused text with port 1 goes back in front of port 9, which was queued while it was
    // being sent, so the second text reads 1, 9.
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(Ports(Parse(host.sent[1])), (std::vector<int>{1, 9}));
}

// The timer fires at 30000 ms and its output is gathered for another 200 ms, so the first text is
// out by 30200 ms and the second by 60200 ms. A request in between adds a text of its own, and
// stopping ends the series.
TEST_F(SignallingTest, PeriodicInformationEveryThirtySeconds)
{
    ASSERT_EQ(signalling.StartTransport(&transport, false), 0);
    Run(29999);
    EXPECT_TRUE(host.sent.empty());
    Run(201);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(Parse(host.sent[0]).getMemberNames(), (std::vector<std::string>{"audio", "useragent", "video"}));
    Run(30000);
    EXPECT_EQ(host.sent.size(), 2u);
    signalling.SendInformationNow();
    Run(200);
    EXPECT_EQ(host.sent.size(), 3u);
    signalling.StopTransport();
    Run(60000);
    EXPECT_EQ(host.sent.size(), 3u);
}

TEST_F(SignallingTest, UnparsableOrNonObjectTextsAreDropped)
{
    // Every text goes both ways, as transport output and as peer input. The array and the string
    // are valid JSON but no objects; the last one opens a comment that it does not close.
    for (const char* text : {"{", "[1,2]", "\"x\"", "", "{\"candidate\":[1] /* open"}) {
        signalling.SendMsg(text);
        Receive(text);
    }
    Run(1000);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_FALSE(signalling.PeerSummary().known);
}

// Each case: the texts received in turn, then the settings the call sends with.
struct CodecCase {
    const char* name;
    std::vector<std::string> received;
    const char* voice;
    VideoSendSettings video;
    // How often the host was handed a video configuration. Changes of size, complexity or codec
    // count; a change of the frame rate alone does not, as the fps cases with 0 show.
    size_t videoConfigurations;
};

TEST_F(SignallingTest, ReceivedSectionsChooseCodecsAndLimits)
{
    // Names vp8 in every text because a cap is taken only along with a codec both sides have; the
    // case with codec "x" shows its cap ignored.
    auto cap = [](const char* fields) {
        return std::string("{\"video\":{\"codecs\":[\"vp8\"],\"cap\":{") + fields + "}}}";
    };
    auto video = [](uint32_t w, uint32_t h, uint32_t fps, int cmpl, const char* codec = "VP8") {
        VideoSendSettings s;
        s.codec = codec;
        s.width = w;
        s.height = h;
        s.fps = fps;
        s.complexity = cmpl;
        return s;
    };
    // The texts of one case build on each other. A frame rate of 5 is raised to 8, and the 20 that
    // follows does not lift it again; 60 is cut to 30. A size of 320x240 followed by 1280x720 ends
    // at 640x480, with one configuration for each step. Complexity -3 becomes -6, while -20 and 4
    // lie outside the range and change nothing.
    const std::vector<CodecCase> cases = {
        {"peer order wins", {R"({"audio":{"codecs":["pcmu","isac"]}})"}, "PCMU", video(640, 480, 30, -6), 0},
        {"unknown codecs only", {R"({"audio":{"codecs":["isac","ilbc"]}})"}, "speex", video(640, 480, 30, -6), 0},
        {"no codec list", {R"({"audio":{}})"}, "speex", video(640, 480, 30, -6), 0},
        {"cap clamped", {cap(R"("width":320,"height":240)"), cap(R"("width":1280,"height":720)")}, "speex",
         video(640, 480, 30, -6), 2},
        {"one side zero", {cap(R"("width":320,"height":0)")}, "speex", video(640, 480, 30, -6), 0},
        {"fps only goes down", {cap(R"("fps":5)"), cap(R"("fps":20)")}, "speex", video(640, 480, 8, -6), 0},
        {"fps clamped high", {cap(R"("fps":60)")}, "speex", video(640, 480, 30, -6), 0},
        {"fps 20", {cap(R"("fps":20)")}, "speex", video(640, 480, 20, -6), 0},
        {"cmpl light taken as -6", {cap(R"("cmpl":-10)"), cap(R"("cmpl":-3)")}, "speex", video(640, 480, 30, -6),
         2},
        {"cmpl out of range", {cap(R"("cmpl":-20)"), cap(R"("cmpl":4)")}, "speex", video(640, 480, 30, -6), 0},
        {"codec switch", {R"({"video":{"codecs":["h264","vp8"]}})"}, "speex", video(640, 480, 30, -6, "H264"), 1},
        {"no common video codec ignores cap", {R"({"video":{"codecs":["x"],"cap":{"fps":8}}})"}, "speex",
         video(640, 480, 30, -6), 0},
        {"wrong kinds ignored",
         {R"({"video":{"codecs":["vp8"],"cap":{"width":-1,"height":240,"fps":-5,"cmpl":"x"}}})",
          R"({"video":{"codecs":"vp8"},"audio":[1],"useragent":7})", R"({"video":{"codecs":["vp8"],"cap":[8]}})",
          R"({"video":{"codecs":["vp8"],"cap":{"width":320.5,"height":240,"fps":1e3}}})"},
         "speex", video(640, 480, 30, -6), 0},
    };
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's host, so that each case counts its configurations from zero.
        FakeHost host;
        CallSignalling call{worker, host, kCallOrdinary, true, true, false};
        for (const std::string& text : c.received)
            call.OnTransportMsgReceived(text.c_str());
        EXPECT_STREQ(call.VoiceSendCodec().plname, c.voice);
        const VideoSendSettings settings = call.VideoSettings();
        EXPECT_EQ(settings.codec, c.video.codec);
        EXPECT_EQ(settings.width, c.video.width);
        EXPECT_EQ(settings.height, c.video.height);
        EXPECT_EQ(settings.fps, c.video.fps);
        EXPECT_EQ(settings.complexity, c.video.complexity);
        EXPECT_EQ(host.videoApplied.size(), c.videoConfigurations);
    }
}

// Each case: texts received in turn on a started call, then what is known.
struct PeerCase {
    const char* name;
    std::vector<std::string> received;
    bool known;
    uint32_t caps;
    uint32_t state;
    // One report at the most, however many texts follow: the peer's versions and caps are fixed
    // once they are known.
    size_t reports;
    // Unlike the report, this also follows the state: 7 and then 5 gives two checks but one
    // report.
    int streamChecks;
};

TEST_F(SignallingTest, PeerInformationTakenOnceAllOfItIsThere)
{
    const char* full = R"({"useragent":{"voip_ver":"v9","ua_ver":"u1","caps":1799,"state":7}})";
    // A text with the versions but no caps teaches nothing yet, and its state is not kept either.
    // Candidates without any information make the peer known with assumed values, caps 0x307 and
    // state 15; a "candidate" member that is an empty object does not.
    const std::vector<PeerCase> cases = {
        {"full", {full}, true, 1799, 7, 1, 1},
        {"no caps, then full", {R"({"useragent":{"voip_ver":"v9","ua_ver":"u1","state":7}})", full}, true, 1799,
         7, 1, 1},
        {"no caps only", {R"({"useragent":{"voip_ver":"v9","ua_ver":"u1"}})"}, false, 0, 0, 0, 0},
        {"nothing at all", {R"({"audio":{}})"}, false, 0, 0, 0, 0},
        {"candidates without information", {R"({"candidate":[{"name":"audio_rtp"}]})"}, true, 0x307, 15, 1, 1},
        {"known once: later versions ignored, state followed",
         {full, R"({"useragent":{"voip_ver":"v2","ua_ver":"","caps":1,"state":5}})"}, true, 1799, 5, 1, 2},
        {"wrong kinds ignored",
         {R"({"useragent":{"voip_ver":1,"ua_ver":"u","caps":-1,"state":-4}})",
          R"({"useragent":{"voip_ver":"v","ua_ver":"u","caps":"7"}})", R"({"useragent":[1]})",
          R"({"useragent":"x","candidate":{}})"},
         false, 0, 0, 0, 0},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        CallSignalling call{worker, host, kCallOrdinary, true, true, false};
        for (const std::string& text : c.received)
            call.OnTransportMsgReceived(text.c_str());
        // Lets the worker do what is already due without moving the clock; the reports and stream
        // checks are counted only after that.
        Run(0);
        EXPECT_EQ(call.PeerSummary().known, c.known);
        EXPECT_EQ(call.PeerSummary().caps, c.caps);
        EXPECT_EQ(call.PeerSummary().state, c.state);
        EXPECT_EQ(host.peerInfos.size(), c.reports);
        EXPECT_EQ(host.streamChecks, c.streamChecks);
        // The capture option follows the caps bit 2048, which neither 1799 (0x707) nor 0x307
        // contains.
        EXPECT_FALSE(host.captureOption);
    }
}

TEST_F(SignallingTest, PeerInfoReportTruncatesAndCaptureOptionFollowsCaps)
{
    // Longer than the report's field can take: 255 of the 300 characters must arrive. Reading the
    // field back as a C string also shows that it is terminated.
    const std::string longVersion(300, 'v');
    Receive(R"({"useragent":{"voip_ver":")" + longVersion + R"(","ua_ver":"ua","caps":2048}})");
    Run(0);
    ASSERT_EQ(host.peerInfos.size(), 1u);
    EXPECT_EQ(std::string(host.peerInfos[0].voipVersion), longVersion.substr(0, 255));
    EXPECT_STREQ(host.peerInfos[0].userAgentVersion, "ua");
    EXPECT_EQ(host.peerInfos[0].caps, 2048u);
    EXPECT_TRUE(host.captureOption);
}

TEST_F(SignallingTest, InformationBeforeTheStartIsReportedWhenTheTransportStarts)
{
    // Stays false to the end of the test, so the report seen later is brought about by
    // StartTransport itself and not by a change in the host.
    host.started = false;
    Receive(R"({"useragent":{"voip_ver":"v","ua_ver":"","caps":7,"state":7}})");
    Run(0);
    EXPECT_TRUE(host.peerInfos.empty());
    EXPECT_EQ(host.streamChecks, 0);
    ASSERT_EQ(signalling.StartTransport(&transport, false), 0);
    Run(0);
    EXPECT_EQ(host.peerInfos.size(), 1u);
    EXPECT_EQ(host.streamChecks, 1);
}

TEST_F(SignallingTest, CandidatesBeforeTheTransportAreReplayedInOrder)
{
    const std::string first = Candidates("audio_rtp", {1});
    const std::string second = Candidates("video_rtcp", {2});
    Receive(first);
    Receive(R"({"useragent":{"state":7}})");  // no candidates: never reaches the transport
    Receive(second);
    EXPECT_TRUE(transport.events.empty());
    // Started as the initiator, but the peer has already sent candidates, so there is nothing left
    // to wait for.
    ASSERT_EQ(signalling.StartTransport(&transport, true), 0);
    EXPECT_FALSE(signalling.WaitingForPeer());
    // The channels come first, then connect, then the texts. video_rtcp is opened before connect
    // because a waiting text names it, and the texts arrive unchanged.
    EXPECT_EQ(transport.events, (std::vector<std::string>{"channel audio_rtp", "channel video_rtp",
                                                          "channel video_rtcp", "connect", "text " + first,
                                                          "text " + second}));
}

// A peer that floods texts before the transport exists is held to the bound:
// by count, and by size for few but large texts.
TEST_F(SignallingTest, TextsBeforeTheTransportAreBounded)
{
    const std::string small = Candidates("audio_rtp", {1});
    // The padding sits inside a real candidate, since a text without candidates would not be kept
    // for the transport at all.
    std::string large = R"({"candidate":[{"name":"audio_rtp","pad":")";
    large += std::string(60 * 1024, 'x') + R"("}]})";  // under the limit of one text
    // The large text is a little over 60 KiB. Four of them, about 240 KiB, are kept and a fifth is
    // not, so the limit by size takes hold long before the one by count.
    const struct {
        const std::string* text;
        size_t sent;
        size_t kept;
    } cases[] = {{&small, CallSignalling::kMaxBufferedTexts + 10, CallSignalling::kMaxBufferedTexts},
                 {&large, 10, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text->size());
        CallSignalling fresh{worker, host, kCallOrdinary, true, true, false};
        FakeTransport later;
        // The same text over and over: repeats are not merged, and each takes up its share of the
        // bound.
        for (size_t i = 0; i < c.sent; ++i)
            fresh.OnTransportMsgReceived(c.text->c_str());
        ASSERT_EQ(fresh.StartTransport(&later, false), 0);
        // rfind from position 0 tests for a prefix, which leaves the channel and connect events
        // out of the count.
        EXPECT_EQ(size_t(std::count_if(later.events.begin(), later.events.end(),
                                       [](const std::string& e) { return e.rfind("text ", 0) == 0; })),
                  c.kept);
        // Once the transport exists nothing is held back.
        fresh.OnTransportMsgReceived(c.text->c_str());
        EXPECT_EQ(later.events.back(), "text " + *c.text);
        // later is declared after fresh and so destroyed before it; stopping here makes fresh let
        // go of it in time.
        fresh.StopTransport();
    }
}

// The initiator gathers while the call rings, and what it gathered goes out
// the moment the peer's first text came, never before.
TEST_F(SignallingTest, InitiatorWaitsForThePeersFirstCandidates)
{
    ASSERT_EQ(signalling.StartTransport(&transport, true), 0);
    EXPECT_TRUE(signalling.WaitingForPeer());
    EXPECT_EQ(transport.events, (std::vector<std::string>{"channel audio_rtp", "channel video_rtp", "connect"}));
    signalling.SendMsg(Candidates("audio_rtp", {1}));
    // Far longer than either flush delay, so an empty list means the text is held and not merely
    // being gathered.
    Run(1000);
    EXPECT_TRUE(host.sent.empty());  // held until the peer speaks

    const std::string peer = Candidates("audio_rtp", {5});
    Receive(peer);
    EXPECT_FALSE(signalling.WaitingForPeer());
    EXPECT_EQ(transport.events.back(), "text " + peer);
    Run(0);
    ASSERT_EQ(host.sent.size(), 1u);
    const Json::Value message = Parse(host.sent[0]);
    EXPECT_EQ(Ports(message), (std::vector<int>{1}));
    EXPECT_TRUE(message["useragent"].isMember("caps"));  // full information again after the reset

    // Later candidates go as ever, gathered for 200 ms.
    signalling.SendMsg(Candidates("audio_rtp", {2}));
    Run(199);
    EXPECT_EQ(host.sent.size(), 1u);
    Run(1);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(Ports(Parse(host.sent[1])), (std::vector<int>{2}));
}

// A call that rings here gathers held: nothing goes to the peer and none of
// its texts reaches the transport (which would check its addresses) until
// the answer releases it; what was gathered then goes at once, after the
// peer's texts that waited. Ended while held (declined, not answered, the
// caller's cancel, a crossing call), nothing ever goes.
TEST_F(SignallingTest, HeldTransportSpeaksOnlyOnceReleased)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "ended while held");
        CallSignalling held{worker, host, kCallOrdinary, true, true, false};
        FakeTransport gathering;
        host.sent.clear();
        ASSERT_EQ(held.StartTransport(&gathering, false, true), 0);
        EXPECT_TRUE(held.Held());
        EXPECT_EQ(gathering.events, (std::vector<std::string>{"channel audio_rtp", "channel video_rtp", "connect"}));
        held.SendMsg(Candidates("audio_rtp", {1}));
        const std::string peer = Candidates("audio_rtp", {5});
        held.OnTransportMsgReceived(peer.c_str());
        held.SendMsg(Candidates("video_rtp", {2}));
        // Long enough for the periodic information to come due as well: it too must stay back
        // while the transport is held.
        Run(CallSignalling::kPeriodicDelayMs + 1000);
        EXPECT_TRUE(host.sent.empty());
        EXPECT_EQ(gathering.events.size(), 3u) << gathering.events.back();
        if (!answered) {
            held.StopTransport();
            held.ReleaseHeld();  // too late: the transport is gone
            Run(CallSignalling::kPeriodicDelayMs + 1000);
            EXPECT_TRUE(host.sent.empty());
            EXPECT_EQ(gathering.events.size(), 3u);
            continue;
        }
        // The call's media start, which comes first, tells the peer its state
        // soon: that does not put off what the peer waits for.
        held.SendInformationNow();
        held.ReleaseHeld();
        EXPECT_FALSE(held.Held());
        // Checked before the worker runs again: ReleaseHeld itself passes the waiting text on,
        // ahead of the flush that sends what was gathered.
        EXPECT_EQ(gathering.events.back(), "text " + peer);
        Run(0);
        ASSERT_EQ(host.sent.size(), 1u);
        const Json::Value message = Parse(host.sent[0]);
        EXPECT_EQ(Ports(message), (std::vector<int>{1, 2}));
        EXPECT_TRUE(message["useragent"].isMember("caps"));
        // From here the peer's texts go straight on.
        const std::string later = Candidates("audio_rtp", {6});
        held.OnTransportMsgReceived(later.c_str());
        EXPECT_EQ(gathering.events.back(), "text " + later);
        held.StopTransport();
    }
}

TEST_F(SignallingTest, CandidatesOpenTheChannelsTheyName)
{
    ASSERT_EQ(signalling.StartTransport(&transport, false), 0);
    transport.events.clear();
    // Set by hand so that the test can see opening the channel clear it.
    signalling.Channel(3).writable = true;
    // The first name opens video_rtcp and its repeat does not open it again; the number is no name
    // and is passed over. That leaves two events, the new channel and the text itself.
    Receive(R"({"candidate":[{"name":"video_rtcp"},{"name":"other"},{"name":5},{"name":"video_rtcp"}]})");
    EXPECT_TRUE(signalling.Channel(3).used);
    EXPECT_FALSE(signalling.Channel(3).writable);
    ASSERT_EQ(transport.events.size(), 2u);  // "other" is "audio_rtp", already open
    EXPECT_EQ(transport.events[0], "channel video_rtcp");
}

TEST(SignallingCallTypes, GatewayAndLocalCalls)
{
    talk_base::FakeClock clock;
    talk_base::Thread worker{clock};
    FakeHost host;
    FakeTransport transport;
    // A gateway sends no information of its own, so its caps and state are known from
    // construction. That is also why an initiator need not wait here and why the host gets a
    // report without any text from the peer.
    CallSignalling gateway{worker, host, kCallGateway, true, false, false};
    EXPECT_STREQ(gateway.VoiceSendCodec().plname, "G729");
    EXPECT_TRUE(gateway.PeerSummary().known);
    EXPECT_EQ(gateway.PeerSummary().caps, 7u);
    EXPECT_EQ(gateway.PeerSummary().state, 5u);
    ASSERT_EQ(gateway.StartTransport(&transport, true), 0);
    EXPECT_FALSE(gateway.WaitingForPeer());
    EXPECT_EQ(transport.events,
              (std::vector<std::string>{"channel audio_rtp", "channel audio_rtcp", "connect"}));
    talk_base::RunFor(worker, clock, 60000);
    EXPECT_TRUE(host.sent.empty());  // no periodic information
    EXPECT_EQ(host.peerInfos.size(), 1u);

    CallSignalling local{worker, host, kCallLocal, true, true, false};
    // An ordinary call would know its peer after a text like this, even without a state; a local
    // call takes nothing from it.
    local.OnTransportMsgReceived(R"({"useragent":{"voip_ver":"v","ua_ver":"","caps":7}})");
    EXPECT_FALSE(local.PeerSummary().known);

    // The fake transport refuses to open the channel of this name, and StartTransport has to
    // return the failure.
    transport.refuse = "video_rtp";
    CallSignalling refused{worker, host, kCallOrdinary, true, true, true};
    EXPECT_EQ(refused.VideoSettings().codec, "H264");
    EXPECT_EQ(refused.StartTransport(&transport, false), -1);
}

}  // namespace

namespace {

// Transport output on its own thread while the worker flushes and the
// observer refuses every other text: each candidate arrives once, in order.
struct CountingHost : FakeHost {
    // Guards delivered and calls, which the worker changes while the test thread polls for the
    // end.
    std::mutex mutex;
    std::vector<int> delivered;
    int calls = 0;
    bool SendToPeer(const std::string& text) override
    {
        std::lock_guard lock(mutex);
        // Odd calls are refused without noting any port. The refused candidates must therefore
        // come back in a later text, and each is counted only when it is accepted.
        if (++calls % 2)
            return false;
        for (int port : Ports(Parse(text)))
            delivered.push_back(port);
        return true;
    }
};

TEST(SignallingThreads, NothingLostWhileTheWorkerFlushes)
{
    talk_base::Thread worker;
    worker.Start();
    CountingHost host;
    {
        // The inner block destroys signalling while host and the worker, both of which it refers
        // to, still exist.
        CallSignalling signalling{worker, host, kCallOrdinary, true, true, false};
        std::thread transport([&] {
            for (int i = 0; i < 300; ++i) {
                signalling.SendMsg(Candidates("audio_rtp", {i}));
                // Six pauses, each longer than the 200 ms flush delay, so that flushes and
                // refusals fall between bursts of output instead of after all of it.
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        });
        transport.join();
        // Waits at most about five seconds, 100 rounds of 50 ms, and leaves as soon as all 300
        // ports are in.
        for (int i = 0; i < 100; ++i) {
            {
                // The lock has a block of its own so that it is released before the sleep;
                // otherwise the worker could hardly deliver anything in the meantime.
                std::lock_guard lock(host.mutex);
                if (host.delivered.size() == 300)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Stops on the worker, the thread that flushes, before signalling is destroyed at the end
        // of the block.
        talk_base::Invoke(worker, [&] { signalling.StopTransport(); });
    }
    worker.Stop();
    std::vector<int> expected(300);
    for (int i = 0; i < 300; ++i)
        expected[i] = i;
    // Read without the lock, as the worker has stopped by now. Comparing with 0 to 299 in order
    // catches a lost, a repeated and a misplaced candidate alike.
    EXPECT_EQ(host.delivered, expected);
}

}  // namespace
