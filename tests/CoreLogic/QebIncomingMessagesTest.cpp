// Chat messages, live and offline, as the client hands them to the account:
// receipts and offline deletes once stored, typing, SMS, wake-ups,
// authorization requests, conferences and file-hosting links. Packets go
// straight into the client's connection (forced online), or come from the
// test server end to end; what reaches the account is read from its history,
// list and listeners.
#include "LogInTestFolder.h"
#include "QebIncomingFixture.h"
#include "QebTestSupport.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AccountJournal.h"
#include "CoreLogic/ChatJournal.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "CoreLogic/QebIncomingMessages.h"
#include "CoreLogic/StorageFailures.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/ConnectionTestSupport.h"
#include "ImClient/VeskMessageTypes.h"
#include "ImClient/VeskServer.h"
#include "Platform/Base64.h"
#include "Platform/Localized.h"
#include "Platform/Plist.h"
#include "Platform/StringFormat.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTest>

namespace {

using imctest::lps;
using imctest::u32;
using qebincoming::authPayload;
using qebincoming::Conference;
using qebincoming::counted;
using qebincoming::kConf;
using qebincoming::kIvan;
using Platform::loc;
using qebincoming::messageAck;
using qebtest::utf16;
using qebtest::w1251;
using Zorq::AgentChatMessage;
using Zorq::AgentContact;

class QebIncomingMessagesTest : public qebincoming::OnlineIncomingFixture {};

// ---- plain messages ----

TEST_F(QebIncomingMessagesTest, MessagesReachTheSendersHistoryOrAreDropped)
{
    const QString wakeUp = loc("WakeupMessage");
    const struct {
        const char* name;
        uint32_t flags;
        QByteArray from;
        QByteArray text;
        bool allowStrangers;
        const char* storedUnder;  // null: dropped
        QString storedText;
        uint32_t storedFlags;
    } cases[] = {
        {"UTF-16LE text", 0x80, kIvan, utf16("Привет"), true, kIvan, "Привет", 0x80},
        {"code page 1251 text", 0x200000, kIvan, w1251("Ещё"), true, kIvan, "Ещё", 0x200000},
        {"wake-up from a contact", 0x4000, kIvan, utf16("bzz"), true, kIvan, wakeUp, 0x4000},
        {"dropped after the receipt (0x200)", 0x200, kIvan, utf16("x"), true, nullptr, {}, 0},
        {"dropped late (0x1000)", 0x1000, kIvan, utf16("x"), true, nullptr, {}, 0},
        {"dropped late (0x8000)", 0x8000, kIvan, utf16("x"), true, nullptr, {}, 0},
        {"SMS from a known phone", 0x800, "79001112233", utf16("смс"), true, "phone", "смс", 0x800},
        {"SMS report without the SMS flag", 0x2000, "79001112233", utf16("доставлено"), true, "phone",
         "доставлено", 0x2040},
        {"SMS from an unknown phone", 0x800, "79990000000", utf16("x"), true, nullptr, {}, 0},
        {"stranger, strangers allowed", 0, "new@zorq.test", utf16("Здравствуйте"), true, "new@zorq.test",
         "Здравствуйте", 0},
        {"wake-up from a stranger keeps its text", 0x4000, "other@zorq.test", utf16("bzz"), true, "other@zorq.test",
         "bzz", 0x4000},
        {"stranger, strangers not allowed", 0, "third@zorq.test", utf16("x"), false, nullptr, {}, 0},
        {"ignored sender", 0, "spam@zorq.test", utf16("x"), true, nullptr, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        allowStrangers(c.allowStrangers);
        events.events.clear();
        deliverMessage(messageAck(7, c.flags, c.from, c.text));
        if (!c.storedUnder) {
            EXPECT_TRUE(events.events.filter(QStringLiteral("came:")).isEmpty()) << events.events.join(' ').toStdString();
            continue;
        }
        const QString id =
            qstrcmp(c.storedUnder, "phone") ? QString::fromUtf8(c.storedUnder) : manager.smsContact.getId();
        EXPECT_TRUE(events.events.contains(QStringLiteral("came:%1:%2").arg(id, c.storedText)))
            << events.events.join(' ').toStdString();
        const std::vector<AgentChatMessage> stored = history(id);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back().flags(), c.storedFlags);
        EXPECT_EQ(stored.back().isSms(), bool(c.flags & 0x2800));
        if (stored.back().isSms()) {
            EXPECT_EQ(stored.back().smsPhone(), QString::fromLatin1(c.from));
        }
    }
    EXPECT_EQ(manager.hooks.filter(QStringLiteral("wakeUp:")), QStringList{QStringLiteral("wakeUp:ivan@zorq.test")});
    // Strangers became temporary contacts of the temporary group.
    for (const char* id : {"new@zorq.test", "other@zorq.test"}) {
        const AgentContact* added = contact(QString::fromLatin1(id));
        ASSERT_NE(added, nullptr) << id;
        EXPECT_TRUE(added->isTemporary());
        EXPECT_EQ(added->groupId(), QStringLiteral("65536"));
    }
    EXPECT_EQ(contact(QStringLiteral("third@zorq.test")), nullptr);
}

TEST_F(QebIncomingMessagesTest, RichTextAndTypingNotices)
{
    const QByteArray blob("\x01\0\0\0packed", 10);
    deliverMessage(messageAck(1, 0x400, kIvan, {}));
    deliverMessage(messageAck(2, 0x400 | 0x400000, kConf, {}, {}, Conference{0, lps("a@zorq.test")}));
    EXPECT_EQ(events.events.filter(QStringLiteral("typing:")),
              (QStringList{"typing:ivan@zorq.test:-", "typing:conf@chat.zorq.test:a@zorq.test"}));
    EXPECT_TRUE(history(QString::fromLatin1(kIvan)).empty());

    deliverMessage(messageAck(3, 0x80, kIvan, utf16("жирный"), Base64::base64Encoding(blob).toLatin1()));
    const std::vector<AgentChatMessage> stored = history(QString::fromLatin1(kIvan));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].textAttributesData(), blob);
    // The message ends the sender's typing notice.
    EXPECT_TRUE(events.events.contains(QStringLiteral("stopped:ivan@zorq.test:-")));
}

