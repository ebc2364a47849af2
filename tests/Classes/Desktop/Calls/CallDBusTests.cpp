// The display-sleep guard and the music pause against dbusmock services on a
// private session bus (run under dbus-run-session only).
#include "Classes/Desktop/Calls/CallDesktopGuards.h"
#include "Classes/Desktop/Calls/ChatVideoWindowController.h"
#include "Classes/Desktop/Calls/IncomingCallWindow.h"

#include "FakeVOIPSession.h"
#include "TestCallWindows.h"

#include "SessionBusMocks.h"

#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/ConnectionState.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using calltest::SessionBusMocks;

// Drives the display lock, the music pause and the incoming call helper, then counts the method
// calls that the mock services recorded. One set of mocks serves the whole suite and exists only
// when the environment variable is set; without it each test is skipped. The mocks are reset
// before each test and again for each case in a loop, so an expected count covers one case alone.
// The call tests push a fake session through its states and let the helper and the call window
// react.
class CallDBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Only the variable's presence counts, so an empty value also turns the suite on.
        if (qEnvironmentVariableIsSet("ZZ_CALL_DBUS_CHECK"))
            mocks = new SessionBusMocks;
    }
    static void TearDownTestSuite()
    {
        delete mocks;
        mocks = nullptr;
    }
    void SetUp() override
    {
        // The skip returns from SetUp and gtest then leaves out the test body, so a null mocks
        // pointer is never dereferenced.
        if (!mocks)
            GTEST_SKIP() << "runs under dbus-run-session (ctest -R desktop_calls_dbus_check)";
        ASSERT_TRUE(mocks->ready());
        mocks->reset();
    }
    static SessionBusMocks* mocks;
};

SessionBusMocks* CallDBusTest::mocks = nullptr;

TEST_F(CallDBusTest, TwoLocksMakeOneInhibitionAndUnlockingWithoutALockAnswersYes)
{
    // The manager is shared by the whole process, so the test has to leave it unlocked for those
    // that follow.
    IdleManager& idle = IdleManager::sharedManager();
    EXPECT_TRUE(idle.lockDisplaySleep());
    EXPECT_TRUE(idle.lockDisplaySleep());
    const auto inhibits = mocks->screenSaverCalls(QStringLiteral("Inhibit"));
    // An ASSERT, because indexing the first entry below needs it to exist.
    ASSERT_EQ(inhibits.size(), 1u);
    EXPECT_EQ(inhibits[0].value(1).toString(), QStringLiteral("Call in progress"));
    EXPECT_TRUE(idle.unlockDisplaySleep());
    // Locks are not counted: the first unlock already released the inhibition, and this one
    // answers true without sending a second UnInhibit.
    EXPECT_TRUE(idle.unlockDisplaySleep());
    const auto releases = mocks->screenSaverCalls(QStringLiteral("UnInhibit"));
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].value(0).toUInt(), 42u);
    EXPECT_FALSE(idle.isLocked());
}

TEST_F(CallDBusTest, PausesAPlayingPlayerOnceAndPlaysItAgainOnce)
{
    struct Case {
        const char* name;
        const char* status;
        bool resume;
        size_t pauses, plays;
    };
    const Case cases[] = {
        {"playing, resumed", "Playing", true, 1, 1},
        {"playing, answered", "Playing", false, 1, 0},
        {"stopped", "Stopped", true, 0, 0},
    };
    for (const Case& c : cases) {
        // The status is what the mock player reports; a stopped player must get neither Pause nor
        // Play.
        mocks->reset(QString::fromLatin1(c.status));
        CallMusicPause music;
        music.pause();
        music.pause();
        if (c.resume)
            music.resume();
        else
            music.forget();
        // One resume too many in each case. After resume() it must not send a second Play, and
        // after forget() it must send none: "playing, answered" ends with 1 Pause and 0 Play.
        music.resume();
        EXPECT_EQ(mocks->playerCalls(QStringLiteral("Pause")).size(), c.pauses) << c.name;
        EXPECT_EQ(mocks->playerCalls(QStringLiteral("Play")).size(), c.plays) << c.name;
    }
}

