/*
 * Checks which info panel a contact's state calls for, what the panel's actions do to the account,
 * and from which date the message list starts. The tests set server flags, contact number and
 * history, let `requiredPanelTypeForContact` choose a type or name one directly, and pass it to
 * `setPanelType`. They then click a button or call an action, and read the outcome from the
 * recorded service calls, the client's spam reports and the account's own lists. Type 0 means that
 * no panel is needed.
 */
#include "ChatMessagesTestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatInfoPanelViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesListViewController.h"

#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/DataModel/AgentContactList.h"

#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/StringFormat.h"

#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace chattest;
using Desktop::ChatInfoPanelViewController;
using Desktop::ChatMessagesListViewController;

// With the history preference off only the unread newest messages show; a
// grouped message counts once and its follow-ups fill the count.
TEST(ChatFirstShownDate, ShowsTheUnreadMessages)
{
    constexpr double kNow = 1'700'000'000;
    const struct {
        const char* what;
        qint64 unread;
        bool wholeHistory;
        int groupedChildren;  // follow-ups of the newest message
        int shown;            // top-level messages after the date
    } cases[] = {
        {"2 unread of 10", 2, false, 0, 2},
        {"none unread", 0, false, 0, 0},
        {"all 10 unread", 10, false, 0, 10},
        {"more unread than messages", 15, false, 0, 10},
        {"the whole history", 0, true, 0, 10},
        {"a grouped message fills the count", 2, false, 2, 1},
    };
    for (const auto& c : cases) {
        Zorq::AgentChatMessagesList history;
        for (int k = 0; k < 10; ++k) {
            auto* m = new Zorq::AgentChatMessage;
            // The ten messages run from kNow - 100 to kNow - 55 in steps of five seconds.
            m->setTime(Platform::Date::fromTimeIntervalSince1970(kNow - 100 + k * 5));
            history.append(m);
        }
        for (int k = 0; k < c.groupedChildren; ++k) {
            auto* child = new Zorq::AgentChatMessage;
            // Follow-ups are later than the top-level messages, and only the latter are counted as
            // shown below.
            child->setTime(Platform::Date::fromTimeIntervalSince1970(kNow - 50 + k));
            history.at(9)->addChildMessage(child);
        }
        // With 2 unread of 10, the date must fall at or after kNow - 65 and before kNow - 60, so
        // that just the last two messages pass. With two follow-ups on the newest message it must
        // be at least kNow - 60, leaving one.
        const double date = ChatMessagesListViewController::firstShownDate(&history, c.unread, c.wholeHistory, kNow);
        int shown = 0;
        for (qsizetype k = 0; k < history.count(); ++k)
            shown += history.at(k)->time()->timeIntervalSince1970() > date;
        EXPECT_EQ(shown, c.shown) << c.what;
    }
    // Without a history the date is one second before now, whatever the unread count.
    EXPECT_EQ(ChatMessagesListViewController::firstShownDate(nullptr, 3, false, kNow), kNow - 1);
}

class ChatPanelTest : public ChatMessagesFixture {};

