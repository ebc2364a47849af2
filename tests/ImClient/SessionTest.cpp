// End to end: Qeb::AgentConnection against the own-protocol test server on
// 127.0.0.1, with shortened timings.
#include "ConnectionTestSupport.h"
#include "VeskServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace imctest;
using State = IMC::ImConnection::State;

namespace {

// Both times are in seconds. The tests multiply the delay by 1000 for milliseconds, so
// `kReconnectDelay * 3000` is a wait of 900 ms, three delays long.
constexpr double kConnectTimeout = 2.0;
constexpr double kReconnectDelay = 0.3;

class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The header template is static and outlives a connection. Without the reset, an address
        // stamped by one test could show up in the next test's hello, which is expected to carry
        // 0.0.0.0.
        Qeb::AgentConnection::resetHeaderTemplate();
        conn.addDelegate(&rec);
    }

    void TearDown() override
    {
        // Some tests end while the connection is still retrying, so it is disconnected before the
        // server's log is judged. Each test thereby also checks the headers and bodies of what it
        // sent.
        conn.disconnect();
        EXPECT_EQ(server->failures(), QStringList());
    }

    // Starts the server and points the connection at it.
    void start(const QStringList& serverArgs, const QString& password = QStringLiteral("пароль №1"),
               const IMC::ConnectionTimings& timings = {kConnectTimeout, kReconnectDelay})
    {
        // A failed ASSERT leaves this helper but not the calling test, which goes on to its own
        // next wait.
        ASSERT_TRUE(server->start(serverArgs + QStringList{QStringLiteral("--password"), password}));
        Qeb::AgentConnectionSettings settings;
        settings.redirectHost = QStringLiteral("127.0.0.1");
        // The ports are known once the server has started, so the settings cannot be filled in
        // earlier.
        settings.redirectPorts = {server->redirectPort(0), server->redirectPort(1)};
        settings.pingMinimum = 0.2;
        conn.setSettings(settings);
        conn.setTimings(timings);
        EXPECT_TRUE(conn.setLogin(QStringLiteral("user@zorq.test")));
        // Kept instead of asserted, because one test passes a password that has to be refused.
        passwordOk = conn.setPassword(password);
        auto& info = conn.userInfo();
        info.user_agent.writeBytes("client 1.0", 10);
        info.lang.writeBytes("ru", 2);
        info.client_desc.writeBytes("desc", 4);
        // Two raw bytes, which the server logs as the hex text "0102".
        info.stat_data.writeBytes("\x01\x02", 2);
        conn.setSpecStatusUri(QStringLiteral("status_chat"));
        conn.setStatusTitle(QStringLiteral("Привет"));
        conn.setStatusDesc(QStringLiteral("desc"));
        // Comes last: the login and status packets are built from the values set above.
        conn.connect();
    }

    // Ends this server's session for the next case of a table.
    void restart()
    {
        conn.disconnect();
        // TearDown() sees just the last server, so the one about to be replaced has to be checked
        // here.
        EXPECT_EQ(server->failures(), QStringList());
        // The new server has no ports until start() runs again and points the connection at them.
        server = std::make_unique<VeskServer>();
        // waitState() counts from the start of this list, so an Online left from the previous case
        // would satisfy the next wait at once.
        rec.states.clear();
        rec.errors.clear();
    }

    bool waitFor(const std::function<bool()>& done, int ms = 8000) { return zztest::waitFor(done, ms); }
    bool waitState(int state, int times = 1)
    {
        // Counts over the whole history, not the current state: a state that was passed through
        // still counts, and waiting for a second login needs `times` = 2.
        return waitFor([&] { return std::count(rec.states.begin(), rec.states.end(), state) >= times; });
    }
    bool waitEvents(const QString& kind, int n)
    {
        // At least n, since a retrying client may have added more events by the time the log is
        // read.
        return waitFor([&] { return server->count(kind) >= n; });
    }

    Qeb::AgentConnection conn;
    // Takes the address of `conn`, so it has to be declared after it. Destruction runs the other
    // way: server, recorder, connection.
    Recorder rec{&conn};
    std::unique_ptr<VeskServer> server = std::make_unique<VeskServer>();
    bool passwordOk = false;
};

