// The second service's account driver end to end against the test peer:
// sign-in by both logins, the two-part list on disk, messages both ways,
// presence, list edits with their acknowledgements, searches, and a login
// over HTTPS.
#include "DriverTestSupport.h"
#include "LogInTestFolder.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "CoreLogic/DataModel/KeyValuePair.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "OscarClient/Connection/OscarConnection.h"
#include "Platform/Bundle.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

using namespace oscartest;
using Zorq::AgentContact;

namespace {

QString fixture(const char* name)
{
    return zztest::sourceDir() + QStringLiteral("/tests/OscarClient/Driver/") + QLatin1String(name);
}

QString findFile(const QString& root, const QString& name)
{
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

class OscarDriver : public DriverFixture {
protected:
    void TearDown() override
    {
        if (client)
            client->stopCommunication(false);
        EXPECT_EQ(server.failures(), QStringList());
    }

    // Signed in with the numeric login and holding the fixture's list.
    void signInWithList(const QString& script)
    {
        ASSERT_TRUE(startServer({QStringLiteral("--screen-name"), QStringLiteral("123456789"), QStringLiteral("--bos"),
                                 QStringLiteral("setup,list:") + fixture("two_part_list.json") + script}));
        makeAccount(QStringLiteral("123456789")).startCommunication();
        ASSERT_TRUE(zztest::waitFor([&] { return account->contactList()->findContact(QStringLiteral("333")); }, 15000));
    }

    // State 4 comes once per server signed on to: the login server, then BOS.
    void expectSignIn(const QString& login, int httpRequests, int onlineReports)
    {
        ASSERT_TRUE(startServer({QStringLiteral("--screen-name"), login}));
        makeAccount(login).startCommunication();
        ASSERT_TRUE(waitForEvent(QStringLiteral("setup_done")));
        EXPECT_EQ(client->connectionState(), ConnectionState::kStateOnline);
        EXPECT_EQ(listener.states.count(ConnectionState::kStateOnline), onlineReports);
        EXPECT_EQ(server.count(QStringLiteral("http")), httpRequests);
        EXPECT_TRUE(listener.errors.isEmpty()) << listener.errors.join(u'|').toStdString();
        // The own capability: the fixed head, then the version.
        const auto location = sent(0x0204);
        ASSERT_EQ(location.size(), 1u);
        EXPECT_TRUE(location[0][QLatin1String("own_capability")].toString().startsWith(QLatin1String("deadbeef49")));
        client->stopCommunication(false);
        EXPECT_EQ(client->connectionState(), ConnectionState::kStateIdle);
        client->stopCommunication(false);  // a second stop does nothing
        EXPECT_EQ(app.hooks.filter(QStringLiteral("changeOnlineStatus")).size(), 0);
    }

    const AgentContact* contact(const char* id) const
    {
        return account->contactList()->findContact(QString::fromLatin1(id));
    }

    QStringList historyTexts(const QString& id)
    {
        QStringList out;
        if (Zorq::AgentChatMessagesList* list = account->history().getUserChatHistory(id)) {
            for (const Zorq::AgentChatMessage* m : *list)
                out << m->text();
        }
        account->history().releaseUserChatHistory(id);
        return out;
    }
};

TEST_F(OscarDriver, NumericLoginReachesStateFourThroughTheLoginServer)
{
    expectSignIn(QStringLiteral("123456789"), 0, 2);
}

TEST_F(OscarDriver, MailLikeLoginReachesStateFourThroughTheWebLogin)
{
    // The versions the own protocol's login reports name the client here too.
    QebClientSettings versions;
    versions.shortVersion = QStringLiteral("5.2");
    versions.bundleVersion = QStringLiteral("321");
    QebCommunicationManager::setDefaultSettings(versions);
    const auto restore = qScopeGuard([] { QebCommunicationManager::setDefaultSettings({}); });
    expectSignIn(QStringLiteral("user@pexa.test"), 3, 1);
    const auto http = server.events(QStringLiteral("http"));
    ASSERT_EQ(http.size(), 3u);
    const QVariantMap identity = http[2][QLatin1String("identity")].toObject().toVariantMap();
    EXPECT_EQ(identity, (QVariantMap{{"clientName", ApplicationManager::clientName()},
                                     {"clientVersion", "5.2.321"},
                                     {"buildNumber", "321"},
                                     {"majorVersion", "5"},
                                     {"minorVersion", "2"},
                                     {"pointVersion", "321"}}));
    EXPECT_EQ(sent(0x0204)[0][QLatin1String("own_capability")].toString(),
              QStringLiteral("deadbeef49352e320000000000000000"));
}

TEST_F(OscarDriver, TwoPartListIsStoredAsTheFixtureHoldsIt)
{
    signInWithList(QString());
    EXPECT_EQ(client->statForKey(QStringLiteral("kZorqStatContactsCnt")), 3u);
    const AgentContact* auth = contact("333");
    ASSERT_TRUE(auth);
    EXPECT_TRUE(auth->authorizationRequired());
    EXPECT_TRUE(auth->isNotAuthorized()) << "shown as awaiting authorization";
    EXPECT_FALSE(contact("111")->isNotAuthorized());
    EXPECT_EQ(auth->groupId(), QStringLiteral("8"));
    EXPECT_EQ(auth->itemId(), 103);
    EXPECT_EQ(contact("222")->nickname(), QStringLiteral("Юникод"));
    EXPECT_EQ(contact("111")->status()->zorqcode(), 0) << "listed contacts start offline";

    account->contacts().saveContactList();
    const QString file = findFile(tmp.path(), QStringLiteral("clist.plist"));
    ASSERT_FALSE(file.isEmpty());
    const zztest::ProcessResult r = zztest::runProcess(QStringLiteral("python3"), {checkScript(), QStringLiteral("clist"), file});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonObject stored = QJsonDocument::fromJson(r.out).object();
    QStringList groups, contacts;
    for (const QJsonValue& g : stored[QLatin1String("groups")].toArray())
        groups << g[QLatin1String("id")].toString() + u'=' + g[QLatin1String("name")].toString();
    for (const QJsonValue& c : stored[QLatin1String("contacts")].toArray()) {
        const QJsonObject o = c.toObject();
        contacts << QStringLiteral("%1/%2/%3").arg(o[QLatin1String("e")].toString(), o[QLatin1String("n")].toString(),
                                                  o[QLatin1String("d")].toString());
    }
    groups.sort();
    contacts.sort();
    EXPECT_EQ(groups, (QStringList{QStringLiteral("7=Friends"), QStringLiteral("8=Work")})) << r.out.constData();
    EXPECT_EQ(contacts, (QStringList{QStringLiteral("111/Relay Ann/7"), QStringLiteral("222/Юникод/7"),
                                     QStringLiteral("333/333/8")}))
        << r.out.constData();
}

TEST_F(OscarDriver, MessagesBothWaysPresenceAndAcknowledgement)
{
    app.dataHolder().setAllowTmpContactsMessages(true);
    signInWithList(QStringLiteral(",online:111:relay,online:222:unicode,msg:1:333:one,msg:2:111:Grüße,"
                                  "msg:4:222:four,msg:1:999000:stranger,wait:0x0406:5,msgack"));
    ASSERT_TRUE(zztest::waitFor([&] { return client->hasUnicodeCapability(QStringLiteral("222")); }, 10000));
    EXPECT_TRUE(client->hasServerRelayCapability(QStringLiteral("111")));
    EXPECT_FALSE(client->hasServerRelayCapability(QStringLiteral("222")));
    EXPECT_NE(contact("222")->status()->zorqcode(), 0);

    struct Out {
        const char* to;
        QString text;
        int channel;
        int charset;  // -1 on channel 2
        QByteArray wire;
    } outgoing[] = {
        {"111", QStringLiteral("Привет"), 2, -1, QStringLiteral("Привет").toUtf8()},
        {"222", QStringLiteral("Привет"), 1, 2, QByteArray::fromHex("041f04400438043204350442")},
        {"222", QStringLiteral("plain"), 1, 0, QByteArray("plain")},
        {"333", QStringLiteral("Да"), 1, 0, QByteArray::fromHex("c4e0")},
        // Not in the code page: Unicode instead of an empty text.
        {"333", QStringLiteral("日本"), 1, 2, QByteArray::fromHex("65e5672c")},
        {"333", QString(), 0, 0, {}},  // not sent
    };
    for (const Out& o : outgoing) {
        Zorq::AgentChatMessage message;
        message.contacts().add(new AgentContact(*contact(o.to)));
        message.setText(o.text);
        client->sendChatOrSmsMessage(&message);
    }
    // Two notices, four messages, then the acknowledgement.
    ASSERT_TRUE(waitForEvent(QStringLiteral("step"), 7)) << "the peer acknowledged the channel-2 message";
    const auto messages = sent(0x0406);
    ASSERT_EQ(messages.size(), 5u);
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        const Out& o = outgoing[i];
        EXPECT_EQ(messages[i][QLatin1String("name")].toString(), QLatin1String(o.to));
        EXPECT_EQ(messages[i][QLatin1String("channel")].toInt(), o.channel);
        if (o.charset >= 0) {
            EXPECT_EQ(messages[i][QLatin1String("charset")].toInt(), o.charset);
        }
        EXPECT_EQ(QByteArray::fromHex(messages[i][QLatin1String("text")].toString().toLatin1()), o.wire);
    }
    // Only the channel-2 message was watched, and its acknowledgement ended the watch.
    EXPECT_TRUE(zztest::waitFor([&] { return client->watchedMessages().isEmpty(); }, 5000));
    EXPECT_EQ(client->statForKey(QStringLiteral("kZorqStatMsgSendCnt")), 5u);

    EXPECT_TRUE(historyTexts(QStringLiteral("333")).contains(QStringLiteral("one")));
    EXPECT_TRUE(historyTexts(QStringLiteral("111")).contains(QStringLiteral("Grüße")));
    EXPECT_TRUE(historyTexts(QStringLiteral("222")).contains(QStringLiteral("four")));
    EXPECT_EQ(historyTexts(QStringLiteral("999000")), QStringList{QStringLiteral("stranger")});
    const AgentContact* stranger = contact("999000");
    ASSERT_TRUE(stranger);
    EXPECT_TRUE(stranger->isTemporary());
    EXPECT_EQ(client->statForKey(QStringLiteral("kZorqStatMsgRecvCnt")), 4u);
}

// The packet analyser loads all its dissectors at each start, which a busy
// machine can stretch past a minute: the bound only says when it failed.
constexpr int kAnalyserMs = 300000;

// The packet analyser's dissector of FLAP: the protocol whose fields are the
// FLAP header's "Command Start" and "Data Field Length".
QString flapDissector()
{
    const zztest::ProcessResult r =
        zztest::runProcess(QStringLiteral("tshark"), {QStringLiteral("-G"), QStringLiteral("fields")}, {}, kAnalyserMs);
    QString start, length;
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() < 5 || f[0] != "F")
            continue;
        if (f[1] == "Command Start")
            start = QString::fromLatin1(f[4]);
        else if (f[1] == "Data Field Length")
            length = QString::fromLatin1(f[4]);
    }
    return start == length ? start : QString();
}

