// Incoming chat messages, conferences, offline messages and presence without a
// server: packets go straight into the client's connection (forced online);
// what reaches the account is read from its history, list and listeners.
#include "AccountTestSupport.h"
#include "QebTestSupport.h"

#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineListViewDataHolder.h"
#include "CoreLogic/DataModel/GUI/ContactTreeServices.h"
#include "Platform/Base64.h"
#include "Platform/Localized.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "CoreLogic/StorageFailures.h"
#include "Platform/Plist.h"
#include "ImClient/AgentMessage.h"
#include "ImClient/ConnectionTestSupport.h"
#include "ImClient/VeskMessageTypes.h"
#include "ImClient/VeskServer.h"
#include "support/TestSupport.h"

#include "Platform/StringFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>

namespace {

using accounttest::AccountFixture;
using imctest::lps;
using imctest::u32;
using qebtest::utf16;
using qebtest::w1251;
using Zorq::AgentChatMessage;
using Zorq::AgentContact;

constexpr char kIvan[] = "ivan@zorq.test";
constexpr char kConf[] = "conf@chat.zorq.test";

// The manager's hooks the incoming half calls, recorded as short lines.
class RecordingManager final : public ApplicationManagerInterface {
public:
    explicit RecordingManager(accounttest::TestApplicationManager& base) : _base(base) {}
    AgentDataHolder& dataHolder() override { return _base.dataHolder(); }
    QString dataRootPath() const override { return _base.dataRootPath(); }
    CommunicationManager* mainCommunicationManager() override { return nullptr; }
    void showActivityIndicator(bool) override { hooks << QStringLiteral("activity"); }
    void hideActivityIndicator() override { hooks << QStringLiteral("hide"); }
    void wakeUp(const AgentContact& contact) override { hooks << QStringLiteral("wakeUp:") + contact.getId(); }
    void notifyOnContactBecameOnline(const AgentContact&) override {}
    void notifyOnContactOnlineStatusChanged(const AgentContact&) override {}
    const AgentContact* findSmsContact(const QString& phone, const QString&) override
    {
        return phone == QLatin1String("79001112233") ? &smsContact : nullptr;
    }
    void setUnreadEmailsCount(int64_t count, const QString& id, bool update, const QString& from,
                              const QString& subject, const QString& msgId) override
    {
        hooks << QStringLiteral("mail:%1:%2:%3:%4:%5:%6").arg(count).arg(id).arg(update).arg(from, subject, msgId);
    }
    void notifyOnAlertXml(const QByteArray& xml, const QString& id) override
    {
        hooks << QStringLiteral("alert:%1:%2").arg(id, QString::fromUtf8(xml));
    }

