// Recent histories, the flow of a message through the account, and typing.
#include "AccountTestSupport.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/ChatArchiveFile.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include "Platform/Plist.h"

#include <QFile>

#include <stdexcept>

namespace {

using namespace accounttest;
using Zorq::AgentChatMessage;
using Zorq::AgentChatMessagesList;
using Zorq::AgentContact;

class ChatHistoryTest : public AccountFixture {
protected:
    void SetUp() override
    {
        account = makeOnlineAccountWith({bob, carol});
        account->addDelegate(&listener);
    }

    AccountConnection& acc() { return *account; }
    // Offline, a history nobody uses leaves the cache and is read again
    // (online it stays loaded).
    void goOffline() { client(acc()).goOffline(); }
    QString loginFile(const QString& name) const { return app.dataRootPath() + "/user@mail.example/" + name; }

    // Stores `count` incoming messages from bob, far enough apart not to group.
    void storeHistory(int count)
    {
        AgentChatMessagesList* history = acc().history().getUserChatHistory("bob@mail.example");
        for (int i = 0; i < count; ++i) {
            auto message = incomingMessage(acc(), bob, QString::number(i));
            message->setId(QString::number(i, 16));
            acc().history().putChatMessageToList(*history, std::move(message));
            clock.advance(120);
        }
        acc().history().saveChatMessagesHistory("bob@mail.example", *history);
        acc().history().releaseUserChatHistory("bob@mail.example");
    }

    qsizetype loadedCount(const QString& contactId = QStringLiteral("bob@mail.example"))
    {
        const qsizetype n = acc().history().getUserChatHistory(contactId)->count();
        acc().history().releaseUserChatHistory(contactId);
        return n;
    }

    const AgentContact bob = makeContact("bob@mail.example", true);
    const AgentContact carol = makeContact("carol@mail.example", true);
    std::unique_ptr<AccountConnection> account;
    RecordingDelegate listener;
};

TEST_F(ChatHistoryTest, LoadingTrimsToTheSizeButKeepsUnreadMessages)
{
    struct Case {
        int unread;
        qsizetype left;
    };
    goOffline();
    for (const Case c : {Case{60, 100}, Case{120, 120}}) {
        app.dataHolder().setChatHistorySize(150);
        storeHistory(150);
        acc().counters().write("bob@mail.example", &ContactCounters::unreadChat, c.unread);
        app.dataHolder().setChatHistorySize(100);
        EXPECT_EQ(loadedCount(), c.left) << c.unread;
        // The trimmed history was written back; the file itself is always capped.
        const Platform::PlistValue stored = Platform::Plist::readFile(loginFile("bob@mail.example.plist")).value;
        EXPECT_EQ(stored.toDictionary().value("history").toArray().size(), 100) << c.unread;
        acc().history().clearUserChatHistory("bob@mail.example");
    }
}

TEST_F(ChatHistoryTest, TrimmingTheOldestDropsEveryMessageWithItsId)
{
    goOffline();
    storeHistory(5);
    AgentChatMessagesList* history = acc().history().getUserChatHistory("bob@mail.example");
    history->at(3)->setId("0");  // shares the id of the oldest
    acc().history().saveChatMessagesHistory("bob@mail.example", *history);
    acc().history().releaseUserChatHistory("bob@mail.example");
    app.dataHolder().setChatHistorySize(4);
    history = acc().history().getUserChatHistory("bob@mail.example");
    QStringList texts;
    for (const AgentChatMessage* m : *history)
        texts << m->text();
    EXPECT_EQ(texts, (QStringList{"1", "2", "4"}));
    acc().history().releaseUserChatHistory("bob@mail.example");
}

TEST_F(ChatHistoryTest, ALeaseGivesTheHistoryBackWhenItsScopeEndsAlsoOnAnException)
{
    goOffline();
    storeHistory(2);
    const auto addUnsaved = [&](bool fail) {
        const ChatHistoryLease history(acc(), QStringLiteral("bob@mail.example"));
        clock.advance(120);
        acc().history().putChatMessageToList(*history, incomingMessage(acc(), bob, QStringLiteral("unsaved")));
        if (fail)
            throw std::runtime_error("failed");
    };
    for (const bool fail : {false, true}) {
        try {
            addUnsaved(fail);
        } catch (const std::runtime_error&) {
        }
        // Given back, the list left the cache: loaded again, it is the file's.
        EXPECT_EQ(loadedCount(), 2) << fail;
    }
    EXPECT_FALSE(ChatHistoryLease(acc(), QString()));
}

TEST_F(ChatHistoryTest, TheFileKeepsFollowUpsFlatAndLoadingRegroupsThem)
{
    app.dataHolder().setChatHistorySize(2);
    for (const char* text : {"a1", "a2", "a3"}) {  // one group: same sender within a minute
        acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, text));
        clock.advance(5);
    }
    clock.advance(600);
    acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, "b1"));
    clock.advance(600);
    acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, "c1"));
    ASSERT_TRUE(acc().flushData());

    // Two top-level messages are kept, each with all its follow-ups.
    const Platform::PlistValue stored = Platform::Plist::readFile(loginFile("bob@mail.example.plist")).value;
    EXPECT_EQ(stored.toDictionary().value("history").toArray().size(), 2);
    EXPECT_EQ(plistlibKeys(loginFile("bob@mail.example.plist")), QStringList{"history"});
    EXPECT_EQ(plistlibKeys(loginFile("bob@mail.example.plist"), "history/0"), (QStringList{"d", "g", "n", "s", "t"}));

    app.dataHolder().setChatHistorySize(10);
    acc().history().clearUserChatHistory("bob@mail.example");
    for (const char* text : {"a1", "a2", "a3"}) {
        acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, text));
        clock.advance(5);
    }
    AgentChatMessagesList* history = acc().history().getUserChatHistory("bob@mail.example");
    ASSERT_EQ(history->count(), 1);
    EXPECT_EQ(history->first()->childMessages().count(), 2);
    acc().history().releaseUserChatHistory("bob@mail.example");
}