TEST_F(OscarDriver, CapturedSessionHasNoMalformedFrame)
{
    if (!zztest::haveProgram(QStringLiteral("tshark")))
        GTEST_SKIP() << "tshark is not installed";
    const QString dissector = flapDissector();
    ASSERT_FALSE(dissector.isEmpty()) << "the analyser named no dissector with the FLAP header's fields";
    const QString pcap = tmp.filePath(QStringLiteral("session.pcap"));
    ASSERT_TRUE(startServer({QStringLiteral("--pcap"), pcap, QStringLiteral("--bos"),
                             QStringLiteral("setup,list:") + fixture("two_part_list.json") +
                                 QStringLiteral(",online:111:both,msg:1:333:one,msg:2:111:two,msg:4:222:four,"
                                                "offline:111,wait:0x0406:2,msgack,wait:0x1308:1,ssiack:0,"
                                                "wait:0x1502:3,search:430:424242:Nick")}));
    makeAccount(QStringLiteral("123456789")).startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return client->hasServerRelayCapability(QStringLiteral("111")); }, 15000));
    for (const char* to : {"111", "333"}) {
        Zorq::AgentChatMessage message;
        message.contacts().add(new AgentContact(*contact(to)));
        message.setText(QStringLiteral("Привет"));
        client->sendChatOrSmsMessage(&message);
    }
    AgentContact added;
    added.setEmail(QStringLiteral("777"));
    added.setGroupId(QStringLiteral("7"));
    client->addContact(&added, QString(), false);
    client->findContacts({{0, QStringLiteral("424242")}});
    ASSERT_TRUE(zztest::waitFor([&] { return accountEvents.events.contains(QStringLiteral("prop:24")); }, 15000));
    client->stopCommunication(false);

    QStringList args{QStringLiteral("-r"), pcap};
    for (const quint16 port : {server.loginPort(), server.bosPort()})
        args << QStringLiteral("-d") << QStringLiteral("tcp.port==%1,%2").arg(port).arg(dissector);
    // The client's frames; the peer's own replies are cut to what the client reads.
    const QString fromClient = QStringLiteral("(tcp.dstport==%1 || tcp.dstport==%2)").arg(server.loginPort()).arg(server.bosPort());
    const zztest::ProcessResult malformed = zztest::runProcess(
        QStringLiteral("tshark"),
        args + QStringList{QStringLiteral("-Y"), QStringLiteral("_ws.malformed && ") + fromClient}, {}, kAnalyserMs);
    ASSERT_EQ(malformed.exitCode, 0) << malformed.err.constData();
    EXPECT_TRUE(malformed.out.trimmed().isEmpty()) << malformed.out.constData();
    const zztest::ProcessResult decoded = zztest::runProcess(
        QStringLiteral("tshark"),
        args + QStringList{QStringLiteral("-Y"), dissector + QStringLiteral(" && ") + fromClient}, {}, kAnalyserMs);
    EXPECT_GE(decoded.out.count('\n'), 20) << "the client's frames were dissected as FLAP";
}

