// How an own-protocol account comes back after a connection error, end to end
// against the test server (tests/servers/vesk_server.py): every error that is
// not final reports the failed state and starts a new series; a final one
// stops. The back-off schedule itself on a fake clock.
#include "AccountTestSupport.h"
#include "QebTestSupport.h"

#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "CoreLogic/ReconnectBackoff.h"
#include "ImClient/AgentConnection.h"
#include "ImClient/AgentMessage.h"
#include "ImClient/VeskServer.h"
#include "support/TestSupport.h"

#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// ---- the schedule ----

TEST(ReconnectBackoff, GrowsToTheCeilingWithJitterAndStartsOverAfterReset)
{
    double random = 0.0;
    ReconnectBackoff backoff({5.0, 2.0, 60.0, 0.2}, [&] { return random; });
    std::vector<double> delays;
    for (int i = 0; i < 7; ++i)
        delays.push_back(backoff.nextDelay());
    EXPECT_EQ(delays, (std::vector<double>{5, 10, 20, 40, 60, 60, 60}));

    random = 1.0;  // the most jitter takes a fifth off, never below the first delay
    EXPECT_DOUBLE_EQ(backoff.nextDelay(), 48.0);
    backoff.reset();
    EXPECT_DOUBLE_EQ(backoff.nextDelay(), 5.0);  // the first delay is exact
    EXPECT_DOUBLE_EQ(backoff.nextDelay(), 8.0);
}

TEST(ReconnectBackoff, ScheduledSeriesRunOnTheClockAndCancelOrResetDropsThem)
{
    accounttest::FakeClock clock;
    CoreClock::setCurrent(&clock);
    ReconnectBackoff backoff({5.0, 2.0, 300.0, 0.0});
    int runs = 0;
    EXPECT_DOUBLE_EQ(backoff.schedule([&] { ++runs; }), 5.0);
    clock.advance(4.9);
    EXPECT_EQ(runs, 0);
    clock.advance(0.2);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(backoff.isScheduled());

    // The operation may schedule the next one itself.
    std::function<void()> again = [&] {
        ++runs;
        backoff.schedule(again);
    };
    EXPECT_DOUBLE_EQ(backoff.schedule(again), 10.0);
    clock.advance(10.0);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(backoff.isScheduled());  // 20 s now
    clock.advance(19.0);
    EXPECT_EQ(runs, 2);
    backoff.cancel();
    clock.advance(5.0);
    EXPECT_EQ(runs, 2);

    backoff.schedule([&] { ++runs; });
    backoff.reset();
    clock.advance(600.0);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(backoff.failures(), 0);
    CoreClock::setCurrent(nullptr);
}

// ---- end to end ----

class QebReconnectTest : public ::testing::Test {
protected:
    QebReconnectTest()
    {
        QebCommunicationManager::registerClientType();
        Qeb::AgentConnection::setSequenceCounter(0);
        Qeb::AgentConnection::resetHeaderTemplate();
        Qeb::AgentMessageFactory::instance().setLastSequence(0);
    }
    ~QebReconnectTest() override
    {
        account.reset();
        CommunicationManager::registerFactory(CommunicationManager::kQebCommunicationType, {});
        QebCommunicationManager::setDefaultSettings({});
    }

    QebCommunicationManager& startAccount(const QebClientSettings& settings)
    {
        QebCommunicationManager::setDefaultSettings(settings);
        account = std::make_unique<AccountConnection>(&app, 0, QStringLiteral("acc"), QStringLiteral("1_0"),
                                                      tmp.path() + QStringLiteral("/Accounts/acc"), true);
        account->setUserName(QStringLiteral("user"));
        account->setUserDomain(QStringLiteral("zorq.test"));
        account->setForcedUserPassword(QStringLiteral("secret"));
        app.mainClient = account->communicationManager();
        account->communicationManager()->addDelegate(&listener);
        auto& client = static_cast<QebCommunicationManager&>(*account->communicationManager());
        client.startCommunication();
        return client;
    }

    // Online, then failed, then online again: the states in that order.
    bool cameBackOnline() const
    {
        const qsizetype online = listener.states.indexOf(4);
        const qsizetype failed = online < 0 ? -1 : listener.states.indexOf(6, online);
        return failed >= 0 && listener.states.indexOf(4, failed) >= 0;
    }

