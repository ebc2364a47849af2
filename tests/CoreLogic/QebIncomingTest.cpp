// What the server sends besides chat messages (presence, micro-posts, account
// information) and the texts of every kind held unpaired surrogates, without
// a server: packets go straight into the client's connection (forced online);
// what reaches the account is read from its history, list and listeners.
#include "LogInTestFolder.h"
#include "QebIncomingFixture.h"
#include "QebTestSupport.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineListViewDataHolder.h"
#include "CoreLogic/DataModel/GUI/ContactTreeServices.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/ConnectionTestSupport.h"
#include "ImClient/VeskMessageTypes.h"
#include "ImClient/VeskServer.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTest>

namespace {

using imctest::lps;
using imctest::u32;
using qebincoming::authPayload;
using qebincoming::counted;
using qebincoming::kIvan;
using qebincoming::messageAck;
using qebtest::utf16;
using qebtest::w1251;
using Zorq::AgentChatMessage;
using Zorq::AgentContact;

// Feeds hand-built packets into an account's connection and checks what they leave behind in
// contacts, history, hook calls, log lines and files on disk. Each test composes a packet body
// from little helpers, passes it to deliver or deliverMessage, and then reads the state back
// through the account or the fixture. Tables of cases run in order against one account, so an
// expected value can depend on the rows before it. Checks on stored files flush the account first
// and then have Python parse them. The last test replaces direct delivery with a local server
// process and follows the data from the socket to the contact tree.
class QebIncomingTest : public qebincoming::OnlineIncomingFixture {};

// Unpaired surrogates from the wire never reach a stored file: every text
// people write (messages, names, group names, status texts, micro-posts)
// keeps them as U+FFFD, so nothing is dropped. Every property list and
// archive record then reads in plistlib.
TEST_F(QebIncomingTest, UnpairedSurrogatesNeverReachTheStoredFiles)
{
    // The literal is split because a hex escape takes as many hex digits as follow it: written in
    // one piece, \xD8 would swallow the A. The explicit length is needed because the bytes contain
    // zeros, at which a plain C string would end.
    const QByteArray high("\x00\xD8" "A\x00", 4);   // "\ud800A"
    const QByteArray low("B\x00" "\x00\xDC", 4);    // "B\udc00"
    const QString replaced = QString(QChar(QChar::ReplacementCharacter)) + u'A';
    const QString lowReplaced = QStringLiteral("B") + QChar(QChar::ReplacementCharacter);
    allowStrangers(false);
    deliverMessage(messageAck(1, 0, kIvan, high));
    // The two strings of the payload end up in different places: the first (low) becomes the
    // nickname of the new contact, the second (high) the text reported by the authCame event.
    // Using different strings shows that they are not swapped.
    deliverMessage(messageAck(2, 0x8, "vasya@zorq.test", authPayload(2, {low, high})));
    EXPECT_EQ(texts(QString::fromLatin1(kIvan)), QStringList{replaced});
    EXPECT_TRUE(events.events.contains(QStringLiteral("authCame:vasya@zorq.test:") + replaced));
    ASSERT_NE(contact(QStringLiteral("vasya@zorq.test")), nullptr);
    EXPECT_EQ(contact(QStringLiteral("vasya@zorq.test"))->nickname(), lowReplaced);

    // Every text field of the record holds a lone surrogate. Only the nickname and the post text
    // are compared below; the status texts and the track are covered just by the parse of the
    // stored files.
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
    // Pending changes have to be on disk before the script opens the files.
    account->flushData();

    // A .plist file is parsed whole. A .zorq file is a run of records: a 4-byte little-endian
    // length, that many bytes of property list, then 6 bytes that are skipped, so a record of 100
    // bytes puts the next one at offset 110. A record cut short fails to parse and is reported.
    // Requiring at least 4 parsed lists keeps an empty or wrong folder from passing.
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
    // The path of the contact list file is only a way to get the account's storage folder, which
    // the script walks with its subfolders.
    const QString folder = QFileInfo(account->accountStorageFileName(QStringLiteral("clist.plist"))).path();
    const zztest::ProcessResult result =
        zztest::runProcess(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(check), folder});
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
}

// The order of the bases matters: LogInTestFolder is constructed before the account fixture and
// destroyed after it.
class QebIncomingLoggedTest : public LogInTestFolder, public QebIncomingTest {};