    QStringList hooks;
    AgentContact smsContact;

private:
    accounttest::TestApplicationManager& _base;
};

class RecordingFiles final : public FileSharingManager {
public:
    bool isAutoDownload() const override { return autoDownload; }
    void downloadFileWithDict(const QVariantMap& info) override { calls << "download:" + info["fileURL"].toString(); }
    void requstPreviewInfo(const QVariantMap& info) override
    {
        calls << QStringLiteral("preview:%1:%2").arg(info["fileURL"].toString()).arg(info["chatSize"].toInt());
    }
    bool autoDownload = false;
    QStringList calls;
};

struct Conference {
    uint32_t kind;
    QByteArray fields;  // what follows the title
};

QByteArray messageAck(uint32_t id, uint32_t flags, const QByteArray& from, const QByteArray& text,
                      const QByteArray& rtf = {}, const std::optional<Conference>& conference = {})
{
    QByteArray body = u32(id) + u32(flags) + lps(from) + lps(text) + lps(rtf);
    if (conference)
        body += lps(u32(conference->kind) + lps(utf16(QStringLiteral("Беседа"))) + conference->fields);
    return body;
}

QByteArray counted(const QList<QByteArray>& items)
{
    QByteArray inner = u32(uint32_t(items.size()));
    for (const QByteArray& i : items)
        inner += lps(i);
    return u32(uint32_t(inner.size())) + inner;
}

QByteArray authPayload(uint32_t count, const QList<QByteArray>& strings)
{
    QByteArray raw = u32(count);
    for (const QByteArray& s : strings)
        raw += lps(s);
    return Base64::base64Encoding(raw).toLatin1();
}

using Platform::loc;

// An account user@zorq.test whose list holds ivan (online), the conference
// conf@chat.zorq.test (with the account and a@ as members), the ignored
// spam@, a phone contact and a@; its manager and file sharing record calls.
class IncomingFixture : public AccountFixture {
protected:
    IncomingFixture()
    {
        QebCommunicationManager::registerClientType();
        Qeb::AgentConnection::setSequenceCounter(0);
        Qeb::AgentMessageFactory::instance().setLastSequence(0);
        FileSharingManager::setSharedManager(&files);
        manager.smsContact = accounttest::makeContact(QStringLiteral("phone:1"));
        manager.smsContact.setFlags(Zorq::kContactFlagPhone);

        writeUserPlist({{"name", "user"}, {"domain", "zorq.test"}});
        account = std::make_unique<AccountConnection>(&manager, 0, QStringLiteral("acc"), QStringLiteral("1_0"),
                                                      accountsFolder(), true);
        account->setForcedUserPassword(QStringLiteral("secret"));
        AgentContact conference = accounttest::makeContact(QString::fromLatin1(kConf));
        conference.setFlags(Zorq::kContactFlagConference);
        conference.setNickname(QStringLiteral("Беседа"));
        conference.setConferenceMembers({QStringLiteral("user@zorq.test"), QStringLiteral("a@zorq.test")});
        AgentContact team = conference;
        team.setEmail(QStringLiteral("team@chat.zorq.test"));
        team.setNickname(QStringLiteral("Команда"));
        AgentContact spam = accounttest::makeContact(QStringLiteral("spam@zorq.test"));
        spam.setFlags(Zorq::kContactFlagIgnored);
        AgentContact phone = manager.smsContact;
        const Zorq::AgentContactList list = accounttest::makeList(
            {accounttest::makeContact(QString::fromLatin1(kIvan), true), conference, team, spam, phone,
             accounttest::makeContact(QStringLiteral("a@zorq.test"))});
        account->setContactList(&list);
        account->addDelegate(&events);
    }
    ~IncomingFixture() override
    {
        account.reset();
        FileSharingManager::setSharedManager(nullptr);
        QebCommunicationManager::setDefaultSettings({});
    }

    QebCommunicationManager& client() { return static_cast<QebCommunicationManager&>(*account->communicationManager()); }

    void deliver(uint32_t type, const QByteArray& body)
    {
        ASSERT_NE(client().agentConnection(), nullptr);
        Qeb::AgentConnectionProbe::feed(*client().agentConnection(), imctest::packet(type, body));
    }
    void deliverMessage(const QByteArray& body) { deliver(Qeb::VESK_CS_MESSAGE_ACK, body); }

    void allowStrangers(bool allow) { app.dataHolder().setAllowTmpContactsMessages(allow); }

    // Copies of the contact's recent history.
    std::vector<AgentChatMessage> history(const QString& id)
    {
        std::vector<AgentChatMessage> out;
        if (const Zorq::AgentChatMessagesList* list = account->getUserChatHistory(id)) {
            for (qsizetype i = 0; i < list->count(); ++i) {
                out.push_back(*list->at(i));
                for (const AgentChatMessage* child : list->at(i)->childMessages())
                    out.push_back(*child);
            }
        }
        account->releaseUserChatHistory(id);
        return out;
    }
    QStringList texts(const QString& id)
    {
        QStringList out;
        for (const AgentChatMessage& m : history(id))
            out << m.text();
        return out;
    }
    const AgentContact* contact(const QString& id) { return account->contactList()->findContact(id); }

