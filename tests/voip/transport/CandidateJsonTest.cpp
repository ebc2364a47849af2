/*
 * Checks the JSON form of candidate lists in both directions, with Python's json module as an
 * independent reader and writer, so a mistake shared by the writer and the reader here would still
 * show. The remaining tests build texts by hand from one well-formed element and change a single
 * member at a time. They separate two kinds of failure: a text that is refused as a whole, and an
 * element that is skipped while its neighbours are kept.
 */
#include "support/TestSupport.h"
#include "voip/transport/Candidate.h"
#include "voip/transport/CandidateJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using cricket::Candidate;
using talk_base::SocketAddress;

namespace {

Candidate jsonSample()
{
    SocketAddress address("192.0.2.10", 3478);
    // Set so that the round trip can show the loss: the candidate read back has the default
    // channel, -1, not 7.
    address.SetRelayChannel(7);  // stays behind
    return Candidate("audio_rtp", "udp", address, 0.123456789f, "ufrag", "icepass", "relay",
                     "eth0", 3);
}

// Returns whatever was read even if the text was refused; a test that cares about the difference
// passes ok.
std::vector<Candidate> read(const std::string& text, bool* ok = nullptr)
{
    std::vector<Candidate> out;
    const bool result = ReadCandidateList(text, &out);
    if (ok)
        *ok = result;
    return out;
}

// One element with the given member text spliced over the well-formed ones.
std::string element(const std::string& override)
{
    // An override is appended, so its member name appears twice in the object. The tests rely on
    // the reader taking the later one: with "port": 5000 added after "port": "5000", the element
    // has to count as having a number for its port.
    std::string members = R"("generation": 1, "proto": "udp", "priority": 0.5, "ip": "192.0.2.1",
        "port": "5000", "type": "local", "name": "audio_rtp", "network_name": "lo",
        "username": "u", "password": "p")";
    return "{" + members + (override.empty() ? "" : ", " + override) + "}";
}