// A received text holding bytes that do not decode (code page 1251 leaves
// 0x98 undefined; UTF-16LE of an odd length) keeps the rest of what it says,
// with U+FFFD for such a byte, and is named once in the log: messages, as
// well as names, statuses and the other texts people write.
TEST_F(QebIncomingLoggedTest, TextsThatDoNotDecodeKeepWhatTheySay)
{
    // Has to come before the first packet, since the log is searched at the end for a line about
    // every message.
    startLogging();
    const QString ivan = QString::fromLatin1(kIvan);
    const QChar x(QChar::ReplacementCharacter);
    // Flag 0x200000 goes with the texts in code page 1251, flags 0 with UTF-16LE. In the first row
    // C0 98 C1 gives А, U+FFFD, Б: 3 bytes, 1 replaced. In the fourth, FF is the ordinary letter
    // я, so only the middle byte is replaced. The last row has one whole unit, A, and a spare byte
    // that is dropped without leaving U+FFFD.
    const struct {
        QByteArray text;
        uint32_t flags;
        QString stored;
        const char* fault;
    } messages[] = {
        {"\xc0\x98\xc1", 0x200000, QStringLiteral("А") + x + QStringLiteral("Б"), "3 bytes of malformed code page 1251, 1 replaced with U+FFFD"},
        {"\x98", 0x200000, QString(x), "1 bytes of malformed code page 1251, 1 replaced with U+FFFD"},
        {"\xc0\x98\x3d\x98\xc1", 0x200000, QStringLiteral("А") + x + u'=' + x + QStringLiteral("Б"),
         "5 bytes of malformed code page 1251, 2 replaced with U+FFFD"},
        {"\xff\x98\xff", 0x200000, QStringLiteral("я") + x + QStringLiteral("я"), "3 bytes of malformed code page 1251, 1 replaced with U+FFFD"},
        {QByteArray("A\x00" "B", 3), 0, QStringLiteral("A"), "3 bytes of malformed UTF-16LE, odd last byte dropped"},
    };
    QStringList stored;
    uint32_t id = 0;
    // Each message gets its own id, 1 to 5, and the counter goes on to 6 for the authorization
    // request below. The history must list the texts in the order of delivery.
    for (const auto& m : messages) {
        deliverMessage(messageAck(++id, m.flags, kIvan, m.text));
        stored << m.stored;
    }
    EXPECT_EQ(texts(ivan), stored);

    // Five letters make 10 bytes, and the extra one makes the 11 that the log lines for the status
    // title and the nickname report.
    const QByteArray odd = utf16(QStringLiteral("Занят")) + QByteArray("!", 1);
    deliver(Qeb::VESK_CS_USER_STATUS, u32(1) + lps({}) + lps(odd) + lps({}) + lps(kIvan) + u32(0) + lps("mac\x98"));
    EXPECT_EQ(contact(ivan)->statusTitle(), QStringLiteral("Занят"));
    EXPECT_EQ(contact(ivan)->userAgent(), QStringLiteral("mac") + x);
    deliver(Qeb::VESK_CS_MAILBOX_STATUS_2, u32(1) + lps("s@zorq.test") + lps("\xd2\x98") + u32(0) + u32(1));
    // The last field of the hook text joins the two numbers that end the packet, the second padded
    // to ten digits: 0 and 1 read as 00000000001.
    EXPECT_EQ(manager.hooks.filter("mail:").value(0), QStringLiteral("mail:1:1_0:1:s@zorq.test:Т") + x + QStringLiteral(":00000000001"));
    deliverMessage(messageAck(++id, 0x8 | 0x200000, "vasya@zorq.test", authPayload(2, {"\xc2\x98", "\xc3\x98"})));
    EXPECT_TRUE(events.events.contains(QStringLiteral("authCame:vasya@zorq.test:Г") + x)) << events.events.join(' ').toStdString();
    deliver(Qeb::VESK_CS_CONTACT_LIST2, qebtest::contactListBody({}, {{.address = kIvan, .nickname = odd}}));
    EXPECT_EQ(contact(ivan)->nickname(), QStringLiteral("Занят"));

    const QString log = QString::fromUtf8(logged());
    QStringList faults;
    // Two rows share the same fault text (3 bytes, 1 replaced), so the log has to hold that line
    // twice. Comparing with faults.count() instead of 1 allows for this, and the closing line
    // break makes sure that nothing follows the expected words.
    for (const auto& m : messages)
        faults << QStringLiteral("own-service message from ivan@zorq.test: ") + QLatin1String(m.fault) + u'\n';
    for (const QString& fault : faults)
        EXPECT_EQ(log.count(fault), faults.count(fault)) << fault.toStdString();
    // One line for each of the five messages and no more: a text with two bad bytes is still
    // logged once, and the authorization request is logged under its own wording.
    EXPECT_EQ(log.count(QStringLiteral("own-service message from")), 5);
    // These are prefixes or parts of lines, so they are only required to occur, not to occur an
    // exact number of times.
    for (const char* line : {"status title of ivan@zorq.test: 11 bytes of malformed UTF-16LE, odd last byte dropped",
                             "client name of ivan@zorq.test: 4 bytes of malformed code page 1251, 1 replaced",
                             "mail subject on 1_0: 2 bytes of malformed code page 1251, 1 replaced",
                             "authorization request from vasya@zorq.test: 2 bytes of malformed code page 1251",
                             "nickname of ivan@zorq.test: 11 bytes of malformed UTF-16LE, odd last byte dropped"})
        EXPECT_GE(log.count(QLatin1String(line)), 1) << line << "\n" << log.toStdString();
}