    RecordingManager manager{app};
    RecordingFiles files;
    accounttest::RecordingDelegate events;
    std::unique_ptr<AccountConnection> account;
};

// The connection forced online, its peer silent.
class QebIncomingTest : public IncomingFixture {
protected:
    QebIncomingTest()
    {
        silent.listen(QHostAddress::LocalHost);
        QebCommunicationManager::setDefaultSettings(qebtest::testSettings(silent.serverPort()));
        account->communicationManager()->startCommunication();
        Qeb::AgentConnectionProbe::setState(*client().agentConnection(), IMC::ImConnection::Online);
    }

    QTcpServer silent;
};

// ---- plain messages ----

TEST_F(QebIncomingTest, MessagesReachTheSendersHistoryOrAreDropped)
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
        if (stored.back().isSms())
            EXPECT_EQ(stored.back().smsPhone(), QString::fromLatin1(c.from));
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

TEST_F(QebIncomingTest, RichTextAndTypingNotices)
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

TEST_F(QebIncomingTest, AuthorizationRequestsFromStrangersAndContacts)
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
        EXPECT_EQ(account->numberOfContactUnreadAuthRequests(id), 1);
    }
    // A contact of the list is granted at once and nothing is stored.
    events.events.clear();
    deliverMessage(messageAck(10, 0x8, kIvan, authPayload(2, {utf16("Иван"), utf16("?")})));
    EXPECT_TRUE(events.events.filter(QStringLiteral("auth")).isEmpty());
    EXPECT_TRUE(history(QString::fromLatin1(kIvan)).empty());
}

// Unpaired surrogates from the wire never reach a stored file: every text
// people write (messages, names, group names, status texts, micro-posts)
// keeps them as U+FFFD, so nothing is dropped. Every property list and
// archive record then reads in plistlib.
TEST_F(QebIncomingTest, UnpairedSurrogatesNeverReachTheStoredFiles)
{
    const QByteArray high("\x00\xD8" "A\x00", 4);   // "\ud800A"
    const QByteArray low("B\x00" "\x00\xDC", 4);    // "B\udc00"
    const QString replaced = QString(QChar(QChar::ReplacementCharacter)) + u'A';
    const QString lowReplaced = QStringLiteral("B") + QChar(QChar::ReplacementCharacter);
    allowStrangers(false);
    deliverMessage(messageAck(1, 0, kIvan, high));
    deliverMessage(messageAck(2, 0x8, "vasya@zorq.test", authPayload(2, {low, high})));
    EXPECT_EQ(texts(QString::fromLatin1(kIvan)), QStringList{replaced});
    EXPECT_TRUE(events.events.contains(QStringLiteral("authCame:vasya@zorq.test:") + replaced));
    ASSERT_NE(contact(QStringLiteral("vasya@zorq.test")), nullptr);
    EXPECT_EQ(contact(QStringLiteral("vasya@zorq.test"))->nickname(), lowReplaced);

    qebtest::WireContact listed{.address = kIvan, .nickname = high, .statusTitle = low, .statusDesc = high,
                                .postId = 7, .postText = low, .musicTrack = high};
    deliver(Qeb::VESK_CS_CONTACT_LIST2,
            qebtest::contactListBody(QByteArray("us"), QByteArray(qebtest::kFullContactMask),
                                     {u32(0) + lps(high)}, {qebtest::contactRecord(listed)}));
    const AgentContact* ivan = contact(QString::fromLatin1(kIvan));
    ASSERT_NE(ivan, nullptr);
    EXPECT_EQ(ivan->nickname(), replaced);
    EXPECT_EQ(ivan->blogText(), lowReplaced);
    const Zorq::AgentContactGroup* group = account->contactList()->findGroup(QStringLiteral("0"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->name(), replaced);
    EXPECT_TRUE(group->containsContact(*ivan));
    account->flushData();

    const char* check = R"py(
import os, plistlib, struct, sys
read, bad = 0, []
for folder, _, files in os.walk(sys.argv[1]):
    for name in files:
        path = os.path.join(folder, name)
        data = open(path, "rb").read()
        if name.endswith(".plist"):
            records = [data]
        elif name.endswith(".zorq"):
            records, at = [], 0
            while at + 4 <= len(data):
                length = struct.unpack_from("<I", data, at)[0]
                records.append(data[at + 4:at + 4 + length])
                at += 4 + length + 6
        else:
            continue
        for record in records:
            try:
                plistlib.loads(record)
                read += 1
            except Exception as e:
                bad.append("%s: %s" % (name, e))
print(read)
print("\n".join(bad))
sys.exit(1 if bad or read < 4 else 0)
)py";
    const QString folder = QFileInfo(account->accountStorageFileName(QStringLiteral("clist.plist"))).path();
    const zztest::ProcessResult result =
        zztest::runProcess(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(check), folder});
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
}