// ---- authorization requests ----

TEST_F(QebIncomingMessagesTest, AuthorizationRequestsFromStrangersAndContacts)
{
    allowStrangers(false);  // a request still reaches the user
    const struct {
        const char* from;
        QByteArray payload;
        uint32_t flags;
        QString nickname;
        QString text;
    } cases[] = {
        {"vasya@zorq.test", authPayload(3, {utf16("Вася"), utf16("Добавь"), utf16("меня")}), 0x8, "Вася",
         "Добавь\nменя"},
        // A count far beyond the bytes reads what is there.
        {"petya@zorq.test", authPayload(0xFFFFFFF0, {utf16("Петя"), utf16("Привет")}), 0x8, "Петя", "Привет"},
        {"w1251@zorq.test", authPayload(2, {w1251("Коля"), w1251("Текст")}), 0x200008, "Коля", "Текст"},
        {"empty@zorq.test", "!!!!", 0x8, "empty@zorq.test", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        const QString id = QString::fromLatin1(c.from);
        deliverMessage(messageAck(9, c.flags, c.from, c.payload));
        EXPECT_TRUE(events.events.contains(QStringLiteral("authCame:%1:%2").arg(id, c.text)))
            << events.events.join(' ').toStdString();
        ASSERT_NE(contact(id), nullptr);
        EXPECT_EQ(contact(id)->nickname(), c.nickname);
        EXPECT_EQ(account->counters().read(id).unreadAuth, 1);
    }
    // A contact of the list is granted at once and nothing is stored.
    events.events.clear();
    deliverMessage(messageAck(10, 0x8, kIvan, authPayload(2, {utf16("Иван"), utf16("?")})));
    EXPECT_TRUE(events.events.filter(QStringLiteral("auth")).isEmpty());
    EXPECT_TRUE(history(QString::fromLatin1(kIvan)).empty());
}

// ---- conferences ----

TEST_F(QebIncomingMessagesTest, ConferenceKindsChangeMembersAndWriteServiceLines)
{
    const QString conf = QString::fromLatin1(kConf);
    const QString title = QStringLiteral("Беседа");
    const auto fmt = [](const char* key, auto... args) { return Platform::StringWithFormat(loc(key), args...); };
    const struct {
        const char* name;
        Conference part;
        QStringList members;   // afterwards
        QString line;          // the newest history text afterwards
        bool ended = false;    // its chat no longer writes to it
    } cases[] = {
        {"message from a member", {0, lps("a@zorq.test")}, {"user@zorq.test", "a@zorq.test"}, "текст"},
        {"first message of a new member", {0, lps("n@zorq.test")}, {"user@zorq.test", "a@zorq.test"}, "текст"},
        {"kind 1 does nothing", {1, {}}, {"user@zorq.test", "a@zorq.test"}, "текст"},
        {"member list",
         {2, counted({"user@zorq.test", "a@zorq.test", "b@zorq.test"}) + lps("a@zorq.test")},
         {"user@zorq.test", "a@zorq.test", "b@zorq.test"},
         "текст"},
        {"members added",
         {3, lps("a@zorq.test") + counted({"c@zorq.test"})},
         {"user@zorq.test", "a@zorq.test", "b@zorq.test", "c@zorq.test"},
         fmt("ChatConferenceMemberWasAddedText", QStringLiteral("a@zorq.test"), QStringLiteral("c@zorq.test"), title)},
        {"member joined",
         {4, lps("d@zorq.test")},
         {"user@zorq.test", "a@zorq.test", "b@zorq.test", "c@zorq.test", "d@zorq.test"},
         fmt("ChatConferenceMemberCameText", QStringLiteral("d@zorq.test"), title)},
        {"member left",
         {5, lps("b@zorq.test")},
         {"user@zorq.test", "a@zorq.test", "c@zorq.test", "d@zorq.test"},
         fmt("ChatConferenceMemberLeaveText", QStringLiteral("b@zorq.test"), title)},
        // An id that does not decode names nobody: never stored as an empty member.
        {"member list with an id that does not decode",
         {2, counted({"user@zorq.test", "\x98@zorq.test", "a@zorq.test", "c@zorq.test", "d@zorq.test"})},
         {"user@zorq.test", "a@zorq.test", "c@zorq.test", "d@zorq.test"},
         fmt("ChatConferenceMemberLeaveText", QStringLiteral("b@zorq.test"), title)},
        {"member joined whose id does not decode",
         {4, lps("\x98@zorq.test")},
         {"user@zorq.test", "a@zorq.test", "c@zorq.test", "d@zorq.test"},
         fmt("ChatConferenceMemberLeaveText", QStringLiteral("b@zorq.test"), title)},
        // A change nobody is named for reads without its subject.
        {"members added by nobody named",
         {3, lps("") + counted({"e@zorq.test"})},
         {"user@zorq.test", "a@zorq.test", "c@zorq.test", "d@zorq.test", "e@zorq.test"},
         fmt("ChatConferenceMemberWasAddedBySomeoneText", QStringLiteral("e@zorq.test"), title)},
        {"the member added left",
         {5, lps("e@zorq.test")},
         {"user@zorq.test", "a@zorq.test", "c@zorq.test", "d@zorq.test"},
         fmt("ChatConferenceMemberLeaveText", QStringLiteral("e@zorq.test"), title)},
        {"this account removed",
         {9, {}},
         {"a@zorq.test", "c@zorq.test", "d@zorq.test"},
         // The live packet names nobody for this kind.
         fmt("ChatConferenceClientWasRemovedBySomeoneText", title),
         true},
        {"member list naming this account again",
         {2, counted({"user@zorq.test", "a@zorq.test", "c@zorq.test", "d@zorq.test"})},
         {"user@zorq.test", "a@zorq.test", "c@zorq.test", "d@zorq.test"},
         fmt("ChatConferenceClientWasRemovedBySomeoneText", title)},
        {"conference gone", {6, {}}, {}, fmt("ChatConferenceNotExistsText", title), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliverMessage(messageAck(5, 0x400000, kConf, utf16("текст"), {}, c.part));
        ASSERT_NE(contact(conf), nullptr);
        EXPECT_EQ(contact(conf)->conferenceMembers(), c.members);
        const std::vector<AgentChatMessage> stored = history(conf);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back().text(), c.line);
        EXPECT_EQ(bool(contact(conf)->serverFlags() & Zorq::kServerFlagConferenceGone), c.ended);
    }
    EXPECT_EQ(contact(conf)->conferenceOwner(), QStringLiteral("a@zorq.test"));
    // Member messages name their author; the new member's one was delivered.
    QStringList authors;
    const Zorq::AgentChatMessagesList* stored = account->history().getUserChatHistory(conf);
    const auto author = [&](const AgentChatMessage* m) {
        if (!m->isSystem())
            authors << (m->conferenceMember() ? m->conferenceMember()->getId() : QString());
    };
    for (qsizetype i = 0; i < stored->count(); ++i) {
        author(stored->at(i));
        for (const AgentChatMessage* child : stored->at(i)->childMessages())
            author(child);
    }
    account->history().releaseUserChatHistory(conf);
    EXPECT_EQ(authors, (QStringList{"a@zorq.test", "n@zorq.test"}));
    EXPECT_NE(account->contactList()->findTmpConferenceContact(QStringLiteral("c@zorq.test")), nullptr);
    const AgentChatMessage line = history(conf).back();
    EXPECT_EQ(line.flags(), 0x400044u);
    // Nothing went to the server for a conference already on its list.
    EXPECT_EQ(client().pendingOperationCount(), 0);
}

TEST_F(QebIncomingMessagesTest, ConferencesOfStrangersAndInvitations)
{
    const auto invite = [&](const char* conf) {
        deliverMessage(messageAck(6, 0x400000, conf, {}, {}, Conference{7, lps("host@zorq.test")}));
    };
    allowStrangers(false);
    deliverMessage(messageAck(5, 0x400000, "x@chat.zorq.test", utf16("текст"), {},
                              Conference{0, lps("a@zorq.test")}));
    invite("y@chat.zorq.test");
    EXPECT_EQ(contact(QStringLiteral("x@chat.zorq.test")), nullptr);
    EXPECT_EQ(contact(QStringLiteral("y@chat.zorq.test")), nullptr);
    EXPECT_TRUE(history(QStringLiteral("y@chat.zorq.test")).empty());

    allowStrangers(true);
    invite("z@chat.zorq.test");
    const AgentContact* conference = contact(QStringLiteral("z@chat.zorq.test"));
    ASSERT_NE(conference, nullptr);
    EXPECT_TRUE(conference->isConference());
    EXPECT_TRUE(conference->isTemporary());
    EXPECT_EQ(conference->nickname(), QStringLiteral("Беседа"));
    EXPECT_TRUE(events.events.contains(QStringLiteral("authCame:z@chat.zorq.test:") +
                                       Platform::StringWithFormat(loc("ChatConferenceInvitationFromText"),
                                                                  QStringLiteral("host@zorq.test"), QStringLiteral("Беседа"))))
        << events.events.join(' ').toStdString();
    // Not on the server's list until the user accepts; only the inviter, a
    // stranger, is asked for a profile.
    EXPECT_EQ(client().pendingOperationCount(), 0);
    EXPECT_EQ(manager.hooks.filter(QStringLiteral("activity")).size(), 1);
}

// ---- file-hosting links ----

TEST_F(QebIncomingMessagesTest, FileHostingLinksBecomeFileMessages)
{
    const struct {
        const char* text;
        bool autoDownload;
        QString stored;
        QString call;
    } cases[] = {
        {"http://files.zorq.zu/get/Ab_9", true, "http://files.zorq.zu/get/Ab_9", "download:http://files.zorq.zu/get/Ab_9"},
        {"http://files.zorq.zu/xyz", false,
         "<span style=\"display:none\">files.zorq.zu/xyz</span><span onclick=\"performDownload(this);\" "
         "style=\"color: blue;text-decoration: underline;\" class=\"pointer\">" + loc("IncomeFileCaption") + "</span>",
         "preview:http://files.zorq.zu/xyz:1"},
        {"see http://files.zorq.zu/xyz", false, "see http://files.zorq.zu/xyz", {}},
        {"http://files.zorq.zu/get/a b", false, "http://files.zorq.zu/get/a b", {}},
        {"http://filesXzorq.zu/abc", false, "http://filesXzorq.zu/abc", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        files.autoDownload = c.autoDownload;
        files.calls.clear();
        deliverMessage(messageAck(3, 0, kIvan, utf16(QString::fromUtf8(c.text))));
        const AgentChatMessage stored = history(QString::fromLatin1(kIvan)).back();
        EXPECT_EQ(stored.text(), c.stored);
        EXPECT_EQ(stored.isFileTransfer(), !c.call.isEmpty());
        EXPECT_EQ(files.calls, c.call.isEmpty() ? QStringList() : QStringList{c.call});
    }
}

// ---- offline messages ----

TEST_F(QebIncomingMessagesTest, OfflineMessagesAreDatedAndMarked)
{
    const QByteArray plain = "From: ivan@zorq.test\r\nDate: Mon, 4 Mar 2024 10:20:30 +0300\r\n"
                             "Content-Type: text/plain; charset=UTF-16LE\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                             + utf16(QStringLiteral("Пока тебя не было")).toBase64() + "\r\n";
    deliver(Qeb::VESK_CS_OFFLINE_MESSAGE_ACK, u32(1) + u32(2) + lps(plain));
    const std::vector<AgentChatMessage> stored = history(QString::fromLatin1(kIvan));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].text(), QStringLiteral("Пока тебя не было"));
    EXPECT_EQ(stored[0].flags() & 0x5, 0x5u);
    ASSERT_TRUE(stored[0].time());
    EXPECT_EQ(stored[0].time()->toDateTime().toSecsSinceEpoch(), 1709536830);

    // Members removed by an offline conference message (the live packet carries none).
    const QByteArray removed =
        "From: conf@chat.zorq.test\r\nSender: a@zorq.test\r\nX-VESK-Flags: 400000\r\nX-VESK-Multichat-Type: 8\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; charset=UTF-16LE\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" + utf16(QStringLiteral("x")).toBase64() +
        "\r\n--b1\r\nContent-Type: application/x-vesk+xml\r\n\r\n<members><member id=\"user@zorq.test\"/></members>\r\n"
        "--b1--\r\n";
    deliver(Qeb::VESK_CS_OFFLINE_MESSAGE_ACK, u32(3) + u32(4) + lps(removed));
    EXPECT_EQ(contact(QString::fromLatin1(kConf))->conferenceMembers(), QStringList{"a@zorq.test"});
    EXPECT_EQ(history(QString::fromLatin1(kConf)).back().text(),
              Platform::StringWithFormat(loc("ChatConferenceMemberWasRemovedText"), QStringLiteral("a@zorq.test"),
                                         QStringLiteral("user@zorq.test"), QStringLiteral("Беседа")));
}

