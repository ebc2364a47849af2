// The system's events as presence, on the core's recording manager alone: the
// lock and the screen saver hold the accounts away by the preferences, sleep
// takes them offline until wake, and sleep is let go once, as soon as every
// connection has closed.
#include "Classes/Desktop/WindowControllers/SystemEventsHandler.h"

#include "ApplicationManagerTestSupport.h"

#include "CoreLogic/AccountConnection.h"

#include <gtest/gtest.h>

namespace {

class SystemEventsHandlerTest : public apptest::ManagerFixture {
protected:
    SystemEventsHandlerTest()
    {
        settings.lockAwayDelay = 1.0;
        settings.sleepDelayLimit = 3.0;
        start();
    }

    // A started manager whose main account is online, and a handler on it.
    void start()
    {
        startedManager();
        mainClient().reach(ConnectionState::kStateOnline);
        handler = std::make_unique<SystemEventsHandler>(manager(), settings, [this] { ++releases; });
    }

    // The status codes sent so far, in order.
    QStringList statusCodes()
    {
        QStringList codes;
        for (const QString& call : mainClient().calls) {
            if (call.startsWith(QStringLiteral("status:")))
                codes << call.section(QLatin1Char(':'), 1, 1);
        }
        return codes;
    }

    ShellEventSettings settings;
    int releases = 0;
    std::unique_ptr<SystemEventsHandler> handler;
};

TEST_F(SystemEventsHandlerTest, LockAndScreenSaverHoldTheAccountsAwayAsThePreferencesSay)
{
    const struct {
        const char* what;
        bool saverPref;
        bool lockPref;
        QStringList steps;
        QStringList codes;
    } cases[] = {
        {"lock, then the delay", false, true, {"lock", "wait"}, {"2"}},
        {"lock ended before the delay", false, true, {"lock", "unlock", "wait"}, {}},
        {"lock without the preference", false, false, {"lock", "wait", "unlock"}, {}},
        {"screen saver at once", true, false, {"saverStart"}, {"2"}},
        {"screen saver without the preference", false, false, {"saverStart", "saverStop"}, {}},
        {"the lock keeps away after the saver", true, true, {"saverStart", "lock", "wait", "saverStop"}, {"2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        handler.reset();
        restart();
        start();
        dataHolder().setAwayOnSystemScreenSaver(c.saverPref);
        dataHolder().setAwayOnSystemLock(c.lockPref);
        for (const QString& step : c.steps) {
            if (step == QLatin1String("lock"))
                handler->screenIsLocked();
            else if (step == QLatin1String("unlock"))
                handler->screenIsUnlocked();
            else if (step == QLatin1String("saverStart"))
                handler->screenSaverDidStart();
            else if (step == QLatin1String("saverStop"))
                handler->screenSaverDidStop();
            else
                clock.advance(settings.lockAwayDelay + 0.5);
        }
        EXPECT_EQ(statusCodes(), c.codes);
        EXPECT_FALSE(handler->isLockTimerPending());
    }
}

TEST_F(SystemEventsHandlerTest, SleepGoesOfflineLetsGoOnceAndWakeComesBackOnline)
{
    handler->systemWillSleep();
    EXPECT_TRUE(handler->isSleeping());
    EXPECT_EQ(statusCodes(), QStringList{QStringLiteral("0")});
    // The recording connections close at once: sleep goes on without waiting.
    EXPECT_EQ(releases, 1);
    // Screen events while asleep change nothing.
    dataHolder().setAwayOnSystemScreenSaver(true);
    handler->screenSaverDidStart();
    EXPECT_EQ(statusCodes().size(), 1);
    clock.advance(settings.sleepDelayLimit + 0.5);
    EXPECT_EQ(releases, 1);

    handler->screenSaverDidStop();
    handler->systemDidWake();
    EXPECT_FALSE(handler->isSleeping());
    EXPECT_EQ(statusCodes().last(), QStringLiteral("1"));
}

}  // namespace