// ---- conferences ----

TEST_F(QebIncomingTest, ConferenceKindsChangeMembersAndWriteServiceLines)
{
    const QString conf = QString::fromLatin1(kConf);
    const QString title = QStringLiteral("Беседа");
    const auto fmt = [](const char* key, auto... args) { return Platform::StringWithFormat(loc(key), args...); };
    const struct {
        const char* name;
        Conference part;
        QStringList members;   // afterwards
        QString line;          // the newest history text afterwards
    } cases[] = {
        {"message from a member", {0, lps("a@zorq.test")}, {"user@zorq.test", "a@zorq.test"}, "текст"},
        {"first message of a new member", {0, lps("n@zorq.test")}, {"user@zorq.test", "a@zorq.test"}, "текст"},
        {"kind 1 does nothing", {1, {}}, {"user@zorq.test", "a@zorq.test"}, "текст"},
        {"member list", {2, counted({"user@zorq.test", "a@zorq.test", "b@zorq.test"}) + lps("a@zorq.test")},
         {"user@zorq.test", "a@zorq.test", "b@zorq.test"}, "текст"},
        {"members added", {3, lps("a@zorq.test") + counted({"c@zorq.test"})},
         {"user@zorq.test", "a@zorq.test", "b@zorq.test", "c@zorq.test"},
         fmt("ChatConferenceMemberWasAddedText", QStringLiteral("a@zorq.test"), QStringLiteral("c@zorq.test"), title)},
        {"member joined", {4, lps("d@zorq.test")},
         {"user@zorq.test", "a@zorq.test", "b@zorq.test", "c@zorq.test", "d@zorq.test"},
         fmt("ChatConferenceMemberCameText", QStringLiteral("d@zorq.test"), title)},
        {"member left", {5, lps("b@zorq.test")}, {"user@zorq.test", "a@zorq.test", "c@zorq.test", "d@zorq.test"},
         fmt("ChatConferenceMemberLeaveText", QStringLiteral("b@zorq.test"), title)},
        {"this account removed", {9, {}}, {"a@zorq.test", "c@zorq.test", "d@zorq.test"},
         // The live packet names nobody for this kind.
         fmt("ChatConferenceClientWasRemovedText", QString(), title)},
        {"conference gone", {6, {}}, {}, fmt("ChatConferenceNotExistsText", title)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliverMessage(messageAck(5, 0x400000, kConf, utf16("текст"), {}, c.part));
        ASSERT_NE(contact(conf), nullptr);
        EXPECT_EQ(contact(conf)->conferenceMembers(), c.members);
        const std::vector<AgentChatMessage> stored = history(conf);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back().text(), c.line);
    }
    EXPECT_EQ(contact(conf)->conferenceOwner(), QStringLiteral("a@zorq.test"));
    // Member messages name their author; the new member's one was delivered.
    QStringList authors;
    const Zorq::AgentChatMessagesList* stored = account->getUserChatHistory(conf);
    const auto author = [&](const AgentChatMessage* m) {
        if (!m->isSystem())
            authors << (m->conferenceMember() ? m->conferenceMember()->getId() : QString());
    };
    for (qsizetype i = 0; i < stored->count(); ++i) {
        author(stored->at(i));
        for (const AgentChatMessage* child : stored->at(i)->childMessages())
            author(child);
    }
    account->releaseUserChatHistory(conf);
    EXPECT_EQ(authors, (QStringList{"a@zorq.test", "n@zorq.test"}));
    EXPECT_NE(account->contactList()->findTmpConferenceContact(QStringLiteral("c@zorq.test")), nullptr);
    const AgentChatMessage line = history(conf).back();
    EXPECT_EQ(line.flags(), 0x400044u);
    // Nothing went to the server for a conference already on its list.
    EXPECT_EQ(client().pendingOperationCount(), 0);
}