// ---- end to end ----

// The test server plays vesk_incoming.py's scenario; what the account stored
// is read back by Python (qeb_incoming_check.py) against what the server
// logged it expects.
class QebIncomingMessagesServerTest : public qebincoming::IncomingFixture {};

TEST_F(QebIncomingMessagesServerTest, ScenarioReachesHistoriesListAndListeners)
{
    imctest::VeskServer server;
    ASSERT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,incoming:all")}));
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    account->communicationManager()->startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return server.count(QStringLiteral("incoming_done")) == 1; }, 20000));
    EXPECT_EQ(server.failures(), QStringList());

    QTemporaryFile log;
    ASSERT_TRUE(log.open());
    for (const QJsonObject& event : server.events())
        log.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
    log.flush();
    ASSERT_TRUE(account->flushData());
    const QString folder = QFileInfo(account->accountStorageFileName(QStringLiteral("clist.plist"))).path();
    const zztest::ProcessResult check = zztest::runProcess(
        QStringLiteral("python3"), {zztest::sourceDir() + QStringLiteral("/tests/CoreLogic/qeb_incoming_check.py"),
                                    log.fileName(), folder, manager.smsContact.getId(),
                                    loc("ErrorCannotParseOfflineMsgText"),
                                    Platform::StringWithFormat(loc("ChatConferenceInvitationFromText"),
                                                               QStringLiteral("a@zorq.test"), QStringLiteral("Команда")) +
                                        Platform::StringWithFormat(loc("ChatConferenceInvitationMembersText"),
                                                                   QStringLiteral("user@zorq.test, a@zorq.test, "
                                                                                  "c@zorq.test, d@zorq.test"))});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();

    // Typing, wake-up and SMS reached the listeners.
    EXPECT_TRUE(events.events.contains(QStringLiteral("typing:ivan@zorq.test:-")));
    EXPECT_TRUE(events.events.contains(QStringLiteral("came:ivan@zorq.test:") + loc("WakeupMessage")));
    EXPECT_TRUE(events.events.contains(QStringLiteral("came:%1:смс").arg(manager.smsContact.getId())));
    EXPECT_TRUE(manager.hooks.contains(QStringLiteral("wakeUp:ivan@zorq.test")));
    account->communicationManager()->stopCommunication(false);
}