// Gives a logged field as text whatever its JSON type, so true compares as "true" and 4 as "4". A
// missing field gives an empty string.
QString field(const QJsonObject& packet, const char* name)
{
    return packet[QLatin1String("fields")].toObject()[QLatin1String(name)].toVariant().toString();
}

// Lists, in log order, which of the two redirect ports (0 or 1) each request came to.
std::vector<int> redirectPortsUsed(const VeskServer& server)
{
    std::vector<int> out;
    for (const auto& e : server.events(QStringLiteral("redirect")))
        out.push_back(e[QLatin1String("port_index")].toInt());
    return out;
}

}  // namespace

TEST_F(Session, LogsInThroughTheRedirectSendsItsStatusAndKeepsPinging)
{
    // The counter is static and may have been moved by earlier tests. From zero, the seed alone
    // decides the first id: 0x4321 is stored, so the hello carries 0x4322.
    Qeb::AgentConnection::setSequenceCounter(0);
    conn.seedSequence(0x4321);  // the stored last message id
    start({QStringLiteral("--session"), QStringLiteral("ack")});
    ASSERT_TRUE(waitState(State::Online));
    // The numbers used throughout: 1 asks the redirect, 2 connects to the IM server, 3 lasts from
    // there to the answer to the login, 4 is online, 6 failed and 0 idle.
    EXPECT_EQ(rec.states, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(conn.serverHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(conn.port(), server->imPort());
    EXPECT_EQ(conn.localAddressText(), QStringLiteral("127.0.0.1"));
    EXPECT_DOUBLE_EQ(conn.pingInterval(), 0.2) << "a server period of 0 gives the minimum";
    // Three pings show a repeating timer; a single one could be a one-off.
    ASSERT_TRUE(waitFor([&] { return server->packets(Qeb::VESK_CS_PING).size() >= 3; }));

    const auto hello = server->packets(Qeb::VESK_CS_HELLO);
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0][QLatin1String("seq")].toInt(), 0x4322) << "ids go on from the stored one";
    EXPECT_EQ(hello[0][QLatin1String("from")].toString(), QStringLiteral("0.0.0.0"))
        << "stamped before the socket knew its address";

    const auto login = server->packets(Qeb::VESK_CS_LOGIN3);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(field(login[0], "login"), QStringLiteral("user@zorq.test"));
    EXPECT_EQ(field(login[0], "password_ok"), QStringLiteral("true"));
    EXPECT_EQ(field(login[0], "user_agent"), QStringLiteral("client 1.0"));
    EXPECT_EQ(field(login[0], "lang"), QStringLiteral("ru"));
    EXPECT_EQ(field(login[0], "client_desc"), QStringLiteral("desc"));
    EXPECT_EQ(field(login[0], "stat_data"), QStringLiteral("0102"));
    // Unlike the hello, the login is stamped once the socket's own address and port are known.
    EXPECT_EQ(login[0][QLatin1String("from")].toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(login[0][QLatin1String("fromport")].toInt(), conn.localPort());

    const auto status = server->packets(Qeb::VESK_CS_CHANGE_STATUS);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(field(status[0], "status"), QStringLiteral("4")) << "a status URI sets status 4";
    EXPECT_EQ(field(status[0], "spec_status_uri"), QStringLiteral("status_chat"));
    EXPECT_EQ(field(status[0], "status_title"), QStringLiteral("Привет"));
    EXPECT_EQ(field(status[0], "status_desc"), QStringLiteral("desc"));
    EXPECT_EQ(server->count(QStringLiteral("connect")), 1);
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(Session, ServerPacketsParametersAndPingsWhileOnline)
{
    // Garbage before a header, then two packets in one write.
    const QByteArray burst = QByteArray("\x01\x02\x03\x04", 4) + packet(0x2000, "\x01\x02") + packet(0x2001);
    // The 30 s hello period has to give way to the later parameters: were it still in force, six
    // pings could not arrive within the 8 s wait below.
    start({QStringLiteral("--hello-period"), QStringLiteral("30"), QStringLiteral("--session"),
           QStringLiteral("ack,wait:0x1006:1,ping,wait:0x1006:2,params:1,wait:0x1006:3,raw:")
               + QString::fromLatin1(burst.toHex())});
    ASSERT_TRUE(waitFor([&] { return rec.packets.size() >= 2; }));
    // The reader has to skip the four stray bytes and split one write into two packets. Index 0
    // being 0x2000 also shows that the ack, ping and parameters sent before it were not recorded
    // as packets.
    EXPECT_EQ(rec.packets[0].type, 0x2000u);
    EXPECT_EQ(rec.packets[0].body, QByteArray("\x01\x02"));
    EXPECT_EQ(rec.packets[1].type, 0x2001u);
    EXPECT_DOUBLE_EQ(conn.pingInterval(), 0.2) << "connection parameters of 1 s give the minimum";
    ASSERT_TRUE(waitFor([&] { return server->packets(Qeb::VESK_CS_PING).size() >= 6; }))
        << "the repeating timer restarted with the new period";
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(Session, LoginRefusedReportsTheServerReasonAndRetries)
{
    // One ASCII and one Cyrillic reason, so both the decoding and the unchanged letter case are
    // checked.
    for (const QString& reason : {QStringLiteral("Access DENIED"), QStringLiteral("Неверный пароль")}) {
        SCOPED_TRACE(reason.toStdString());
        start({QStringLiteral("--session"), QStringLiteral("rej:") + reason});
        ASSERT_TRUE(waitEvents(QStringLiteral("connect"), 2)) << "a new attempt after the delay";
        ASSERT_GE(rec.errors.size(), 1u);
        EXPECT_EQ(rec.errors[0].text, reason);
        EXPECT_TRUE(rec.errors[0].invalidLogin);
        // Just the first five states are compared, because the client keeps retrying and the list
        // may have grown. The second connection guarantees that they are there.
        EXPECT_EQ(std::vector<int>(rec.states.begin(), rec.states.begin() + 5), (std::vector<int>{1, 2, 3, 6, 1}));
        restart();
    }
}

TEST_F(Session, ShortLoginRefusalIsAParseFailureNotACrash)
{
    start({QStringLiteral("--session"), QStringLiteral("rejshort")});
    ASSERT_TRUE(waitEvents(QStringLiteral("connect"), 2));
    ASSERT_GE(rec.errors.size(), 1u);
    EXPECT_TRUE(rec.errors[0].text.contains(QLatin1String("parsing of incoming packet (message type: 0x1005)")))
        << rec.errors[0].text.toStdString();
    // A refusal that cannot be parsed says nothing about the password, so it must not be reported
    // as a wrong login.
    EXPECT_FALSE(rec.errors[0].invalidLogin);
}

TEST_F(Session, LogoutByTheServer)
{
    // Logged in elsewhere: idle for good.
    start({QStringLiteral("--session"), QStringLiteral("ack,wait:0x1006:1,logout:0x10")});
    ASSERT_TRUE(waitState(State::Idle));
    EXPECT_EQ(rec.states, (std::vector<int>{1, 2, 3, 4, 6, 0}));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].text, QStringLiteral("ErrorLoggedOutByServerDoubleLogin"));
    EXPECT_FALSE(rec.errors[0].invalidLogin);
    EXPECT_EQ(conn.userInfo().status, 0u);
    // Three delays: a reconnect that had been scheduled would have reached the server by now.
    QTest::qWait(int(kReconnectDelay * 3000));
    EXPECT_EQ(server->count(QStringLiteral("connect")), 1) << "no reconnect";
}

TEST_F(Session, LogoutForAnotherReasonReconnects)
{
    // Each --session scripts one connection, in order: the first is logged out, the second stays
    // online. Reason 0 leads to a retry where 0x10 above ends in idle.
    start({QStringLiteral("--session"), QStringLiteral("ack,wait:0x1006:1,logout:0"), QStringLiteral("--session"),
           QStringLiteral("ack")});
    ASSERT_TRUE(waitState(State::Online, 2));
    EXPECT_EQ(rec.states, (std::vector<int>{1, 2, 3, 4, 6, 1, 2, 3, 4}));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].text, QStringLiteral("ErrorLoggedOutByServerUnkReason"));
}