class OscarLoggedDriver : public LogInTestFolder, public OscarDriver {
protected:
    QStringList floodThenStop(const char* more, const char* until = "flood");
    QStringList archiveTexts(const QString& id) { return accounttest::archiveTexts(*account, id); }
};

// The service sends no receipts: a text that does not decode is kept with
// U+FFFD for what cannot be read, and the log says what was wrong with it.
TEST_F(OscarLoggedDriver, MalformedTextsAreStoredWithReplacementCharactersAndLogged)
{
    startLogging();
    signInWithList(QStringLiteral(",msghex:2:333:c0af,msghex:2:111:eda080,msg16:222:dc00004200,msg16:333:d8000041"));
    const struct {
        const char* contact;
        QStringList texts;
    } expected[] = {{"333", {QStringLiteral("\uFFFD\uFFFD"), QStringLiteral("\uFFFDA")}},
                    {"111", {QStringLiteral("\uFFFD\uFFFD\uFFFD")}},
                    {"222", {QStringLiteral("\uFFFDB")}}};
    ASSERT_TRUE(zztest::waitFor([&] { return accountEvents.events.filter(QStringLiteral("came:")).size() == 4; }, 10000));
    for (const auto& e : expected)
        EXPECT_EQ(archiveTexts(QString::fromLatin1(e.contact)), e.texts) << e.contact;
    const QByteArray log = logged();
    EXPECT_EQ(log.count("second-service message from "), 4) << log.constData();
    EXPECT_TRUE(log.contains("from 222 on channel 1: 5 bytes of malformed UTF-16BE, 1 replaced with U+FFFD, odd "
                             "last byte dropped"))
        << log.constData();
    ASSERT_TRUE(account->flushData());  // the history file is written from the journal
    const QString file = findFile(tmp.path(), QStringLiteral("333.plist"));
    ASSERT_FALSE(file.isEmpty());
    // Another reader takes the whole history file.
    const zztest::ProcessResult r = zztest::runProcess(QStringLiteral("python3"), {checkScript(), QStringLiteral("plist"), file});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("\\ufffdA")) << r.out.constData();
}

// The server keeps nothing it has sent: a message whose sender does not
// decode is kept under the name read with U+FFFD, with a log line. Nothing is
// ever sent to that name (it would go out empty): a reply is refused and the
// chat says so, an addition to the list fails.
TEST_F(OscarLoggedDriver, UnreadableSendersAreKeptAndNeverWrittenTo)
{
    startLogging();
    app.dataHolder().setAllowTmpContactsMessages(true);
    signInWithList(QStringLiteral(",msgfrom:1:6998407a2e7275:one,msgfrom:2:6998407a2e7275:two,"
                                  "msgfrom:4:6998407a2e7275:four,msgfrom:1::nobody,wait:0x0406:1"));
    const QString name = QStringLiteral("i\uFFFD@z.ru");
    ASSERT_TRUE(zztest::waitFor([&] { return archiveTexts(name).size() == 3; }, 10000));
    EXPECT_EQ(archiveTexts(name), (QStringList{"one", "two", "four"}));
    const QByteArray log = logged();
    for (int channel : {1, 2, 4}) {
        EXPECT_EQ(log.count(QStringLiteral("second-service message on channel %1 from %2: sender 7 bytes of malformed "
                                           "code page 1251, 1 replaced with U+FFFD\n").arg(channel).arg(name).toUtf8()),
                  1)
            << log.constData();
    }
    EXPECT_EQ(log.count("second-service message on channel 1 without a sender; dropped"), 1) << log.constData();

    const AgentContact* sender = account->contactList()->findContact(name);
    ASSERT_TRUE(sender);
    client->addContact(sender, QString(), false);
    for (const AgentContact* to : {sender, contact("333")}) {
        Zorq::AgentChatMessage reply;
        reply.contacts().add(new AgentContact(*to));
        reply.setText(QStringLiteral("reply"));
        client->sendChatOrSmsMessage(&reply);
    }
    ASSERT_TRUE(waitForEvent(QStringLiteral("waited")));
    const QString refused = Zorq::loc(QStringLiteral("SvrErrorSendingChatNoSuchUser"));
    EXPECT_TRUE(zztest::waitFor([&] { return historyTexts(name).value(historyTexts(name).size() - 1).contains(refused); },
                                5000))
        << historyTexts(name).join(u'|').toStdString();
    EXPECT_EQ(historyTexts(name).filter(QStringLiteral("reply")), QStringList{QStringLiteral("reply")});
    const auto messages = sent(0x0406);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0][QLatin1String("name")].toString(), QStringLiteral("333"));
    EXPECT_TRUE(sent(0x1308).empty()) << "nothing added under an empty name";
    EXPECT_TRUE(client->watchedMessages().isEmpty());
}