// ---- presence ----

TEST_F(QebIncomingTest, UserStatusesUpdateTheContact)
{
    // Ivan needs a post and a track in advance, or the offline row would have nothing to drop. The
    // list is copied after updateContact, so these values are still in it when it is set again
    // with the second contact added.
    AgentContact posting(*contact(QString::fromLatin1(kIvan)));
    posting.setBlogText(QStringLiteral("пост"));
    posting.setMusicTrack(QStringLiteral("трек"));
    account->contacts().updateContact(posting);
    AgentContact oscar = accounttest::makeContact(QStringLiteral("123456@uin.pexa"));
    Zorq::AgentContactList list(*account->contactList());
    list.addOrUpdateContact(&oscar);
    account->setContactList(&list);

    // Builds the body in wire order: status number, URI, title, description, user, feature flags,
    // client name. The title is sent with blanks around it and expected without them.
    const auto status = [](uint32_t wire, const QByteArray& uri, const QByteArray& user, const QByteArray& agent) {
        return u32(wire) + lps(uri) + lps(utf16(QStringLiteral(" Занят "))) + lps(utf16(QStringLiteral("дела")))
            + lps(user) + u32(0x4810) + lps(agent);
    };
    // The URI is expected trimmed and in lower case. The same wire number 4 gives different codes:
    // 3 with the known URI, 1 with the unknown one on the second service. The offline row must
    // stay last of Ivan's rows, because it removes the post that the first row expects to find.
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
        // Only Ivan was given a post; the contact of the second service has none to keep or lose.
        if (c.id == kIvan) {
            EXPECT_EQ(updated->blogText().isEmpty(), !c.keepsPost);
        }
    }
    EXPECT_EQ(contact(QString::fromLatin1(kIvan))->musicTrack(), QString());
    // Someone not on the list changes nothing.
    deliver(Qeb::VESK_CS_USER_STATUS, status(1, "", "nobody@zorq.test", ""));
    EXPECT_EQ(contact(QStringLiteral("nobody@zorq.test")), nullptr);
}

// Coordinates travel as plain text and the description as UTF-16, in the three items right after
// the marker; items before the marker or after the three values have no effect.
TEST_F(QebIncomingTest, ExtendedStatusCarriesTheLocationAfterItsMarker)
{
    const QString ivan = QString::fromLatin1(kIvan);
    const auto ext = [](const QList<QByteArray>& items) { return lps(kIvan) + counted(items); };
    // All rows act on the same contact. The second sets 59.9 and 30.3, and the next two expect
    // exactly these values because they must change nothing. In the third row only the latitude is
    // unreadable, yet the valid 37 is not taken either: the location is accepted as a whole or not
    // at all.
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
    // The 64-bit post id goes out as two 32-bit halves, low half first: 0x1F2 is sent as 0x1F2 and
    // 0.
    const auto post = [](uint32_t flags, const QByteArray& user, uint64_t id, uint32_t time, const QString& text,
                         const QString& extra) {
        return u32(flags) + lps(user) + u32(uint32_t(id)) + u32(uint32_t(id >> 32)) + u32(time) + lps(utf16(text))
            + lps(utf16(extra));
    };
    // One hour ahead of the fixture's clock, to reach the case of a post dated in the future.
    const uint32_t future = uint32_t(clock.now().toDateTime().toSecsSinceEpoch()) + 3600;
    deliver(Qeb::VESK_CS_USER_BLOG_STATUS, post(0x1 | 0x4, kIvan, 0x1F2, future, "новый пост", "olga"));
    // Flag 0x2 marks a track. It is sent after the post and before any check, so the checks also
    // show that a track with id 0 and an empty extra leaves the post's id, text and extra alone.
    deliver(Qeb::VESK_CS_USER_BLOG_STATUS, post(0x2, kIvan, 0, 0, "песня", ""));

    const AgentContact* updated = contact(ivan);
    // The id is kept as lower-case hex without padding.
    EXPECT_EQ(updated->blogId(), QStringLiteral("1f2"));
    EXPECT_EQ(updated->blogText(), QStringLiteral("новый пост"));
    EXPECT_EQ(updated->blogExtra(), QStringLiteral("olga"));
    // The contact keeps the time the server sent, even in the future; only the history entry below
    // is moved back to the present.
    EXPECT_EQ(updated->blogTime()->toDateTime().toSecsSinceEpoch(), future);
    EXPECT_EQ(updated->musicTrack(), QStringLiteral("песня"));
    const std::vector<AgentChatMessage> stored = history(ivan);
    ASSERT_EQ(stored.size(), 1u);  // the track writes no history
    EXPECT_TRUE(stored[0].isBlog());
    // A post's history id joins the post id and the extra text with a bar.
    EXPECT_EQ(stored[0].id(), QStringLiteral("1f2|olga"));
    EXPECT_EQ(stored[0].time(), clock.now());  // dated in the future: now
    // Of the flags sent, 0x1 and 0x4, only 0x4 is stored with the message.
    EXPECT_EQ(stored[0].flags(), 0x4u);

    // The account's own post updates the account (it is not a contact here).
    deliver(Qeb::VESK_CS_USER_BLOG_STATUS, post(0x1, "USER@zorq.test", 0xAB, 1300000000, "мой", ""));
    EXPECT_EQ(account->selfContact()->blogId(), QStringLiteral("ab"));
    EXPECT_EQ(account->selfContact()->blogText(), QStringLiteral("мой"));
    // Exactly one such call over all three packets of this test.
    EXPECT_EQ(manager.hooks.filter("hide"), QStringList{"hide"});
}