// An offline message is deleted on the server only once it is durable in the
// account's journal: with the journal unwritable none is, the failure is
// reported, and the next login stores and deletes every one. Offered again
// (a crash before the deletion) they are deleted again and stored once.
TEST_F(QebIncomingMessagesServerTest, OfflineMessagesAreDeletedOnlyOnceDurable)
{
    imctest::VeskServer server;
    ASSERT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,incoming:offline-nowait")}));
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    qebtest::ClientListener listener;
    client().addDelegate(&listener);
    const QString folder = QFileInfo(account->accountStorageFileName(QStringLiteral("clist.plist"))).path();
    const QString journal = folder + QStringLiteral("/chat-1.journal");
    ASSERT_TRUE(QDir().mkpath(journal));  // where the journal would go
    const auto deleted = [&] {
        return int(server.packets(Qeb::VESK_CS_DELETE_OFFLINE_MESSAGE).size());
    };
    // The server is done once it has sent them; the deletions may trail it.
    const auto session = [&](int number, int deletions) {
        account->communicationManager()->startCommunication();
        EXPECT_TRUE(zztest::waitFor([&] { return server.count(QStringLiteral("incoming_done")) == number; }, 20000));
        EXPECT_TRUE(zztest::waitFor([&] { return deleted() >= deletions; }, 10000));
        account->communicationManager()->stopCommunication(false);
    };

    session(1, 0);
    EXPECT_EQ(deleted(), 0);
    EXPECT_TRUE(listener.events.contains(QStringLiteral("error:") + loc("ErrorIncomingMessagesNotStored")))
        << listener.events.join(u';').toStdString();

    ASSERT_TRUE(QDir(journal).removeRecursively());
    session(2, 6);
    EXPECT_EQ(deleted(), 6);
    session(3, 12);
    EXPECT_EQ(deleted(), 12);
    QStringList ivan = texts(QString::fromLatin1(kIvan));
    ivan.removeDuplicates();
    EXPECT_EQ(ivan.size(), texts(QString::fromLatin1(kIvan)).size()) << ivan.join(u';').toStdString();
    EXPECT_EQ(ivan.size(), 4) << ivan.join(u';').toStdString();
    client().removeDelegate(&listener);
}