TEST_F(Session, ReconnectsAfterADroppedConnection)
{
    start({QStringLiteral("--session"), QStringLiteral("ack,sleep:100,drop"), QStringLiteral("--session"),
           QStringLiteral("ack")});
    ASSERT_TRUE(waitState(State::Online, 2));
    EXPECT_EQ(rec.states, (std::vector<int>{1, 2, 3, 4, 6, 1, 2, 3, 4}));
    EXPECT_EQ(server->count(QStringLiteral("redirect")), 2) << "every reconnect goes through the redirect";
    // A lost connection passes through failed (6) without an error being reported.
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(Session, OversizedBodyLengthIsAHeaderError)
{
    // The length has to be refused on reading the header. A client that waited for 2 GiB of body
    // would never get to the second session.
    start({QStringLiteral("--session"), QStringLiteral("ack,wait:0x1006:1,dlen:0x7FFFFFFF"), QStringLiteral("--session"),
           QStringLiteral("ack")});
    ASSERT_TRUE(waitState(State::Online, 2));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_TRUE(rec.errors[0].text.contains(QLatin1String("receiving incoming message header")));
}

TEST_F(Session, NoAnswerToTheLoginTimesOut)
{
    start({QStringLiteral("--session"), QStringLiteral("silent"), QStringLiteral("--session"), QStringLiteral("ack")});
    ASSERT_TRUE(waitState(State::Online));
    // State 3 without a 4 after it: the connection was made, but the login was never answered, so
    // the attempt fails and a new series starts.
    EXPECT_EQ(rec.states, (std::vector<int>{1, 2, 3, 6, 1, 2, 3, 4}));
}

TEST_F(Session, RedirectSeriesAlternatesThePortsAndPausesAfterFourAttempts)
{
    start({QStringLiteral("--redirect"), QStringLiteral("empty"), QStringLiteral("--redirect"), QStringLiteral("empty"),
           QStringLiteral("--redirect"), QStringLiteral("empty"), QStringLiteral("--redirect"), QStringLiteral("empty"),
           QStringLiteral("--redirect"), QStringLiteral("ok")});
    ASSERT_TRUE(waitState(State::Online));
    // The ports alternate within a series, and the fifth request, the first of the new series,
    // begins at port 0 again.
    EXPECT_EQ(redirectPortsUsed(*server), (std::vector<int>{0, 1, 0, 1, 0}));
    // One error for the whole series, not one for each empty reply.
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].text, QStringLiteral("ErrorObtainingHostAddressUnkError"));
    const auto redirects = server->events(QStringLiteral("redirect"));
    // The gap between the fourth and fifth requests, in milliseconds. It has to reach 240 of the
    // nominal 300, which leaves 20% for timer slack.
    const double pause = redirects[4][QLatin1String("t")].toDouble() - redirects[3][QLatin1String("t")].toDouble();
    EXPECT_GE(pause, kReconnectDelay * 1000 * 0.8) << "a new series waits for the reconnect delay";
    EXPECT_EQ(std::count(rec.states.begin(), rec.states.end(), int(State::Redirect)), 5);
}