TEST_F(QebIncomingTest, AccountInformationMailAlertsAndWebSession)
{
    // Keys are plain bytes while values are UTF-16. HAS_DRUVO counts by being present, even with
    // an empty value, and the endpoint loses its port when it becomes the account's own IP.
    const auto pair = [](const QByteArray& key, const QByteArray& value) { return lps(key) + lps(value); };
    deliver(Qeb::VESK_CS_USER_INFO, pair("VESK.NICKNAME", utf16("Я сам")) + pair("MESSAGES.TOTAL", utf16("12")) +
                                        pair("MESSAGES.UNREAD", utf16("3")) + pair("HAS_DRUVO", "") +
                                        pair("client.endpoint", utf16("192.0.2.7:41234")));
    EXPECT_EQ(account->selfContact()->nickname(), QStringLiteral("Я сам"));
    EXPECT_EQ(account->selfIp(), QStringLiteral("192.0.2.7"));
    EXPECT_TRUE(account->hasDruvo());
    EXPECT_EQ(account->totalEmailCount(), 12);

    // The next packet carries only the new unread count, and the total moves by the difference
    // from the old one: 12 + (5 - 3) = 14. The old count therefore has to be 3 beforehand.
    account->setUnreadEmailCount(3);
    deliver(Qeb::VESK_CS_MAILBOX_STATUS, u32(5));
    EXPECT_EQ(account->totalEmailCount(), 14);
    deliver(Qeb::VESK_CS_MAILBOX_STATUS_2,
            u32(4) + lps(w1251("Служба <s@zorq.test>")) + lps(w1251("Тема")) + u32(1) + u32(42));
    // One call per source, in order of arrival: the unread count of the account information, the
    // bare count, then the full notice. The first two have no sender, subject or number, so those
    // fields are empty. In the third, 1 and 42 read as 10000000042.
    EXPECT_EQ(manager.hooks.filter("mail:"),
              (QStringList{"mail:3:1_0:1:::", "mail:5:1_0:1:::", "mail:4:1_0:1:Служба <s@zorq.test>:Тема:10000000042"}));

    deliver(Qeb::VESK_CS_ALERTS, counted({"<a id='1'/>", "<a id='2'/>"}));
    EXPECT_EQ(manager.hooks.filter("alert:"), (QStringList{"alert:1_0:<a id='1'/>", "alert:1_0:<a id='2'/>"}));

    QStringList keys;
    struct KeyListener final : AgentAccountConnectionDelegate {
        QStringList* keys;
        // The value is untyped, so the index must be checked before the cast to QString. A null
        // value means that the key was taken away and is recorded as "none".
        void onPropertyChanged(void*, int32_t index, const void* value) override
        {
            if (index == kAccountPropAuthKey)
                *keys << (value ? *static_cast<const QString*>(value) : QStringLiteral("none"));
        }
    } listener;
    // Must be set before the listener is added, because the pointer has no initial value.
    listener.keys = &keys;
    account->addDelegate(&listener);
    deliver(Qeb::VESK_CS_MPOP_SESSION, u32(1) + lps("a1b2c3"));
    // A leading 0 clears the key, and the text sent with it is ignored.
    deliver(Qeb::VESK_CS_MPOP_SESSION, u32(0) + lps("zzz"));
    // The listener is a local object, so the account must let go of it before the test returns.
    account->removeDelegate(&listener);
    EXPECT_EQ(keys, (QStringList{"a1b2c3", "none"}));
}