TEST_F(ChatHistoryTest, IncomingMessagesCountAsUnreadUpToTheHistoryLength)
{
    acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, "one", 0x10));
    EXPECT_EQ(acc().counters().read("bob@mail.example").unreadChat, 1);
    EXPECT_EQ(acc().counters().read("bob@mail.example").lastMessageFlags, 0x10u);
    acc().counters().write("bob@mail.example", &ContactCounters::unreadChat, 2);
    clock.advance(300);
    acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, "two"));
    EXPECT_EQ(acc().counters().read("bob@mail.example").unreadChat, 2);  // equals the history's total

    auto blog = incomingMessage(acc(), bob, "post");
    blog->setIsBlog(true);
    acc().addUserChatMessageToHistory("bob@mail.example", std::move(blog));
    EXPECT_EQ(acc().counters().read("bob@mail.example").unreadBlog, 1);

    // Counters reach their file at the next flush: contact id -> seven slots.
    EXPECT_FALSE(QFile::exists(loginFile("unread.bin")));
    acc().flushData();
    EXPECT_EQ(plistlibKeys(loginFile("unread.bin")), QStringList{"bob@mail.example"});
    const Platform::PlistArray counters =
        Platform::Plist::readFile(loginFile("unread.bin")).value.toDictionary().value("bob@mail.example").toArray();
    ASSERT_EQ(counters.size(), 7);
    EXPECT_EQ(counters.at(1).toInt64(), 1);
    EXPECT_TRUE(counters.at(3).isDate());
}

TEST_F(ChatHistoryTest, AuthorizationRequestsAreCountedOnlyThroughTheirOwnEntry)
{
    acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, "let me in", 0x8));
    EXPECT_EQ(acc().counters().read("bob@mail.example").unreadAuth, 0);
    EXPECT_EQ(acc().counters().read("bob@mail.example").unreadChat, 0);
    clock.advance(300);
    acc().processUserAuthRequest("bob@mail.example", incomingMessage(acc(), bob, "please", 0x8));
    EXPECT_EQ(acc().counters().read("bob@mail.example").unreadAuth, 1);
    EXPECT_EQ(listener.events.filter("auth"),
              (QStringList{"authCame:bob@mail.example:let me in", "authProcessed:bob@mail.example:let me in",
                           "authCame:bob@mail.example:please", "authProcessed:bob@mail.example:please"}));
}