// A stop reads and stores what has already arrived: the peer writes 300
// messages while the client handles no event, then `more`; the stop comes once
// the peer logs `until` (the 300 are with the kernel by then). Returns the
// archive's texts of the sender.
QStringList OscarLoggedDriver::floodThenStop(const char* more, const char* until)
{
    const QString trigger = tmp.filePath(QStringLiteral("go"));
    signInWithList(QStringLiteral(",await:%1,flood:333:300%2").arg(trigger, QLatin1String(more)));
    startLogging();
    QFile(trigger).open(QIODevice::WriteOnly);
    // Waiting without running the event loop: nothing is read meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.count(QLatin1String(until)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto floods = server.events(QStringLiteral("flood"));
    EXPECT_FALSE(floods.empty());
    if (floods.empty() || floods[0][QLatin1String("written")].toInt() != 300)
        return {};
    client->stopCommunication(false);
    const QStringList texts = archiveTexts(QStringLiteral("333"));
    for (qsizetype k = 0; k < texts.size(); ++k)
        EXPECT_EQ(texts[k], QStringLiteral("flood %1").arg(k + 1)) << "in order, none missing";
    return texts;
}

TEST_F(OscarLoggedDriver, StopStoresWhatHadArrived)
{
    EXPECT_EQ(floodThenStop("").size(), 300);
    EXPECT_TRUE(logged().contains("arrived 0 left unread, and 0 that came meanwhile")) << logged().constData();
}

// A flood that goes on while the stop reads is cut at the stop's reading
// time, and the log says how much was left. The stop comes once the kernel
// takes no more of the flood, so more waits there whether the peer gets to
// run during the stop or not; with no reading time beyond what had arrived,
// what that reading lets through is left. How much of the flood the socket
// held when the stop began, and so must be stored, is the kernel's affair.
TEST_F(OscarLoggedDriver, StopReadingIsBoundedAndTheRestIsLogged)
{
    settings.stopReadSeconds = 0;  // the peer's start hands it on
    EXPECT_FALSE(floodThenStop(",flood:333:1000000", "flood_full").isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("arrived 0 left unread, and [1-9]\\d* that came meanwhile"))
                    .match(QString::fromUtf8(logged()))
                    .hasMatch())
        << logged().constData();
}

// A packet the sign-on waits for that comes damaged ends the attempt as a
// connection error does: the error told, and the next attempt, after the
// back-off, signs in with the whole list. The setup's
// SNACs and the list's parts, cut in their header (no type to tell them by),
// in their prefix block, or inside the fields the client reads.
struct SignOnCut {
    const char* name;
    const char* cut;   // the peer's cut:SNAC:HOW step
    const char* type;  // as the error names it
};

void PrintTo(const SignOnCut& cut, std::ostream* os)
{
    *os << cut.name;
}

class OscarAttemptEnds : public OscarDriver {
protected:
    void TearDown() override
    {
        if (client)
            client->stopCommunication(false);
        EXPECT_EQ(failuresBesidesSkippedNumbers(), QStringList());
    }
};

class OscarSignOnCut : public OscarAttemptEnds, public ::testing::WithParamInterface<SignOnCut> {};

TEST_P(OscarSignOnCut, EndsTheAttemptAndTheNextSignsInWithTheList)
{
    const QString list = QStringLiteral(",list:") + fixture("two_part_list.json");
    ASSERT_TRUE(startServer({QStringLiteral("--screen-name"), QStringLiteral("123456789"), QStringLiteral("--bos"),
                             QStringLiteral("cut:%1,setup").arg(QLatin1String(GetParam().cut)) + list,
                             QStringLiteral("--bos"), QStringLiteral("setup") + list}));
    makeAccount(QStringLiteral("123456789")).startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return contact("111") && contact("333") && !sent(0x1307).empty(); }, 15000));
    EXPECT_EQ(client->connectionState(), ConnectionState::kStateOnline);
    EXPECT_EQ(server.count(QStringLiteral("connect"), QStringLiteral("bos")), 2);
    EXPECT_EQ(sent(0x1307).size(), 1u) << "the list activated once, by the attempt that took it whole";
    ASSERT_EQ(listener.errors.size(), 1) << listener.errors.join(u'|').toStdString();
    // Told as any connection error (the keys stand for the texts here).
    EXPECT_TRUE(listener.errors[0].contains(QLatin1String("ErrorPacketTruncated")) &&
                listener.errors[0].contains(QStringLiteral("(message type: %1)").arg(QLatin1String(GetParam().type))))
        << listener.errors[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    , OscarSignOnCut,
    ::testing::Values(SignOnCut{"ServerReadyHeader", "0x0103:header", "?"},
                      SignOnCut{"ServerFamiliesPrefix", "0x0115:prefix", "0x115"},
                      SignOnCut{"MessageOfTheDayHeader", "0x0113:header", "?"},
                      SignOnCut{"RateClassesPrefix", "0x0107:prefix", "0x107"},
                      SignOnCut{"OwnInformationInsideTheName", "0x010f:data:3", "0x10f"},
                      SignOnCut{"ListRightsHeader", "0x1303:header", "?"},
                      SignOnCut{"PrivacyRightsPrefix", "0x0903:prefix", "0x903"},
                      SignOnCut{"ListPartHeader", "0x1306:header", "?"},
                      SignOnCut{"ListPartInsideItsItems", "0x1306:data:12", "0x1306"}),
    [](const ::testing::TestParamInfo<SignOnCut>& info) { return std::string(info.param.name); });

