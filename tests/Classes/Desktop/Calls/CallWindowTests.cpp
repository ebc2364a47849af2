// The call window offscreen on a fake call session.
#include "Classes/Desktop/Calls/CallDesktopGuards.h"
#include "Classes/Desktop/Calls/CallWindowSupport.h"
#include "Classes/Desktop/Calls/ChatVideoWindowController.h"
#include "Classes/Desktop/Views/CallWidgets.h"
#include "Classes/Desktop/Views/HoverButton.h"

#include "FakeVOIPSession.h"
#include "TestCallWindows.h"

#include "CoreLogic/SoundManager.h"
#include "Platform/Localized.h"
#include "support/TestSupport.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Drives a call window on a fake session and checks its widgets, the recorded session calls and
// the recorded sounds. A test pushes a change in through the session, a button or the window
// itself, then reads the result from the view or from session.recorded(). The fixture makes kPeer
// the session's buddy first, because the window follows state changes only while the session's
// buddy is its own contact. Effects that settle later, such as fades, closing and re-enabled
// buttons, are polled with waitFor.
const QString kPeer = QStringLiteral("peer@example.org");

using calltest::RecordingSounds;

class CallWindowTest : public ::testing::Test {
protected:
    void SetUp() override { session.setBuddyUID(kPeer); }
    ChatVideoViewController& view() { return *window.viewController(); }

    // Declaration order matters: window takes references to session and callWindows in its
    // initializer, so both must be built before it and destroyed after it.
    FakeVOIPSession session;
    calltest::TestCallWindows callWindows;
    RecordingSounds& sounds = callWindows.sounds;
    ChatVideoWindowController window{session, callWindows.context, kPeer};
};

TEST(CallWindowTextsTest, StatusKeyPerStateAndDurationAsMinutesAndSeconds)
{
    // The three states before the connection share one text. MediaFlowing has a key too, although
    // the window hides its status label in that state.
    const struct {
        CallState state;
        const char* key;
    } states[] = {{CallState::Idle, "_voip_outgoing_call"},
                  {CallState::RequestingSession, "_voip_outgoing_call"},
                  {CallState::Inviting, "_voip_outgoing_call"},
                  {CallState::Connecting, "_voip_establishing_a_connection"},
                  {CallState::Ringing, "_voip_incoming_call"},
                  {CallState::MediaFlowing, "_voip_the_call_is_started"},
                  {CallState::EndedByPeer, "_voip_the_call_is_declined"},
                  {CallState::EndedLocally, "_voip_the_call_is_ended"},
                  {CallState::MediaLost, "_voip_lack_of_bond"}};
    for (const auto& s : states)
        EXPECT_EQ(CallWindows::statusKeyForState(s.state), QString::fromLatin1(s.key)) << int(s.state);
    // Fractions are cut, not rounded, so 59.9 gives 00:59. Minutes do not roll over into hours:
    // 3725 = 62 * 60 + 5 gives 62:05. A negative length is shown as zero.
    const struct {
        double seconds;
        const char* text;
    } durations[] = {{0, "00:00"}, {59.9, "00:59"}, {60, "01:00"}, {3725, "62:05"}, {-3, "00:00"}};
    for (const auto& d : durations)
        EXPECT_EQ(CallWindows::durationText(d.seconds), QString::fromLatin1(d.text)) << d.seconds;
}

TEST_F(CallWindowTest, HandsItsViewsToTheSessionAndShowsTheStatusOfEachState)
{
    // No state has been set yet, so the views must reach the session while the window is being
    // built, not when a call starts.
    EXPECT_EQ(session.videoView, window.videoView());
    EXPECT_EQ(session.controlsView, window.controlsView());
    EXPECT_TRUE(window.videoView()->isAncestorOf(window.controlsView()));
    // MediaFlowing is checked apart because it hides the label. The expected text comes from
    // callStatusForState, so this loop checks the wiring; the state-to-key table has its own test
    // above.
    for (CallState state : {CallState::RequestingSession, CallState::Inviting, CallState::Connecting,
                            CallState::Ringing, CallState::EndedByPeer, CallState::EndedLocally,
                            CallState::MediaLost}) {
        session.setState(state);
        EXPECT_EQ(view().statusLabel()->text(), CallWindows::callStatusForState(state)) << int(state);
        EXPECT_FALSE(view().statusLabel()->isHidden()) << int(state);
    }
    session.setState(CallState::MediaFlowing);
    EXPECT_TRUE(view().statusLabel()->isHidden());
    // A status longer than the avatar is shown whole.
    window.window()->resize(640, 480);
    window.window()->show();
    session.setState(CallState::Connecting);
    EXPECT_GE(view().statusLabel()->width(), view().statusLabel()->sizeHint().width());
}