// With a contact's history and archive unwritable the journal still holds
// its messages: they are acknowledged, the failure is reported, and the files
// get them as soon as they can be written.
TEST_F(QebIncomingMessagesServerTest, MessagesWhoseFilesCannotBeWrittenWaitInTheJournal)
{
    imctest::VeskServer server;
    ASSERT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,incoming:offline-nowait")}));
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    const QString folder = QFileInfo(account->accountStorageFileName(QStringLiteral("clist.plist"))).path();
    for (const char* extension : {".plist", ".zorq"})
        ASSERT_TRUE(QDir().mkpath(folder + u'/' + QLatin1String(kIvan) + QLatin1String(extension)));
    StorageFailures::clear();

    account->communicationManager()->startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return server.count(QStringLiteral("incoming_done")) == 1; }, 20000));
    // The server is done when it has sent the messages; the acknowledgements may still be on their way.
    zztest::waitFor([&] { return server.packets(Qeb::VESK_CS_DELETE_OFFLINE_MESSAGE).size() >= 6; }, 10000);
    EXPECT_EQ(server.packets(Qeb::VESK_CS_DELETE_OFFLINE_MESSAGE).size(), 6u);
    EXPECT_FALSE(account->flushData());
    EXPECT_TRUE(StorageFailures::anyUnresolved());

    for (const char* extension : {".plist", ".zorq"})
        ASSERT_TRUE(QDir(folder + u'/' + QLatin1String(kIvan) + QLatin1String(extension)).removeRecursively());
    EXPECT_TRUE(account->flushData());
    const Platform::PlistValue stored =
        Platform::Plist::readFile(folder + u'/' + QLatin1String(kIvan) + QStringLiteral(".plist")).value;
    EXPECT_EQ(stored.toDictionary().value(QStringLiteral("history")).toArray().size(), 4);
    account->communicationManager()->stopCommunication(false);
}

