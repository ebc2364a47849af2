// The chat dialog's calls over the fake call controller, and its transfer
// lines for uploads to its contact.
#include "FileSharingTestSupport.h"

#include "Classes/Desktop/Calls/CallDesktopGuards.h"
#include "Classes/Desktop/Calls/ChatVideoWindowController.h"
#include "Classes/Desktop/Views/CallPlacement.h"

#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/NotificationCenter.h"

#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A call placed from the chat starts in the chat itself.
using ChatDialogCallsTest = filetest::FileSharingFixture;

TEST_F(ChatDialogCallsTest, CallButtonsStartCallsAndShowTheVideoWindow)
{
    dialog->onCallButton();
    // The call window hands its views over as it loads, the dialog again after showing it.
    EXPECT_EQ(session.calls, (QStringList{"startCall bob@zorq.test 0", "setVideoView", "setVideoView"}));
    ASSERT_NE(dialog->videoController(), nullptr);
    EXPECT_TRUE(dialog->isVideoWindowVisible());
    EXPECT_EQ(session.videoView, dialog->videoController()->videoView());

    // During the call: no second call; the video button toggles the window,
    // and closing it ends the call.
    session.setActive(true);
    session.setBuddyUID(contact.getId());
    session.setState(CallState::Connecting);
    session.calls.clear();
    dialog->onVideoCallButton();
    EXPECT_TRUE(session.calls.isEmpty());
    dialog->hideVideoWindow();
    session.calls.clear();
    dialog->onVideo();
    EXPECT_EQ(session.calls, (QStringList{"setVideoView", "startVideo"}));
    EXPECT_TRUE(dialog->isVideoWindowVisible());
    dialog->onVideo();
    EXPECT_FALSE(dialog->isVideoWindowVisible());
    EXPECT_TRUE(session.calls.contains("stopCall"));
}

TEST_F(ChatDialogCallsTest, OnlyTheOwnCallsEndClosesTheWindow)
{
    int refreshes = 0;
    dialog->setControlsUpdater([&] { ++refreshes; });
    dialog->onVideoCallButton();
    EXPECT_EQ(session.calls.first(), "startCall bob@zorq.test 1");
    session.setBuddyUID("carol@zorq.test");
    session.setState(CallState::EndedLocally);
    EXPECT_TRUE(dialog->isVideoWindowVisible());
    EXPECT_EQ(refreshes, 1);
    session.setBuddyUID(contact.getId());
    session.setState(CallState::EndedByPeer);
    EXPECT_FALSE(dialog->isVideoWindowVisible());
    EXPECT_FALSE(session.calls.contains("stopCall"));
    // With no call at all the video button shows nothing.
    session.setState(CallState::Idle);
    dialog->onVideo();
    EXPECT_FALSE(dialog->isVideoWindowVisible());
}

TEST_F(ChatDialogCallsTest, ContactsWithoutCallsAreNotCalled)
{
    Zorq::AgentContact plain = contact;
    plain.setFeatureFlags(Zorq::kFeatureFileTransfer);
    Desktop::ChatDialogCallsAndFiles other(account.get(), plain, session, callWindows.context, manager.get());
    other.onCallButton();
    other.onVideoCallButton();
    EXPECT_TRUE(session.calls.isEmpty());
    EXPECT_EQ(other.videoController(), nullptr);
    EXPECT_TRUE(Desktop::CallPlacement::takesCalls(account.get(), contact));
}

// Lines are the dialog's: two uploads get consecutive lines; progress goes to
// the upload's own line; notices of another chat are not this dialog's.
TEST_F(ChatDialogCallsTest, TransferLinesFollowTheirUploads)
{
    setModes({{"slow_ms", 200}});
    manager->uploadFile(makeFile("one.txt", 120'000), account.get(), contact, false);
    manager->uploadFile(makeFile("two.txt", 10), account.get(), contact, false);
    ASSERT_TRUE(waitFor([&] { return lines().size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return manager->uploadCount() == 0; }));
    // The two lanes race: either upload may take the first line.
    const qsizetype one = lines().indexOf(QRegularExpression(".*one\\.txt</a>"));
    const qsizetype two = lines().indexOf(QRegularExpression(".*two\\.txt</a>"));
    EXPECT_EQ(one + two, 1);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front().second, quint64(one));
    EXPECT_TRUE(written.front().first.startsWith(Zorq::loc("UploadingCaption") + " one.txt, ("));
    EXPECT_TRUE(written.front().first.endsWith(Zorq::loc("CancelCaption") + "</span>"));

    const int before = reloads;
    Platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(Desktop::kFileShareManagerSetTextNotification), nullptr,
        {{"accountConnection", QVariant::fromValue(static_cast<void*>(account.get()))}, {"contactId", "carol@zorq.test"}});
    EXPECT_EQ(reloads, before);
}

}  // namespace