TEST_F(CallWindowTest, ConnectingDotsRunWhileRingingAndStopWithMedia)
{
    session.setState(CallState::RequestingSession);
    EXPECT_TRUE(view().loadingView()->isAnimating());
    // Comparing the whole list, not just its last entry, also shows that the sound was started
    // once and nothing else was played.
    EXPECT_EQ(sounds.events, QStringList{"play 9 loop"});
    // The sound has to stop as soon as the connection is being made, one state before the dots
    // must be gone.
    session.setState(CallState::Connecting);
    EXPECT_EQ(sounds.events.last(), QStringLiteral("stop 9"));
    session.setState(CallState::MediaFlowing);
    EXPECT_FALSE(view().loadingView()->isAnimating());
    EXPECT_TRUE(view().loadingView()->isHidden());
}

TEST_F(CallWindowTest, RepeatedMediaStateKeepsOneTimerShowingTheDuration)
{
    session.setCallDuration(3725);
    session.setState(CallState::MediaFlowing);
    // A repeated state must not start a second timer. findChildren searches the view's whole
    // object tree, so a forgotten older timer would raise the count to 2.
    session.setState(CallState::MediaFlowing);
    session.setState(CallState::MediaFlowing);
    EXPECT_EQ(view().findChildren<QTimer*>().size(), 1);
    ASSERT_NE(view().callTimer(), nullptr);
    EXPECT_EQ(view().callTimer()->interval(), 1000);
    // The tick is called directly, which spares the test the 1000 ms interval.
    view().onCallTimer();
    EXPECT_EQ(view().durationTextField()->text(), QStringLiteral("62:05"));
    session.setState(CallState::EndedLocally);
    // The timer and the text are checked only after both states, so the test does not fix which of
    // the two resets them.
    session.setState(CallState::Idle);
    EXPECT_EQ(view().callTimer(), nullptr);
    EXPECT_EQ(view().durationTextField()->text(), QStringLiteral("00:00"));
}

TEST_F(CallWindowTest, AnotherContactsCallLeavesTheWindowAlone)
{
    session.setState(CallState::RequestingSession);
    const QString shown = view().statusLabel()->text();
    // The session now belongs to another contact while the window still belongs to kPeer. If the
    // window did not compare the two, EndedByPeer would replace its status text and stop the dots.
    session.setBuddyUID(QStringLiteral("other@example.org"));
    session.setState(CallState::EndedByPeer);
    EXPECT_EQ(view().statusLabel()->text(), shown);
    EXPECT_TRUE(view().loadingView()->isAnimating());
}

TEST_F(CallWindowTest, ButtonsCallTheSessionAndSwapTheirImages)
{
    struct Case {
        HoverButton* button;
        const char* call;
        const char* images;
    };
    // Row order matters: each button has two rows, and the second click starts from what the first
    // left. Volume and microphone go off and then on again, while the camera starts off and goes
    // on first.
    const Case cases[] = {
        {view().volumeButton(), "volume", "panel_volume_off_normal"},
        {view().volumeButton(), "volume", "panel_volume_normal"},
        {view().muteButton(), "mute", "panel_mic_off_normal"},
        {view().muteButton(), "mute", "panel_mic_normal"},
        {view().videoButton(), "turnLocalVideo", "panel_camera_normal"},
        {view().videoButton(), "turnLocalVideo", "panel_camera_off_normal"},
    };
    for (const Case& c : cases) {
        session.calls.clear();
        c.button->click();
        ASSERT_TRUE(zztest::waitFor([&] { return c.button->isEnabled() && !session.recorded().isEmpty(); }, 5000));
        // The extra wait lets pending events run, so an unwanted second call would show up in the
        // exact comparison below.
        QTest::qWait(20);
        EXPECT_EQ(session.recorded(), QStringList{QString::fromLatin1(c.call)});
        EXPECT_EQ(view().shownImages(c.button).normal, QString::fromLatin1(c.images)) << c.call;
    }
    session.calls.clear();
    view().stopButton()->click();
    view().volumeSlider()->setValue(17);
    EXPECT_EQ(session.recorded(), (QStringList{"stopCall", "setVolume 17"}));
}