TEST_F(CallDBusTest, ARingingCallPausesTheMusicAndEveryDeclineButAnAnswerPlaysItAgain)
{
    const QString peer = QStringLiteral("peer@example.org");
    struct Case {
        const char* name;
        // Each case ends the ringing by its own route: the window's view controller, the helper or
        // the session state.
        std::function<void(FakeVOIPSession&, DesktopIncomingCallViewHelper&)> end;
        size_t plays;
    };
    const Case cases[] = {
        {"declined here", [](FakeVOIPSession&, DesktopIncomingCallViewHelper& h) { h.windowController()->incomingCallViewController()->onCancel(); }, 1},
        {"declined by the peer", [&](FakeVOIPSession&, DesktopIncomingCallViewHelper& h) { h.cancelWindowForContactId(peer); }, 1},
        {"cancelled", [](FakeVOIPSession& s, DesktopIncomingCallViewHelper&) { s.setState(CallState::Idle); }, 1},
        {"connection lost", [](FakeVOIPSession&, DesktopIncomingCallViewHelper& h) { h.onConnectionStateChanged(nullptr, ConnectionState::kStateFailed); }, 1},
        {"answered", [](FakeVOIPSession&, DesktopIncomingCallViewHelper& h) { h.windowController()->incomingCallViewController()->onAcceptAudio(); }, 0},
    };
    for (const Case& c : cases) {
        mocks->reset();
        FakeVOIPSession session;
        calltest::TestCallWindows callWindows;
        // Declared after the session and the windows it refers to, so it is destroyed before them.
        DesktopIncomingCallViewHelper helper(session, callWindows.context, SharedApplicationManager());
        session.setBuddyUID(peer);
        session.setState(CallState::Ringing);
        // Checked before the call ends, so the Pause is known to come from the ringing.
        EXPECT_EQ(mocks->playerCalls(QStringLiteral("Pause")).size(), 1u) << c.name;
        c.end(session, helper);
        // An answer expects 0 here because the call is still going on; the next test follows it to
        // its end.
        EXPECT_EQ(mocks->playerCalls(QStringLiteral("Play")).size(), c.plays) << c.name;
    }
}

TEST_F(CallDBusTest, AnAnsweredCallKeepsTheDisplayAwakeWhileMediaFlowsAndPlaysTheMusicWhenItEnds)
{
    const QString peer = QStringLiteral("peer@example.org");
    for (CallState end : {CallState::EndedByPeer, CallState::EndedLocally}) {
        mocks->reset();
        FakeVOIPSession session;
        calltest::TestCallWindows callWindows;
        DesktopIncomingCallViewHelper helper(session, callWindows.context, SharedApplicationManager());
        ChatVideoWindowController window(session, callWindows.context, peer);
        session.setBuddyUID(peer);
        session.setState(CallState::Ringing);
        helper.windowController()->incomingCallViewController()->onAcceptVideo();
        session.setState(CallState::Connecting);
        // Answering and connecting must not hold the display yet; the one Inhibit comes with
        // MediaFlowing.
        EXPECT_TRUE(mocks->screenSaverCalls(QStringLiteral("Inhibit")).empty()) << int(end);
        session.setState(CallState::MediaFlowing);
        EXPECT_EQ(mocks->screenSaverCalls(QStringLiteral("Inhibit")).size(), 1u) << int(end);
        EXPECT_TRUE(mocks->playerCalls(QStringLiteral("Play")).empty()) << int(end);
        session.setState(end);
        // Helper and window are still alive here, so the release and the Play come from the state
        // change and not from their destructors.
        EXPECT_EQ(mocks->screenSaverCalls(QStringLiteral("UnInhibit")).size(), 1u) << int(end);
        EXPECT_EQ(mocks->playerCalls(QStringLiteral("Play")).size(), 1u) << int(end);
    }
}

}  // namespace