TEST_F(QebIncomingTest, ConferencesOfStrangersAndInvitations)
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
                                       Platform::StringWithFormat(loc("ChatConferenceInvitationText"),
                                                                  QStringLiteral("Беседа"))))
        << events.events.join(' ').toStdString();
    // Not on the server's list until the user accepts.
    EXPECT_EQ(client().pendingOperationCount(), 0);
    EXPECT_TRUE(manager.hooks.filter(QStringLiteral("activity")).isEmpty());
}

// ---- file-hosting links ----

TEST_F(QebIncomingTest, FileHostingLinksBecomeFileMessages)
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

TEST_F(QebIncomingTest, OfflineMessagesAreDatedAndMarked)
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

// ---- presence ----

TEST_F(QebIncomingTest, UserStatusesUpdateTheContact)
{
    AgentContact posting(*contact(QString::fromLatin1(kIvan)));
    posting.setBlogText(QStringLiteral("пост"));
    posting.setMusicTrack(QStringLiteral("трек"));
    account->updateContact(posting);
    AgentContact oscar = accounttest::makeContact(QStringLiteral("123456@uin.pexa"));
    Zorq::AgentContactList list(*account->contactList());
    list.addOrUpdateContact(&oscar);
    account->setContactList(&list);

    const auto status = [](uint32_t wire, const QByteArray& uri, const QByteArray& user, const QByteArray& agent) {
        return u32(wire) + lps(uri) + lps(utf16(QStringLiteral(" Занят "))) + lps(utf16(QStringLiteral("дела")))
            + lps(user) + u32(0x4810) + lps(agent);
    };
    const struct {
        const char* name;
        QByteArray body;
        const char* id;
        int zorqcode;
        QString uri;
        bool keepsPost;
    } cases[] = {
        {"URI in upper case with blanks", status(4, " STATUS_DND ", kIvan, " client=mac 1.0 "), kIvan, 3,
         "status_dnd", true},
        {"unknown URI of the second service, wire 4", status(4, "status_x", "123456@uin.pexa", ""), "123456@uin.pexa",
         1, "status_x", true},
        {"offline drops post and track", status(0, "", kIvan, ""), kIvan, 0, QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(Qeb::VESK_CS_USER_STATUS, c.body);
        const AgentContact* updated = contact(QString::fromLatin1(c.id));
        ASSERT_NE(updated, nullptr);
        ASSERT_NE(updated->status(), nullptr);
        EXPECT_EQ(updated->status()->zorqcode(), c.zorqcode);
        EXPECT_EQ(updated->statusUri(), c.uri);
        EXPECT_EQ(updated->statusTitle(), QStringLiteral("Занят"));
        EXPECT_EQ(updated->featureFlags(), 0x4810u);
        if (c.id == kIvan)
            EXPECT_EQ(updated->blogText().isEmpty(), !c.keepsPost);
    }
    EXPECT_EQ(contact(QString::fromLatin1(kIvan))->musicTrack(), QString());
    // Someone not on the list changes nothing.
    deliver(Qeb::VESK_CS_USER_STATUS, status(1, "", "nobody@zorq.test", ""));
    EXPECT_EQ(contact(QStringLiteral("nobody@zorq.test")), nullptr);
}

TEST_F(QebIncomingTest, ExtendedStatusCarriesTheLocationAfterItsMarker)
{
    const QString ivan = QString::fromLatin1(kIvan);
    const auto ext = [](const QList<QByteArray>& items) { return lps(kIvan) + counted(items); };
    const struct {
        const char* name;
        QList<QByteArray> items;
        double latitude, longitude;
        QString description;
    } cases[] = {
        {"marker and three values", {"geo-point", "55.7558", "37.6173", utf16("Москва")}, 55.7558, 37.6173, "Москва"},
        {"other items around it", {"mood", "geo-point", "59.9", "30.3", utf16("Питер"), "x"}, 59.9, 30.3, "Питер"},
        {"coordinates that are not numbers are ignored", {"geo-point", "north", "37", utf16("?")}, 59.9, 30.3,
         "Питер"},
        {"no location item changes nothing", {"mood", "happy"}, 59.9, 30.3, "Питер"},
        {"a marker without values clears", {"geo-point"}, 0, 0, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(Qeb::VESK_CS_USER_EXT_STATUS, ext(c.items));
        const AgentContact* located = contact(ivan);
        EXPECT_DOUBLE_EQ(located->latitude(), c.latitude);
        EXPECT_DOUBLE_EQ(located->longitude(), c.longitude);
        EXPECT_EQ(located->locationDescription(), c.description);
    }
}

TEST_F(QebIncomingTest, MicroPostsOfContactsAndOfTheAccount)
{
    const QString ivan = QString::fromLatin1(kIvan);
    const auto post = [](uint32_t flags, const QByteArray& user, uint64_t id, uint32_t time, const QString& text,
                         const QString& extra) {
        return u32(flags) + lps(user) + u32(uint32_t(id)) + u32(uint32_t(id >> 32)) + u32(time) + lps(utf16(text))
            + lps(utf16(extra));
    };
    const uint32_t future = uint32_t(clock.now().toDateTime().toSecsSinceEpoch()) + 3600;
    deliver(Qeb::VESK_CS_USER_BLOG_STATUS, post(0x1 | 0x4, kIvan, 0x1F2, future, "новый пост", "olga"));
    deliver(Qeb::VESK_CS_USER_BLOG_STATUS, post(0x2, kIvan, 0, 0, "песня", ""));

    const AgentContact* updated = contact(ivan);
    EXPECT_EQ(updated->blogId(), QStringLiteral("1f2"));
    EXPECT_EQ(updated->blogText(), QStringLiteral("новый пост"));
    EXPECT_EQ(updated->blogExtra(), QStringLiteral("olga"));
    EXPECT_EQ(updated->blogTime()->toDateTime().toSecsSinceEpoch(), future);
    EXPECT_EQ(updated->musicTrack(), QStringLiteral("песня"));
    const std::vector<AgentChatMessage> stored = history(ivan);
    ASSERT_EQ(stored.size(), 1u);  // the track writes no history
    EXPECT_TRUE(stored[0].isBlog());
    EXPECT_EQ(stored[0].id(), QStringLiteral("1f2|olga"));
    EXPECT_EQ(stored[0].time(), clock.now());  // dated in the future: now
    EXPECT_EQ(stored[0].flags(), 0x4u);

    // The account's own post updates the account (it is not a contact here).
    deliver(Qeb::VESK_CS_USER_BLOG_STATUS, post(0x1, "USER@zorq.test", 0xAB, 1300000000, "мой", ""));
    EXPECT_EQ(account->selfContact()->blogId(), QStringLiteral("ab"));
    EXPECT_EQ(account->selfContact()->blogText(), QStringLiteral("мой"));
    EXPECT_EQ(manager.hooks.filter("hide"), QStringList{"hide"});
}

TEST_F(QebIncomingTest, AccountInformationMailAlertsAndWebSession)
{
    const auto pair = [](const QByteArray& key, const QByteArray& value) { return lps(key) + lps(value); };
    deliver(Qeb::VESK_CS_USER_INFO, pair("VESK.NICKNAME", utf16("Я сам")) + pair("MESSAGES.TOTAL", utf16("12")) +
                                        pair("MESSAGES.UNREAD", utf16("3")) + pair("HAS_DRUVO", "") +
                                        pair("client.endpoint", utf16("192.0.2.7:41234")));
    EXPECT_EQ(account->selfContact()->nickname(), QStringLiteral("Я сам"));
    EXPECT_EQ(account->selfIp(), QStringLiteral("192.0.2.7"));
    EXPECT_TRUE(account->hasDruvo());
    EXPECT_EQ(account->totalEmailCount(), 12);

    account->setUnreadEmailCount(3);
    deliver(Qeb::VESK_CS_MAILBOX_STATUS, u32(5));
    EXPECT_EQ(account->totalEmailCount(), 14);
    deliver(Qeb::VESK_CS_MAILBOX_STATUS_2,
            u32(4) + lps(w1251("Служба <s@zorq.test>")) + lps(w1251("Тема")) + u32(1) + u32(42));
    EXPECT_EQ(manager.hooks.filter("mail:"),
              (QStringList{"mail:3:1_0:1:::", "mail:5:1_0:1:::", "mail:4:1_0:1:Служба <s@zorq.test>:Тема:10000000042"}));

    deliver(Qeb::VESK_CS_ALERTS, counted({"<a id='1'/>", "<a id='2'/>"}));
    EXPECT_EQ(manager.hooks.filter("alert:"), (QStringList{"alert:1_0:<a id='1'/>", "alert:1_0:<a id='2'/>"}));

    QStringList keys;
    struct KeyListener final : AgentAccountConnectionDelegate {
        QStringList* keys;
        void onPropertyChanged(void*, int32_t index, const void* value) override
        {
            if (index == kAccountPropAuthKey)
                *keys << (value ? *static_cast<const QString*>(value) : QStringLiteral("none"));
        }
    } listener;
    listener.keys = &keys;
    account->addDelegate(&listener);
    deliver(Qeb::VESK_CS_MPOP_SESSION, u32(1) + lps("a1b2c3"));
    deliver(Qeb::VESK_CS_MPOP_SESSION, u32(0) + lps("zzz"));
    account->removeDelegate(&listener);
    EXPECT_EQ(keys, (QStringList{"a1b2c3", "none"}));
}

// ---- end to end ----

// The test server plays vesk_incoming.py's scenario; what the account stored
// is read back by Python (qeb_incoming_check.py) against what the server
// logged it expects.
class QebIncomingServerTest : public IncomingFixture {};

TEST_F(QebIncomingServerTest, ScenarioReachesHistoriesListAndListeners)
{
    imctest::VeskServer server;
    ASSERT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,incoming:all")}));
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    account->communicationManager()->startCommunication();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(QStringLiteral("incoming_done")) == 1; }, 20000));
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
                                    Platform::StringWithFormat(loc("ChatConferenceInvitationText"),
                                                               QStringLiteral("Команда")) +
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

