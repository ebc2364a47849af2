// End to end: OSCAR::OscarConnection against tests/servers/oscar_server.py on
// 127.0.0.1 (login server, BOS server, web login endpoints), shortened timings.
#include "OscarClient/Connection/OscarConnection.h"
#include "OscarServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace oscartest;
using State = IMC::ImConnection::State;

namespace {

// 20 bytes, so that the roast table is used once and then its first 4 bytes again;
// the web login must escape the space, "@", "&" and "+".
const QString kPassword = QStringLiteral("p@ss w&rd+0123456789");

// Keeps what the connection tells its observer, in order of arrival. Entries of snacs and bodies
// share an index only as long as no list part has been taken, since such a part adds a type but no
// body.
struct Recorder final : ImConnectionDelegate {
    struct Error {
        QString text;
        bool invalidLogin = false;
        int state = -1;  // the connection's, as the error is told
    };
    // Holds a reference, so the connection has to outlive the recorder; in the fixture and in the
    // tests it is declared first.
    explicit Recorder(OSCAR::OscarConnection& conn) : conn(conn) {}
    void onConnectionStateChanged(int state) override { states.push_back(state); }
    void onConnectionError(const QString& message, bool invalidLogin) override
    {
        // The state is read inside the callback, because the connection may have moved on by the
        // time a test looks at the error.
        errors.push_back({message, invalidLogin, conn.state()});
    }
    void onMessageReceived(IMC::ImMessage*) override
    {
        auto& p = conn.currentPacket();
        snacs.push_back(int(conn.messageType()));
        // The list's parts are taken as the account driver takes them.
        std::vector<OSCARByteStream> items;
        // ReadSsiList is called for 0x1306 alone. A part it cannot read falls through and is kept
        // as a body like any other SNAC.
        if (conn.messageType() == 0x1306 && conn.ReadSsiList(items))
            return;
        // Copies what is left from the read offset on, so the header already read is not part of
        // the body and tests can compare it later.
        bodies.push_back(QByteArray(reinterpret_cast<const char*>(p.data() + p.readOffset()), p.remaining()));
    }
    int count(int state) const { return int(std::count(states.begin(), states.end(), state)); }

    OSCAR::OscarConnection& conn;
    std::vector<int> states;
    std::vector<Error> errors;
    std::vector<int> snacs;
    std::vector<QByteArray> bodies;
};

// One connection, its recorder and one test server. A test calls start() with the server's script,
// waits for an event that marks the end of the exchange, and then compares what the two sides
// noted.
class OscarLogin : public ::testing::Test {
protected:
    void SetUp() override { conn.addDelegate(&rec); }
    // Members are destroyed in reverse order, the recorder before the connection that reports to
    // it, so the connection is stopped here while its observer still exists. The server's own
    // complaints then fail every test of the fixture.
    void TearDown() override
    {
        conn.disconnect();
        EXPECT_EQ(server.failures(), QStringList());
    }

    // Starts the server, points the connection at it and connects. A failed ASSERT leaves only
    // this function; the calling test goes on and fails at its first wait.
    void start(const QString& screenName, const QStringList& serverArgs)
    {
        ASSERT_TRUE(server.start(serverArgs + QStringList{QStringLiteral("--screen-name"), screenName,
                                                           QStringLiteral("--password"), kPassword}));
        OSCAR::OscarConnectionSettings settings;
        // The ports can be asked for only after the server has started, so the settings are filled
        // in here and not in SetUp.
        settings.loginHost = QStringLiteral("127.0.0.1");
        settings.loginPort = server.loginPort();
        settings.webLoginApi = QStringLiteral("http://127.0.0.1:%1/").arg(server.httpPort());
        settings.signOnApi = settings.webLoginApi;
        settings.webRequestTimeout = 5.0;
        conn.setSettings(settings);
        conn.setTimings({2.0, 0.3});
        conn.setClientIdentity({QStringLiteral("Zurur Messenger"), QStringLiteral("5.2"), 321, 5, 2, 7});
        auto& info = conn.userInfo();
        // Name and password are stored as Windows-1251 bytes, and screenName() reads the name back
        // with the same encoding.
        OSCARByteStream::TakeBytes(info.screenName,
                                   OSCAR::OSCARStringUsingEncoding(screenName, OSCAR::Encoding::Windows1251));
        OSCARByteStream::TakeBytes(info.password, OSCAR::OSCARStringUsingEncoding(kPassword, OSCAR::Encoding::Windows1251));
        // Exactly 16 characters; the literal's closing zero is not written.
        info.clientKey.writeBytes("key0123456789abc", 16);
        // Eight bytes are given, and the setup is expected to send 16, the rest zero:
        // deadbeef49352e32 followed by eight zero bytes.
        info.ownCapability = {0xDE, 0xAD, 0xBE, 0xEF, 0x49, '5', '.', '2'};
        conn.connect();
    }