TEST_F(ChatHistoryTest, ListenersHearEachMessageInTwoPassesThenTheUnreadCount)
{
    RecordingDelegate second;
    acc().addDelegate(&second);
    acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, "hi"));
    EXPECT_EQ(listener.events, (QStringList{"came:bob@mail.example:hi", "processed:bob@mail.example:hi",
                                            "prop:26:bob@mail.example", "prop:23:bob@mail.example"}));
    EXPECT_EQ(second.events, listener.events);

    // A contact the list does not hold: stored, counted, archived, but not announced.
    listener.events.clear();
    const AgentContact stranger = makeContact("stranger@mail.example");
    acc().addUserChatMessageToHistory("stranger@mail.example", incomingMessage(acc(), stranger, "psst"));
    EXPECT_TRUE(listener.events.isEmpty());
    EXPECT_EQ(acc().counters().read("stranger@mail.example").unreadChat, 1);
    EXPECT_EQ(loadedCount("stranger@mail.example"), 1);
    EXPECT_EQ(acc().history().getUserChatFullArchive("stranger@mail.example")->count(), 1);
}

TEST_F(ChatHistoryTest, OutgoingMessagesSetTheLastMessageTimeOnly)
{
    auto mine = std::make_unique<AgentChatMessage>();
    mine->setContact(acc().selfContact());
    mine->contacts().add(new AgentContact(bob));
    mine->setTime(clock.now());
    mine->setText("from me");
    acc().counters().write("bob@mail.example", &ContactCounters::lastMessageFlags, 0x77);
    acc().addUserChatMessageToHistory("bob@mail.example", std::move(mine));
    EXPECT_EQ(acc().counters().read("bob@mail.example").unreadChat, 0);
    EXPECT_EQ(acc().counters().read("bob@mail.example").lastMessageFlags, 0x77u);
    EXPECT_EQ(acc().counters().read("bob@mail.example").lastMessageTime, clock.now());
    EXPECT_EQ(acc().contactList()->findContact("bob@mail.example")->lastMessageTime(), clock.now());
    EXPECT_TRUE(listener.events.contains("prop:23:bob@mail.example"));
}

TEST_F(ChatHistoryTest, AFileMessageLosesItsUploadingMark)
{
    acc().addUserChatMessageToHistory("bob@mail.example",
                                      incomingMessage(acc(), bob, "Uploading photo.jpg", Zorq::kMessageFlagFileTransfer));
    EXPECT_EQ(acc().history().getUserChatHistory("bob@mail.example")->first()->text(), "photo.jpg");
    acc().history().releaseUserChatHistory("bob@mail.example");
    EXPECT_EQ(acc().history().getUserChatFullArchive("bob@mail.example")->first()->text(), "photo.jpg");
    // The history file is written after the message was announced, as it is then.
    const Platform::PlistValue stored = Platform::Plist::readFile(loginFile("bob@mail.example.plist")).value;
    EXPECT_EQ(stored.toDictionary().value("history").toArray().at(0).toDictionary().value("t").toString(),
              "photo.jpg");
}

TEST_F(ChatHistoryTest, AListenerClearingTheHistoryMidwayLeavesNothingDangling)
{
    listener.onEvent = [&](const QString& event) {
        if (event.startsWith("came:"))
            acc().history().clearUserChatHistory("bob@mail.example");
    };
    acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, "gone"));
    EXPECT_EQ(listener.events.filter("processed").size(), 0);
    EXPECT_TRUE(listener.events.contains("prop:25:cached"));
    EXPECT_EQ(loadedCount(), 0);
    EXPECT_FALSE(QFile::exists(loginFile("bob@mail.example.zorq")));
}

TEST_F(ChatHistoryTest, ClearingDeletesBothFilesAndReportsTheCachedList)
{
    goOffline();
    acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, "hi"));
    ASSERT_TRUE(acc().flushData());
    ASSERT_TRUE(QFile::exists(loginFile("bob@mail.example.plist")));
    ASSERT_TRUE(QFile::exists(loginFile("bob@mail.example.zorq")));
    acc().history().clearUserChatHistory("bob@mail.example");
    EXPECT_FALSE(QFile::exists(loginFile("bob@mail.example.plist")));
    EXPECT_FALSE(QFile::exists(loginFile("bob@mail.example.zorq")));
    EXPECT_EQ(listener.events.last(), "prop:25:none");

    acc().history().getUserChatHistory("bob@mail.example");
    acc().history().clearUserChatHistory("bob@mail.example");
    EXPECT_EQ(listener.events.last(), "prop:25:cached");
    acc().history().releaseUserChatHistory("bob@mail.example");
}