// ---- the object alone ----

// Records what the messages ask of their client; no connection.
class RecordingIncomingClient final : public QebIncomingMessages::Client {
public:
    explicit RecordingIncomingClient(AccountConnection& account) : _account(account) {}
    AccountConnection* account() const override { return &_account; }
    Qeb::AgentConnection* connection() const override { return nullptr; }
    void beginReceivedPackets() override
    {
        if (!receiving)
            calls << QStringLiteral("begin");
        receiving = true;
    }
    bool isReceivingPackets() const override { return receiving; }
    void endReceivedPackets(std::function<void(bool stored)> onStored) override
    {
        calls << QStringLiteral("end");
        receiving = false;
        stored = std::move(onStored);
    }
    void countReceivedMessage() override { calls << QStringLiteral("count"); }
    void reportError(const QString& message) override { calls << QStringLiteral("error:") + message; }
    void waitForStorage() override { calls << QStringLiteral("waitForStorage"); }
    void sendAuthorize(const QString& contactId) override { calls << QStringLiteral("authorize:") + contactId; }
    const AgentContact* addTemporaryContact(const QString& contactId, const QString& nickname, uint32_t flags,
                                            bool isTmpConferenceContact) override
    {
        calls << QStringLiteral("temporary:%1:%2:%3:%4").arg(contactId, nickname).arg(flags).arg(isTmpConferenceContact);
        return nullptr;
    }
    void autoAuthorizeConference(const AgentContact& conference) override
    {
        calls << QStringLiteral("joinConference:") + conference.getId();
    }
    void updatePendingConferenceContact(const AgentContact& conference) override
    {
        calls << QStringLiteral("pending:") + conference.getId();
    }
    void modifyConference(const AgentContact& conference) override
    {
        calls << QStringLiteral("modify:%1:%2").arg(conference.getId(), conference.nickname());
    }

    QStringList calls;
    bool receiving = false;
    std::function<void(bool stored)> stored;

private:
    AccountConnection& _account;
};

TolvaneByteStream wireBytes(const QByteArray& data)
{
    TolvaneByteStream out;
    out.writeBytes(data.constData(), std::size_t(data.size()));
    return out;
}

Qeb::MessageAck chatRecord(uint32_t id, uint32_t flags, const QByteArray& from, const QString& text)
{
    Qeb::MessageAck record;
    record.msg_id = id;
    record.flags = flags;
    record.from = wireBytes(from);
    record.message = wireBytes(utf16(text));
    return record;
}

// `header` comes first: a server writing the text anew may add or order its headers otherwise.
Qeb::OfflineMessageAck offlineRecord(uint32_t uidl, const QString& text, const QByteArray& header = {},
                                     const QByteArray& from = "From: ivan@zorq.test\r\n")
{
    Qeb::OfflineMessageAck ack;
    ack.uidl = {uidl, 0};
    ack.message = wireBytes(header + from + "Content-Type: text/plain; charset=UTF-16LE\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" + utf16(text).toBase64() + "\r\n");
    return ack;
}

class QebIncomingMessagesAloneTest : public qebincoming::IncomingFixture {
protected:
    RecordingIncomingClient fake{*account};
    QebIncomingMessages incoming{fake};
};

// The messages of a read are one batch of the account; a batch that could
// not be stored is reported, and one without messages ends quietly.
TEST_F(QebIncomingMessagesAloneTest, EachReadIsOneBatchAndAFailedOneIsReported)
{
    incoming.finishMessageGroup();
    EXPECT_EQ(fake.calls, QStringList());

    incoming.processMessageAckMsg(chatRecord(1, 0, kIvan, QStringLiteral("раз")), QString());
    incoming.processOfflineMessageAckMsg(offlineRecord(7, QStringLiteral("два")));
    EXPECT_EQ(fake.calls, (QStringList{"count", "begin", "count"}));
    EXPECT_EQ(texts(QString::fromLatin1(kIvan)), (QStringList{"раз", "два"}));

    incoming.finishMessageGroup();
    ASSERT_TRUE(fake.stored);
    fake.stored(true);  // no connection: nothing to acknowledge on
    fake.stored(false);
    EXPECT_EQ(fake.calls, (QStringList{"count", "begin", "count", "end",
                                        "error:" + loc("ErrorIncomingMessagesNotStored"), "waitForStorage"}));
}

