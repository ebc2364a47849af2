// The protocol-client base: send path, delivery watch, wake-ups, typing,
// contact operations and statistics, over a fake client and a fake clock.
#include "AccountTestSupport.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "CoreLogic/DataModel/KeyValuePair.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/StringFormat.h"

#include <QFile>

namespace {

using namespace accounttest;
using Zorq::AgentChatMessage;
using Zorq::AgentContact;

// Turns each answer into one "id:ok:message" or "id:failed:message" string, so a test can compare
// results, their order and their number with a plain string list.
class ResultRecorder final : public CommunicationManagerDelegate {
public:
    void onContactOperationResult(CommunicationManager*, const QString& contactId, bool succeeded,
                                  const QString& message) override
    {
        // The three-argument arg() fills all places in one pass, so a percent sign in a server
        // message is kept as text and not taken for a place to fill.
        results << QStringLiteral("%1:%2:%3").arg(contactId, succeeded ? "ok" : "failed", message);
    }
    QStringList results;
};

// Every test starts with a fresh online account that lists bob and carol. Ids therefore start at
// "1" in each test, and messages and contact operations draw on the same counter.
class CommunicationManagerTest : public AccountFixture {
protected:
    // The recorder belongs to this account alone: a test that resets the account and makes another
    // one gets no results here from the second.
    void SetUp() override
    {
        account = makeOnlineAccountWith({bob, makeContact("carol@mail.example", true)});
        account->communicationManager()->addDelegate(&recorder);
    }

    AccountConnection& acc() { return *account; }
    // The same client as base(), seen as the fake: calls go in through base(), and what would have
    // gone to the server is read from here.
    FakeCommunicationManager& fake() { return client(*account); }
    CommunicationManager& base() { return *account->communicationManager(); }

    // Leaves the id, the sender and the time unset, because the send path fills them in on its own
    // copy. Only the recipient, the text and the flags come from the caller.
    AgentChatMessage outgoing(const AgentContact& to, const QString& text, uint32_t flags = 0)
    {
        AgentChatMessage message;
        message.contacts().add(new AgentContact(to));
        message.setText(text);
        message.setFlags(flags);
        return message;
    }

    // Texts of the messages in the contact's history, follow-ups included, "!" marking error lines.
    QStringList historyTexts(const QString& contactId)
    {
        // Flattens the history to one list, each message followed by its follow-ups, so a test
        // need not care at which of the two levels an error line was stored.
        QStringList texts;
        Zorq::AgentChatMessagesList* history = acc().history().getUserChatHistory(contactId);
        for (const AgentChatMessage* top : *history) {
            texts << (top->isError() ? "!" : "") + top->text();
            for (const AgentChatMessage* child : top->childMessages())
                texts << (child->isError() ? "!" : "") + child->text();
        }
        // Pairs with the get above and comes after the last use of the messages; the returned
        // texts are copies and stay valid.
        acc().history().releaseUserChatHistory(contactId);
        return texts;
    }

    // Starts with the same "!" that historyTexts() puts before error lines, so the two compare
    // directly. The caption is built from the time of sending, not from the time the line was
    // added.
    QString timeoutLineFor(const Platform::Date& sentAt)
    {
        return "!" + Zorq::loc("ErrorSendingChatTimeOut").replace("%@", ChatRowTimeCaption(sentAt, false));
    }

