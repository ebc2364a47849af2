// The screen saver, the lock, sleep, wake and idle time as the accounts' presence.
#include "DelegateTestSupport.h"
#include "Classes/Desktop/WindowControllers/SystemEventsHandler.h"
#include "CoreLogic/ApplicationManager.h"
#include "QebTestSupport.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskServer.h"
#include "support/TestSupport.h"

#include <QJsonObject>
#include <QTest>

namespace wintest {
namespace {

constexpr int kOnline = 1;
constexpr int kAway = 2;
constexpr int kInvisible = 5;

class SystemEventsTest : public DelegateFixture {
protected:
    // Launched and online with the status the user chose.
    KelvorMacOSAppDelegate& start(int chosen = kOnline)
    {
        KelvorMacOSAppDelegate& d = launched({false}, true);
        const auto status = AgentContactStatus::standardStatusForZorqCode(chosen, 0);
        d.manager().mainAccountConnection()->selfContact()->setStatus(status);
        apptest::RecordingClient& client = mainClientOf(d);
        client.status = status;
        client.state = ConnectionState::kStateOnline;
        client.calls.clear();
        return d;
    }
    int current(KelvorMacOSAppDelegate& d) { return mainClientOf(d).status ? mainClientOf(d).status->zorqcode() : 0; }
};

TEST_F(SystemEventsTest, LockAndUnlockWithinASecondChangeNothing)
{
    KelvorMacOSAppDelegate& d = start();
    systemEvents->screenLocked();
    EXPECT_FALSE(d.manager().connecting().isActive());
    clock.advance(0.9);
    systemEvents->screenUnlocked();
    clock.advance(1.0);
    EXPECT_TRUE(mainClientOf(d).calls.isEmpty()) << mainClientOf(d).calls.join(u',').toStdString();
    EXPECT_TRUE(d.manager().connecting().isActive());

    systemEvents->screenLocked();
    clock.advance(1.0);
    EXPECT_EQ(current(d), kAway);
    EXPECT_EQ(mainClientOf(d).calls, QStringList{QStringLiteral("status:2::-1:persistent=0")});
}

// Away holds while any cause still holds: the saver, the lock, the idle time.
TEST_F(SystemEventsTest, SaverThenLockThenSaverEndStaysAwayUntilUnlock)
{
    KelvorMacOSAppDelegate& d = start();
    systemEvents->screenSaverStarted();
    EXPECT_EQ(current(d), kAway);
    systemEvents->screenLocked();
    clock.advance(2);
    systemEvents->screenSaverStopped();
    EXPECT_EQ(current(d), kAway);
    EXPECT_FALSE(d.manager().connecting().isActive());
    systemEvents->screenUnlocked();
    EXPECT_EQ(current(d), kOnline);
    EXPECT_TRUE(d.manager().connecting().isActive());
}

TEST_F(SystemEventsTest, AChosenStatusSurvivesTheSaver)
{
    KelvorMacOSAppDelegate& d = start(kAway);
    systemEvents->screenSaverStarted();
    systemEvents->screenSaverStopped();
    EXPECT_EQ(current(d), kAway);
    EXPECT_TRUE(mainClientOf(d).calls.isEmpty());
}

// The saver starting while the lock's timer runs cancels that timer: the
// accounts go away as the lock would have made them, even with the saver's preference off.
TEST_F(SystemEventsTest, SaverDuringThePendingLockStillGoesAway)
{
    KelvorMacOSAppDelegate& d = start();
    d.manager().dataHolder().setAwayOnSystemScreenSaver(false);
    systemEvents->screenLocked();
    clock.advance(0.5);
    systemEvents->screenSaverStarted();
    EXPECT_FALSE(d.systemEvents().isLockTimerPending());
    EXPECT_EQ(current(d), kAway);
}

TEST_F(SystemEventsTest, SleepGoesOfflineAndWaitsForTheConnectionsBeforeLettingGo)
{
    KelvorMacOSAppDelegate& d = start(kInvisible);
    apptest::RecordingClient& client = mainClientOf(d);
    systemEvents->willSleep();
    EXPECT_TRUE(client.calls.startsWith(QStringLiteral("status:0::-1:persistent=0")))
        << client.calls.join(u',').toStdString();
    EXPECT_TRUE(client.calls.contains(QStringLiteral("stop:push=0")));
    // The recording client has closed at once: sleep may go on.
    EXPECT_EQ(systemEvents->releases, 1);
    EXPECT_FALSE(d.manager().connecting().autoStartCommunication());
    EXPECT_FALSE(d.manager().connecting().isActive());

    client.calls.clear();
    systemEvents->didWake();
    EXPECT_TRUE(d.manager().connecting().autoStartCommunication());
    EXPECT_TRUE(d.manager().connecting().isActive());
    EXPECT_EQ(d.manager().connecting().pendingError(d.manager().mainAccountConnection()->accountConnectionId()),
              d.manager().noInetErrorMessage());
    // Invisible stays invisible, and not as a new choice.
    EXPECT_TRUE(client.calls.contains(QStringLiteral("status:5::-1:persistent=0")))
        << client.calls.join(u',').toStdString();
}

struct IdleCase {
    const char* name;
    int minutes;
    double idle;
    bool timerRuns;
    int status;
};

void PrintTo(const IdleCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdleTest : public SystemEventsTest, public testing::WithParamInterface<IdleCase> {};

TEST_P(IdleTest, GoesAwayAtTheIntervalAndBackBelowIt)
{
    const IdleCase c = GetParam();
    KelvorMacOSAppDelegate& d = start();
    d.manager().dataHolder().setAwayOnSystemIdleTimeInterval(c.minutes);
    EXPECT_EQ(d.systemEvents().isIdleTimerRunning(), c.timerRuns);
    idleSeconds = c.idle;
    clock.advance(10);
    EXPECT_EQ(current(d), c.status);
    idleSeconds = 1;
    clock.advance(10);
    EXPECT_EQ(current(d), kOnline);
}

INSTANTIATE_TEST_SUITE_P(Intervals, IdleTest,
                         testing::Values(IdleCase{"Exactly", 10, 600, true, kAway},
                                         IdleCase{"Below", 10, 599, true, kOnline},
                                         IdleCase{"Off", 0, 100000, false, kOnline}),
                         caseName<IdleCase>);

// The own-protocol client against the test server: a long idle sends away
// once, not on every tick, and the user's return sends the chosen status.
TEST_F(SystemEventsTest, IdleAwayReachesTheServerOnceAndTheReturnBringsOnlineBack)
{
    QebCommunicationManager::registerClientType();
    imctest::VeskServer server;
    ASSERT_TRUE(server.start({"--login", "user@zorq.test", "--password", "pw", "--session", "ack,clist:login"}));
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    launched({false}, true);
    network.report(true);
    const auto sent = [&] {
        QStringList statuses;
        for (const QJsonObject& packet : server.packets(0x1022)) {
            const QJsonObject fields = packet.value("fields").toObject();
            statuses << QString::number(fields.value("status").toInt()) + fields.value("spec_status_uri").toString();
        }
        return statuses;
    };
    ASSERT_TRUE(zztest::waitFor([&] { return sent().size() == 1; }, 10000));
    const QString online = sent().front();
    EXPECT_EQ(online, QStringLiteral("1"));  // online goes out by its code alone

    idleSeconds = 600;
    for (int tick = 0; tick < 6; ++tick)
        clock.advance(10);
    QTest::qWait(300);  // a repeat would be on the wire by now
    EXPECT_EQ(sent(), QStringList({online, QStringLiteral("2")}));

    idleSeconds = 1;
    clock.advance(10);
    ASSERT_TRUE(zztest::waitFor([&] { return sent().size() == 3; }, 10000));
    // Online both ways the protocol has: by its URI or by the plain code.
    EXPECT_TRUE(sent().back() == online || sent().back() == QStringLiteral("1")) << sent().back().toStdString();
    QebCommunicationManager::setDefaultSettings({});
}

TEST_F(SystemEventsTest, IdleTimerFollowsPresenceAndItsPreference)
{
    KelvorMacOSAppDelegate& d = start();
    EXPECT_TRUE(d.systemEvents().isIdleTimerRunning());  // the default interval, 10 minutes
    systemEvents->screenLocked();
    EXPECT_FALSE(d.systemEvents().isIdleTimerRunning());
    systemEvents->screenUnlocked();
    EXPECT_TRUE(d.systemEvents().isIdleTimerRunning());
    d.manager().dataHolder().setAwayOnSystemIdleTimeInterval(0);
    EXPECT_FALSE(d.systemEvents().isIdleTimerRunning());
    d.manager().dataHolder().setAwayOnSystemIdleTimeInterval(1);
    EXPECT_TRUE(d.systemEvents().isIdleTimerRunning());
}

}  // namespace
}  // namespace wintest