TEST_F(ChatPanelTest, TypesFollowTheContact)
{
    // All notification bits are set, so no preference can keep a panel from being chosen.
    AgentDataHolder::shared().setAllowedNotifications(0xFFFFFFFF);
    // For a temporary contact the sign of the contact number decides between types 2 and 3: "7"
    // gives 2 and "-3" gives 3. A conference gets no panel even with both server flags set.
    const struct {
        const char* what;
        uint32_t serverFlags;
        const char* contactNumber;
        bool conference;
        bool authRequestThenReply;
        bool birthdayToday;
        int type;
    } cases[] = {
        {"request, then the user's reply", Zorq::kServerFlagTemporary, "7", false, true, false, 1},
        {"temporary, messages shown", Zorq::kServerFlagTemporary, "7", false, false, false, 2},
        {"temporary, messages held", Zorq::kServerFlagTemporary, "-3", false, false, false, 3},
        {"temporary conference", Zorq::kServerFlagTemporary | Zorq::kServerFlagNotAuthorized, "-3", true, true,
         false, 0},
        {"waiting for authorization", Zorq::kServerFlagNotAuthorized, "7", false, false, false, 4},
        {"an ordinary contact", 0, "7", false, false, false, 0},
        {"birthday noticed today", 0, "7", false, false, true, 5},
    };
    for (const auto& c : cases) {
        // Otherwise the authorization request said in the first case would still be there for the
        // later ones.
        account->history().clearUserChatHistory(peer.getId());
        // Works on a copy, so the flags of one case do not carry over to the next.
        Zorq::AgentContact contact = peer;
        contact.setServerFlags(c.serverFlags);
        contact.setContactNumber(QString::fromLatin1(c.contactNumber));
        if (c.conference)
            contact.setFlags(contact.flags() | Zorq::kContactFlagConference);
        say(QStringLiteral("hello"));
        // The user's own reply comes after the request and must not hide it: the type is still 1.
        if (c.authRequestThenReply) {
            say(QStringLiteral("add me"), Zorq::kMessageFlagAuthRequest);
            say(QStringLiteral("who are you?"), 0, true);
        }
        // The mark is stored under the peer's id and not taken back, so a case placed after this
        // one would find it too. The time comes from the fixture's `clock`, not from
        // `services.clock`.
        if (c.birthdayToday)
            account->counters().write(contact.getId(), &ContactCounters::lastBirthdayReminder, clock.now());
        EXPECT_EQ(ChatInfoPanelViewController::requiredPanelTypeForContact(AgentDataHolder::shared(), contact, account.get()), c.type) << c.what;
    }
}

TEST_F(ChatPanelTest, ShowMessageConfirmsAHeldContact)
{
    peer.setServerFlags(Zorq::kServerFlagTemporary);
    peer.setContactNumber(QStringLiteral("-1"));
    // The contact has to be in the account's list, because the click's effect is looked up there
    // afterwards.
    setContacts({peer});
    say(QStringLiteral("buy now"));
    ChatInfoPanelViewController panel(context());
    panel.setContact(&peer, account.get());
    // The panel is told its type; choosing it is a separate static call.
    panel.setPanelType(ChatInfoPanelViewController::requiredPanelTypeForContact(AgentDataHolder::shared(), peer, account.get()));
    EXPECT_EQ(panel.panelType(), 3);
    EXPECT_TRUE(panel.captionText().contains(QStringLiteral("Peer")));
    panel.buttons().at(0)->click();  // show messages
    const Zorq::AgentContact* updated = account->contactList()->findContact(peer.getId());
    ASSERT_TRUE(updated);
    // The contact is still temporary, but its messages are no longer held, so the type goes from 3
    // to 2.
    EXPECT_EQ(ChatInfoPanelViewController::requiredPanelTypeForContact(AgentDataHolder::shared(), *updated, account.get()), 2);
}

// Reporting spam asks first; then the newest peer message is reported and
// the contact goes with its history and archive.
TEST_F(ChatPanelTest, SpamAsksThenReportsAndForgets)
{
    peer.setServerFlags(Zorq::kServerFlagTemporary);
    setContacts({peer});
    say(QStringLiteral("first"));
    say(QStringLiteral("buy now"));
    say(QStringLiteral("no thanks"), 0, true);
    Zorq::AgentChatMessage archived;
    archived.setContact(&peer);
    archived.setText(QStringLiteral("archived"));
    // Set to the clock itself, this message is later than the three above, the last of which is at
    // 1,699,001,800, so it is the one to be reported.
    archived.setTime(Platform::Date::fromTimeIntervalSince1970(services.clock));
    // The same message goes into both the archive and the history, so the end of the test can show
    // that each was emptied.
    ASSERT_TRUE(account->history().addUserChatMessageToArchive(peer.getId(), archived));
    account->addUserChatMessageToHistory(peer.getId(), std::make_unique<Zorq::AgentChatMessage>(archived));
    ChatInfoPanelViewController panel(context());
    panel.setContact(&peer, account.get());
    panel.setPanelType(2);

    // After a refusal the question must be the only call: the whole list is compared, so a
    // deletion would show up here.
    services.confirmAnswer = false;
    panel.spamAction();
    EXPECT_EQ(services.takeCalls(), QStringList{QStringLiteral("ask to remove ") +
                                                Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatSpamConfirmMessage")),
                                                                           QStringLiteral("Peer"))});
    EXPECT_TRUE(client().reports.isEmpty());

    services.confirmAnswer = true;
    panel.spamAction();
    EXPECT_EQ(client().reports, QStringList{QStringLiteral("archived")});
    // The question comes first again, so only the last call is compared.
    EXPECT_EQ(services.takeCalls().last(), QStringLiteral("delete peer@zorq.test"));
    // A missing history and an empty one both count as forgotten.
    const Zorq::AgentChatMessagesList* history = account->history().getUserChatHistory(peer.getId());
    EXPECT_TRUE(!history || history->count() == 0);
    account->history().releaseUserChatHistory(peer.getId());
    EXPECT_EQ(account->history().getUserChatFullArchive(peer.getId())->count(), 0);
}