    QTemporaryDir tmp;
    accounttest::TestApplicationManager app{tmp.path()};
    imctest::VeskServer server;
    qebtest::ClientListener listener;
    std::unique_ptr<AccountConnection> account;
};

TEST_F(QebReconnectTest, EveryErrorThatIsNotFinalReportsOfflineAndStartsANewSeries)
{
    // A header, then 10 of the 100 body bytes it announces, then nothing.
    const QString halfPacket = QStringLiteral("efbeadde160001000100000000200000640000000000000000000000") +
                               QString(32 + 20, u'0');
    const struct {
        const char* name;
        QStringList args;
        const char* errorKey;  // the error reported, empty for none
        int redirects;
        int connects;
    } cases[] = {
        {"logout by the server, reason 0", {"--session", "ack,logout:0", "--session", "ack"},
         "ErrorLoggedOutByServerUnkReason", 2, 2},
        {"a header announcing a body over the cap", {"--session", "ack,dlen:0x1000001", "--session", "ack"},
         "receiving incoming message header", 2, 2},
        {"four unusable redirect replies",
         {"--redirect", "empty", "--redirect", "nocolon", "--redirect", "port0", "--redirect", "empty",
          "--redirect", "ok", "--session", "ack"},
         "ErrorObtainingHostAddressUnkError", 5, 1},
        {"a packet half sent, then silence while our pings go out",
         {"--hello-period", "1", "--session", "ack,raw:" + halfPacket, "--session", "ack"}, "", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        imctest::VeskServer peer;
        ASSERT_TRUE(peer.start(c.args));
        QebClientSettings settings = qebtest::testSettings(peer.redirectPort(0), peer.redirectPort(1));
        settings.connection.pingMinimum = 0.3;  // pings well inside the 2 s stall time-out
        listener.states.clear();
        listener.events.clear();
        QebCommunicationManager& client = startAccount(settings);
        if (c.redirects == 5) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return listener.states.contains(4); }, 8000));
            // The failed series was reported before the next one got online.
            const qsizetype failed = listener.states.indexOf(6);
            ASSERT_GE(failed, 0);
            EXPECT_LT(failed, listener.states.indexOf(4));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return cameBackOnline(); }, 8000)) << listener.states.size();
        }
        if (*c.errorKey) {
            ASSERT_FALSE(listener.events.isEmpty());
            // The connection shows its key as it stands where no table is set.
            const QString key = QString::fromLatin1(c.errorKey);
            EXPECT_TRUE(listener.events.first().contains(key)) << listener.events.first().toStdString();
        } else {
            EXPECT_TRUE(listener.events.isEmpty()) << listener.events.join(u';').toStdString();
        }
        EXPECT_EQ(peer.count(QStringLiteral("redirect")), c.redirects);
        EXPECT_EQ(peer.count(QStringLiteral("connect")), c.connects);
        EXPECT_NE(client.agentConnection(), nullptr);
        account.reset();
    }
}

TEST_F(QebReconnectTest, LogoutForASecondLoginIsFinal)
{
    ASSERT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,logout:0x10")}));
    QebCommunicationManager& client = startAccount(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listener.events.isEmpty(); }, 8000));
    EXPECT_EQ(listener.events.first(), QStringLiteral("error:ErrorLoggedOutByServerDoubleLogin"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.agentConnection() == nullptr; }, 2000));
    QTest::qWait(1000);  // several reconnect delays
    EXPECT_EQ(server.count(QStringLiteral("connect")), 1);
    EXPECT_FALSE(client.isActive());
    EXPECT_EQ(listener.states.last(), 0);
    EXPECT_TRUE(client.wasConnectionError());
}

// A refusing redirect port counts as a failed attempt: the next goes to the other one.
TEST_F(QebReconnectTest, RefusingRedirectPortFallsOverToTheOtherPort)
{
    ASSERT_TRUE(server.start({}));
    QebCommunicationManager& client =
        startAccount(qebtest::testSettings(server.closedPort(), server.redirectPort(1)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.states.contains(4); }, 5000));
    const std::vector<QJsonObject> redirects = server.events(QStringLiteral("redirect"));
    ASSERT_EQ(redirects.size(), 1u);
    EXPECT_EQ(redirects[0].value(QStringLiteral("port_index")).toInt(), 1);
    EXPECT_FALSE(listener.states.contains(6));  // within one series: nothing to report
    EXPECT_TRUE(listener.events.isEmpty());
    EXPECT_EQ(client.connectionState(), 4);
}

}  // namespace
