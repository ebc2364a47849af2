// Starting and stopping the clients: the deferred start at launch, losing and
// regaining the network, a network change while connecting, the user going
// offline, refused logins, errors, away and back, and termination.
#include "ApplicationManagerTestSupport.h"

#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/NetworkReachability.h"

#include <QFileInfo>

namespace {

using namespace apptest;

// Drives the whole manager from outside: network.report() plays the network, reach() the server's
// answers, and clock.advance() runs the timers. What comes of it is read from three logs, the
// calls on each client, the manager's hooks and the shell's calls, so a test clears whichever of
// them would hold its own preparation.
class ApplicationManagerConnectingTest : public ManagerFixture {
protected:
    // Main 1_0 and a second-service connection 2_1, both online.
    RecordingManager& onlineManager()
    {
        RecordingManager& m = startedManager({QStringLiteral("1_0"), QStringLiteral("2_1")});
        // Asked for before any report, so the clients start from the report on the next line.
        m.connecting().startCommunication();
        network.report(true);
        for (AccountConnection* a : m.accountConnections()) {
            client(a).reach(ConnectionState::kStateOnline);
            client(a).calls.clear();
        }
        // Cleared only after both clients are online, because reaching that state goes through the
        // manager and can write into these logs.
        m.hooks.clear();
        shell.calls.clear();
        return m;
    }
    // Needs a manager loaded with "2_1"; the tests that load only the main connection cannot use
    // it.
    RecordingClient& second() { return client(manager().findAccountConnectionById(QStringLiteral("2_1"))); }
};

TEST_F(ApplicationManagerConnectingTest, LaunchStartsEveryClientAtTheFirstReachableReport)
{
    RecordingManager& m = startedManager({QStringLiteral("1_0"), QStringLiteral("2_1")});
    m.connecting().startCommunication();
    // With no report yet, the request is only remembered: no client starts, but the flag is set
    // and the activity shows.
    EXPECT_TRUE(mainClient().calls.isEmpty());
    EXPECT_TRUE(m.connecting().autoStartCommunication());
    EXPECT_EQ(m.hooks, QStringList{QStringLiteral("activity")});

    network.report(true);
    EXPECT_EQ(mainClient().calls, QStringList{QStringLiteral("start")});
    EXPECT_EQ(second().calls, QStringList{QStringLiteral("start")});
    EXPECT_EQ(m.hooks, (QStringList{QStringLiteral("activity"), QStringLiteral("hideActivity")}));
    // The main client reaching the redirect state marks it as wanted online.
    EXPECT_TRUE(m.connecting().autoStartCommunication());

    // Ignore-status-changes and offline-message waits end on their timers.
    clock.advance(7.0);
    EXPECT_TRUE(shell.calls.contains(QStringLiteral("ignoreStatus:0")));
    EXPECT_TRUE(shell.calls.contains(QStringLiteral("fireUnseen")));
}

TEST_F(ApplicationManagerConnectingTest, NetworkLossStopsEverythingAndTheReturnStartsItAgain)
{
    RecordingManager& m = onlineManager();
    // Turned on for the main client alone, so the stops below can be told apart: a lost network
    // keeps push for "1_0" (push=1), and "2_1" has none to keep.
    mainClient().setPushNsEnabled(true);
    network.report(false);
    EXPECT_TRUE(mainClient().calls.isEmpty());  // stopped with the short delay
    clock.advance(0.01);
    EXPECT_EQ(mainClient().calls, QStringList{QStringLiteral("stop:push=1")});
    EXPECT_EQ(second().calls, QStringList{QStringLiteral("stop:push=0")});
    // One notice for the outage, not one for each stopped client.
    EXPECT_EQ(m.hooks.count(QStringLiteral("noInet:1")), 1);
    EXPECT_TRUE(m.connecting().autoStartCommunication());
    EXPECT_TRUE(m.connecting().noticeShown());
    EXPECT_TRUE(shell.calls.contains(QStringLiteral("waitOffline:1")));

    // An outage with an error pending is announced after a minute. Meanwhile
    // the watcher is made anew every 10 s and reports the network still down.
    const int schedules = network.state->schedules;
    // With the 0.01 from before, this is 59.01 seconds into the outage, still short of the minute.
    // The watcher is remade at 10, 20, 30, 40 and 50 seconds, hence at least five new schedules.
    clock.advance(59.0);
    EXPECT_GE(network.state->schedules, schedules + 5);
    EXPECT_FALSE(m.hooks.contains(QStringLiteral("alert:") + m.noInetErrorMessage()));
    // Reaches 60.01 seconds, past the minute.
    clock.advance(1.0);
    EXPECT_TRUE(m.hooks.contains(QStringLiteral("alert:") + m.noInetErrorMessage()));

    network.report(true);
    // The flag stayed true through the outage, so one report is enough to start each client once,
    // with no user action.
    EXPECT_EQ(mainClient().calls, (QStringList{QStringLiteral("stop:push=1"), QStringLiteral("start")}));
    EXPECT_EQ(second().calls, (QStringList{QStringLiteral("stop:push=0"), QStringLiteral("start")}));
}

TEST_F(ApplicationManagerConnectingTest, NetworkChangeWhileConnectingStartsOverAtOnce)
{
    RecordingManager& m = startedManager();
    m.connecting().startCommunication();
    network.report(true);
    // The start alone leaves the client in an earlier state; the restart tested here is for one
    // that is already connecting.
    mainClient().reach(ConnectionState::kStateConnecting);
    network.report(true);  // reachable before and after
    // The clock is not advanced, so this stop is immediate, unlike the delayed one after a lost
    // network. It has to come before the second start.
    EXPECT_EQ(mainClient().calls,
              (QStringList{QStringLiteral("start"), QStringLiteral("stop:push=0"), QStringLiteral("start")}));
}

TEST_F(ApplicationManagerConnectingTest, OfflineOnTheMainAccountStopsAllAndIgnoresTheNetwork)
{
    RecordingManager& m = onlineManager();
    // Push is on here as well, yet the stop below says push=0: going offline by choice gives it
    // up, where a lost network keeps it.
    mainClient().setPushNsEnabled(true);
    m.changeOnlineStatus(AgentContactStatus::standardStatusForZorqCode(0, 0), QString(), -1, &mainClient());
    clock.advance(0.01);
    EXPECT_EQ(mainClient().calls, QStringList{QStringLiteral("stop:push=0")});
    EXPECT_EQ(second().calls, QStringList{QStringLiteral("stop:push=0")});
    EXPECT_FALSE(m.connecting().autoStartCommunication());
    // With the watcher off the schedule, the two reports that follow reach nobody, so a returning
    // network cannot undo the user's choice.
    EXPECT_FALSE(m.connecting().networkReachability()->IsScheduled());
    network.report(false);
    network.report(true);
    EXPECT_EQ(mainClient().calls.count(QStringLiteral("start")), 0);

    // Picking a status again connects: the watcher is made anew first.
    const auto online = AgentContactStatus::standardStatusForZorqCode(1, 0);
    // The index 0 and the empty text are passed through to the client, and a status the user picks
    // is marked persistent.
    m.changeOnlineStatus(online, QString(), 0, &mainClient());
    EXPECT_TRUE(mainClient().calls.contains(QStringLiteral("status:1::0:persistent=1")));
    network.report(true);
    // Exactly one start over the pick and the report together.
    EXPECT_EQ(mainClient().calls.count(QStringLiteral("start")), 1);
}

TEST_F(ApplicationManagerConnectingTest, RefusedLoginStopsTheMainAccountOrOnlyTheOtherConnection)
{
    const struct {
        const char* connection;
        bool accessDenied;
        bool mainStops;
        bool secondStops;
    } cases[] = {{"1_0", false, true, true}, {"1_0", true, true, true}, {"2_1", false, false, true}};
    for (const auto& c : cases) {
        // Each case stops clients and may clear a password, so the next one begins with a new
        // manager.
        restart();
        RecordingManager& m = onlineManager();
        AccountConnection* account = m.findAccountConnectionById(QString::fromLatin1(c.connection));
        m.onInvalidLogin(&client(account), c.accessDenied);
        clock.advance(0.01);
        const QString reason = Zorq::loc(c.accessDenied ? QStringLiteral("ErrorInvalidLoginAccessDenied")
                                                        : QStringLiteral("ErrorInvalidLoginIncorrectAuth"));
        // The alert has to be the last hook, even after the delayed stops have run.
        EXPECT_TRUE(m.hooks.last().startsWith(QStringLiteral("alert:"))) << c.connection;
        EXPECT_TRUE(m.hooks.last().contains(reason)) << c.connection;
        EXPECT_EQ(mainClient().calls.contains(QStringLiteral("stop:push=0")), c.mainStops) << c.connection;
        EXPECT_EQ(second().calls.contains(QStringLiteral("stop:push=0")), c.secondStops) << c.connection;
        EXPECT_EQ(m.connecting().autoStartCommunication(), !c.mainStops) << c.connection;
        // A wrong password is forgotten; a denied access keeps it.
        EXPECT_EQ(account->userPassword().isEmpty(), !c.accessDenied) << c.connection;
    }
}

TEST_F(ApplicationManagerConnectingTest, ErrorsAreShownWhileActiveAndStopTheClientOtherwise)
{
    RecordingManager& m = onlineManager();
    bool handled = false;
    m.onConnectionError(&second(), QStringLiteral("boom"), handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(m.connecting().pendingError(QStringLiteral("2_1")), QStringLiteral("boom"));
    // The error is not shown at once but held as pending; by 2.0 seconds the hook has been called
    // with its text.
    clock.advance(2.0);
    EXPECT_TRUE(m.hooks.contains(QStringLiteral("pendingError:2_1:boom")));
    EXPECT_TRUE(second().calls.isEmpty());  // the client reconnects on its own

    m.didInactivate();
    // The same kind of error, now while inactive: the client is stopped instead of being left to
    // reconnect.
    m.onConnectionError(&mainClient(), QStringLiteral("lost"), handled);
    clock.advance(0.01);
    EXPECT_EQ(mainClient().calls, QStringList{QStringLiteral("stop:push=0")});
    EXPECT_TRUE(m.connecting().autoStartCommunication());  // the next activation or report starts again
}

// Each connection's error waits for its own turn: another connection coming
// online, or failing too, takes nothing from it; its own coming online does.
TEST_F(ApplicationManagerConnectingTest, PendingErrorsAreKeptPerConnection)
{
    RecordingManager& m = onlineManager();
    bool handled = false;
    second().reach(ConnectionState::kStateConnecting);
    mainClient().reach(ConnectionState::kStateConnecting);
    m.onConnectionError(&second(), QStringLiteral("refused"), handled);
    // The second error arrives while the first is still waiting, so a single shared wait or text
    // would lose "refused".
    clock.advance(0.5);
    m.onConnectionError(&mainClient(), QStringLiteral("lost"), handled);
    // Coming online clears the main connection's own error. Its hook is still called later, but
    // with no text after the id.
    mainClient().reach(ConnectionState::kStateOnline);
    clock.advance(2.0);
    EXPECT_TRUE(m.hooks.contains(QStringLiteral("pendingError:2_1:refused"))) << m.hooks.join(u' ').toStdString();
    EXPECT_TRUE(m.hooks.contains(QStringLiteral("pendingError:1_0:"))) << "the main one's outage is over";

    m.hooks.clear();
    m.onConnectionError(&second(), QStringLiteral("again"), handled);
    second().reach(ConnectionState::kStateOnline);
    clock.advance(2.0);
    // The full list is compared: one call, with the text gone because the connection itself came
    // online.
    EXPECT_EQ(m.hooks, QStringList{QStringLiteral("pendingError:2_1:")});
}

TEST_F(ApplicationManagerConnectingTest, AwayWhileInactiveAndBackWithTheSavedStatus)
{
    RecordingManager& m = onlineManager();
    m.didInactivate();
    // A connection coming online meanwhile goes away in its own protocol's terms.
    second().reach(ConnectionState::kStateOnline);
    // Code 2 in protocol 1, the second connection's own. Statuses are compared as pointers below,
    // which works because the standard ones are shared instances.
    const auto oscarAway = AgentContactStatus::standardStatusForZorqCode(2, 1);
    ASSERT_TRUE(oscarAway);
    EXPECT_EQ(second().status, oscarAway);
    // A status set automatically is sent with persistent=0, unlike one picked by the user.
    EXPECT_EQ(second().calls, QStringList{QStringLiteral("status:2::-1:persistent=0")});

    m.goAwayOnDeactivating();
    EXPECT_EQ(mainClient().calls, QStringList{QStringLiteral("status:2::-1:persistent=0")});
    EXPECT_EQ(second().calls.size(), 1);  // already away

    const auto online = AgentContactStatus::standardStatusForZorqCode(1, 0);
    // The contact's status is what the return restores; the client itself still holds away at this
    // point.
    m.mainAccountConnection()->selfContact()->setStatus(online);
    m.didActivate();
    // Called after didActivate(), so the manager already counts as active when the status is put
    // back.
    m.leaveAwayOnActivating();
    EXPECT_EQ(mainClient().status, online);
    EXPECT_EQ(mainClient().calls.last(), QStringLiteral("status:1:%1:-1:persistent=0").arg(online->uri()));
}

TEST_F(ApplicationManagerConnectingTest, TerminationStopsOnlineClientsAtOnceAndWritesTheCounters)
{
    RecordingManager& m = onlineManager();
    AccountConnection* main = m.mainAccountConnection();
    main->counters().write(QStringLiteral("anna@zorq.test"), &ContactCounters::unreadChat, 3);
    // No clock step follows: at termination the stops must happen within the call, since no later
    // timer can be counted on.
    m.deallocMembers();
    EXPECT_EQ(mainClient().calls, QStringList{QStringLiteral("stop:push=0")});
    EXPECT_EQ(second().calls, QStringList{QStringLiteral("stop:push=0")});
    // The manager has taken itself off the client, so a late state change cannot reach members
    // that are already released.
    EXPECT_FALSE(mainClient().hasDelegate(&m));
    // The count written above lived in memory until now; termination is what brings it to disk.
    EXPECT_TRUE(QFileInfo::exists(main->accountStorageFileName(QStringLiteral("unread.bin"))));
    EXPECT_FALSE(m.connecting().networkReachability()->IsScheduled());
}

}  // namespace