// A message that came whole in the same read behind a damaged list part is
// stored once (the service sends no receipts and never offers it again),
// whether the list came before the client named itself ready or after; the
// list's part behind the damaged one is not taken, and the next attempt signs
// in with the whole list.
class OscarMessageBehindCut : public OscarAttemptEnds, public ::testing::WithParamInterface<bool> {};

TEST_P(OscarMessageBehindCut, IsStoredOnce)
{
    const QString list = QStringLiteral("list:") + fixture("two_part_list.json");
    const QString behind = QStringLiteral(",hold,") + list + QStringLiteral(",msg:1:111:right behind the list,release");
    const QString cut = QStringLiteral("cut:0x1306:data:12");
    const bool afterReady = GetParam();
    ASSERT_TRUE(
        startServer({QStringLiteral("--screen-name"), QStringLiteral("123456789"), QStringLiteral("--bos"),
                     afterReady ? cut + QStringLiteral(",setup") + behind : cut + behind + QStringLiteral(",setup"),
                     QStringLiteral("--bos"), QStringLiteral("setup,") + list}));
    makeAccount(QStringLiteral("123456789")).startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return contact("111") && contact("333") && !sent(0x1307).empty(); }, 15000));
    EXPECT_EQ(server.count(QStringLiteral("connect"), QStringLiteral("bos")), 2);
    EXPECT_EQ(sent(0x1307).size(), 1u) << "the list activated once, by the attempt that took it whole";
    EXPECT_EQ(listener.errors.size(), 1) << listener.errors.join(u'|').toStdString();
    EXPECT_EQ(accounttest::archiveTexts(*account, QStringLiteral("111")),
              QStringList{QStringLiteral("right behind the list")});
}

INSTANTIATE_TEST_SUITE_P(, OscarMessageBehindCut, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AfterTheClientIsReady" : "BeforeTheClientIsReady");
                         });

// A part taken before the attempt ended is not kept for the next session's
// list: the server may have removed its contacts meanwhile.
TEST_F(OscarAttemptEnds, APartTakenBeforeTheAttemptEndedIsNotKept)
{
    ASSERT_TRUE(startServer({QStringLiteral("--screen-name"), QStringLiteral("123456789"), QStringLiteral("--bos"),
                             QStringLiteral("cut:0x1306:data:12@3,setup,list:") + fixture("three_part_list.json"),
                             QStringLiteral("--bos"), QStringLiteral("setup,list:") + fixture("two_part_list.json")}));
    makeAccount(QStringLiteral("123456789")).startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return contact("333") && !sent(0x1307).empty(); }, 15000));
    EXPECT_EQ(server.count(QStringLiteral("connect"), QStringLiteral("bos")), 2);
    EXPECT_FALSE(contact("444")) << "a contact of the first attempt's parts only";
}

// The server answers no request of an earlier session: a profile asked for
// when the session ended is asked for again in the next one.
TEST_F(OscarAttemptEnds, AProfileUnansweredWhenTheSessionEndsIsAskedAgain)
{
    const QString list = QStringLiteral("setup,list:") + fixture("two_part_list.json");
    ASSERT_TRUE(startServer({QStringLiteral("--screen-name"), QStringLiteral("123456789"), QStringLiteral("--bos"),
                             list + QStringLiteral(",wait:0x1502:3,drop"), QStringLiteral("--bos"), list}));
    makeAccount(QStringLiteral("123456789")).startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return contact("333"); }, 15000));
    const auto profileRequests = [&] {
        int asked = 0;
        for (const QJsonObject& meta : sent(0x1502))
            asked += meta[QLatin1String("subtype")].toInt() == 1385 ? 1 : 0;
        return asked;
    };
    client->requestContactInfo(*contact("111"));
    ASSERT_TRUE(zztest::waitFor([&] { return sent(0x1307).size() == 2 && contact("333"); }, 15000));
    client->requestContactInfo(*contact("111"));
    EXPECT_TRUE(zztest::waitFor([&] { return profileRequests() == 2; }, 10000)) << profileRequests();
}

// Nor does it acknowledge an edit of an earlier session: the next session's
// acknowledgement answers that session's edit, not the one left unanswered.
TEST_F(OscarAttemptEnds, AnEditUnansweredWhenTheSessionEndsTakesNoLaterAcknowledgement)
{
    const QString list = QStringLiteral("setup,list:") + fixture("two_part_list.json");
    ASSERT_TRUE(startServer({QStringLiteral("--screen-name"), QStringLiteral("123456789"), QStringLiteral("--bos"),
                             list + QStringLiteral(",wait:0x1308:1,drop"), QStringLiteral("--bos"),
                             list + QStringLiteral(",wait:0x1308:1,ssiack:0")}));
    makeAccount(QStringLiteral("123456789")).startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return contact("333"); }, 15000));
    const auto add = [&](const char* id) {
        AgentContact added;
        added.setEmail(QString::fromLatin1(id));
        added.setGroupId(QStringLiteral("7"));
        client->addContact(&added, QString(), false);
    };
    add("777");
    ASSERT_TRUE(zztest::waitFor([&] { return sent(0x1307).size() == 2 && contact("333"); }, 15000));
    add("778");
    ASSERT_TRUE(zztest::waitFor([&] { return contact("777") || contact("778"); }, 10000));
    EXPECT_TRUE(contact("778"));
    EXPECT_FALSE(contact("777")) << "taken as acknowledged by the next session";
}

// A list the server sends later that lost a part is not taken at all, and
// the whole list, asked for again after the back-off, replaces the first:
// every list the account shows is one of the two whole. Cut in a part's
// items, in its header (no type to tell it by, while parts follow) or in its
// prefix block; the first, a middle or the last of three parts.
struct LaterListCut {
    const char* name;
    const char* cut;  // the peer's cut:0x1306:HOW step
};

