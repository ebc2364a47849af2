// The incoming-call window and its helper offscreen on a fake call session.
#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "Classes/Desktop/Views/CallWidgets.h"
#include "Classes/Desktop/Views/ContactAvatarHolder.h"
#include "Classes/Desktop/Views/HoverButton.h"

#include "FakeVOIPSession.h"
#include "TestCallWindows.h"

#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/ConnectionState.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using calltest::RecordingSounds;

// Runs the helper that opens and closes the incoming-call window on a fake session. ring() makes
// the session report a call, the helper shows its window, and a test then answers, declines or
// ends the call and checks the window, the session calls and the sounds. The helper reuses one
// window controller, so what one ring leaves behind is there for the next. The avatar test feeds a
// table of picture data to the same view.
const QString kCaller = QStringLiteral("peer@example.org");
const QString kOther = QStringLiteral("other@example.org");

// The members are public because the case lambdas reach them through IncomingCallTest&. A TEST_F
// body is in a derived class, which may use protected members only through its own type.
class IncomingCallTest : public ::testing::Test {
public:
    void SetUp() override
    {
        session.setBuddyUID(kCaller);
        // Opening the chat and preparing its call window are two steps: the opener runs first and
        // returns the function for the second, so a test can tell them apart by opened and
        // prepared.
        helper.setChatOpener([this](const QString& contactId) {
            opened << contactId;
            return std::function<void()>([this] { ++prepared; });
        });
    }
    void ring(const QString& contactId)
    {
        // setState carries no contact, so the buddy has to be set before the state that announces
        // the call.
        session.setBuddyUID(contactId);
        session.setState(CallState::Ringing);
    }
    IncomingCallWindowController* window() { return helper.windowController(); }
    // Call this only after a ring: window() may be null, which shown() allows for but view() does
    // not.
    IncomingCallViewController* view() { return window()->incomingCallViewController(); }
    bool shown() { return window() && window()->window()->isVisible(); }

    FakeVOIPSession session;
    calltest::TestCallWindows callWindows;
    RecordingSounds& sounds = callWindows.sounds;
    DesktopIncomingCallViewHelper helper{session, callWindows.context, SharedApplicationManager()};
    QStringList opened;
    int prepared = 0;
};

TEST_F(IncomingCallTest, RingingOpensTheWindowWithTheRingAndASecondCallReusesIt)
{
    // Building the helper is enough to make it the shared one. The "peer declined" case below
    // depends on this.
    EXPECT_EQ(&IncomingCallViewHelper::shared(), &helper);
    ring(kCaller);
    ASSERT_TRUE(shown());
    EXPECT_EQ(window()->contactId(), kCaller);
    EXPECT_TRUE(view()->loadingView()->isAnimating());
    EXPECT_EQ(sounds.events, QStringList{"play 8 loop"});
    IncomingCallWindowController* first = window();
    // Cancelling ends the first ring but keeps the controller, so the second caller must replace
    // the first contact in the same window.
    view()->onCancel();
    ring(kOther);
    EXPECT_EQ(window(), first);
    EXPECT_EQ(view()->contactId(), kOther);
    EXPECT_TRUE(shown());
}

TEST_F(IncomingCallTest, EveryWayOfEndingTheRingClosesTheWindowAndStopsTheRing)
{
    struct Case {
        const char* name;
        std::function<void(IncomingCallTest&)> end;
        QStringList calls;
    };
    // The first five ways must stop the call. The two answers send accept instead, with 1 for
    // video and 0 for voice, and no stopCall, which would end the call just answered.
    const Case cases[] = {
        {"decline button", [](IncomingCallTest& t) { t.view()->cancelButton()->click(); }, {"stopCall"}},
        {"window closed", [](IncomingCallTest& t) { t.view()->onClose(); }, {"stopCall"}},
        {"peer declined", [](IncomingCallTest& t) { IncomingCallViewHelper::shared().cancelWindowForContactId(kCaller); },
         {"stopCall"}},
        {"call idle", [](IncomingCallTest& t) { t.session.setState(CallState::Idle); }, {"stopCall"}},
        {"connection lost",
         [](IncomingCallTest& t) { t.helper.onConnectionStateChanged(nullptr, ConnectionState::kStateFailed); },
         {"stopCall"}},
        {"answered with video", [](IncomingCallTest& t) { t.view()->acceptVideoButton()->click(); }, {"accept 1"}},
        {"answered with voice", [](IncomingCallTest& t) { t.view()->acceptCallButton()->click(); }, {"accept 0"}},
    };
    for (const Case& c : cases) {
        ring(kCaller);
        // Cleared after the ring, so the lists hold only what the ending caused. The exact
        // comparison also catches a call or a sound stopped twice, for example by a click and then
        // by the window closing.
        session.calls.clear();
        sounds.events.clear();
        c.end(*this);
        EXPECT_FALSE(shown()) << c.name;
        EXPECT_EQ(session.recorded(), c.calls) << c.name;
        EXPECT_EQ(sounds.events, QStringList{"stop 8"}) << c.name;
        EXPECT_FALSE(view()->loadingView()->isAnimating()) << c.name;
    }
}