    bool waitFor(const std::function<bool()>& done, int ms = 8000) { return zztest::waitFor(done, ms); }
    // Waits for at least n events, so more of them do not fail the wait; tests that need an exact
    // number count again afterwards.
    bool waitEvents(const QString& event, int n, const QString& side = {})
    {
        return waitFor([&] { return server.count(event, side) >= n; });
    }
    QString screenName() const
    {
        return OSCAR::stringWithOSCARString(conn.userInfo().screenName, OSCAR::Encoding::Windows1251);
    }

    // The order matters: the recorder is built with a reference to the connection.
    OSCAR::OscarConnection conn;
    Recorder rec{conn};
    OscarServer server;
};

// What the client sends on the BOS connection, in order, given the server's answers.
const std::vector<int> kSetupSnacs = {0x0117, 0x0106, 0x0108, 0x010E, 0x1302, 0x1304, 0x0202, 0x0302, 0x0404,
                                      0x0902, 0x011E, 0x0204, 0x0402, 0x0102, 0x0111, 0x1502, 0x1502};

TEST_F(OscarLogin, NumericNameLogsInOverFlapAndRunsTheSetup)
{
    // The server reports the name with spaces, which lets the test tell its form from the typed
    // one.
    start(QStringLiteral("123456789"), {QStringLiteral("--server-name"), QStringLiteral("123 456 789")});
    ASSERT_TRUE(waitEvents(QStringLiteral("setup_done"), 1));
    // Two rounds of the same three states, the first at the login server and the second at BOS.
    EXPECT_EQ(rec.states, (std::vector<int>{State::Connecting, State::LoggingIn, State::Online, State::Connecting,
                                            State::LoggingIn, State::Online}))
        << "observers see the online state once per server";
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_EQ(conn.state(), State::Online);
    // The cookie has been used up by signing on at BOS, and none is left for another attempt.
    EXPECT_FALSE(conn.hasCookie());

    const auto login = server.events(QStringLiteral("packet"), QStringLiteral("login"));
    ASSERT_EQ(login.size(), 1u);
    EXPECT_TRUE(login[0][QLatin1String("fields")][QLatin1String("password_ok")].toBool());
    const auto bos = server.events(QStringLiteral("packet"), QStringLiteral("bos"));
    ASSERT_FALSE(bos.empty());
    // The first packet on BOS carries the cookie. The server names the kind it recognised, "flap"
    // here and "web" after a web login.
    EXPECT_EQ(bos[0][QLatin1String("fields")][QLatin1String("cookie")].toString(), QStringLiteral("flap"))
        << "the cookie is sent exactly as its two reply parts joined";
    // Compares the whole sequence, so a SNAC that is missing, added or moved fails here.
    EXPECT_EQ(server.snacs(), kSetupSnacs);

    for (const auto& p : bos) {
        const int snac = p[QLatin1String("snac")].toInt();
        const QJsonObject fields = p[QLatin1String("fields")].toObject();
        if (snac == 0x0204) {
            EXPECT_EQ(fields[QLatin1String("own_capability")].toString(),
                      QStringLiteral("deadbeef49352e320000000000000000"));
        }
        if (snac == 0x011E) {  // the initial status word, no status item
            EXPECT_EQ(QJsonDocument(fields[QLatin1String("tlvs")].toArray()).toJson(QJsonDocument::Compact),
                      QByteArray(R"([[6,"00001000"]])"));
        }
        if (snac == 0x1502) {
            // The number is that of the name the server reported, spaces and all: not a number.
            EXPECT_EQ(fields[QLatin1String("number")].toInt(), 0);
            // The setup sends 0x1502 twice, and both pass through here; either type 60 or subtype
            // 1060 will do.
            EXPECT_TRUE(fields[QLatin1String("type")].toInt() == 60 || fields[QLatin1String("subtype")].toInt() == 1060);
        }
    }
    EXPECT_EQ(screenName(), QStringLiteral("123 456 789")) << "the server's form of the name replaces the typed one";
    // Only what the connection does not handle reaches the observers.
    EXPECT_EQ(rec.snacs, std::vector<int>{0x0118});
}

// Each case gets its own connection, recorder and server, which hide the fixture's members of the
// same names. The fixture's connection is never started here.
TEST_F(OscarLogin, LoginServerAnswersThatDoNotLeadToBos)
{
    struct Case {
        QString mode;
        QString error;
        bool invalidLogin;  // refused credentials: nothing follows; else retried
    } cases[] = {
        {QStringLiteral("refuse"), QStringLiteral("Wrong screen name or password"), true},
        {QStringLiteral("badaddr"), QStringLiteral("ErrorLoginServerReplyUnreadable"), false},
        // A bare code that is not about the credentials may pass: shown with its code, retried.
        {QStringLiteral("codeonly"), QStringLiteral("ErrorInvalidLogin ErrorInvalidLoginServerCode 24"), false},
    };
    // The localizer is static and gives the matching keys a placeholder, so that the inserted text
    // shows. For "codeonly" the inner key takes 24 and becomes "ErrorInvalidLoginServerCode 24",
    // which then fills the outer "ErrorInvalidLogin %@". Other keys come back unchanged.
    IMC::ImConnection::setLocalizer([](const QString& key) {
        return key.startsWith(QLatin1String("ErrorInvalidLogin")) ? key + QStringLiteral(" %@") : key;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.toStdString());
        OSCAR::OscarConnection conn;
        Recorder rec(conn);
        conn.addDelegate(&rec);
        OscarServer server;
        ASSERT_TRUE(server.start({QStringLiteral("--login"), c.mode, QStringLiteral("--password"), kPassword}));
        prepareFlapLogin(conn, server, QStringLiteral("123456789"), kPassword);
        conn.connect();
        ASSERT_TRUE(zztest::waitFor([&] { return !rec.errors.empty(); }, 8000));
        EXPECT_EQ(rec.errors.front().text, c.error);
        EXPECT_EQ(rec.errors.front().invalidLogin, c.invalidLogin);
        // Signed on at the login server, the connection was online; the refusal ends that.
        EXPECT_EQ(rec.errors.front().state, State::Closing);
        // The flag decides what follows: refused credentials stop the connection, while other
        // failures bring a second connect at the login server.
        if (!c.invalidLogin) {
            // The new attempt goes to the login server, never to BOS.
            EXPECT_TRUE(zztest::waitFor(
                [&] { return server.count(QStringLiteral("connect"), QStringLiteral("login")) >= 2; }, 8000));
        } else {
            QTest::qWait(600);  // longer than the reconnect delay
            EXPECT_EQ(server.count(QStringLiteral("connect"), QStringLiteral("login")), 1);
            EXPECT_EQ(rec.errors.size(), 1u);
        }
        // Counted after the waits above, so it covers the retry as well as the first attempt.
        EXPECT_EQ(server.count(QStringLiteral("connect"), QStringLiteral("bos")), 0);
        // Has to come before the end of the loop body, where the recorder is destroyed ahead of
        // the connection.
        conn.disconnect();
        EXPECT_EQ(server.failures(), QStringList());
    }
    // Takes the static localizer away again, as later tests expect bare keys.
    IMC::ImConnection::setLocalizer({});
}

TEST_F(OscarLogin, ServerDropStartsAgainAtTheLoginServer)
{
    // One script for each BOS connection: the first is dropped after its setup, the second stays.
    start(QStringLiteral("123456789"), {QStringLiteral("--bos"), QStringLiteral("setup,drop"),
                                        QStringLiteral("--bos"), QStringLiteral("setup")});
    ASSERT_TRUE(waitEvents(QStringLiteral("setup_done"), 2));
    // The second attempt signs on at the login server anew instead of going straight back to BOS.
    EXPECT_EQ(server.count(QStringLiteral("connect"), QStringLiteral("login")), 2);
    // Two rounds, each online once at the login server and once at BOS.
    EXPECT_EQ(rec.count(State::Online), 4);
    EXPECT_GE(rec.count(State::Failed), 1);
    EXPECT_EQ(conn.state(), State::Online);
    ASSERT_EQ(rec.errors.size(), 1u) << "the drop is told";
    EXPECT_EQ(rec.errors[0].text, QStringLiteral("ErrorServerConnectionLost"));
    EXPECT_FALSE(rec.errors[0].invalidLogin);
}

TEST_F(OscarLogin, BosFramingResynchronisesSkipsPrefixesAndDropsOtherChannels)
{
    // The last SNAC serves as an end marker: once 0x0b02 has arrived, everything scripted before
    // it has been dealt with, including what must leave no trace.
    start(QStringLiteral("123456789"),
          {QStringLiteral("--bos"), QStringLiteral("setup,junk,prefix,chan5,chan4,snac:0x0b02:abcd")});
    ASSERT_TRUE(waitFor([&] { return std::count(rec.snacs.begin(), rec.snacs.end(), 0x0b02) == 1; }));
    // Channels 5 and 4 add no entry. No list is sent here, so bodies has the same indexes as snacs
    // below.
    EXPECT_EQ(rec.snacs, (std::vector<int>{0x0118, 0x0401, 0x0407, 0x0b02}));
    EXPECT_EQ(rec.bodies[1], QByteArray("junk"));
    EXPECT_EQ(rec.bodies[2], QByteArray("message")) << "the flagged prefix block is skipped";
    EXPECT_EQ(rec.bodies[3], QByteArray::fromHex("abcd"));
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_EQ(rec.count(State::Online), 2) << "channels 4 and 5 after the setup change nothing";
    EXPECT_EQ(conn.state(), State::Online);
}

// Once signed on (the setup done, the list taken), a SNAC cut short inside
// its frame (the frame's own length holds) is dropped alone with a log line,
// never dispatched under a type made of missing bytes: the session goes on,
// and the SNAC after it arrives.
TEST_F(OscarLogin, CutSnacsAreDroppedAloneAndTheSessionGoesOn)
{
    // A full SNAC header is 10 bytes, and below that the log line names no type. In the later rows
    // an inner length is too large: the prefix claims 0x40, or 64, bytes where 3 follow (10 + 2 +
    // 3 = 15 in all), the name claims 9 where 3 follow (14 in all), and the TLV claims 16 where 2
    // follow (24 in all).
    const struct {
        const char* name;
        const char* hex;  // the frame's body
        const char* line;
    } cuts[] = {
        {"empty frame", "", "second-service SNAC (0 bytes) damaged; dropped"},
        {"header cut to 5 bytes", "0004000700", "second-service SNAC (5 bytes) damaged; dropped"},
        {"header cut to 9 bytes", "000400070000000000", "second-service SNAC (9 bytes) damaged; dropped"},
        {"prefix length cut", "0004000780000000000000", "second-service SNAC 0x0407 (11 bytes) damaged; dropped"},
        {"prefix block past the frame", "00040007800000000000" "0040" "616263",
         "second-service SNAC 0x0407 (15 bytes) damaged; dropped"},
        {"own information whose name runs past the frame", "0001000f000000000000" "09313233",
         "second-service SNAC 0x010f (14 bytes) damaged; dropped"},
        {"own information with a TLV past the frame", "0001000f000000000000" "03313233" "0000" "0001" "00010010" "6162",
         "second-service SNAC 0x010f (24 bytes) damaged; dropped"},
    };
    QStringList logged;
    // The log hook is static and writes to a local list, so it is taken away below before that
    // list goes.
    IMC::ImConnection::setDiagnosticLog([&](const QString& line) { logged << line; });
    // The list comes ahead of the cut frames, so these arrive in a session that is fully signed
    // on.
    QString script = QStringLiteral("setup,list:") + zztest::sourceDir() +
                     QStringLiteral("/tests/OscarClient/Driver/two_part_list.json");
    QStringList lines;
    // Script and expected lines are built in one pass, which keeps them in the same order for the
    // comparison below.
    for (const auto& c : cuts) {
        script += QStringLiteral(",raw:2:") + QLatin1String(c.hex);
        lines << QLatin1String(c.line);
    }
    start(QStringLiteral("123456789"), {QStringLiteral("--bos"), script + QStringLiteral(",snac:0x0b02:abcd")});
    ASSERT_TRUE(waitFor([&] { return std::count(rec.snacs.begin(), rec.snacs.end(), 0x0b02) == 1; }));
    IMC::ImConnection::setDiagnosticLog({});
    // The filter lets other diagnostics through unjudged, yet requires one line for each cut, in
    // the order sent.
    EXPECT_EQ(logged.filter(QStringLiteral("second-service SNAC")), lines);
    // The two 0x1306 are the parts of the list. Neither 0x0407 nor 0x010f may appear, as those
    // frames were damaged.
    EXPECT_EQ(rec.snacs, (std::vector<int>{0x0118, 0x1306, 0x1306, 0x0b02}));
    EXPECT_TRUE(rec.errors.empty());
    // A single connect shows that no damaged frame cost the session and led to a new one.
    EXPECT_EQ(server.count(QStringLiteral("connect"), QStringLiteral("bos")), 1);
    EXPECT_EQ(conn.state(), State::Online);
}

TEST_F(OscarLogin, WebLoginReachesBosWithTheSignedSession)
{
    // The typed name and the server's differ only in case, which is enough to see below whose form
    // is kept.
    start(QStringLiteral("user@pexa.test"), {QStringLiteral("--server-name"), QStringLiteral("User@Pexa.test")});
    OSCARByteStream title;
    title.writeBytes("Hi", 2);
    OSCARByteStream uri;
    uri.writeBytes("status_chat", 11);
    // The login is already under way, but the status goes out later, during the setup, so a title
    // and URI set now are still in time.
    conn.SetStatusTitle(&title);
    conn.SetStatusUri(&uri);
    ASSERT_TRUE(waitEvents(QStringLiteral("setup_done"), 1));
    const auto http = server.events(QStringLiteral("http"));
    // Three requests in a fixed order: the challenge, the password, and the signed request that
    // yields the cookie.
    ASSERT_EQ(http.size(), 3u);
    EXPECT_EQ(http[0][QLatin1String("path")].toString(), QStringLiteral("/auth/getChallenge"));
    EXPECT_TRUE(http[1][QLatin1String("password_ok")].toBool());
    EXPECT_EQ(http[2][QLatin1String("status")].toInt(), 200) << "the signature matched";
    EXPECT_EQ(server.count(QStringLiteral("connect"), QStringLiteral("login")), 0);
    EXPECT_EQ(server.events(QStringLiteral("packet"), QStringLiteral("bos"))[0][QLatin1String("fields")]
                  [QLatin1String("cookie")].toString(),
              QStringLiteral("web"));
    // One round only, unlike the numeric login: the web requests take the place of the login
    // server, so the connection goes online just once, at BOS.
    EXPECT_EQ(rec.states, (std::vector<int>{State::Connecting, State::LoggingIn, State::Online}));
    EXPECT_EQ(screenName(), QStringLiteral("User@Pexa.test"));
    EXPECT_EQ(server.snacs(), kSetupSnacs);
    // A status URI goes as a status item with the title, then a cleared status word.
    for (const auto& p : server.events(QStringLiteral("packet"), QStringLiteral("bos"))) {
        // The item's value has two parts. The first, 0010 04 06, holds 6 bytes: the length 0002,
        // "Hi" as 4869, and 0000. The second, 000e 00 0b, holds the 11 bytes of "status_chat".
        if (p[QLatin1String("snac")].toInt() == 0x011E) {
            EXPECT_EQ(QJsonDocument(p[QLatin1String("fields")][QLatin1String("tlvs")].toArray())
                          .toJson(QJsonDocument::Compact),
                      QByteArray(R"([[29,"00100406000248690000000e000b7374617475735f63686174"],[6,"00000000"]])"));
        }
    }
}

TEST_F(OscarLogin, WebLoginFailures)
{
    // The number of requests tells the step that failed: 1 for the challenge, 2 for the password,
    // 3 for the signed request.
    struct Case {
        QString mode;
        int requests;  // made before the failure
        QString error;
        bool invalidLogin;  // else the server's failure, retried
    } cases[] = {
        {QStringLiteral("wrongpassword"), 2, QStringLiteral("Wrong password"), true},
        {QStringLiteral("nochallenge"), 1, QStringLiteral("ErrorLoginServerReplyUnreadable"), false},
        {QStringLiteral("nocookie"), 3, QStringLiteral("ErrorLoginServerReplyUnreadable"), false},
        {QStringLiteral("http500"), 1, QStringLiteral("ErrorLoginServerFailed: ErrorLoginServerHttpStatus: 500"), false},
        {QStringLiteral("status500"), 1, QStringLiteral("ErrorLoginServerFailed: ErrorLoginServerStatus: 500"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.toStdString());
        OSCAR::OscarConnection conn;
        Recorder rec(conn);
        conn.addDelegate(&rec);
        OscarServer server;
        ASSERT_TRUE(server.start({QStringLiteral("--web"), c.mode, QStringLiteral("--screen-name"),
                                  QStringLiteral("user@pexa.test"), QStringLiteral("--server-name"),
                                  QStringLiteral("user@pexa.test"), QStringLiteral("--password"), kPassword}));
        OSCAR::OscarConnectionSettings settings;
        // Only the web endpoints are set, both to the test server; a mail address as the name does
        // not use the login server.
        settings.webLoginApi = settings.signOnApi = QStringLiteral("http://127.0.0.1:%1/").arg(server.httpPort());
        conn.setSettings(settings);
        // The 600 ms wait below has to be longer than the reconnect delay, so raising these values
        // means raising that wait too.
        conn.setTimings({2.0, 0.3});
        conn.setClientIdentity({QStringLiteral("Zurur Messenger"), QStringLiteral("5.2"), 321, 5, 2, 7});
        conn.userInfo().screenName.writeBytes("user@pexa.test", 14);
        OSCARByteStream::TakeBytes(conn.userInfo().password,
                                   OSCAR::OSCARStringUsingEncoding(kPassword, OSCAR::Encoding::Windows1251));
        conn.userInfo().clientKey.writeBytes("key0123456789abc", 16);
        conn.connect();
        ASSERT_TRUE(zztest::waitFor([&] { return rec.count(State::Failed) >= 1; }, 8000));
        ASSERT_EQ(rec.errors.size(), 1u);
        EXPECT_EQ(rec.errors[0].text, c.error);
        EXPECT_EQ(rec.errors[0].invalidLogin, c.invalidLogin);
        // Holds only until the retry begins, so it is read straight after the first failure, with
        // no wait in between.
        EXPECT_EQ(server.count(QStringLiteral("http")), c.requests);
        if (c.invalidLogin) {
            QTest::qWait(600);  // longer than the reconnect delay: nothing follows by itself
            EXPECT_EQ(server.count(QStringLiteral("http")), c.requests);
        } else {
            // Any request beyond those of the first attempt proves that a new one has started.
            EXPECT_TRUE(zztest::waitFor([&] { return server.count(QStringLiteral("http")) > c.requests; }, 8000))
                << "a server that failed is tried again";
        }
        // Holds for failures at each step, so a later attempt cannot go to BOS with a cookie from
        // a failed login.
        EXPECT_FALSE(conn.hasCookie());
        conn.disconnect();
        EXPECT_EQ(server.failures(), QStringList());
    }
}

// Needs no server: with an empty name the connection announces Connecting and goes no further, so
// no socket is opened and no error is waited for.
TEST(OscarLoginChoice, EmptyScreenNameStartsNothing)
{
    OSCAR::OscarConnection conn;
    Recorder rec(conn);
    conn.addDelegate(&rec);
    conn.connect();
    // Runs the event loop for a moment, so that a start put off to a later turn would show in the
    // checks below.
    QTest::qWait(50);
    EXPECT_EQ(rec.states, std::vector<int>{State::Connecting});
    EXPECT_EQ(conn.socketHandle(), -1);
    conn.disconnect();
}

}  // namespace