// A group name and a micro-post from the server holding an unpaired
// surrogate: the group is kept with U+FFFD and its contact placed in it, the
// micro-post reaches the history, every file reads in plistlib, and the
// contact-list tree shows the contact under the group.
TEST_F(QebIncomingServerTest, SurrogatesInAGroupNameAndAMicroPostAreKept)
{
    const QByteArray lonePost = utf16(QStringLiteral("Новый пост ")) + QByteArray("\x00\xD8", 2);
    const QByteArray post = u32(1) + lps(kIvan) + u32(0x10) + u32(0) + u32(1300000100) + lps(lonePost) + lps({});
    imctest::VeskServer server;
    ASSERT_TRUE(server.start({QStringLiteral("--session"),
                              QStringLiteral("ack,clist:surrogate,pkt:0x%1:%2")
                                  .arg(Qeb::VESK_CS_USER_BLOG_STATUS, 0, 16)
                                  .arg(QString::fromLatin1(post.toHex()))}));
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    account->communicationManager()->startCommunication();
    const QString group = QStringLiteral("Дру") + QChar(QChar::ReplacementCharacter) + QStringLiteral("зья");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history(QString::fromLatin1(kIvan)).empty(); }, 10000));
    const QString postText = QStringLiteral("Новый пост ") + QChar(QChar::ReplacementCharacter);
    EXPECT_EQ(history(QString::fromLatin1(kIvan)).back().text(), postText);
    ASSERT_TRUE(account->flushData());

    const char* check = R"py(