// A message the server delivers again (its receipt or delete was lost) is
// stored once; one that wants no receipt cannot be told apart and is stored
// each time.
TEST_F(QebIncomingMessagesAloneTest, MessagesDeliveredAgainAreStoredOnce)
{
    const struct {
        const char* name;
        std::function<void()> deliver;
        qsizetype stored;
    } cases[] = {
        {"live, receipted", [&] { incoming.processMessageAckMsg(chatRecord(3, 0, kIvan, "a"), QString()); }, 1},
        {"offline", [&] { incoming.processOfflineMessageAckMsg(offlineRecord(9, "b")); }, 1},
        {"offline, its text written anew", [&, n = 0]() mutable {
             incoming.processOfflineMessageAckMsg(offlineRecord(10, "d", "X-Delivery: " + QByteArray::number(++n) + "\r\n"));
         }, 1},
        {"live, no receipt wanted", [&] { incoming.processMessageAckMsg(chatRecord(4, 0x4, kIvan, "c"), QString()); },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = history(QString::fromLatin1(kIvan)).size();
        c.deliver();
        c.deliver();
        EXPECT_EQ(qsizetype(history(QString::fromLatin1(kIvan)).size()) - before, c.stored);
    }
}

// The journal keeps the keys across runs: they may never change.
TEST(QebIncomingMessageKeys, AreStableAcrossRuns)
{
    Qeb::MessageAck record = chatRecord(5, 0x80, kIvan, QStringLiteral("x"));
    EXPECT_EQ(QebIncomingMessages::liveMessageKey(record), 2280294574390923760ull);
    record.has_multichat = true;
    record.multichat_members.push_back(Qeb::VeskByteStream(wireBytes("a@zorq.test")));
    EXPECT_EQ(QebIncomingMessages::liveMessageKey(record), 4335615490602587965ull);
    // FNV-1a over "offline id" and the two numbers (little-endian); earlier
    // runs added the text.
    EXPECT_EQ(QebIncomingMessages::offlineMessageKey({1, 2}), 1115466565960281862ull);
    EXPECT_EQ(QebIncomingMessages::earlierOfflineMessageKey({1, 2}, "MIME"), 475496832621634643ull);
    EXPECT_EQ(QebIncomingMessages::leftOnServerKey(1115466565960281862ull), 1859437755669110765ull);
}

class QebIncomingMessagesAloneLoggedTest : public LogInTestFolder, public QebIncomingMessagesAloneTest {};

// A sender that does not decode (code page 1251 leaves 0x98 undefined), or
// none at all, names nobody the message could be shown under: it is stored
// nowhere and the server keeps it (the end-to-end check sees no receipt or
// delete go out). Its next delivery, at every sign-in, passes without a line.
// One that wants no receipt is not kept by the server: it is dropped, each
// time with a line.
TEST_F(QebIncomingMessagesAloneLoggedTest, MessagesWithoutAReadableSenderAreLeftOnTheServer)
{
    startLogging();
    const QByteArray unreadable = "i\x98@z.ru";
    const struct {
        const char* name;
        std::function<void()> deliver;
        const char* line;
        int lines;  // after two deliveries
    } cases[] = {
        {"live", [&] { incoming.processMessageAckMsg(chatRecord(31, 0, unreadable, "a"), QString()); },
         "own-service message without a readable sender (7 bytes); left on the server", 1},
        {"live, no sender", [&] { incoming.processMessageAckMsg(chatRecord(32, 0, {}, "b"), QString()); },
         "own-service message without a readable sender (0 bytes); left on the server", 1},
        {"live, no receipt wanted", [&] { incoming.processMessageAckMsg(chatRecord(33, 0x4, unreadable, "c"), QString()); },
         "own-service message without a readable sender (7 bytes), no receipt wanted; dropped", 2},
        {"offline", [&] { incoming.processOfflineMessageAckMsg(offlineRecord(34, "d", {}, "From: " + unreadable + "\r\n")); },
         "own-service offline message without a readable sender (102 bytes); left on the server", 1},
        {"offline, no sender", [&] { incoming.processOfflineMessageAckMsg(offlineRecord(35, "e", {}, {})); },
         "own-service offline message without a readable sender (87 bytes); left on the server", 1},
        {"typing notice", [&] { incoming.processMessageAckMsg(chatRecord(36, 0x400, unreadable, ""), QString()); },
         "without a readable sender", 0},
    };
    app.dataHolder().setAllowTmpContactsMessages(true);
    const auto lines = [&](const char* line) { return QString::fromUtf8(logged()).count(QLatin1String(line)); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = lines(c.line);
        c.deliver();
        c.deliver();
        EXPECT_EQ(lines(c.line) - before, c.lines) << logged().constData();
    }
    EXPECT_EQ(fake.calls.filter(QStringLiteral("temporary:")), QStringList());
    EXPECT_EQ(fake.calls.count(QStringLiteral("count")), 2) << "only the typing notices count as received";
    EXPECT_EQ(texts(QString::fromLatin1(kIvan)), QStringList());
}

// Messages left on the server are remembered apart from the keys of stored
// ones: more of them than the received keys' memory holds neither push out a
// stored message's key (offered again after a lost receipt or delete, live
// or offline, it is stored once) nor are they logged again at the next
// sign-in. Past the memory of left ones, each comes again as new at every
// sign-in; whatever the count, a sign-in names at most
// kLeftLinesPerSession of them and says in one line how many more it left.
TEST_F(QebIncomingMessagesAloneLoggedTest, LeftMessagesNeverPushAStoredMessagesKeyOutAndTheLogStaysBounded)
{
    startLogging();
    const int most = QebIncomingMessages::kLeftLinesPerSession;
    struct SignIn {
        int named;   // lines naming a message left
        int summed;  // how many more the one line says were left; 0: no such line
    };
    const int memory = int(ChatJournal::kRememberedLeftKeys);
    const struct {
        const char* name;
        int left;
        SignIn signIns[2];
    } cases[] = {
        {"as many as a sign-in names", most, {{most, 0}, {0, 0}}},
        {"more than the received keys' memory",
         int(ChatJournal::kRememberedKeys) + 200,
         {{most, int(ChatJournal::kRememberedKeys) + 200 - most}, {0, 0}}},
        {"one past the left keys' memory", memory + 1, {{most, memory + 1 - most}, {most, memory + 1 - most}}},
    };
    uint32_t first = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const SignIn& expected : c.signIns) {
            const qsizetype before = logged().size();
            account->journal().beginMessageGroup();
            incoming.processMessageAckMsg(chatRecord(1, 0, kIvan, "live"), QString());
            incoming.processOfflineMessageAckMsg(offlineRecord(2, "offline"));
            for (int n = 0; n < c.left; ++n)
                incoming.processMessageAckMsg(chatRecord(first + uint32_t(n), 0, "i\x98@z.ru", "left"), QString());
            account->journal().endMessageGroup();
            ASSERT_TRUE(account->journal().waitForStoredMessages(30));
            incoming.endSession();
            const QString lines = QString::fromUtf8(logged().mid(before));
            EXPECT_EQ(lines.count(QLatin1String("sender (7 bytes); left on the server")), expected.named);
            EXPECT_EQ(lines.count(QStringLiteral(": %1 more messages without a readable sender left on the server")
                                      .arg(expected.summed)),
                      expected.summed > 0 ? 1 : 0)
                << lines.left(2000).toStdString();
            EXPECT_LE(lines.count(u'\n'), most + 1) << "bounded per sign-in";
        }
        first += uint32_t(c.left);
    }
    EXPECT_EQ(texts(QString::fromLatin1(kIvan)), (QStringList{"live", "offline"}));
}