// The peer without video dims the avatar with its text only while the user
// sends video; a voice call shows the plain avatar.
TEST_F(CallWindowTest, PeerWithoutVideoIsToldOnlyInAVideoCall)
{
    session.setVideo(false);
    // Pending events run first, so a hidden dimmer means it was not wanted, not that it had no
    // time to appear.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view().avatarViewDimmer()->isHidden()) << "a voice call";
    EXPECT_FALSE(view().noVideoViewContents()->isHidden());
    // The user turns the camera on: now the peer's video is missed.
    view().videoButton()->click();
    // The peer's video has not changed since setVideo(false), so the user's own camera alone must
    // bring up the dimmer.
    ASSERT_TRUE(zztest::waitFor([&] { return view().videoButton()->isEnabled() && !view().avatarViewDimmer()->isHidden(); }, 5000));
    EXPECT_EQ(view().avatarDimmerText()->text(),
              Platform::LocalizedString(QStringLiteral("_voip_user_did_not_enable_video")));
    session.setVideo(true);
    EXPECT_TRUE(view().avatarViewDimmer()->isHidden());
    EXPECT_TRUE(view().noVideoViewContents()->isHidden());
    // The user's camera is still on from the click above, so losing the peer's video dims the
    // avatar again without another click.
    session.setVideo(false);
    EXPECT_TRUE(zztest::waitFor([&] { return !view().avatarViewDimmer()->isHidden(); }, 5000));
    // The fake counts questions put to it while it reports a video change. Asking a session that
    // still holds its lock could deadlock.
    EXPECT_EQ(session.askedWhileTellingVideo, 0) << "the window asked the session while it held its video lock";
}

TEST_F(CallWindowTest, ClosingEndsTheCallOnlyWhenAskedAndLeavesFullScreenFirst)
{
    struct Case {
        const char* name;
        bool active, fullScreen, withoutStop;
        QStringList calls;
        // Idle means that the row leaves the session's state alone.
        CallState state = CallState::Idle;
    };
    // The rows share one window and session. The Inviting row comes last because the loop never
    // sets a state back to Idle, so a row after it could start with a call still being placed.
    const Case cases[] = {
        {"close, call running", true, false, false, {"stopCall"}},
        {"close, no call", false, false, false, {}},
        {"close without stop, call running", true, false, true, {}},
        {"close in full screen", true, true, false, {"stopCall"}},
        {"close without stop in full screen", true, true, true, {}},
        // Its invitation is out while its engine is still made: no call object yet.
        {"close, a call placed without a call object", false, false, false, {"stopCall"}, CallState::Inviting},
    };
    for (const Case& c : cases) {
        // Cleared before the window is shown, so the comparison at the end also proves that
        // opening it and entering full screen send nothing to the session.
        session.calls.clear();
        session.setActive(c.active);
        if (c.state != CallState::Idle)
            session.setState(c.state);
        window.showWindow();
        if (c.fullScreen) {
            window.enterFullScreen();
            // Without this check, the later test that full screen was left could pass without it
            // ever being entered.
            ASSERT_TRUE(window.window()->isFullScreen()) << c.name;
        }
        if (c.withoutStop)
            window.closeWithoutStop();
        else
            window.close();
        EXPECT_TRUE(zztest::waitFor([&] { return !window.window()->isVisible(); }, 2000)) << c.name;
        EXPECT_FALSE(window.window()->isFullScreen()) << c.name;
        EXPECT_EQ(session.recorded(), c.calls) << c.name;
    }
}

TEST_F(CallWindowTest, TheCloseButtonEndsTheCallThenClosesTheWindow)
{
    window.showWindow();
    session.calls.clear();
    // Closing the widget itself sends a close event, as the title bar's button does, so this takes
    // another way in than the controller's close().
    window.window()->close();
    ASSERT_TRUE(zztest::waitFor([&] { return !window.window()->isVisible(); }, 5000));
    EXPECT_EQ(session.recorded(), QStringList{"stopCall"});
}

TEST_F(CallWindowTest, MouseOverTheWindowFadesTheControlBarInAndOut)
{
    auto opacity = [&] {
        // The cast is unchecked: it relies on the controls view carrying a QGraphicsOpacityEffect.
        return static_cast<QGraphicsOpacityEffect*>(window.controlsView()->graphicsEffect())->opacity();
    };
    // Fading out first matters, since a bar already at opacity 1 would pass the fade-in check
    // without moving. The exact 0 and 1 require both fades to run to their end.
    window.mouseExited();
    ASSERT_TRUE(zztest::waitFor([&] { return opacity() == 0; }, 2000));
    window.mouseEntered();
    ASSERT_TRUE(zztest::waitFor([&] { return opacity() == 1; }, 2000));
}

}  // namespace