import plistlib, sys
folder, group, post = sys.argv[1], sys.argv[2], sys.argv[3]
clist = plistlib.load(open(folder + "/clist.plist", "rb"))
groups = {g.get("name"): g.get("id") for g in clist["groups"]}
ivan = [c for c in clist["contacts"] if c.get("e") == "ivan@zorq.test"][0]
history = plistlib.load(open(folder + "/ivan@zorq.test.plist", "rb"))["history"]
problems = []
if groups.get(group) is None or ivan.get("d") != groups[group]:
    problems.append("groups %r, ivan in %r" % (groups, ivan.get("d")))
if post not in [m.get("t") for m in history]:
    problems.append("history %r" % [m.get("t") for m in history])
print("\n".join(problems))
sys.exit(1 if problems else 0)
)py";
    const QString folder = QFileInfo(account->accountStorageFileName(QStringLiteral("clist.plist"))).path();
    const zztest::ProcessResult stored = zztest::runProcess(
        QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(check), folder, group, postText});
    EXPECT_EQ(stored.exitCode, 0) << stored.out.toStdString() << stored.err.toStdString();

    struct Services final : ContactTreeServices {
        const Zorq::CompositeContactList* compositeContactList() const override { return &merged; }
        const Zorq::AgentContactList* accountContactList(const QString& id) const override
        {
            return merged.findContactList(id);
        }
        Zorq::CompositeContactList merged;
    } services;
    services.merged.append(account->contactList());
    setContactTreeServices(&services);
    ContactOutlineListViewDataHolder tree;
    tree.setUseContactGroups(true);
    tree.updateData();
    QStringList shown;
    for (int g = 0; g < tree.numberOfChildrenOfItem(nullptr); ++g) {
        const ContactListViewDataItem* row = tree.child(g, nullptr);
        for (int c = 0; c < tree.numberOfChildrenOfItem(row); ++c)
            shown << row->objectAsContactGroup()->name() + u'/' + tree.child(c, row)->objectAsContact()->getId();
    }
    setContactTreeServices(nullptr);
    EXPECT_TRUE(shown.contains(group + QStringLiteral("/ivan@zorq.test"))) << shown.join(u';').toStdString();
    account->communicationManager()->stopCommunication(false);
}