TEST_F(IncomingCallTest, AnsweringOpensTheChatAndPreparesItsCallWindowOnceAnswered)
{
    ring(kCaller);
    view()->onAcceptVideo();
    EXPECT_EQ(opened, QStringList{kCaller});
    // The chat opens at once, but its call window must wait until the session reports the answer
    // as successful. The fake keeps that callback, and the test runs it by hand.
    EXPECT_EQ(prepared, 0);
    ASSERT_TRUE(session.acceptSuccess);
    session.acceptSuccess();
    EXPECT_TRUE(zztest::waitFor([&] { return prepared == 1; }, 2000));
}

TEST_F(IncomingCallTest, SoundOffTogglesTheSpeakerAndSwapsItsPictures)
{
    ring(kCaller);
    session.calls.clear();
    const QStringList start = view()->soundOffImages();
    view()->soundOffButton()->click();
    EXPECT_TRUE(view()->isMute());
    // While muted, both entries name the same picture.
    EXPECT_EQ(view()->soundOffImages(), (QStringList{"incall_noanswer_mute_hover", "incall_noanswer_mute_hover"}));
    view()->soundOffButton()->click();
    EXPECT_FALSE(view()->isMute());
    EXPECT_EQ(view()->soundOffImages(), start);
    // Both clicks send the same call, so the list cannot tell on from off; isMute() does that.
    EXPECT_EQ(session.recorded(), (QStringList{"volume", "volume"}));
}

// Gives the same answers whichever contact or size is asked for, so a row sets the whole avatar
// state with three fields.
class TableAvatars final : public ContactAvatarSource {
public:
    bool info = false, photo = false;
    QByteArray data;
    bool isAvatarInfoExist(const QString&, int) const override { return info; }
    bool isAvatarPhotoPresent(const QString&, int) const override { return photo; }
    QByteArray getAvatarById(const QString&, int) const override { return data; }
};

// Encodes a real picture in memory, so the row that expects the contact's own picture has data
// that decodes.
QByteArray pngBytes()
{
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

TEST_F(IncomingCallTest, AvatarFallsBackToTheNoPhotoOrWaitingPicture)
{
    struct Case {
        const char* name;
        bool info, photo;
        QByteArray data;
        bool requestAllowed;
        const char* shown;  // "" for the contact's own picture
    };
    // When the info or the data is missing, requestAllowed decides: true shows the waiting
    // picture, false the no-photo one. A contact known to have no photo gets the no-photo picture
    // even when asking is allowed, as there is nothing to wait for.
    const Case cases[] = {
        {"no info, may ask", false, false, {}, true, "wait_photo.png"},
        {"no info, asked already", false, false, {}, false, "no_photo_large.png"},
        {"photo with data", true, true, pngBytes(), true, ""},
        {"photo, data not here", true, true, {}, true, "wait_photo.png"},
        {"photo, data not here, asked already", true, true, {}, false, "no_photo_large.png"},
        {"no photo", true, false, {}, true, "no_photo_large.png"},
        {"photo data that does not decode", true, true, QByteArray("junk"), false, "no_photo_large.png"},
    };
    TableAvatars avatars;
    // Set before the ring, so the table is already in place when the window opens.
    callWindows.avatars.source = &avatars;
    ring(kCaller);
    for (const Case& c : cases) {
        avatars.info = c.info;
        avatars.photo = c.photo;
        avatars.data = c.data;
        view()->updateAvatar(c.requestAllowed);
        EXPECT_EQ(view()->shownAvatarName(), QString::fromLatin1(c.shown)) << c.name;
    }
    // avatars is a local and is destroyed before the fixture's members, so the pointer is cleared
    // to keep it from dangling during their teardown. The loop uses EXPECT, which does not return
    // early, so a failed row still gets here.
    callWindows.avatars.source = nullptr;
}

}  // namespace
