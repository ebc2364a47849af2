// Keeping the account's contact list in step with what the server says.
#include "AccountTestSupport.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include "Platform/NotificationCenter.h"
#include "Platform/Plist.h"

#include <QFile>

namespace {

using namespace accounttest;
using Zorq::AgentContact;

std::shared_ptr<AgentContactStatus> status(int32_t zorqcode)
{
    return AgentContactStatus::standardStatusForZorqCode(zorqcode, 0);
}

AgentContact withStatus(AgentContact contact, int32_t zorqcode, const QString& title = {}, const QString& uri = {})
{
    contact.setStatus(zorqcode == 6 ? std::make_shared<AgentContactStatus>() : status(zorqcode));
    if (zorqcode == 6)
        contact.status()->setZorqcode(6);
    contact.setStatusTitle(title);
    contact.setStatusUri(uri);
    return contact;
}

class AccountContactListTest : public AccountFixture {
protected:
    void SetUp() override
    {
        account = makeOnlineAccountWith({bob, carol});
        account->addDelegate(&listener);
        Platform::NotificationCenter::defaultCenter().addObserver(
            this, "ZorqContactListChanged", [this](const Platform::Notification& n) {
                posted << (n.sender == account->contactList() ? "list" : "other");
            });
    }
    void TearDown() override { Platform::NotificationCenter::defaultCenter().removeObserver(this); }

    AccountConnection& acc() { return *account; }
    QString loginFile(const QString& name) const { return app.dataRootPath() + "/user@mail.example/" + name; }

    const AgentContact bob = makeContact("bob@mail.example", true);
    const AgentContact carol = makeContact("carol@mail.example");
    std::unique_ptr<AccountConnection> account;
    RecordingDelegate listener;
    QStringList posted;
};

TEST_F(AccountContactListTest, ReplacingTheListReportsStoresAndArmsTheProfileRefresh)
{
    EXPECT_EQ(plistlibKeys(loginFile("clist.plist")),
              (QStringList{"contacts", "groups", "ignoredContacts", "tmpConferenceContacts"}));
    EXPECT_TRUE(acc().profiles().isContactInfosRefreshPending());
    clock.advance(AccountProfiles::kContactInfosRefreshDelay);
    EXPECT_FALSE(acc().profiles().isContactInfosRefreshPending());

    const Zorq::AgentContactList fresh = makeList({makeContact("dave@mail.example")});
    acc().setContactList(&fresh);
    EXPECT_EQ(listener.events, QStringList{"prop:19"});
    EXPECT_EQ(posted, QStringList{"list"});
    EXPECT_EQ(acc().contactList()->accountId(), "1_0");
    EXPECT_NE(acc().contactList()->findContact("dave@mail.example"), nullptr);

    // Emptying reports once; emptying an empty list reports nothing but drops the timer.
    acc().setContactList(nullptr);
    EXPECT_FALSE(acc().profiles().isContactInfosRefreshPending());
    acc().setContactList(nullptr);
    EXPECT_EQ(listener.events, (QStringList{"prop:19", "prop:19"}));
    EXPECT_EQ(posted.size(), 2);

    // Leaving the online state drops a pending refresh.
    acc().setContactList(&fresh);
    client(acc()).goOffline();
    EXPECT_FALSE(acc().profiles().isContactInfosRefreshPending());
}

TEST_F(AccountContactListTest, ADeletionKeepsTheHistoryUnlessTheUserAskedOtherwise)
{
    acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, "keep me"));
    acc().addUserChatMessageToHistory("carol@mail.example", incomingMessage(acc(), carol, "drop me"));
    ASSERT_TRUE(acc().flushData());
    EXPECT_TRUE(acc().contacts().dontClearUserChatHistoryOnDeletion());  // no window asked anything

    AgentContact removed = bob;
    removed.setFlags(Zorq::kContactFlagRemoved);
    acc().contacts().updateContact(removed);
    EXPECT_EQ(acc().contactList()->findContact("bob@mail.example"), nullptr);
    EXPECT_TRUE(QFile::exists(loginFile("bob@mail.example.plist")));
    EXPECT_TRUE(QFile::exists(loginFile("bob@mail.example.zorq")));

    acc().contacts().setDontClearUserChatHistoryOnDeletion(false);
    removed = carol;
    removed.setFlags(Zorq::kContactFlagRemoved);
    acc().contacts().updateContact(removed);
    EXPECT_FALSE(QFile::exists(loginFile("carol@mail.example.plist")));
    EXPECT_FALSE(QFile::exists(loginFile("carol@mail.example.zorq")));
    EXPECT_TRUE(acc().contacts().dontClearUserChatHistoryOnDeletion());
    acc().flushData();
    EXPECT_FALSE(Platform::Plist::readFile(loginFile("unread.bin")).value.toDictionary().contains("carol@mail.example"));
}