void PrintTo(const LaterListCut& cut, std::ostream* os)
{
    *os << cut.name;
}

class OscarLaterListCut : public OscarDriver, public ::testing::WithParamInterface<LaterListCut> {
protected:
    QStringList listed() const
    {
        QStringList ids;
        for (const AgentContact* c : account->contactList()->users())
            ids << c->getId();
        ids.sort();
        return ids;
    }
};

TEST_P(OscarLaterListCut, IsNotTakenAndTheWholeListIsAskedForAgain)
{
    const QString later = fixture("three_part_list.json");
    QList<QStringList> shown;
    accountEvents.onEvent = [&](const QString& event) {
        if (event == QStringLiteral("prop:%1").arg(kAccountPropContactList))
            shown << listed();
    };
    ASSERT_TRUE(startServer({QStringLiteral("--screen-name"), QStringLiteral("123456789"), QStringLiteral("--bos"),
                             QStringLiteral("setup,list:%1,cut:0x1306:%2,list:%3,wait:0x1304:2,list:%3")
                                 .arg(fixture("two_part_list.json"), QLatin1String(GetParam().cut), later)}));
    makeAccount(QStringLiteral("123456789")).startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return contact("444"); }, 15000));
    const QStringList first{QStringLiteral("111"), QStringLiteral("222"), QStringLiteral("333")};
    const QStringList whole = first + QStringList{QStringLiteral("444")};
    ASSERT_FALSE(shown.isEmpty());
    for (const QStringList& ids : shown)
        EXPECT_TRUE(ids == first || ids == whole) << ids.join(u',').toStdString();
    EXPECT_EQ(listed(), whole);
    EXPECT_EQ(sent(0x1304).size(), 2u) << "asked for at the sign-on and once again";
    EXPECT_EQ(server.count(QStringLiteral("connect"), QStringLiteral("bos")), 1);
    EXPECT_TRUE(listener.errors.isEmpty()) << listener.errors.join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    , OscarLaterListCut,
    ::testing::Values(LaterListCut{"FirstPartInItsItems", "data:12"}, LaterListCut{"MiddlePartHeader", "header@2"},
                      LaterListCut{"MiddlePartPrefix", "prefix@2"}, LaterListCut{"LastPartInItsItems", "data:12@3"}),
    [](const ::testing::TestParamInfo<LaterListCut>& info) { return std::string(info.param.name); });

// A message the server writes apart from a damaged list part, behind it, is
// stored before the attempt ends whatever moment it arrives (the service
// never offers it again): there before the client reads the list, arriving
// while the client handles that read, or once the client has written what it
// owed and ended its side of the stream. The client is held in its handling
// of the first message until the apart one is written.
struct ApartMessage {
    const char* name;
    const char* script;  // after the setup; LIST the two-part list, GO the file the peer awaits
    bool holdInFirst;
};

void PrintTo(const ApartMessage& apart, std::ostream* os)
{
    *os << apart.name;
}

class OscarMessageApartFromCut : public OscarAttemptEnds, public ::testing::WithParamInterface<ApartMessage> {};

TEST_P(OscarMessageApartFromCut, IsStoredOnce)
{
    const QString list = QStringLiteral("list:") + fixture("two_part_list.json");
    const QString go = tmp.filePath(QStringLiteral("go"));
    const QString script =
        QString::fromLatin1(GetParam().script).replace(QStringLiteral("LIST"), list).replace(QStringLiteral("GO"), go);
    ASSERT_TRUE(startServer({QStringLiteral("--screen-name"), QStringLiteral("123456789"), QStringLiteral("--bos"),
                             QStringLiteral("cut:0x1306:data:12,setup,") + script, QStringLiteral("--bos"),
                             QStringLiteral("setup,") + list}));
    bool held = false;
    accountEvents.onEvent = [&](const QString& event) {
        if (!GetParam().holdInFirst || held || event != QLatin1String("came:111:first"))
            return;
        held = true;
        QFile file(go);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(accounttest::waitWithoutEvents([&] {
            const auto sent = server.events(QStringLiteral("sent"), QStringLiteral("bos"));
            return std::ranges::count_if(
                       sent, [](const QJsonObject& e) { return e[QLatin1String("snac")].toInt() == 0x0407; }) == 2;
        })) << "the apart message written";
    };
    makeAccount(QStringLiteral("123456789")).startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return contact("111") && contact("333") && !sent(0x1307).empty(); }, 15000));
    accountEvents.onEvent = {};
    EXPECT_EQ(held, GetParam().holdInFirst);
    EXPECT_EQ(server.count(QStringLiteral("connect"), QStringLiteral("bos")), 2);
    EXPECT_EQ(listener.errors.size(), 1) << listener.errors.join(u'|').toStdString();
    EXPECT_EQ(accounttest::archiveTexts(*account, QStringLiteral("111")),
              (QStringList{QStringLiteral("first"), QStringLiteral("apart")}));
}

INSTANTIATE_TEST_SUITE_P(
    , OscarMessageApartFromCut,
    ::testing::Values(ApartMessage{"ThereBeforeTheClientReadsTheList", "msg:1:111:first,await:GO,LIST,msg:1:111:apart",
                                   true},
                      ApartMessage{"ArrivingWhileTheClientHandlesTheListsRead",
                                   "hold,LIST,msg:1:111:first,release,await:GO,msg:1:111:apart", true},
                      ApartMessage{"ArrivingAfterTheClientEndedItsSide",
                                   "hold,LIST,msg:1:111:first,release,ended,msg:1:111:apart", false}),
    [](const ::testing::TestParamInfo<ApartMessage>& info) { return std::string(info.param.name); });