TEST_F(ChatPanelTest, IgnoreNeedsAnOrdinaryGroup)
{
    // The extra bit shows that only the temporary flag is dropped: the contact is added below with
    // "server 4".
    peer.setServerFlags(Zorq::kServerFlagTemporary | 0x4);
    ChatInfoPanelViewController panel(context());
    panel.setContact(&peer, account.get());
    panel.setPanelType(2);

    // With no group to put the contact in, the action reports an error and adds nothing.
    setContacts({}, false);
    panel.rejectAuthRequestAction();
    EXPECT_EQ(services.takeCalls(),
              QStringList{QStringLiteral("error ") + Zorq::loc(QStringLiteral("ChatIgnoreNoGroupError"))});

    // The list still has no contacts but now has group "0", which is enough for the contact to be
    // added there.
    setContacts({});
    panel.rejectAuthRequestAction();
    EXPECT_EQ(services.takeCalls(), QStringList{QStringLiteral("add peer@zorq.test flags 30 group 0 server 4")});
}

// The caption wraps to as many lines as the chat's width needs, all shown;
// the panel gives the rest of the chat back when it wants less.
TEST_F(ChatPanelTest, CaptionShowsWholeAtAnyChatWidth)
{
    // A long name makes the caption long enough for its height to depend on the width.
    peer.setNickname(QStringLiteral("Peer with a rather long name"));
    QWidget chat;
    auto* layout = new QVBoxLayout(&chat);
    // Without margins the panel gets the full width of the chat.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new ChatInfoPanelViewController(context(), &chat);
    panel->setContact(&peer, account.get());
    layout->addWidget(panel);
    // The stretch takes the height that the panel does not ask for; without it the panel would be
    // given the whole chat.
    layout->addStretch(1);
    panel->setPanelType(3);
    chat.show();
    for (const int width : {360, 480, 900}) {
        SCOPED_TRACE(width);
        chat.resize(width, 500);
        // Lets the resize and the layout that follows it take effect before anything is measured.
        QApplication::processEvents();
        const auto* caption = panel->findChild<QLabel*>();
        ASSERT_TRUE(caption);
        EXPECT_FALSE(caption->text().isEmpty());
        // A label lower than its height for the current width would cut off lines.
        EXPECT_GE(caption->height(), caption->heightForWidth(caption->width()));
        // The panel must stay under half of the chat's 500 pixels, even at the narrowest width.
        EXPECT_LT(panel->height(), 250);
    }
}

TEST_F(ChatPanelTest, ButtonsFollowTheConnection)
{
    ChatInfoPanelViewController panel(context());
    panel.setContact(&peer, account.get());
    panel.setPanelType(3);
    // Of the three buttons, only the spam report depends on the controls being enabled.
    panel.enableControls(false);
    const QList<QPushButton*> buttons = panel.buttons();
    // Stops the test here if the count differs, since the checks below index the list directly.
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_TRUE(buttons[0]->isEnabled());   // show messages
    EXPECT_FALSE(buttons[1]->isEnabled());  // spam
    EXPECT_TRUE(buttons[2]->isEnabled());   // anti-spam settings
    panel.enableControls(true);
    EXPECT_TRUE(buttons[1]->isEnabled());
}

}  // namespace