TEST_F(AccountContactListTest, PresenceChangesCallTheRightHooks)
{
    struct Case {
        const char* name;
        AgentContact stored;
        AgentContact incoming;
        QStringList hooks;
    };
    AgentContact temporary = withStatus(carol, 1);
    temporary.setServerFlags(Zorq::kServerFlagTemporary);
    AgentContact conference = withStatus(carol, 1);
    conference.setFlags(Zorq::kContactFlagConference);
    const Case cases[] = {
        {"comes online", withStatus(carol, 0), withStatus(carol, 1), {"online:carol@mail.example"}},
        {"away to do-not-disturb", withStatus(carol, 2), withStatus(carol, 3), {"status:carol@mail.example"}},
        {"comes online away", withStatus(carol, 0), withStatus(carol, 2),
         {"online:carol@mail.example", "status:carol@mail.example"}},
        {"goes offline", withStatus(carol, 1), withStatus(carol, 0), {"status:carol@mail.example"}},
        {"extended title changes", withStatus(carol, 6, "At work", "s1"), withStatus(carol, 6, "At home", "s1"),
         {"status:carol@mail.example"}},
        {"extended status unchanged", withStatus(carol, 6, "At work", "s1"), withStatus(carol, 6, "At work", "s1"),
         {}},
        {"a title where there was none", withStatus(carol, 6, QString(), "s1"), withStatus(carol, 6, "", "s1"),
         {"status:carol@mail.example"}},
        {"same plain status", withStatus(carol, 1), withStatus(carol, 1), {}},
        {"a temporary contact", withStatus(carol, 0), temporary, {}},
    };
    for (const Case& c : cases) {
        acc().contactList()->updateContact(c.stored);
        app.hooks.clear();
        acc().contacts().updateContact(c.incoming);
        EXPECT_EQ(app.hooks, c.hooks) << c.name;
    }
}

TEST_F(AccountContactListTest, ContactUpdatesReportAndStore)
{
    AgentContact moved = bob;
    moved.setContactNumber("900");
    acc().contacts().updateContact(moved);
    EXPECT_EQ(listener.events, (QStringList{"prop:23:bob@mail.example", "prop:19"}));

    // Ignoring moves the contact to the ignored ones.
    listener.events.clear();
    AgentContact ignored = moved;
    ignored.setFlags(Zorq::kContactFlagIgnored);
    acc().contacts().updateContact(ignored);
    EXPECT_EQ(listener.events, (QStringList{"prop:23:bob@mail.example", "prop:19"}));
    EXPECT_NE(acc().contactList()->findIgnoredContact("bob@mail.example"), nullptr);
    EXPECT_EQ(Platform::Plist::readFile(loginFile("clist.plist")).value.toDictionary().value("ignoredContacts").toArray().size(), 1);

    // A new contact that has not authorized the user waits in its group, offline.
    AgentContact stranger = makeContact("erin@mail.example", true);
    stranger.setServerFlags(Zorq::kServerFlagNotAuthorized);
    acc().contacts().updateContact(stranger);
    const AgentContact* stored = acc().contactList()->findContact("erin@mail.example");
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(acc().contactList()->findWaitAuthorizationGroup(), nullptr);
    EXPECT_EQ(stored->status()->zorqcode(), 0);
}

TEST_F(AccountContactListTest, GroupsAreAddedChangedAndRemoved)
{
    Zorq::AgentContactGroup group;
    group.setAccountId("1_0");
    group.setId("3");
    group.setName("Work");
    acc().contacts().updateContactGroup(group);
    EXPECT_EQ(listener.events, QStringList{"prop:19"});
    group.setName("Office");
    acc().contacts().updateContactGroup(group);
    EXPECT_EQ(acc().contactList()->findGroup("3")->name(), "Office");
    EXPECT_EQ(listener.events, (QStringList{"prop:19", "prop:29", "prop:19"}));

    group.setFlags(Zorq::kGroupFlagRemoved);
    acc().contacts().updateContactGroup(group);
    EXPECT_EQ(acc().contactList()->findGroup("3"), nullptr);
    acc().flushData();
    EXPECT_TRUE(QFile::exists(loginFile("viewItems.bin")));
    Zorq::AgentContactGroup nameless;
    nameless.setId("4");
    listener.events.clear();
    acc().contacts().updateContactGroup(nameless);
    EXPECT_TRUE(listener.events.isEmpty());
}