TEST_F(OscarDriver, AStrangersProfileIsAskedForOnce)
{
    app.dataHolder().setAllowTmpContactsMessages(true);
    signInWithList(QStringLiteral(",wait:0x1502:2,msg:1:999000:stranger"));
    ASSERT_TRUE(zztest::waitFor([&] { return contact("999000") && sent(0x1502).size() == 3; }, 10000));
    // What the chat that opens for it asks.
    client->requestContactInfo(*contact("999000"));
    QTest::qWait(300);
    int asked = 0;
    for (const QJsonObject& meta : sent(0x1502))
        asked += meta[QLatin1String("subtype")].toInt() == 1385 ? 1 : 0;
    EXPECT_EQ(asked, 1);
}

// The server tells presence by its notices only: an accepted edit leaves the
// status as shown, and a contact it adds is offline until a notice comes.
TEST_F(OscarDriver, AcceptedEditsKeepTheStatus)
{
    signInWithList(QStringLiteral(",online:111:relay,wait:0x1308:2,wait:0x130a:1,wait:0x1309:1,ssiack:0.0.0.0"));
    ASSERT_TRUE(zztest::waitFor([&] { return contact("111")->status()->zorqcode() != 0; }, 10000));
    AgentContact moved(*contact("111"));
    moved.setGroupId(QStringLiteral("8"));
    client->modifyContact(&moved);
    AgentContact renamed(*contact("222"));
    renamed.setNickname(QStringLiteral("Renamed"));
    client->modifyContact(&renamed);
    AgentContact added;
    added.setEmail(QStringLiteral("777"));
    added.setGroupId(QStringLiteral("7"));
    client->addContact(&added, QString(), false);
    ASSERT_TRUE(zztest::waitFor([&] { return client->pendingOperationCount() == 0; }, 10000));
    const struct {
        const char* id;
        bool online;
    } expected[] = {{"111", true}, {"222", false}, {"777", false}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        ASSERT_TRUE(contact(e.id));
        EXPECT_EQ(contact(e.id)->status()->zorqcode() != 0, e.online);
    }
    EXPECT_EQ(contact("111")->groupId(), QStringLiteral("8"));
    EXPECT_EQ(contact("222")->nickname(), QStringLiteral("Renamed"));
}

TEST_F(OscarDriver, StrangersAreDroppedWithTemporaryMessagesOff)
{
    app.dataHolder().setAllowTmpContactsMessages(false);
    signInWithList(QStringLiteral(",msg:1:999000:stranger,msg:1:333:known"));
    ASSERT_TRUE(zztest::waitFor([&] { return !historyTexts(QStringLiteral("333")).isEmpty(); }, 10000));
    EXPECT_TRUE(historyTexts(QStringLiteral("999000")).isEmpty());
    EXPECT_FALSE(contact("999000"));
}

TEST_F(OscarDriver, ServerEditsAndTheUsersEditsWithTheirAcknowledgements)
{
    signInWithList(QStringLiteral(",ssi:0x1308:555:7:40:0,ssi:0x1309:Family:7:0:1,wait:0x1308:3,wait:0x130a:1,"
                                  "ssiack:0.0.0.2"));
    ASSERT_TRUE(zztest::waitFor([&] { return contact("555"); }, 10000));
    EXPECT_EQ(contact("555")->status()->zorqcode(), 0) << "a contact the server adds is offline until told otherwise";
    ASSERT_TRUE(zztest::waitFor(
        [&] { return account->contactList()->findGroup(QStringLiteral("7"))->name() == QLatin1String("Family"); }, 5000));

    AgentContact added;
    added.setEmail(QStringLiteral("777"));
    added.setNickname(QStringLiteral("Seven"));
    added.setGroupId(QStringLiteral("7"));
    client->addContact(&added, QString(), false);
    AgentContact moved(*contact("111"));
    moved.setGroupId(QStringLiteral("8"));
    client->modifyContact(&moved);
    Zorq::AgentContactGroup group;
    group.setName(QStringLiteral("New"));
    client->addContactGroup(&group);
    EXPECT_EQ(client->pendingEdits().size(), 4u);

    ASSERT_TRUE(zztest::waitFor([&] { return client->pendingEdits().empty(); }, 10000));
    const auto adds = sent(0x1308);
    const auto removes = sent(0x130A);
    ASSERT_EQ(adds.size(), 3u);
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(adds[0][QLatin1String("name")].toString(), QStringLiteral("777"));
    EXPECT_EQ(adds[1][QLatin1String("name")].toString(), QStringLiteral("111"));
    EXPECT_EQ(adds[1][QLatin1String("gid")].toInt(), 8) << "the move adds in the new group";
    EXPECT_EQ(removes[0][QLatin1String("gid")].toInt(), 7) << "and removes from the old one";
    EXPECT_EQ(removes[0][QLatin1String("iid")].toInt(), 101);
    EXPECT_EQ(adds[2][QLatin1String("type")].toInt(), 1);
    for (const int id : {adds[0][QLatin1String("iid")].toInt(), adds[1][QLatin1String("iid")].toInt(),
                         adds[2][QLatin1String("gid")].toInt()}) {
        EXPECT_GE(id, 15);
        EXPECT_LE(id, 28685);
    }
    // The refused group add reaches the listeners instead of hanging.
    EXPECT_TRUE(listener.operations.contains(QStringLiteral("777:1:")));
    const QStringList refused = listener.operations.filter(QStringLiteral(":0:"));
    ASSERT_EQ(refused.size(), 1) << listener.operations.join(u'|').toStdString();
    EXPECT_TRUE(refused[0].endsWith(QLatin1String("the server refused"))) << refused[0].toStdString();
    EXPECT_EQ(client->pendingOperationCount(), 0);
}

