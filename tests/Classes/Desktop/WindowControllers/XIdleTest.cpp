// The idle timer on the X server's own idle time, moved by xdotool. Runs only
// as the xvfb_idle_check test (ZZ_XVFB_IDLE set): on a real display it would move the user's pointer.
#include "DelegateTestSupport.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/System/IdleTime.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace wintest {
namespace {

bool movePointer(int x)
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x),
                                                         QStringLiteral("10")}) == 0;
}

class XIdleTest : public DelegateFixture {};

TEST_F(XIdleTest, AwayAfterTheIntervalWithoutInputAndBackOnInput)
{
    if (qEnvironmentVariableIsEmpty("ZZ_XVFB_IDLE") || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "only under xvfb-run with xdotool";
    KelvorMacOSAppDelegate& d = launched({false}, true);
    SetIdleTimeProvider({});  // the X server's idle time
    d.events().setSettings({.idleIntervalUnit = 1.0});  // one minute of the preference lasts a second
    d.manager().dataHolder().setAwayOnSystemIdleTimeInterval(1);
    const auto online = AgentContactStatus::standardStatusForZorqCode(1, 0);
    d.manager().mainAccountConnection()->selfContact()->setStatus(online);
    apptest::RecordingClient& client = mainClientOf(d);
    client.status = online;
    client.state = ConnectionState::kStateOnline;

    ASSERT_TRUE(movePointer(100));
    EXPECT_LT(SystemIdleTime(), 1.0);
    QTest::qWait(1500);
    EXPECT_GE(SystemIdleTime(), 1.0);
    clock.advance(10);  // a tick of the idle timer
    EXPECT_EQ(client.status->zorqcode(), 2);

    ASSERT_TRUE(movePointer(200));
    clock.advance(10);
    EXPECT_EQ(client.status->zorqcode(), 1);
}

}  // namespace
}  // namespace wintest