TEST_F(AccountContactListTest, LocationsMoveByWholeDegrees)
{
    acc().contacts().setContactLocation("bob@mail.example", "Moscow", 55.1, 37.6);
    EXPECT_EQ(listener.events, (QStringList{"prop:23:bob@mail.example", "prop:37:bob@mail.example"}));
    listener.events.clear();
    acc().contacts().setContactLocation("bob@mail.example", "Moscow", 55.9, 37.9);
    EXPECT_TRUE(listener.events.isEmpty());
    clock.advance(10);
    acc().contacts().setContactLocation("bob@mail.example", "Moscow", 56.0, 37.9);
    EXPECT_EQ(listener.events, QStringList{"prop:23:bob@mail.example"});  // recent: no 37
    EXPECT_EQ(acc().contactList()->findContact("bob@mail.example")->latitude(), 56.0);
    clock.advance(601);
    acc().contacts().setContactLocation("bob@mail.example", "Tver", 56.8, 35.9);
    EXPECT_EQ(listener.events.last(), "prop:37:bob@mail.example");
}

TEST_F(AccountContactListTest, GoingOfflineResetsEveryStatusAndTheOwnMicroPost)
{
    acc().ownContact().setSelfContactBlogId("b1", clock.now(), "my post");
    acc().typing().startContactIsTypingMessageNotification("bob@mail.example");
    listener.events.clear();
    acc().contacts().resetContactsOnlineStatus();
    EXPECT_EQ(listener.events, (QStringList{"stopped:bob@mail.example:-", "prop:19", "prop:4:user@mail.example"}));
    EXPECT_FALSE(acc().contactList()->findContact("bob@mail.example")->isOnline());
    EXPECT_TRUE(acc().selfContact()->blogText().isEmpty());
}

// Who types is bounded by the list: notices from ids not in it keep
// nothing, and a listed contact's notice ends by itself at the expiry.
TEST_F(AccountContactListTest, TypingIsKeptForListedContactsOnlyAndEnds)
{
    for (int i = 0; i < 100; ++i)
        acc().typing().startContactIsTypingMessageNotification(QStringLiteral("stranger%1@mail.example").arg(i));
    acc().typing().startContactIsTypingMessageNotification("bob@mail.example", "stranger@mail.example");
    EXPECT_EQ(acc().typing().typingContacts(), nullptr);
    acc().typing().startContactIsTypingMessageNotification("bob@mail.example");
    ASSERT_NE(acc().typing().typingContacts(), nullptr);
    listener.events.clear();
    clock.advance(AccountTyping::kTypingExpiry + AccountTyping::kTypingCheckInterval);
    EXPECT_EQ(acc().typing().typingContacts(), nullptr);
    ASSERT_EQ(listener.events.size(), 1);
    EXPECT_TRUE(listener.events[0].startsWith(QStringLiteral("stopped:bob@mail.example:")))
        << listener.events[0].toStdString();
}

TEST_F(AccountContactListTest, TheSmsPhoneIsChosenAmongTheContactsPhones)
{
    AgentContact withPhones = bob;
    withPhones.setPhones({"79161110000", "79162220000"});
    acc().contactList()->updateContact(withPhones);
    acc().contacts().setContactSelectedPhone("bob@mail.example", "79169990000");
    EXPECT_TRUE(listener.events.isEmpty());
    acc().contacts().setContactSelectedPhone("bob@mail.example", "79162220000");
    EXPECT_EQ(listener.events, QStringList{"prop:22:bob@mail.example"});
    EXPECT_EQ(acc().contactList()->findContact("bob@mail.example")->selectedPhoneIndex(), 1);
}

TEST_F(AccountContactListTest, LoadingTakesLastMessageTimesAndMasksFromTheCounters)
{
    acc().counters().write("bob@mail.example", &ContactCounters::lastMessageTime, clock.now());
    acc().counters().write("bob@mail.example", &ContactCounters::allowedNotifications, 0x4);
    acc().flushData();
    account.reset();
    auto reloaded = makeAccount();
    const AgentContact* stored = reloaded->contactList()->findContact("bob@mail.example");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->lastMessageTime(), clock.now());
    EXPECT_EQ(stored->allowedNotifications(), 0x4u);
}

}  // namespace