// An offline message is deleted on the server only once it is durable in the
// account's journal: with the journal unwritable none is, the failure is
// reported, and the next login stores and deletes every one. Offered again
// (a crash before the deletion) they are deleted again and stored once.
TEST_F(QebIncomingServerTest, OfflineMessagesAreDeletedOnlyOnceDurable)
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
    const auto session = [&](int number) {
        account->communicationManager()->startCommunication();
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.count(QStringLiteral("incoming_done")) == number; }, 20000));
        account->communicationManager()->stopCommunication(false);
    };

    session(1);
    EXPECT_EQ(deleted(), 0);
    EXPECT_TRUE(listener.events.contains(QStringLiteral("error:") + loc("ErrorIncomingMessagesNotStored")))
        << listener.events.join(u';').toStdString();

    ASSERT_TRUE(QDir(journal).removeRecursively());
    session(2);
    EXPECT_EQ(deleted(), 6);
    session(3);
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
TEST_F(QebIncomingServerTest, MessagesWhoseFilesCannotBeWrittenWaitInTheJournal)
{
    imctest::VeskServer server;
    ASSERT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,incoming:offline-nowait")}));
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    const QString folder = QFileInfo(account->accountStorageFileName(QStringLiteral("clist.plist"))).path();
    for (const char* extension : {".plist", ".zorq"})
        ASSERT_TRUE(QDir().mkpath(folder + u'/' + QLatin1String(kIvan) + QLatin1String(extension)));
    StorageFailures::clear();

    account->communicationManager()->startCommunication();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(QStringLiteral("incoming_done")) == 1; }, 20000));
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

}  // namespace