TEST_F(ChatHistoryTest, HistoriesOfHostileIdsStayInsideTheLoginFolder)
{
    const QString outside = tmp.path() + "/data/victim.plist";
    ASSERT_TRUE(AccountStorage::savePropertyListObject(Platform::PlistDictionary{{"keep", true}}, outside));
    const AgentContact hostile = makeContact("../victim");
    acc().addUserChatMessageToHistory("../victim", incomingMessage(acc(), hostile, "x"));
    ASSERT_TRUE(acc().flushData());
    EXPECT_TRUE(QFile::exists(loginFile("%2E.%2Fvictim.plist")));
    acc().history().clearUserChatHistory("../victim");
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_FALSE(QFile::exists(loginFile("%2E.%2Fvictim.plist")));

    // Reserved names do not overwrite the account's own files.
    const AgentContact clist = makeContact("clist");
    acc().contacts().saveContactList();
    acc().addUserChatMessageToHistory("clist", incomingMessage(acc(), clist, "x"));
    ASSERT_TRUE(acc().flushData());
    EXPECT_TRUE(QFile::exists(loginFile("%63list.plist")));
    EXPECT_TRUE(Platform::Plist::readFile(loginFile("clist.plist")).value.toDictionary().contains("groups"));
}

TEST_F(ChatHistoryTest, ATypingMemberExpiresAfterTenSecondsOfSilence)
{
    AgentContact conference = makeContact("chat-1@chat.example", true);
    conference.setFlags(Zorq::kContactFlagConference);
    acc().contacts().updateContact(conference);
    listener.events.clear();

    acc().typing().startContactIsTypingMessageNotification("chat-1@chat.example", "carol@mail.example");
    acc().typing().startContactIsTypingMessageNotification("chat-1@chat.example", "carol@mail.example");
    EXPECT_EQ(listener.events, (QStringList{"typing:chat-1@chat.example:carol@mail.example",
                                            "typing:chat-1@chat.example:carol@mail.example"}));
    EXPECT_TRUE(acc().typing().isContactTypingMessage("chat-1@chat.example", "carol@mail.example"));
    clock.advance(9.9);
    EXPECT_TRUE(acc().typing().isContactTypingMessage("chat-1@chat.example"));
    clock.advance(5);  // the tick at 10 s sees it 10 s old
    EXPECT_EQ(listener.events.last(), "stopped:chat-1@chat.example:carol@mail.example");
    EXPECT_EQ(acc().typing().typingContacts(), nullptr);
    const qsizetype heard = listener.events.size();
    clock.advance(60);
    EXPECT_EQ(listener.events.size(), heard);
}

TEST_F(ChatHistoryTest, TypingIndicatorsStopForStopsOfflineAndUnknownPeople)
{
    acc().typing().startContactIsTypingMessageNotification("nobody@mail.example");
    acc().typing().startContactIsTypingMessageNotification("bob@mail.example", "nobody@mail.example");
    acc().typing().stopContactIsTypingMessageNotification("carol@mail.example");
    EXPECT_TRUE(listener.events.isEmpty());

    acc().typing().startContactIsTypingMessageNotification("bob@mail.example");
    acc().typing().startContactIsTypingMessageNotification("carol@mail.example");
    acc().contacts().setContactStatus("bob@mail.example", AgentContactStatus::standardStatusForZorqCode(0, 0),
                                      QString(), QString(), QString());
    EXPECT_TRUE(listener.events.contains("stopped:bob@mail.example:-"));
    EXPECT_FALSE(acc().typing().isContactTypingMessage("bob@mail.example"));

    listener.events.clear();
    acc().typing().stopContactIsTypingNotifications();
    EXPECT_EQ(listener.events, QStringList{"stopped:carol@mail.example:-"});
    EXPECT_EQ(acc().typing().typingContacts(), nullptr);
}

}  // namespace