TEST_F(Session, UnusableRedirectRepliesTryTheOtherPort)
{
    // Each mode spoils one reply. The second port is then asked within the same series, so no
    // error is reported and no failed state is needed.
    for (const char* mode : {"nocolon", "port0", "bigport", "long", "silent"}) {
        SCOPED_TRACE(mode);
        start({QStringLiteral("--redirect"), QLatin1String(mode), QStringLiteral("--redirect"), QStringLiteral("ok")});
        ASSERT_TRUE(waitState(State::Online));
        EXPECT_EQ(redirectPortsUsed(*server), (std::vector<int>{0, 1}));
        EXPECT_TRUE(rec.errors.empty());
        restart();
    }
}

// A redirect server that sends its reply a byte a second holds the attempt
// for the exchange's one deadline, 15 s from its start, however long the
// bytes keep coming; then the other port is asked.
TEST_F(Session, ATricklingRedirectReplyEndsAtTheExchangesDeadline)
{
    // Default timings replace the shortened ones because the length of the exchange itself is
    // measured, and the wait below is raised to 20 s to outlast the deadline.
    start({QStringLiteral("--redirect"), QStringLiteral("trickle"), QStringLiteral("--redirect"), QStringLiteral("ok")},
          QStringLiteral("пароль №1"), IMC::ConnectionTimings{});
    ASSERT_TRUE(waitFor([&] { return server->count(QStringLiteral("redirect")) == 2; }, 20000));
    EXPECT_EQ(redirectPortsUsed(*server), (std::vector<int>{0, 1}));
    const auto redirects = server->events(QStringLiteral("redirect"));
    const double held = redirects[1][QLatin1String("t")].toDouble() - redirects[0][QLatin1String("t")].toDouble();
    EXPECT_GE(held, 14000);
    // A deadline renewed by each arriving byte would break this upper bound.
    EXPECT_LE(held, 16000);
    ASSERT_TRUE(waitState(State::Online));
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(Session, RefusedConnectionsFailAndRetryAfterTheDelay)
{
    start({QStringLiteral("--redirect"), QStringLiteral("closedport"), QStringLiteral("--redirect"),
           QStringLiteral("ok")});
    // The IM server refuses: failed, then a new series through the redirect.
    ASSERT_TRUE(waitState(State::Online));
    // No 3 before the first 6, as the connection to the IM server never opened.
    EXPECT_EQ(rec.states, (std::vector<int>{1, 2, 6, 1, 2, 3, 4}));

    auto settings = conn.settings();
    settings.redirectPorts = {server->closedPort(), server->closedPort()};
    conn.setSettings(settings);
    // Cleared before connect(), so the list holds just what follows from the new settings.
    rec.states.clear();
    rec.errors.clear();
    conn.connect();
    // Both redirect ports refuse: each refusal is a failed attempt of the
    // series, which ends after four, fails, and starts again after the delay.
    ASSERT_TRUE(waitState(State::Failed, 3));
    // The first two states are left out. The next ten are two whole series, each of four attempts
    // and a failure, and waiting for the third failure makes sure that both are complete.
    EXPECT_EQ(std::vector<int>(rec.states.begin() + 2, rec.states.begin() + 12),
              (std::vector<int>{1, 1, 1, 1, 6, 1, 1, 1, 1, 6}));
    ASSERT_FALSE(rec.errors.empty());
    EXPECT_EQ(rec.errors[0].text, QStringLiteral("ErrorObtainingHostAddressUnkError"));
}

TEST_F(Session, PasswordWithoutAWindows1251FormIsRefusedWithoutSendingIt)
{
    start({QStringLiteral("--session"), QStringLiteral("ack")}, QStringLiteral("密码"));
    // The two Chinese characters have no Windows-1251 bytes, so setPassword() already reports
    // failure, yet connect() still runs.
    EXPECT_FALSE(passwordOk);
    ASSERT_TRUE(waitState(State::Failed));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].text, QStringLiteral("ErrorInvalidLoginIncorrectAuth"));
    EXPECT_TRUE(rec.errors[0].invalidLogin);
    // The client gets as far as state 3 and fails there by itself, before a login packet is
    // written; no 1 follows the 6.
    EXPECT_EQ(rec.states, (std::vector<int>{1, 2, 3, 6}));
    QTest::qWait(int(kReconnectDelay * 2000));
    EXPECT_TRUE(server->packets(Qeb::VESK_CS_LOGIN3).empty());
    EXPECT_EQ(server->count(QStringLiteral("connect")), 1) << "retrying cannot help";
}