// ---- end to end ----

class QebIncomingServerTest : public qebincoming::IncomingFixture {};

// A group name and a micro-post from the server holding an unpaired
// surrogate: the group is kept with U+FFFD and its contact placed in it, the
// micro-post reaches the history, every file reads in plistlib, and the
// contact-list tree shows the contact under the group.
TEST_F(QebIncomingServerTest, SurrogatesInAGroupNameAndAMicroPostAreKept)
{
    // The lone surrogate is appended as raw bytes behind the encoded text, at the very end, where
    // no following unit could complete the pair.
    const QByteArray lonePost = utf16(QStringLiteral("Новый пост ")) + QByteArray("\x00\xD8", 2);
    const QByteArray post = u32(1) + lps(kIvan) + u32(0x10) + u32(0) + u32(1300000100) + lps(lonePost) + lps({});
    imctest::VeskServer server;
    // The session is a comma-separated script: the contact list comes before the micro-post, which
    // is given as a raw packet with its command number and body in hex.
    ASSERT_TRUE(server.start({QStringLiteral("--session"),
                              QStringLiteral("ack,clist:surrogate,pkt:0x%1:%2")
                                  .arg(Qeb::VESK_CS_USER_BLOG_STATUS, 0, 16)
                                  .arg(QString::fromLatin1(post.toHex()))}));
    // The settings carry the ports of the local server, so they are set after it has started and
    // before communication begins.
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    account->communicationManager()->startCommunication();
    const QString group = QStringLiteral("Дру") + QChar(QChar::ReplacementCharacter) + QStringLiteral("зья");
    // The micro-post is the last step of the script, so its arrival in the history is the sign to
    // go on; the wait gives up after 10 seconds.
    ASSERT_TRUE(zztest::waitFor([&] { return !history(QString::fromLatin1(kIvan)).empty(); }, 10000));
    const QString postText = QStringLiteral("Новый пост ") + QChar(QChar::ReplacementCharacter);
    EXPECT_EQ(history(QString::fromLatin1(kIvan)).back().text(), postText);
    ASSERT_TRUE(account->flushData());

    // The group is looked up by name to get its id, which must equal the "d" value of Ivan's
    // entry. Testing for None first matters: it avoids a failing lookup when the group is absent.
    // A missing contact raises an exception, which also ends the script with a non-zero code.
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

    // Gives the tree a merged list that holds just this account's contacts.
    struct Services final : ContactTreeServices {
        const Zorq::CompositeContactList* compositeContactList() const override { return &merged; }
        const Zorq::AgentContactList* accountContactList(const QString& id) const override
        {
            return merged.findContactList(id);
        }
        Zorq::CompositeContactList merged;
    } services;
    services.merged.append(account->contactList());
    // The tree code now holds a pointer to a local object. Keep fatal ASSERT checks out of the
    // lines up to the reset below: they return at once and would leave that pointer dangling.
    setContactTreeServices(&services);
    ContactOutlineListViewDataHolder tree;
    tree.setUseContactGroups(true);
    tree.updateData();
    QStringList shown;
    // A null item stands for the root. With groups switched on, the rows below it are taken to be
    // groups and their children contacts, and both are dereferenced without a check.
    for (int g = 0; g < tree.numberOfChildrenOfItem(nullptr); ++g) {
        const ContactListViewDataItem* row = tree.child(g, nullptr);
        for (int c = 0; c < tree.numberOfChildrenOfItem(row); ++c)
            shown << row->objectAsContactGroup()->name() + u'/' + tree.child(c, row)->objectAsContact()->getId();
    }
    // Done before services goes out of scope. The names were already copied into shown, so they
    // can still be checked afterwards.
    setContactTreeServices(nullptr);
    EXPECT_TRUE(shown.contains(group + QStringLiteral("/ivan@zorq.test"))) << shown.join(u';').toStdString();
    // Ends the connection while the local server object still exists.
    account->communicationManager()->stopCommunication(false);
}

}  // namespace