    // Constant, so tests that edit or rename him work on copies and can still compare with the
    // listed original.
    const AgentContact bob = makeContact("bob@mail.example", true);
    std::unique_ptr<AccountConnection> account;
    ResultRecorder recorder;
};

// The send path works on a copy: the copy gets the id, the own account as sender and the current
// time, then goes to the client, to the history and to the watch.
TEST_F(CommunicationManagerTest, ASentMessageIsStampedStoredAndWatched)
{
    const AgentChatMessage message = outgoing(bob, "hello");
    base().sendChatOrSmsMessage(&message);

    ASSERT_EQ(fake().sent.size(), 1u);
    const AgentChatMessage& copy = fake().sent.front();
    EXPECT_EQ(copy.id(), "1");
    EXPECT_EQ(copy.contact()->getId(), "user@mail.example");
    EXPECT_EQ(copy.time(), clock.now());
    EXPECT_TRUE(message.id().isEmpty());  // the caller's message is untouched
    EXPECT_EQ(historyTexts("bob@mail.example"), QStringList{"hello"});
    // The watch maps the message id to the contact's id, which is enough to find the chat again
    // when an answer comes or time runs out.
    EXPECT_EQ(base().watchedMessages(), (QMap<QString, QString>{{"1", "bob@mail.example"}}));
    EXPECT_TRUE(base().isWatchTimerRunning());
    // A null message and one without a recipient are both dropped before the client is reached, so
    // the count of sent messages stays at one.
    base().sendChatOrSmsMessage(nullptr);
    const AgentChatMessage noRecipient;
    base().sendChatOrSmsMessage(&noRecipient);
    EXPECT_EQ(fake().sent.size(), 1u);
}

// Watching and storing are decided apart: 0x4 alone ends the watch but keeps the message in the
// history, while a typing notice, 0x404, carries that bit too and is also kept out of the history.
TEST_F(CommunicationManagerTest, FlagsDecideWhatIsWatchedAndStored)
{
    struct Case {
        uint32_t flags;
        bool watched;
        bool stored;
    };
    const Case cases[] = {
        {0x0, true, true},
        {0x4, false, true},          // no delivery status expected
        {0x8, true, false},          // authorization request
        {0x404, false, false},       // typing notice
        {0x800000, true, false},     // shared file
        {0x4000, true, true},        // wake-up
    };
    for (const Case& c : cases) {
        // Without this the messages stored by earlier cases would still be counted, and a size of
        // 0 or 1 would say nothing about this case.
        acc().history().clearUserChatHistory("bob@mail.example");
        const AgentChatMessage message = outgoing(bob, "x", c.flags);
        base().sendChatOrSmsMessage(&message);
        // The id moves on with each case and the clock stands still, so earlier messages stay
        // watched. The check has to look for this id and not at the size of the map.
        const QString id = fake().sent.back().id();
        EXPECT_EQ(base().watchedMessages().contains(id), c.watched) << std::hex << c.flags;
        EXPECT_EQ(historyTexts("bob@mail.example").size(), c.stored ? 1 : 0) << std::hex << c.flags;
    }
}

// The caller passes no flags; the conference flag on the copy comes from the recipient being a
// conference.
TEST_F(CommunicationManagerTest, AConferenceMessageCarriesTheConferenceFlagAndTheOwnContact)
{
    AgentContact conference = makeContact("chat-1@chat.example", true);
    conference.setFlags(Zorq::kContactFlagConference);
    const AgentChatMessage message = outgoing(conference, "to all");
    base().sendChatOrSmsMessage(&message);
    const AgentChatMessage& copy = fake().sent.back();
    EXPECT_TRUE(copy.flags() & Zorq::kMessageFlagConference);
    EXPECT_EQ(fake().sentConferenceMembers.last(), "user@mail.example");
}

// The limit is 30 seconds: nothing is added at 29.5, one line at 30, and none in the two minutes
// after, since the message left the watch with its line.
TEST_F(CommunicationManagerTest, AnUnansweredMessageGetsOneTimeOutLine)
{
    const Platform::Date sentAt = clock.now();
    const AgentChatMessage message = outgoing(bob, "hello");
    base().sendChatOrSmsMessage(&message);

    clock.advance(29.5);
    EXPECT_EQ(historyTexts("bob@mail.example"), QStringList{"hello"});
    clock.advance(0.5);  // the first tick at or after 30 s
    EXPECT_EQ(historyTexts("bob@mail.example"), (QStringList{"hello", timeoutLineFor(sentAt)}));
    clock.advance(120);
    EXPECT_EQ(historyTexts("bob@mail.example").count(timeoutLineFor(sentAt)), 1);
    // The timer runs only while something is watched, so it must have stopped once the single
    // message timed out.
    EXPECT_FALSE(base().isWatchTimerRunning());

    // The error line takes the id of the message it is about but swaps the two sides: bob is its
    // sender and the own account its recipient, so it sits in the chat like something that came
    // in.
    Zorq::AgentChatMessagesList* history = acc().history().getUserChatHistory("bob@mail.example");
    const AgentChatMessage* line = history->last();
    EXPECT_EQ(line->id(), "1");
    EXPECT_EQ(line->flags(), Zorq::kMessageFlagSystem);
    EXPECT_EQ(line->contact()->getId(), "bob@mail.example");
    EXPECT_EQ(line->contacts().first()->getId(), "user@mail.example");
    // Released only here because line points into the history and is read up to this point.
    acc().history().releaseUserChatHistory("bob@mail.example");
}

// An SMS has its own time-out text with the number in it, so the test looks for the error mark and
// the number instead of comparing with timeoutLineFor().
TEST_F(CommunicationManagerTest, AnSmsTimeOutNamesThePhone)
{
    AgentChatMessage sms = outgoing(bob, "text by sms");
    sms.setIsSms(true);
    sms.setSmsPhone("+79161234567");
    base().sendChatOrSmsMessage(&sms);
    clock.advance(30);
    const QString last = historyTexts("bob@mail.example").last();
    EXPECT_TRUE(last.startsWith("!")) << last.toStdString();
    EXPECT_TRUE(last.contains("+79161234567")) << last.toStdString();
}

// Time spent offline adds no error line, and the watch is written to disk on stop with the
// original time of sending, so the next run can still report the message.
TEST_F(CommunicationManagerTest, TheWatchWaitsWhileOfflineAndSurvivesARestart)
{
    const Platform::Date sentAt = clock.now();
    const AgentChatMessage message = outgoing(bob, "hello");
    base().sendChatOrSmsMessage(&message);
    fake().goOffline();
    // Twice the time-out passes, yet no line appears, because the check is made only while online.
    clock.advance(60);
    EXPECT_EQ(historyTexts("bob@mail.example"), QStringList{"hello"});

    // Without the delay the stop saves at once, so the file can be read on the next line. Its
    // top-level keys are the ids of the watched messages.
    base().stopCommunication(false);
    const QString recent = app.dataRootPath() + "/user@mail.example/recent.plist";
    EXPECT_EQ(plistlibKeys(recent), QStringList{"1"});
    // The first account has to be gone before another opens the same folder. From here on acc(),
    // base() and historyTexts() must not be used, as they go through this pointer.
    account.reset();

    // The next run: loaded at start, checked once online.
    auto restarted = makeAccount();
    FakeCommunicationManager& second = client(*restarted);
    second.startCommunication();
    EXPECT_EQ(second.watchedMessages().value("1"), "bob@mail.example");
    second.goOnline();
    // One second is enough: the 60 seconds from before the restart count too, so the first check
    // online finds the message overdue.
    clock.advance(1);
    // Read by hand because historyTexts() looks at the fixture's account, which no longer exists.
    Zorq::AgentChatMessagesList* history = restarted->history().getUserChatHistory("bob@mail.example");
    ASSERT_EQ(history->count(), 2);
    EXPECT_TRUE(history->last()->isError());
    EXPECT_EQ("!" + history->last()->text(), timeoutLineFor(sentAt));
    restarted->history().releaseUserChatHistory("bob@mail.example");
    EXPECT_TRUE(second.watchedMessages().isEmpty());
}

// Three messages take the ids 1 to 3. An accepted one leaves the watch silently, a refused one
// leaves it with an error line, and an answer for an unknown id changes nothing.
TEST_F(CommunicationManagerTest, DeliveryAnswersClearTheWatchOrAddAnErrorLine)
{
    for (const char* text : {"first", "second", "third"}) {
        const AgentChatMessage message = outgoing(bob, text);
        base().sendChatOrSmsMessage(&message);
    }
    base().onChatMessageStatusGotten("1", true, QString());
    base().onChatMessageStatusGotten("2", false, "no such user");
    base().onChatMessageStatusGotten("77", false, "unknown id");
    // The clock has not moved since the messages were sent, so the current time is also the time
    // of sending that the caption shows.
    const QString failure = Platform::StringWithFormat(Zorq::loc("SvrErrorSendingChat"),
                                                       ChatRowTimeCaption(clock.now(), false), "no such user");
    EXPECT_EQ(historyTexts("bob@mail.example"), (QStringList{"first", "second", "third", "!" + failure}));
    // A refusal ends the watch just as a success does; otherwise message 2 would get a time-out
    // line on top of its error line.
    EXPECT_EQ(base().watchedMessages().keys(), QStringList{"3"});
    base().onChatMessageStatusGotten("3", true, QString());
    EXPECT_FALSE(base().isWatchTimerRunning());
}

// The server took the contact out of the list while the user wrote to it:
// what the user sends, and every error line about it, still reach the chat
// it was sent from, with the contact as the chat holds it; what the contact
// sends meanwhile is a stranger's matter, not announced here.
TEST_F(CommunicationManagerTest, WhatTheUserSendsToAContactGoneFromTheListReachesItsChat)
{
    // Who each announcement names, as "id|nickname|text".
    struct Chat final : AgentAccountConnectionDelegate {
        // Hears each message as a chat window would, with the contact object passed along, which
        // shows where the contact came from when the list has none.
        void onChatMessageCame(AccountConnection*, AgentContact* c, AgentChatMessage* m) override
        {
            heard << QStringLiteral("%1|%2|%3").arg(c->getId(), c->nickname(), m->text());
        }
        QStringList heard;
    } chat;
    acc().addDelegate(&chat);
    // The nickname differs from the listed one on purpose: "Bob B." in an announcement proves that
    // the contact was taken from the sent message and not from the list or made up from the id.
    AgentContact held = bob;
    held.setNickname("Bob B.");
    const Zorq::AgentContactList without = makeList({makeContact("carol@mail.example", true)});
    acc().setContactList(&without);
    ASSERT_EQ(acc().contactList()->findContact("bob@mail.example"), nullptr);

    const auto send = [&](const QString& text) {
        const AgentChatMessage message = outgoing(held, text);
        base().sendChatOrSmsMessage(&message);
    };
    // Serves both messages that end in an error line: the clock first moves after "hello?" is
    // sent, so that one carries this time as well.
    const Platform::Date sentAt = clock.now();
    const QString refused =
        Platform::StringWithFormat(Zorq::loc("SvrErrorSendingChat"), ChatRowTimeCaption(sentAt, false), "no such user");
    // The cases are steps of one story and depend on their order: the refusal answers id 1 of the
    // first step, and that message is then no longer there to time out in the fourth.
    struct Case {
        const char* what;
        std::function<void()> act;
        QStringList heard;
    };
    const Case cases[] = {
        {"a message sent", [&] { send("still there?"); }, {"bob@mail.example|Bob B.|still there?"}},
        {"its delivery refused",
         [&] { base().onChatMessageStatusGotten("1", false, "no such user"); },
         {"bob@mail.example|Bob B.|" + refused}},
        {"an answer of the contact's",
         [&] { acc().addUserChatMessageToHistory("bob@mail.example", incomingMessage(acc(), bob, "yes")); },
         {}},
        {"a message left unanswered",
         [&] {
             // Two announcements are expected from this step, the message itself and then its
             // time-out line. The delegate gets the bare text, so the expected line drops its
             // leading "!".
             send("hello?");
             clock.advance(base().messageDeliveryTimeout());
         },
         {"bob@mail.example|Bob B.|hello?", "bob@mail.example|Bob B.|" + timeoutLineFor(sentAt).mid(1)}},
        {"a message once the contact is listed again",
         [&] {
             // Once the list has bob again, its contact wins over the one in the message: the
             // announcement shows the listed nickname although send() still uses "Bob B.".
             const Zorq::AgentContactList with = makeList({bob});
             acc().setContactList(&with);
             send("welcome back");
         },
         {"bob@mail.example|" + bob.nickname() + "|welcome back"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each step is compared only with what it caused itself; the empty list expected for the
        // contact's answer depends on this.
        chat.heard.clear();
        c.act();
        EXPECT_EQ(chat.heard, c.heard);
    }
    // The account outlives this local delegate, so it has to be taken out before the test returns.
    acc().removeDelegate(&chat);
}

// The watch looks the message up in the history at the next tick. When the user has cleared the
// chat, the entry is dropped, and no error line turns up later in the emptied chat.
TEST_F(CommunicationManagerTest, AWatchedMessageGoneFromTheHistoryLeavesSilently)
{
    const AgentChatMessage message = outgoing(bob, "hello");
    base().sendChatOrSmsMessage(&message);
    acc().history().clearUserChatHistory("bob@mail.example");
    clock.advance(1);
    EXPECT_TRUE(base().watchedMessages().isEmpty());
    clock.advance(60);
    EXPECT_TRUE(historyTexts("bob@mail.example").isEmpty());
}

// A second wake-up needs more than 60 seconds since the last one sent. A refused one puts a notice
// into the chat and sends nothing.
TEST_F(CommunicationManagerTest, WakeUpsAreThrottledToOneAMinute)
{
    base().wakeUpUser(&bob);
    ASSERT_EQ(fake().sent.size(), 1u);
    EXPECT_EQ(fake().sent.back().flags(), Zorq::kMessageFlagWakeUp);
    EXPECT_EQ(app.hooks, QStringList{"wakeUp:bob@mail.example"});

    clock.advance(60);  // exactly 60 seconds still refuses
    base().wakeUpUser(&bob);
    EXPECT_EQ(fake().sent.size(), 1u);
    // Only the last line is compared: wake-ups are stored and watched like other messages, so the
    // unanswered first one has left lines of its own by now.
    EXPECT_EQ(historyTexts("bob@mail.example").last(), Zorq::loc("WakeupMessageFromSelfTooFrequently"));

    // Sent at 61 seconds, which also shows that the refused try at 60 did not start the minute
    // anew.
    clock.advance(1);
    base().wakeUpUser(&bob);
    EXPECT_EQ(fake().sent.size(), 2u);

    fake().supportsWakeUp = false;
    // Another contact is needed here, since bob was woken a moment ago and the throttle would
    // refuse him. Carol's chat holds the notice alone.
    const AgentContact carol = makeContact("carol@mail.example", true);
    base().wakeUpUser(&carol);
    EXPECT_EQ(fake().sent.size(), 2u);
    EXPECT_EQ(historyTexts("carol@mail.example"), QStringList{Zorq::loc("PeerDoesNotSupportWakingUp")});
}

// A typing notice is sent like a message but leaves no trace: it is not in the history and nobody
// waits for its delivery.
TEST_F(CommunicationManagerTest, TypingNoticesGoOutOnlyWhileTheMainClientIsOnline)
{
    base().notifyAboutWritingChatMessage(&bob);
    ASSERT_EQ(fake().sent.size(), 1u);
    EXPECT_EQ(fake().sent.back().flags(), 0x404u);
    EXPECT_TRUE(historyTexts("bob@mail.example").isEmpty());
    EXPECT_TRUE(base().watchedMessages().isEmpty());

    // The client stays offline for both calls below, and the second has no main client either;
    // neither adds to what was sent.
    fake().goOffline();
    base().notifyAboutWritingChatMessage(&bob);
    app.mainClient = nullptr;
    base().notifyAboutWritingChatMessage(&bob);
    EXPECT_EQ(fake().sent.size(), 1u);
}

// An operation is kept under its sequence id, with the contact as it should become, until the
// server answers. Success puts that contact into the list, failure drops it, and listeners hear of
// both.
TEST_F(CommunicationManagerTest, ContactOperationsWaitForTheirAnswer)
{
    AgentContact dave = makeContact("dave@mail.example");
    // Marks dave as temporary, so that the check after the answer shows the mark being taken off
    // by the server's acceptance.
    dave.setServerFlags(Zorq::kServerFlagTemporary);
    base().addContact(&dave, QString(), true);
    ASSERT_EQ(fake().operations.size(), 1u);
    EXPECT_EQ(fake().operations[0].operationId, CommunicationManager::kOperationAdd);
    // The request text and the final flag travel together as the operation's data, here an empty
    // text and true recorded as 1.
    EXPECT_EQ(fake().operations[0].userData.toList(), (QVariantList{"", 1}));
    EXPECT_TRUE(base().isPendingOperation("1"));
    EXPECT_NE(base().hasPendingContact("dave@mail.example"), nullptr);

    base().onContactOperationStatusGotten("ff", "", true, QString());  // not pending: ignored
    // The second argument is the number the server gave the contact; it ends up as the contact
    // number of the stored contact.
    base().onContactOperationStatusGotten("1", "555", true, QString());
    EXPECT_EQ(base().pendingOperationCount(), 0);
    const AgentContact* stored = acc().contactList()->findContact("dave@mail.example");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->contactNumber(), "555");
    EXPECT_FALSE(stored->isTemporary());
    EXPECT_EQ(stored->status()->zorqcode(), 1);
    // Exactly one result: the answer with the unknown id "ff" was not reported to anyone.
    EXPECT_EQ(recorder.results, QStringList{"dave@mail.example:ok:"});

    // A failure changes nothing in the account and says why.
    base().modifyContact(&bob);
    // The rename is the second operation of this account, hence id 2.
    base().onContactOperationStatusGotten("2", "", false, "refused");
    EXPECT_EQ(recorder.results.last(),
              "bob@mail.example:failed:" + Platform::StringWithFormat(Zorq::loc("SvrErrorContactOperation"), "refused"));

    // Nothing sent: the listeners hear it at once and nothing waits.
    fake().refuseOperations = true;
    base().modifyContact(&bob);
    EXPECT_EQ(recorder.results.last(), "bob@mail.example:failed:" + Zorq::loc("ErrorCannotModifyContactAtNow"));
    EXPECT_EQ(base().pendingOperationCount(), 0);
}

// A rename sent while the contact was away comes back after it went
// do-not-disturb: the contact shows the presence the server told last.
TEST_F(CommunicationManagerTest, AListEditKeepsTheContactsPresence)
{
    // Takes the contact by value, so the presence is set on a copy and bob stays as he was.
    const auto withPresence = [](AgentContact contact, int32_t zorqcode, const QString& title,
                                 const QString& description) {
        contact.setStatus(AgentContactStatus::standardStatusForZorqCode(zorqcode, 0));
        contact.setStatusTitle(title);
        contact.setStatusDescription(description);
        return contact;
    };
    acc().contacts().updateContact(withPresence(bob, 2, "Away", "at lunch"));
    // This copy carries the presence of this moment, code 2 and "Away", and it is what waits for
    // the answer. Applying it whole would bring that old presence back.
    AgentContact renamed = *acc().contactList()->findContact("bob@mail.example");
    renamed.setNickname("Bobby");
    base().modifyContact(&renamed);
    // Arrives between the request and its answer. It still has the old nickname, so "Bobby" below
    // can only come from the pending edit, and "Busy" only from the list.
    acc().contacts().updateContact(withPresence(bob, 3, "Busy", "in a meeting"));
    base().onContactOperationStatusGotten("1", "", true, QString());

    const AgentContact* stored = acc().contactList()->findContact("bob@mail.example");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->nickname(), "Bobby");
    EXPECT_EQ(stored->status()->zorqcode(), 3);
    EXPECT_EQ(stored->statusTitle(), "Busy");
    EXPECT_EQ(stored->statusDescription(), "in a meeting");
}

// The server takes bob (or his group) out of the list while an edit of his
// is on its way, or the edit goes out from a window still showing him: its
// acknowledgement leaves the list as the server left it. An addition, or an
// edit of someone still listed, is applied as before.
TEST_F(CommunicationManagerTest, AnEditAnsweredAfterTheServerRemovedItPutsNothingBack)
{
    // The kinds of edit the cases go through. Ignoring and deleting are ordinary contact
    // modifications with a flag set; renaming a group has a call of its own.
    enum Edit { Rename, Move, Ignore, Delete, RenameGroup, Add };
    const struct {
        const char* what;
        Edit edit;
        bool removedBeforeSent;  // else between the request and its answer
        bool removed;            // false: the server kept it
        bool listedAfter;
    } cases[] = {
        {"a rename answered after the removal", Rename, false, true, false},
        {"a rename sent from a stale window", Rename, true, true, false},
        {"a move answered after the removal", Move, false, true, false},
        {"an ignore answered after the removal", Ignore, false, true, false},
        {"a deletion answered after the removal", Delete, false, true, false},
        {"a group rename answered after the group went", RenameGroup, false, true, false},
        {"a rename of someone still listed", Rename, false, false, true},
        {"an addition answered after the list came without him", Add, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new list with bob and the group "Work", so what an earlier case
        // removed or added does not carry over.
        Zorq::AgentContactList start = makeList({bob});
        Zorq::AgentContactGroup work;
        work.setAccountId("1_0");
        work.setId("7");
        work.setName("Work");
        start.addGroup(&work);
        acc().setContactList(&start);
        // What the server leaves: bob gone, or his group gone.
        Zorq::AgentContactList left =
            makeList(c.edit == RenameGroup ? QList<AgentContact>{bob} : QList<AgentContact>{});
        // Unless the group itself is what goes, it stays in the list, so a move to it fails to
        // apply because bob is gone and not for want of a target.
        if (c.edit != RenameGroup)
            left.addGroup(&work);
        // Does nothing for the case in which the server keeps bob, so both call sites can stay
        // free of that question.
        const auto serverRemoves = [&] {
            if (c.removed)
                acc().setContactList(&left);
        };
        // The stale window: the list has already lost bob when the edit is sent. In the other
        // cases the removal comes after the request below.
        if (c.removedBeforeSent)
            serverRemoves();
        AgentContact edited = bob;
        switch (c.edit) {
        case Rename:
            edited.setNickname("Bobby");
            base().modifyContact(&edited);
            break;
        case Move:
            edited.setGroupId("7");
            base().modifyContact(&edited);
            break;
        case Ignore:
            // The flag is added to those bob already has; setting it alone would change more than
            // the test means to.
            edited.setFlags(edited.flags() | Zorq::kContactFlagIgnored);
            base().modifyContact(&edited);
            break;
        case Delete:
            edited.setFlags(edited.flags() | Zorq::kContactFlagRemoved);
            base().modifyContact(&edited);
            break;
        case RenameGroup:
            work.setName("Office");
            base().modifyContactGroup(&work);
            break;
        case Add:
            base().addContact(&edited, QString(), false);
            break;
        }
        if (!c.removedBeforeSent)
            serverRemoves();
        // Cleared just before the answer, so the single result expected at the end is the one this
        // answer caused.
        recorder.results.clear();
        ASSERT_EQ(base().pendingOperationCount(), 1);
        // The operation just sent took the number before the next one, and ids are written in
        // hexadecimal. In the first case the next number is 2, so the answer is for "1". An answer
        // about a group also names the group's id.
        base().onContactOperationStatusGotten(QString::number(fake().nextSequence - 1, 16),
                                              c.edit == RenameGroup ? "7" : "", true, QString());
        EXPECT_EQ(base().pendingOperationCount(), 0);
        if (c.edit == RenameGroup) {
            EXPECT_EQ(acc().contactList()->findGroup("7"), nullptr);
        } else {
            // Ignored contacts are looked up apart, so an ignore that wrongly put bob back would
            // go unseen with findContact() alone.
            const bool listed = acc().contactList()->findContact("bob@mail.example") ||
                                acc().contactList()->findIgnoredContact("bob@mail.example");
            EXPECT_EQ(listed, c.listedAfter && c.edit != Delete);
            if (listed && c.edit == Rename) {
                EXPECT_EQ(acc().contactList()->findContact("bob@mail.example")->nickname(), "Bobby");
            }
        }
        // The server did what was asked: the window that asked hears so.
        EXPECT_EQ(recorder.results.size(), 1);
    }
}

// Group operations share the pending records and the answer call with contacts, but their success
// has to change the groups.
TEST_F(CommunicationManagerTest, AGroupOperationAnswerUpdatesTheGroupAndReportsItsId)
{
    RecordingDelegate listener;
    acc().addDelegate(&listener);
    Zorq::AgentContactGroup group;
    group.setAccountId("1_0");
    group.setId("7");
    group.setName("Work");
    base().addContactGroup(&group);
    base().onContactOperationStatusGotten("1", "7", true, QString());
    ASSERT_NE(acc().contactList()->findGroup("7"), nullptr);
    EXPECT_EQ(acc().contactList()->findGroup("7")->name(), "Work");
    EXPECT_EQ(recorder.results, QStringList{"7:ok:"});
    // The id 7 must name a group only; treating the answer as one about a contact would leave an
    // entry with that id in the contact list.
    EXPECT_EQ(acc().contactList()->findContact("7"), nullptr);

    group.setName("Office");
    base().modifyContactGroup(&group);
    base().onContactOperationStatusGotten("2", "7", true, QString());
    // The same id is answered again with another name, so the existing group is updated.
    EXPECT_EQ(acc().contactList()->findGroup("7")->name(), "Office");
    EXPECT_TRUE(listener.events.contains("prop:29"));
}

// Member changes build on each other before the server answers: each starts from the newest
// pending record of the conference, not from the contact the caller holds.
TEST_F(CommunicationManagerTest, ConferenceMemberChangesFollowThePendingRecord)
{
    AgentContact conference = makeContact("chat-1@chat.example", true);
    conference.setFlags(Zorq::kContactFlagConference);
    conference.setConferenceMembers({"a@mail.example"});
    // The pending record gets the full member list, the old one and the two new ones, while the
    // caller's contact still has only "a".
    base().addConferenceMembers(&conference, {"b@mail.example", "c@mail.example"});
    ASSERT_NE(base().hasPendingContact("chat-1@chat.example"), nullptr);
    EXPECT_EQ(base().hasPendingContact("chat-1@chat.example")->conferenceMembers(),
              (QStringList{"a@mail.example", "b@mail.example", "c@mail.example"}));

    // Removal starts from what the pending record will hold.
    base().removeConferenceMembers(&conference, {"a@mail.example"});
    EXPECT_EQ(fake().operations.back().operationId, CommunicationManager::kOperationRemoveMembers);
    // Answers the addition only. The removal, id 2, still waits, so the lookup below finds its
    // record: a, b and c less a. Had it started from the caller's contact, which lists only a,
    // nothing would be left.
    base().onContactOperationStatusGotten("1", "", true, QString());
    const AgentContact* pending = base().hasPendingContact("chat-1@chat.example");
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->conferenceMembers(), (QStringList{"b@mail.example", "c@mail.example"}));
}

// Operations the server never answers must not pile up, and an id left over from one must not
// capture the answer to a newer message.
TEST_F(CommunicationManagerTest, PendingOperationsAreBoundedAndAReusedIdIsADeliveryAnswer)
{
    // Every call gets its own record although the contact is the same, so 40 more than the limit
    // are made and the 40 oldest, ids 1 to 40, give way.
    for (int i = 0; i < CommunicationManager::kMaxPendingOperations + 40; ++i)
        base().modifyContact(&bob);
    EXPECT_EQ(base().pendingOperationCount(), CommunicationManager::kMaxPendingOperations);
    EXPECT_FALSE(base().isPendingOperation("1"));  // the oldest went first
    EXPECT_TRUE(base().isPendingOperation(QString::number(CommunicationManager::kMaxPendingOperations + 40, 16)));

    // The sequence counter wrapped: a new message takes an id that an old,
    // never answered operation still held.
    fake().nextSequence = CommunicationManager::kMaxPendingOperations + 40;
    // The number set above is the one the last operation took, so the next message is given an id
    // that is still pending.
    const QString reused = QString::number(fake().nextSequence, 16);
    ASSERT_TRUE(base().isPendingOperation(reused));
    const AgentChatMessage message = outgoing(bob, "after the wrap");
    base().sendChatOrSmsMessage(&message);
    // Sending the message drops the old operation; if it stayed, the delivery answer could be
    // taken for the answer to the contact change.
    EXPECT_FALSE(base().isPendingOperation(reused));
    EXPECT_EQ(base().watchedMessages().value(reused), "bob@mail.example");
    base().onChatMessageStatusGotten(reused, true, QString());
    EXPECT_TRUE(base().watchedMessages().isEmpty());
}

// Counters are kept per account under "login:stat:key", so several accounts can share one set of
// defaults.
TEST_F(CommunicationManagerTest, StatisticsCountersLiveInTheUserDefaults)
{
    EXPECT_EQ(base().statPathForKey("kZorqStatMsgSendCnt"), "user@mail.example:stat:kZorqStatMsgSendCnt");
    base().statIncForKey("kZorqStatMsgSendCnt");
    base().statIncForKey("kZorqStatMsgSendCnt");
    base().statSetForKey("kZorqStatAntispamPressedCnt", 9);
    // A counter never written counts as zero, so two increments give 2.
    EXPECT_EQ(base().statForKey("kZorqStatMsgSendCnt"), 2u);
    EXPECT_EQ(app.defaults().integerForKey("user@mail.example:stat:kZorqStatAntispamPressedCnt"), 9);
    EXPECT_EQ(CommunicationManager::statisticsKeys().size(), 10);
    base().statReset();
    // A reset removes the entries altogether; a stored zero would not be null here.
    for (const QString& key : CommunicationManager::statisticsKeys())
        EXPECT_TRUE(app.defaults().objectForKey(base().statPathForKey(key)).isNull()) << key.toStdString();
}

// A delayed stop ends the timer at once but leaves saving and clearing the watch to the next turn
// of the event loop.
TEST_F(CommunicationManagerTest, ADelayedStopRunsAfterTheCurrentEvent)
{
    const AgentChatMessage message = outgoing(bob, "hello");
    base().sendChatOrSmsMessage(&message);
    const QString recent = app.dataRootPath() + "/user@mail.example/recent.plist";
    // Removes any earlier copy, so that the file found at the end can only have been written by
    // the delayed stop.
    QFile::remove(recent);
    base().stopCommunication(true);
    EXPECT_FALSE(base().isWatchTimerRunning());
    EXPECT_FALSE(QFile::exists(recent));
    clock.advance(0.01);
    EXPECT_TRUE(QFile::exists(recent));
    // The watch is emptied in memory once saved; the file is what the next start loads it from.
    EXPECT_TRUE(base().watchedMessages().isEmpty());
}

// Both requests report activity to the application even in the base class, which makes two hooks.
// Push is on exactly when the last token given was not empty.
TEST_F(CommunicationManagerTest, ActivityAndPushSettingsOfTheBase)
{
    base().requestAuthKey();
    base().findContacts({});
    EXPECT_EQ(app.hooks.count("activity"), 2);
    base().sendPushNsToken("token");
    EXPECT_TRUE(base().pushNsEnabled());
    base().sendPushNsToken(QByteArray());
    EXPECT_FALSE(base().pushNsEnabled());
}

}  // namespace