TEST(CandidateJson, WritesPortAsTextAndReadsBackWithoutTheRelayChannel)
{
    std::string text;
    ASSERT_TRUE(WriteCandidateList({jsonSample()}, &text));

    // An outside reader sees exactly the ten members, the port as a text.
    const zztest::ProcessResult checked = zztest::runPython(
        "import json,sys\n"
        "c=json.load(sys.stdin)['candidate']\n"
        "assert len(c)==1, c\n"
        "e=c[0]\n"
        "assert sorted(e)==sorted(['generation','proto','priority','ip','port','type','name',"
        "'network_name','username','password']), e\n"
        "assert e['port']=='3478' and e['ip']=='192.0.2.10' and e['generation']==3, e\n"
        "assert isinstance(e['priority'], float) and abs(e['priority']-0.123456789)<1e-6, e\n"
        "assert (e['type'],e['name'],e['network_name'],e['username'],e['password'])=="
        "('relay','audio_rtp','eth0','ufrag','icepass'), e\n",
        {}, QByteArray::fromStdString(text));
    // Checked apart from the exit code, so that a Python that cannot be run is not taken for a
    // wrong text.
    ASSERT_TRUE(checked.started);
    EXPECT_EQ(checked.exitCode, 0) << checked.err.toStdString() << text;

    bool ok = false;
    const std::vector<Candidate> back = read(text, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(back.size(), 1u);
    const Candidate& c = back[0];
    EXPECT_EQ(c.address().hostname(), "192.0.2.10");
    // The numeric address is compared as well as the host name, since a dotted quad has to be
    // parsed again on reading.
    EXPECT_EQ(c.address().ip(), SocketAddress::ParseDottedQuad("192.0.2.10"));
    EXPECT_EQ(c.address().port(), 3478);
    EXPECT_EQ(c.address().relayChannel(), -1);
    // 0.123456789 is written rounded to 0.123457, so the value read back differs from the original
    // by about 0.0000002. The Python check above allows for this with its tolerance of 1e-6.
    EXPECT_EQ(c.preference(), 0.123457f);  // six decimals
    EXPECT_EQ(c.generation(), 3u);
    EXPECT_EQ(c.protocol(), "udp");
    EXPECT_EQ(c.type(), "relay");
    EXPECT_EQ(c.name(), "audio_rtp");
    EXPECT_EQ(c.network_name(), "eth0");
    EXPECT_EQ(c.username(), "ufrag");
    EXPECT_EQ(c.password(), "icepass");

    std::string empty;
    ASSERT_TRUE(WriteCandidateList({}, &empty));
    // An empty list becomes a bare null, not an object with an empty array. The reader has to
    // accept that as a good text with no candidates, or a peer with nothing to offer would look
    // like an error.
    EXPECT_EQ(empty, "null\n");
    EXPECT_TRUE(read(empty, &ok).empty());
    EXPECT_TRUE(ok);
}

TEST(CandidateJson, ReadsWhatAnotherWriterProduces)
{
    const zztest::ProcessResult written = zztest::runPython(
        "import json\n"
        "print(json.dumps({'other': 1, 'candidate': [{'password': 'p\\u00e9', 'port': '40000',"
        " 'ip': 'relay.example', 'generation': 4294967295, 'priority': 2, 'proto': 'tcp',"
        " 'type': 'relaypeer', 'name': 'video_rtcp', 'network_name': 'n', 'username': 'u'}]}))\n");
    ASSERT_TRUE(written.started);
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();

    bool ok = false;
    // The text has its members in another order, an unknown member beside the list, and a priority
    // without a fraction; none of these may make the reader refuse it.
    const std::vector<Candidate> c = read(written.out.toStdString(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].address().hostname(), "relay.example");
    // A host name that is not a dotted quad is kept as text and its numeric address stays 0;
    // reading does not look it up.
    EXPECT_EQ(c[0].address().ip(), 0u);
    EXPECT_EQ(c[0].address().port(), 40000);
    // The largest value of 32 unsigned bits, which would not fit a signed int on the way through.
    EXPECT_EQ(c[0].generation(), 4294967295u);
    EXPECT_EQ(c[0].preference(), 2.0f);
    EXPECT_EQ(c[0].password(), "p\xc3\xa9");
    EXPECT_EQ(c[0].type(), "relaypeer");
}

TEST(CandidateJson, ReadsPortTextsUpToTheFirstNonDigit)
{
    // Leading spaces are skipped and digits are taken until something else follows, so "12ab"
    // gives 12. A text with no leading digits, a minus sign or a value above 65535 gives no port;
    // "0" is a valid one and keeps its address.
    struct Case {
        const char* port;
        bool hasAddress;
        int value;
    } const cases[] = {
        {"3478", true, 3478}, {"12ab", true, 12},  {"  99", true, 99},  {"0", true, 0},
        {"65535", true, 65535}, {"x12", false, 0}, {"", false, 0},      {"-5", false, 0},
        {"70000", false, 0},  {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        const std::vector<Candidate> out =
            read(R"({"candidate": [)" + element(std::string(R"("port": ")") + c.port + "\"") + "]}");
        // A bad port text does not drop the element, unlike a port that is not a text at all: the
        // candidate is still there, with an empty address.
        ASSERT_EQ(out.size(), 1u) << c.port;
        EXPECT_EQ(!out[0].address().IsEmpty(), c.hasAddress) << c.port;
        EXPECT_EQ(out[0].address().port(), c.value) << c.port;
        // The host name goes along with the port, so no half-filled address is left behind.
        if (!c.hasAddress) {
            EXPECT_EQ(out[0].address().hostname(), "") << c.port;
        }
    }
}

// A peer with more addresses than a text carries: its first candidates are
// used (it lists those most likely to connect first), the rest handed back.
TEST(CandidateJson, AListLongerThanATextKeepsItsFirstCandidates)
{
    // The ports count up from 5000, so each port tells the candidate's place in the text. The
    // checks on both ends of both lists then prove that the split falls exactly at the limit and
    // that the order is kept.
    const size_t total = kMaxCandidatesPerText + 6;
    std::string text = R"({"candidate": [)";
    for (size_t i = 0; i < total; ++i)
        text += (i ? "," : "") + element(R"("port": ")" + std::to_string(5000 + i) + "\"");
    text += "]}";
    std::vector<Candidate> out, beyond;
    ASSERT_TRUE(ReadCandidateList(text, &out, &beyond));
    ASSERT_EQ(out.size(), kMaxCandidatesPerText);
    ASSERT_EQ(beyond.size(), total - kMaxCandidatesPerText);
    EXPECT_EQ(out.front().address().port(), 5000);
    EXPECT_EQ(out.back().address().port(), 5000 + kMaxCandidatesPerText - 1);
    EXPECT_EQ(beyond.front().address().port(), 5000 + kMaxCandidatesPerText);
    EXPECT_EQ(beyond.back().address().port(), 5000 + total - 1);
}

TEST(CandidateJson, RefusesMalformedTextsAndSkipsMalformedElements)
{
    // The loop runs to the limit inclusive, which makes one element too many. This test passes no
    // list for the rest, so the extra one is dropped and the read still succeeds.
    std::string many = R"({"candidate": [)";
    for (size_t i = 0; i <= kMaxCandidatesPerText; ++i)
        many += (i ? "," : "") + element("");
    many += "]}";
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // The padding alone is as long as the limit, so the JSON around it takes the text over.
    // Without the size rule this would read as a good, empty list.
    std::string huge = R"({"candidate": [], "pad": ")" + std::string(kMaxCandidateTextBytes, 'x') + "\"}";

    // ok is about the whole text and count about its elements. A root or a list of the wrong kind
    // gives false, while a member of the wrong kind costs just its own element: with good, bad,
    // good the result is true and 2. An empty object counts as a candidate, because missing
    // members are allowed.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        size_t count;
    } const cases[] = {
        {"not JSON", "{\"candidate\": [", false, 0},
        {"empty text", "", false, 0},
        {"no candidate member", R"({"other": [1]})", true, 0},
        {"comments allowed", "// peer\n{\"candidate\": [" + element("") + "]}", true, 1},
        {"root is an array", "[" + element("") + "]", false, 0},
        {"root is a text", R"("candidate")", false, 0},
        {"candidate is an object", R"({"candidate": )" + element("") + "}", false, 0},
        {"candidate is a text", R"({"candidate": "x"})", false, 0},
        {"more candidates than a text carries", many, true, kMaxCandidatesPerText},
        {"text too large", huge, false, 0},
        {"nested too deep", deep, false, 0},
        {"members missing read as empty", R"({"candidate": [{}]})", true, 1},
        {"element not an object", R"({"candidate": [1, "x", null, [], )" + element("") + "]}",
         true, 1},
        {"port as a number", R"({"candidate": [)" + element(R"("port": 5000)") + "]}", true, 0},
        {"generation as a text", R"({"candidate": [)" + element(R"("generation": "1")") + "]}",
         true, 0},
        {"negative generation", R"({"candidate": [)" + element(R"("generation": -1)") + "]}",
         true, 0},
        {"generation with a fraction", R"({"candidate": [)" + element(R"("generation": 1.5)") + "]}",
         true, 0},
        {"priority as a text", R"({"candidate": [)" + element(R"("priority": "0.5")") + "]}",
         true, 0},
        {"priority beyond a float", R"({"candidate": [)" + element(R"("priority": 1e300)") + "]}",
         true, 0},
        {"name as an object", R"({"candidate": [)" + element(R"("name": {})") + "]}", true, 0},
        {"password as a bool", R"({"candidate": [)" + element(R"("password": true)") + "]}",
         true, 0},
        {"good and bad together",
         R"({"candidate": [)" + element("") + "," + element(R"("ip": 1)") + "," + element("") + "]}",
         true, 2},
    };
    for (const Case& c : cases) {
        // The candidate already in the list must survive every case, refused texts included, hence
        // 1 + count below.
        std::vector<Candidate> out{jsonSample()};  // reading appends
        EXPECT_EQ(ReadCandidateList(c.text, &out), c.ok) << c.name;
        EXPECT_EQ(out.size(), 1 + c.count) << c.name;
    }
}

}  // namespace