// What a conference message asks of the client: the listed conference is
// authorized on the server (an invitation is not), a member list of a listed
// conference goes to the pending operation and the account only, and a
// stranger's message asks for a temporary contact.
TEST_F(QebIncomingMessagesAloneTest, ConferencesAndStrangersGoThroughTheClient)
{
    const auto conference = [](uint32_t kind, const QByteArray& name) {
        Qeb::MessageAck record = chatRecord(6, 0x400000, kConf, QStringLiteral("текст"));
        record.has_multichat = true;
        record.multichat_type = kind;
        record.multichat_name = wireBytes(utf16(QString::fromUtf8(name)));
        record.multichat_sender = wireBytes("a@zorq.test");
        return record;
    };
    const struct {
        const char* name;
        Qeb::MessageAck record;
        QStringList calls;
    } cases[] = {
        {"member message", conference(0, "Беседа"), {"count", "joinConference:conf@chat.zorq.test"}},
        {"member list", conference(2, "Беседа"),
         {"count", "joinConference:conf@chat.zorq.test", "pending:conf@chat.zorq.test"}},
        {"invitation", conference(7, "Беседа"), {"count"}},
        {"stranger", chatRecord(8, 0, "new@zorq.test", QStringLiteral("x")),
         {"count", "temporary:new@zorq.test::0:0"}},
    };
    app.dataHolder().setAllowTmpContactsMessages(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        incoming.processMessageAckMsg(c.record, QString());
        fake.calls.removeAll(QStringLiteral("begin"));
        EXPECT_EQ(fake.calls, c.calls);
    }
}

}  // namespace