TEST_F(OscarDriver, SearchCheckedByThePeerAndItsRepliesAsProperty24)
{
    signInWithList(QStringLiteral(",wait:0x1502:3,search:420:424242:Nick,search:420:424242:Nick2,"
                                  "search:430:434343:Other"));
    accountEvents.events.clear();
    client->findContacts({{2, QStringLiteral("Nick")}, {5, QStringLiteral("2")}, {6, QStringLiteral("18")},
                          {7, QStringLiteral("30")}, {8, QStringLiteral("1")}, {1, QStringLiteral("mail.test")}});
    ASSERT_TRUE(zztest::waitFor([&] { return accountEvents.events.contains(QStringLiteral("prop:24")); }, 10000));
    const auto metas = sent(0x1502);
    ASSERT_EQ(metas.size(), 3u);
    EXPECT_EQ(metas[2][QLatin1String("subtype")].toInt(), 1375) << "no number: the details search";
    EXPECT_FALSE(metas[2][QLatin1String("tags")].toArray().isEmpty());
    const Zorq::AgentContactInfos* infos = account->profiles().contactInfos();
    ASSERT_EQ(infos->count(), 2) << "a second reply for one number replaces the first";
    EXPECT_EQ(infos->at(0)->getId(), QStringLiteral("424242"));
    EXPECT_EQ(infos->at(0)->nickname(), QStringLiteral("Nick2"));
    EXPECT_EQ(infos->at(1)->getId(), QStringLiteral("434343"));
}

TEST_F(OscarDriver, SearchesThatCannotBeAnsweredEndInPropertyError24)
{
    signInWithList(QStringLiteral(",wait:0x1502:3,searchfail"));
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"a number criterion that is not all digits",
         [&] { client->findContacts({{0, QStringLiteral("12a")}}); }},
        {"a profile of a non-numeric id", [&] {
             AgentContact c;
             c.setEmail(QStringLiteral("user@pexa.test"));
             client->requestContactInfo(c);
         }},
        {"a last reply without a result", [&] { client->findContacts({{0, QStringLiteral("1234")}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        accountEvents.events.clear();
        c.run();
        EXPECT_TRUE(zztest::waitFor(
            [&] { return accountEvents.events.filter(QStringLiteral("error:24")).size() == 1; }, 10000))
            << accountEvents.events.join(u'|').toStdString();
    }
    EXPECT_EQ(sent(0x1502).size(), 3u) << "only the last case reached the server";
}

TEST_F(OscarDriver, PersistentStatusWhileNotOnlineIsStoredATenthOfASecondLater)
{
    ASSERT_TRUE(startServer({}));
    settings.connection.loginPort = 1;  // refused: the connection keeps trying
    OscarCommunicationManager::setDefaultSettings(settings);
    makeAccount(QStringLiteral("123456789"));
    const auto away = account->standartStatusForZorqCode(2);
    ASSERT_TRUE(away);
    // Without a connection the account takes it at once.
    client->changeOnlineStatus(away, QString(), 2, QString(), true);
    EXPECT_EQ(account->selfContact()->status(), away);

    accounttest::FakeClock clock;
    CoreClock::setCurrent(&clock);
    client->startCommunication();
    ASSERT_TRUE(client->connection());
    const auto online = account->standartStatusForZorqCode(1);
    client->changeOnlineStatus(online, QString(), 0, QString(), true);
    EXPECT_EQ(client->connection()->userInfo().statusCode, online->code());
    EXPECT_EQ(account->selfContact()->status(), away) << "not yet";
    clock.advance(0.1);
    EXPECT_EQ(account->selfContact()->status()->code(), online->code());
    client->stopCommunication(false);
    CoreClock::setCurrent(nullptr);
}

// The own status goes out in one form at login and on a change, in either
// interface language: a status with a URI as code 0, the URI and its title as
// written; one without by its code alone.
TEST_F(OscarDriver, OwnStatusGoesOutInOneFormAtLoginAndOnEveryChange)
{
    ASSERT_TRUE(startServer({}));
    settings.connection.loginPort = 1;  // refused: the connection stays before the login
    OscarCommunicationManager::setDefaultSettings(settings);
    makeAccount(QStringLiteral("123456789"));
    const auto mood = account->standartStatusForUri(QStringLiteral("0pexamood22"));
    const auto online = account->standartStatusForZorqCode(1);
    ASSERT_TRUE(mood && online);
    const auto text = [](const TolvaneByteStream& s) {
        return QByteArray(reinterpret_cast<const char*>(s.data()), qsizetype(s.length()));
    };
    Platform::Bundle& bundle = Platform::Bundle::mainBundle();
    const QString before = bundle.language();
    for (const char* language : {"en", "ru"}) {
        ASSERT_TRUE(bundle.setLanguage(QLatin1String(language)));
        for (const auto& status : {mood, online}) {
            const bool byUri = status == mood;
            const uint16_t code = byUri ? 0 : uint16_t(online->code());
            const QByteArray uri = byUri ? QByteArray("0pexamood22") : QByteArray();
            const QByteArray title = byUri ? mood->title().toUtf8() : QByteArray();
            account->ownContact().setSelfContactOnlineStatus(status, status->uri(), -1);
            client->startCommunication();
            ASSERT_TRUE(client->connection());
            const OSCAR::UserInfo& info = client->connection()->userInfo();
            EXPECT_EQ(info.statusCode, code) << language << " login";
            EXPECT_EQ(text(info.statusUri), uri) << language << " login";
            EXPECT_EQ(text(info.statusTitle), title) << language << " login";
            client->changeOnlineStatus(byUri ? online : mood, QString(), -1, QString(), false);
            client->changeOnlineStatus(status, status->uri(), -1, QString(), false);
            EXPECT_EQ(info.statusCode, code) << language << " change";
            EXPECT_EQ(text(info.statusUri), uri) << language << " change";
            EXPECT_EQ(text(info.statusTitle), title) << language << " change";
            client->stopCommunication(false);
        }
    }
    bundle.setLanguage(before);
}

TEST_F(OscarDriver, TrustedCertificateSignsInOverHttps)
{
    ASSERT_TRUE(startServer({QStringLiteral("--screen-name"), QStringLiteral("user@pexa.test")}, true));
    settings.connection.caCertificates = QSslCertificate::fromPath(tmp.filePath(QStringLiteral("ca.pem")));
    ASSERT_EQ(settings.connection.caCertificates.size(), 1);
    OscarCommunicationManager::setDefaultSettings(settings);
    makeAccount(QStringLiteral("user@pexa.test")).startCommunication();
    ASSERT_TRUE(waitForEvent(QStringLiteral("setup_done")));
    EXPECT_EQ(server.count(QStringLiteral("http")), 3);
}

}  // namespace
