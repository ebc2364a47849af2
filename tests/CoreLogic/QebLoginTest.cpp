// The own-protocol client end to end against the test server
// (tests/servers/vesk_server.py): the login record checked field by field, the
// server's contact list on disk as Python reads it, refused logins, and how
// the account comes back after connection errors (or stops after a final one).
#include "AccountTestSupport.h"
#include "QebTestSupport.h"

#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/AgentConnection.h"
#include "ImClient/AgentMessage.h"
#include "ImClient/ConnectionTestSupport.h"
#include "ImClient/ImConnection.h"
#include "ImClient/VeskMessageTypes.h"
#include "ImClient/VeskServer.h"
#include "support/TestSupport.h"

#include "Platform/Bundle.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

using qebtest::temporaryContact;
using Zorq::AgentContact;

// A session script step that sends a packet of the type with the body.
QString packetStep(uint32_t type, const QByteArray& body)
{
    return QStringLiteral(",pkt:0x%1:%2").arg(type, 0, 16).arg(QString::fromLatin1(body.toHex()));
}

const QString kOleg = QStringLiteral("олег@zorq.test");

// A step that sends a message from Oleg.
QString olegSays(uint32_t id, uint32_t flags, const QString& text)
{
    using imctest::lps;
    using imctest::u32;
    return packetStep(Qeb::VESK_CS_MESSAGE_ACK,
                      u32(id) + u32(flags) + lps(qebtest::w1251(kOleg)) + lps(qebtest::utf16(text)) + lps({}));
}

class QebLoginTest : public ::testing::Test {
protected:
    QebLoginTest()
    {
        // The errors are checked by their keys: no text table, whatever an
        // application manager made earlier in the process pointed it at.
        IMC::ImConnection::setLocalizer({});
        QebCommunicationManager::registerClientType();
        Qeb::AgentConnection::setSequenceCounter(0);
        Qeb::AgentConnection::resetHeaderTemplate();
        Qeb::AgentMessageFactory::instance().setLastSequence(0);
    }
    ~QebLoginTest() override
    {
        account.reset();
        CommunicationManager::registerFactory(CommunicationManager::kQebCommunicationType, {});
        QebCommunicationManager::setDefaultSettings({});
    }

    bool startServer(const QStringList& args)
    {
        if (!server.start(args))
            return false;
        QebCommunicationManager::setDefaultSettings(
            qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
        return true;
    }

    // The main account user@zorq.test with the password, listened to.
    QebCommunicationManager& makeAccount(const QString& password)
    {
        account = std::make_unique<AccountConnection>(&app, 0, QStringLiteral("acc"), QStringLiteral("1_0"),
                                                      tmp.path() + QStringLiteral("/Accounts/acc"), true);
        account->setUserName(QStringLiteral("user"));
        account->setUserDomain(QStringLiteral("zorq.test"));
        account->setForcedUserPassword(password);
        app.mainClient = account->communicationManager();
        account->communicationManager()->addDelegate(&listener);
        return static_cast<QebCommunicationManager&>(*account->communicationManager());
    }

    QebCommunicationManager& startWith(const QebClientSettings& settings)
    {
        QebCommunicationManager::setDefaultSettings(settings);
        QebCommunicationManager& client = makeAccount(QStringLiteral("secret"));
        client.startCommunication();
        return client;
    }

    // Online, then failed, then online again: the states in that order.
    bool cameBackOnline() const
    {
        const qsizetype online = listener.states.indexOf(ConnectionState::kStateOnline);
        const qsizetype failed = online < 0 ? -1 : listener.states.indexOf(ConnectionState::kStateFailed, online);
        return failed >= 0 && listener.states.indexOf(ConnectionState::kStateOnline, failed) >= 0;
    }

    QTemporaryDir tmp;
    accounttest::TestApplicationManager app{tmp.path()};
    imctest::VeskServer server;
    qebtest::ClientListener listener;
    std::unique_ptr<AccountConnection> account;
};

TEST_F(QebLoginTest, FullLoginRecordThenTheServersListOnDisk)
{
    const QString uuid = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    app.defaults().setObject(Platform::PlistValue(uuid), QStringLiteral("UUID"));
    app.defaults().setObject(Platform::PlistValue(QStringLiteral("promo-7")), QStringLiteral("referer"));
    app.dataHolder().setUseNotificationCenter(true);
    app.dataHolder().setClassicLayout(false);
    app.dataHolder().saveLastQebMsgId(0x4000);

    const QString language = Platform::Bundle::mainBundle().language();
    const QJsonObject expected{
        {"user_agent", "client=\"macagent\" version=\"2.5\" build=\"431\""},
        {"client_desc", "Tolvane Linux Client 2.5.431 os=\"6.1.7\""},
        {"lang", language.isEmpty() ? QStringLiteral("ru") : language},
        {"stats", QJsonObject{{"44", uuid}, {"67", "Linux 6.1.7"}, {"79", "1440x900"},
                              {"69", QLocale::system().name()}, {"76", "Test Maker"}, {"131", "promo-7"},
                              {"133", ""}, {"184", 1}, {"183", 0}, {"185", 0}, {"186", 1}}},
        {"nested_blocks", 0},
        {"status", QJsonObject{{"status", 4}, {"spec_status_uri", "status_27"},
                               {"status_title", u"Влюблён по уши"_s}, {"status_desc", u"весна"_s}}},
    };
    ASSERT_TRUE(startServer({QStringLiteral("--password"), u"пароль7"_s, QStringLiteral("--expect-login"),
                             QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact)),
                             QStringLiteral("--session"), QStringLiteral("ack,clist:login")}));

    QebCommunicationManager& client = makeAccount(u"пароль7"_s);
    AgentContact* self = account->selfContact();
    self->setStatus(account->standartStatusForUri(QStringLiteral("status_27")));
    self->setStatusUri(QStringLiteral("status_27"));
    self->setStatusTitle(u"Влюблён по уши"_s);
    self->setStatusDescription(u"весна"_s);
    // What this client added on its own: one the server does not list, one it
    // lists, one removed meanwhile, and a conference member.
    Zorq::AgentContactList* held = account->contactList();
    for (const AgentContact& c : {temporaryContact(QStringLiteral("tmp@zorq.test")),
                                  temporaryContact(QStringLiteral("anna@zorq.test")),
                                  temporaryContact(QStringLiteral("old@zorq.test"), Zorq::kContactFlagRemoved)})
        held->addOrUpdateContact(&c);
    held->addTemporaryConferenceContact(temporaryContact(QStringLiteral("member@zorq.test")));

    client.startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return account->contactList()->findContact(u"олег@zorq.test"_s); }, 8000));
    ASSERT_TRUE(zztest::waitFor([&] { return server.packets(Qeb::VESK_CS_CHANGE_STATUS).size() == 1; }, 4000));
    EXPECT_EQ(server.failures(), QStringList());
    EXPECT_EQ(server.packets(Qeb::VESK_CS_LOGIN3).size(), 1u);
    // Message ids go on from the last one stored.
    EXPECT_EQ(server.packets(Qeb::VESK_CS_HELLO).at(0)[QLatin1String("seq")].toInteger(), 0x4001);
    EXPECT_TRUE(app.hooks.contains(QStringLiteral("contactListReceived:1")));
    EXPECT_EQ(client.statForKey(QStringLiteral("kZorqStatLoginCnt")), 1u);

    const zztest::ProcessResult check = zztest::runProcess(
        QStringLiteral("python3"), {zztest::sourceDir() + QStringLiteral("/tests/CoreLogic/qeb_clist_check.py"),
                                    account->accountStorageFileName(QStringLiteral("clist.plist"))});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();

    client.stopCommunication(false);
    EXPECT_EQ(client.agentConnection(), nullptr);
    // The last id used is stored; the server saw none beyond it.
    const uint32_t lastUsed = Qeb::AgentConnection::sequenceCounter();
    EXPECT_EQ(app.dataHolder().getLastQebMsgId(), lastUsed);
    for (const QJsonObject& packet : server.events(QStringLiteral("packet")))
        EXPECT_LE(packet[QLatin1String("seq")].toInteger(), lastUsed);
}

TEST_F(QebLoginTest, RefusedLoginIsReportedOnceWithoutReconnecting)
{
    const struct {
        const char* reason;
        const char* event;
    } cases[] = {{"ACCESS DENIED", "invalid:1"}, {"wrong password", "invalid:0"}};
    for (const auto& c : cases) {
        imctest::VeskServer refusing;
        ASSERT_TRUE(refusing.start({QStringLiteral("--session"), QStringLiteral("rej:") + QString::fromUtf8(c.reason)}));
        QebCommunicationManager::setDefaultSettings(
            qebtest::testSettings(refusing.redirectPort(0), refusing.redirectPort(1)));
        listener.events.clear();
        QebCommunicationManager& client = makeAccount(QStringLiteral("secret"));
        client.startCommunication();
        ASSERT_TRUE(zztest::waitFor([&] { return !listener.events.isEmpty(); }, 8000)) << c.reason;
        EXPECT_EQ(listener.events, QStringList{QString::fromUtf8(c.event)});
        ASSERT_TRUE(zztest::waitFor([&] { return client.agentConnection() == nullptr; }, 2000));
        QTest::qWait(800);  // more than the reconnect delay
        EXPECT_EQ(refusing.count(QStringLiteral("connect")), 1) << c.reason;
        EXPECT_EQ(refusing.count(QStringLiteral("redirect")), 1) << c.reason;
        EXPECT_FALSE(client.isActive());
        account.reset();
    }
}

// ---- connection errors: a new series, or a final stop ----

TEST_F(QebLoginTest, EveryErrorThatIsNotFinalReportsOfflineAndStartsANewSeries)
{
    // A header, then 10 of the 100 body bytes it announces, then nothing.
    const QString halfPacket = QStringLiteral("efbeadde160001000100000000200000640000000000000000000000") +
                               QString(32 + 20, u'0');
    const struct {
        const char* name;
        QStringList args;
        const char* errorKey;  // the error reported, empty for none
        int redirects;
        int connects;
    } cases[] = {
        {"logout by the server, reason 0",
         {"--session", "ack,logout:0", "--session", "ack"},
         "ErrorLoggedOutByServerUnkReason",
         2,
         2},
        {"a header announcing a body over the cap",
         {"--session", "ack,dlen:0x1000001", "--session", "ack"},
         "receiving incoming message header",
         2,
         2},
        {"four unusable redirect replies",
         {"--redirect", "empty", "--redirect", "nocolon", "--redirect", "port0", "--redirect", "empty", "--redirect",
          "ok", "--session", "ack"},
         "ErrorObtainingHostAddressUnkError",
         5,
         1},
        {"a packet half sent, then silence while our pings go out",
         {"--hello-period", "1", "--session", "ack,raw:" + halfPacket, "--session", "ack"},
         "ErrorServerConnectionLost",
         2,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        imctest::VeskServer peer;
        ASSERT_TRUE(peer.start(c.args));
        QebClientSettings settings = qebtest::testSettings(peer.redirectPort(0), peer.redirectPort(1));
        settings.connection.pingMinimum = 0.3;  // pings well inside the 2 s stall time-out
        listener.states.clear();
        listener.events.clear();
        QebCommunicationManager& client = startWith(settings);
        if (c.redirects == 5) {
            ASSERT_TRUE(zztest::waitFor([&] { return listener.states.contains(ConnectionState::kStateOnline); }, 8000));
            // The failed series was reported before the next one got online.
            const qsizetype failed = listener.states.indexOf(ConnectionState::kStateFailed);
            ASSERT_GE(failed, 0);
            EXPECT_LT(failed, listener.states.indexOf(ConnectionState::kStateOnline));
        } else {
            ASSERT_TRUE(zztest::waitFor([&] { return cameBackOnline(); }, 8000)) << listener.states.size();
        }
        if (*c.errorKey) {
            ASSERT_FALSE(listener.events.isEmpty());
            // The connection shows its key as it stands where no table is set.
            const QString key = QString::fromLatin1(c.errorKey);
            EXPECT_TRUE(listener.events.first().contains(key)) << listener.events.first().toStdString();
        } else {
            EXPECT_TRUE(listener.events.isEmpty()) << listener.events.join(u';').toStdString();
        }
        EXPECT_EQ(peer.count(QStringLiteral("redirect")), c.redirects);
        EXPECT_EQ(peer.count(QStringLiteral("connect")), c.connects);
        EXPECT_NE(client.agentConnection(), nullptr);
        account.reset();
    }
}

// A packet the sign-on waits for that comes damaged ends the attempt as a
// connection error does (told, a new series after the back-off), and the next
// sign-in takes the whole list: the greeting's answer, a refusal cut inside
// its reason (no final refusal, then), the session's first list cut at a few
// places. The messages that came whole in the same read behind a damaged list
// are read first: stored and receipted on that connection, one that wants no
// receipt too (the server never sends it again); offered again, the receipted
// one is known. Behind a greeting or a refusal nothing is read.
TEST_F(QebLoginTest, DamagedSignOnPacketsEndTheAttemptAndTheNextSignsIn)
{
    using imctest::lps;
    using imctest::u32;
    const QString receipted = olegSays(31, 0, u"после списка"_s);
    const QByteArray fullMask = qebtest::kFullContactMask;
    const struct {
        const char* name;
        QString before;   // up to the damaged packet
        QString damaged;  // sent in one write with the messages behind it
        bool readBehind;
    } cases[] = {
        {"greeting answered with nothing", "hello:,ack", {}, false},
        {"greeting answer cut to two bytes", "hello:0a00,ack", {}, false},
        {"refusal cut inside its reason", "rejshort", {}, false},
        {"empty list", "ack", packetStep(Qeb::VESK_CS_CONTACT_LIST2, {}), true},
        {"list cut in its status", "ack", packetStep(Qeb::VESK_CS_CONTACT_LIST2, QByteArray(2, '\0')), true},
        {"list whose group count runs past its groups", "ack",
         packetStep(Qeb::VESK_CS_CONTACT_LIST2, u32(0) + u32(5) + lps("us") + lps(fullMask)), true},
        {"list cut inside a contact", "ack",
         packetStep(Qeb::VESK_CS_CONTACT_LIST2, imctest::contactListHead("us", fullMask) + u32(0) + u32(0) + lps("a")),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The account's history goes on from case to case: this one's own text.
        const QString unreceipted = u"без квитанции: "_s + QLatin1String(c.name);
        const QString noReceipt = olegSays(32, Zorq::kMessageFlagNoReceipt, unreceipted);
        imctest::VeskServer peer;
        ASSERT_TRUE(peer.start({QStringLiteral("--session"),
                                c.before + ",hold" + c.damaged + receipted + noReceipt + ",release",
                                QStringLiteral("--session"), QStringLiteral("ack,clist:login") + receipted}));
        listener.states.clear();
        listener.events.clear();
        startWith(qebtest::testSettings(peer.redirectPort(0), peer.redirectPort(1)));
        ASSERT_TRUE(zztest::waitFor(
            [&] {
                const auto receipts = peer.packets(Qeb::VESK_CS_MESSAGE_RECV);
                return !receipts.empty() && receipts.back()[QLatin1String("conn")].toInt() == 2;
            },
            10000));
        EXPECT_NE(account->contactList()->findContact(kOleg), nullptr);
        const QStringList stored = accounttest::archiveTexts(*account, kOleg);
        EXPECT_EQ(stored.count(u"после списка"_s), 1) << stored.join(u';').toStdString();
        EXPECT_EQ(stored.count(unreceipted), c.readBehind ? 1 : 0) << stored.join(u';').toStdString();
        QList<int> receiptsOn;
        for (const QJsonObject& receipt : peer.packets(Qeb::VESK_CS_MESSAGE_RECV))
            receiptsOn << receipt[QLatin1String("conn")].toInt();
        EXPECT_EQ(receiptsOn, c.readBehind ? QList<int>({1, 2}) : QList<int>{2});
        EXPECT_EQ(peer.count(QStringLiteral("connect")), 2);
        ASSERT_EQ(listener.events.size(), 1) << listener.events.join(u';').toStdString();
        EXPECT_TRUE(listener.events[0].contains(QLatin1String("ErrorPacketTruncated"))) << listener.events[0].toStdString();
        account.reset();
    }
}

// A message the server writes apart from a damaged first list, behind it, is
// read before the attempt ends whatever moment it arrives: there before the
// client reads the list, arriving while the client handles that read, or
// once the client has written what it owed and ended its side of the stream.
// It asks no receipt, so the server never offers it again: it is stored. The
// receipted one the client is held in is stored once, offered again.
TEST_F(QebLoginTest, AMessageWrittenApartFromADamagedListIsReadWheneverItArrives)
{
    using imctest::lps;
    using imctest::u32;
    const QString damaged =
        packetStep(Qeb::VESK_CS_CONTACT_LIST2,
                   imctest::contactListHead("us", qebtest::kFullContactMask) + u32(0) + u32(0) + lps("a"));
    const QString go = tmp.filePath(QStringLiteral("go"));
    // %1 the first message, %2 the apart one.
    const struct {
        const char* name;
        QString script;
        bool holdInFirst;  // the client is held in its handling of the first message until the apart one is written
    } cases[] = {
        {"there before the client reads the list", "ack%1,await:" + go + damaged + "%2", true},
        {"arriving while the client handles the list's read", "ack,hold" + damaged + "%1,release,await:" + go + "%2",
         true},
        {"arriving after the client ended its side", "ack,hold" + damaged + "%1,release,ended%2", false},
    };
    accounttest::RecordingDelegate accountEvents;
    uint32_t id = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(go);
        // The account's history goes on from case to case: this one's own messages.
        const QString heldText = u"держит клиента: "_s + QLatin1String(c.name);
        const QString apartText = u"отдельно: "_s + QLatin1String(c.name);
        const QString first = olegSays(++id, 0, heldText);
        imctest::VeskServer peer;
        ASSERT_TRUE(peer.start({QStringLiteral("--session"),
                                c.script.arg(first, olegSays(++id, Zorq::kMessageFlagNoReceipt, apartText)),
                                QStringLiteral("--session"), QStringLiteral("ack,clist:login") + first}));
        listener.events.clear();
        QebClientSettings settings = qebtest::testSettings(peer.redirectPort(0), peer.redirectPort(1));
        QebCommunicationManager::setDefaultSettings(settings);
        QebCommunicationManager& client = makeAccount(QStringLiteral("secret"));
        account->addDelegate(&accountEvents);
        bool held = false;
        accountEvents.onEvent = [&](const QString& event) {
            if (!c.holdInFirst || held || event != u"came:"_s + kOleg + u':' + heldText)
                return;
            held = true;
            QFile file(go);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            EXPECT_TRUE(accounttest::waitWithoutEvents([&] {
                const auto sent = peer.events(QStringLiteral("sent"));
                return std::ranges::count_if(sent, [](const QJsonObject& e) {
                           return e[QLatin1String("type")].toInt() == int(Qeb::VESK_CS_MESSAGE_ACK);
                       }) == 2;
            })) << "the apart message written";
        };
        client.startCommunication();
        ASSERT_TRUE(zztest::waitFor(
            [&] {
                const auto receipts = peer.packets(Qeb::VESK_CS_MESSAGE_RECV);
                return !receipts.empty() && receipts.back()[QLatin1String("conn")].toInt() == 2;
            },
            10000));
        accountEvents.onEvent = {};
        EXPECT_EQ(held, c.holdInFirst);
        const QStringList stored = accounttest::archiveTexts(*account, kOleg);
        EXPECT_EQ(stored.count(apartText), 1) << stored.join(u';').toStdString();
        EXPECT_EQ(stored.count(heldText), 1) << stored.join(u';').toStdString();
        EXPECT_EQ(peer.count(QStringLiteral("connect")), 2);
        ASSERT_EQ(listener.events.size(), 1) << listener.events.join(u';').toStdString();
        EXPECT_TRUE(listener.events[0].contains(QLatin1String("ErrorPacketTruncated")))
            << listener.events[0].toStdString();
        account.reset();
    }
}

// What the socket holds behind a damaged list is read as far as it held it
// when the attempt began to end, and what comes later only until the end's
// own time is over: a server that never stops sending cannot hold the
// attempt open, and the next one signs in.
TEST_F(QebLoginTest, AStreamThatNeverStopsBehindADamagedListDoesNotHoldTheAttempt)
{
    ASSERT_TRUE(
        server.start({QStringLiteral("--session"),
                      "ack,hold" + packetStep(Qeb::VESK_CS_CONTACT_LIST2, {}) + ",release,flap:" + kOleg + ":100000000",
                      QStringLiteral("--session"), QStringLiteral("ack,clist:login")}));
    startWith(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    ASSERT_TRUE(zztest::waitFor([&] { return cameBackOnline() && account->contactList()->findContact(kOleg); }, 20000));
    EXPECT_EQ(server.count(QStringLiteral("connect")), 2);
}

// A sign-on that fails at every attempt, in whichever phase, is one outage:
// the delays before the next series grow to the longest on the core's clock
// and the user is told of it at most once (silence before the login answer
// is not told), also when the attempts fail at different steps, as after a
// session lost to a server that went away. A session that completes, its
// list in place, and is dropped before it has stayed up its trial (here 50 s
// on the clock) is one more failed attempt of the outage; one dropped after
// it starts over at the first delay each time, each drop a new outage told
// again.
TEST_F(QebLoginTest, SignOnFailingAtEveryAttemptBacksOffToTheLongestDelayAndIsToldOnce)
{
    const std::vector<double> growing = {0.3, 0.6, 1.2, 1.2};
    const QString drop = tmp.filePath(QStringLiteral("drop"));
    const QStringList upUntilDropped = {QStringLiteral("--session"), "ack,clist:login,await:" + drop + ",drop"};
    constexpr int kEachFailure = -1;
    const struct {
        const char* name;
        QStringList serverArgs;  // the redirect mode or session script repeats at every attempt
        double upFor;            // seconds on the clock each signed-on session stays up before it is dropped
        std::vector<double> delays;
        int told;
        bool stopServer = false;  // the server goes away once the first session has signed on
    } cases[] = {
        {"redirect reply unusable", {QStringLiteral("--redirect"), QStringLiteral("empty")}, 0, growing, 1},
        {"greeting answer cut", {QStringLiteral("--session"), QStringLiteral("hello:0a00,ack")}, 0, growing, 1},
        {"login never answered", {QStringLiteral("--session"), QStringLiteral("silent")}, 0, growing, 0},
        {"first list damaged", {QStringLiteral("--session"), QStringLiteral("ack,pkt:0x1037:")}, 0, growing, 1},
        {"dropped before the list", {QStringLiteral("--session"), QStringLiteral("ack,drop")}, 0, growing, 1},
        {"completes, then dropped at once",
         {QStringLiteral("--session"), QStringLiteral("ack,clist:login,drop")},
         0,
         growing,
         1},
        {"completes, then dropped after 0.1 s", upUntilDropped, 0.1, growing, 1},
        {"completes, then dropped after 1 s", upUntilDropped, 1, growing, 1},
        {"completes, then dropped after 10 s", upUntilDropped, 10, growing, 1},
        {"completes, stays up its trial, then dropped", upUntilDropped, 50, {0.3, 0.3, 0.3}, kEachFailure},
        {"signed on, the server goes away: its ports refuse",
         {QStringLiteral("--session"), QStringLiteral("ack,clist:login")},
         0,
         growing,
         1,
         true},
        {"dropped after the sign-on, then the redirect reply unusable",
         {"--redirect", "ok", "--redirect", "empty", "--session", "ack,clist:login,drop"},
         0,
         growing,
         1},
        {"login never answered, then the redirect reply unusable",
         {"--redirect", "ok", "--redirect", "empty", "--session", "silent"},
         0,
         growing,
         1},
        {"each attempt failing at another step",
         {"--redirect", "ok", "--redirect", "ok", "--redirect", "ok", "--redirect", "ok", "--redirect", "empty",
          "--session", "ack,clist:login,drop", "--session", "hello:0a00,ack", "--session", "ack,logout:0", "--session",
          "ack,pkt:0x1037:"},
         0,
         growing,
         1},
    };
    accounttest::FakeClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(drop);
        imctest::VeskServer peer;
        ASSERT_TRUE(peer.start(c.serverArgs));
        listener.states.clear();
        listener.events.clear();
        QebClientSettings settings = qebtest::testSettings(peer.redirectPort(0), peer.redirectPort(1));
        settings.timings.connectTimeout = 0.5;
        settings.backoff = {0.3, 2.0, 1.2, 0.0, 50.0};
        startWith(settings);
        const auto failures = [&] { return listener.states.count(ConnectionState::kStateFailed); };
        const auto triedAgain = [&] { return listener.states.last() != ConnectionState::kStateFailed; };
        // Signed on, the session's trial runs on the clock: it stays up that
        // long, then the server drops it.
        const auto liveThrough = [&] {
            if (c.upFor <= 0)
                return;
            ASSERT_TRUE(
                zztest::waitFor([&] { return std::ranges::count(clock.pendingIntervals(), 50.0) == 1; }, 10000));
            clock.advance(c.upFor);
            QFile file(drop);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const qsizetype failed = failures();
            ASSERT_TRUE(zztest::waitFor([&] { return failures() > failed; }, 10000));
            QFile::remove(drop);
        };
        liveThrough();
        if (c.stopServer) {
            ASSERT_TRUE(
                zztest::waitFor([&] { return std::ranges::count(clock.pendingIntervals(), 50.0) == 1; }, 10000));
            peer.stop();
        }
        ASSERT_TRUE(zztest::waitFor([&] { return failures() >= 1; }, 10000));
        for (const double delay : c.delays) {
            SCOPED_TRACE(delay);
            const qsizetype failed = failures();
            ASSERT_FALSE(triedAgain());
            clock.advance(delay - 0.01);
            EXPECT_FALSE(triedAgain()) << "not before its time";
            clock.advance(0.01);
            EXPECT_TRUE(triedAgain());
            liveThrough();
            ASSERT_TRUE(zztest::waitFor([&] { return failures() > failed; }, 10000));
        }
        EXPECT_EQ(listener.events.size(), c.told == kEachFailure ? failures() : c.told)
            << listener.events.join(u';').toStdString();
        account.reset();
    }
}

// An outage told, a later attempt signs on and the server ends the session
// for a sign-in elsewhere: the account stops there and does not try again,
// as the outage's alert said it would, so that is told too.
TEST_F(QebLoginTest, AnOutageEndingInAFinalStopTellsTheStop)
{
    accounttest::FakeClock clock;
    imctest::VeskServer peer;
    ASSERT_TRUE(peer.start({"--session", "ack,clist:login,drop", "--session", "ack,clist:login,logout:0x10"}));
    QebClientSettings settings = qebtest::testSettings(peer.redirectPort(0), peer.redirectPort(1));
    settings.backoff = {0.3, 2.0, 1.2, 0.0, 50.0};
    QebCommunicationManager& client = startWith(settings);
    ASSERT_TRUE(zztest::waitFor([&] { return listener.states.contains(ConnectionState::kStateFailed); }, 10000));
    clock.advance(0.3);
    ASSERT_TRUE(zztest::waitFor([&] { return listener.states.last() == ConnectionState::kStateIdle; }, 10000))
        << listener.events.join(u';').toStdString();
    clock.advance(0.01);  // the client's stop, a moment after
    ASSERT_TRUE(zztest::waitFor([&] { return client.agentConnection() == nullptr; }, 10000));
    EXPECT_EQ(listener.events, (QStringList{QStringLiteral("error:ErrorServerConnectionLost"),
                                            QStringLiteral("error:ErrorLoggedOutByServerDoubleLogin")}));
    EXPECT_FALSE(client.isActive());
}

// Going offline by hand tells nothing, at whatever moment: signed on, while
// the redirect server is awaited, or while an outage told already backs off.
// Nothing is tried again after it either.
TEST_F(QebLoginTest, GoingOfflineByHandTellsNothing)
{
    const QString never = tmp.filePath(QStringLiteral("never"));
    const struct {
        const char* name;
        QStringList serverArgs;
        ConnectionState stopIn;
        int toldBefore;
    } cases[] = {
        {"signed on", {"--session", "ack,clist:login"}, ConnectionState::kStateOnline, 0},
        {"the redirect answer awaited", {"--redirect", "await:" + never}, ConnectionState::kStateRedirect, 0},
        {"an outage told, backing off", {"--redirect", "empty"}, ConnectionState::kStateFailed, 1},
    };
    accounttest::FakeClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        imctest::VeskServer peer;
        ASSERT_TRUE(peer.start(c.serverArgs));
        listener.states.clear();
        listener.events.clear();
        QebClientSettings settings = qebtest::testSettings(peer.redirectPort(0), peer.redirectPort(1));
        settings.backoff = {0.3, 2.0, 1.2, 0.0, 50.0};
        QebCommunicationManager& client = startWith(settings);
        const bool signedOn = c.stopIn == ConnectionState::kStateOnline;
        const auto onTrial = [&] { return std::ranges::count(clock.pendingIntervals(), 50.0) == 1; };
        ASSERT_TRUE(zztest::waitFor(
            [&] {
                return listener.states.contains(c.stopIn) && peer.count(QStringLiteral("redirect")) >= 1 &&
                       (!signedOn || onTrial());
            },
            10000));
        const int redirects = peer.count(QStringLiteral("redirect"));
        client.stopCommunication(false);
        ASSERT_TRUE(zztest::waitFor([&] { return !signedOn || peer.count(QStringLiteral("closed")) == 1; }, 10000));
        clock.advance(60);  // past every delay and trial
        EXPECT_EQ(listener.events.size(), c.toldBefore) << listener.events.join(u';').toStdString();
        EXPECT_EQ(peer.count(QStringLiteral("redirect")), redirects);
        EXPECT_FALSE(client.isActive());
        account.reset();
    }
}

// A list the server sends later in a session that comes damaged is dropped,
// and the account signs on again once the back-off's first delay is over
// (the service sends its list at a sign-on only): the server's list, with a
// contact the account did not have, is then in place. Nothing is told.
TEST_F(QebLoginTest, DamagedLaterListSignsOnAgainAfterTheBackOff)
{
    accounttest::FakeClock clock;
    imctest::VeskServer peer;
    ASSERT_TRUE(peer.start({QStringLiteral("--session"), QStringLiteral("ack,clist:crowd,pkt:0x1037:0000"),
                            QStringLiteral("--session"), QStringLiteral("ack,clist:login")}));
    QebClientSettings settings = qebtest::testSettings(peer.redirectPort(0), peer.redirectPort(1));
    settings.backoff = {0.3, 2.0, 1.2, 0.0};
    startWith(settings);
    const QString oleg = u"олег@zorq.test"_s;
    const auto backOffPending = [&] { return std::ranges::count(clock.pendingIntervals(), 0.3) > 0; };
    ASSERT_TRUE(zztest::waitFor(
        [&] { return account->contactList()->findContact(u"c01@zorq.test"_s) && backOffPending(); }, 10000));
    EXPECT_EQ(account->contactList()->findContact(oleg), nullptr);
    clock.advance(0.29);
    EXPECT_EQ(listener.states.count(ConnectionState::kStateFailed), 0) << "not before its time";
    clock.advance(0.01);
    ASSERT_TRUE(zztest::waitFor([&] { return account->contactList()->findContact(oleg) != nullptr; }, 10000));
    EXPECT_EQ(peer.count(QStringLiteral("connect")), 2);
    EXPECT_TRUE(listener.events.isEmpty()) << listener.events.join(u';').toStdString();
}

TEST_F(QebLoginTest, LogoutForASecondLoginIsFinal)
{
    ASSERT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,logout:0x10")}));
    QebCommunicationManager& client = startWith(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    ASSERT_TRUE(zztest::waitFor([&] { return !listener.events.isEmpty(); }, 8000));
    EXPECT_EQ(listener.events.first(), QStringLiteral("error:ErrorLoggedOutByServerDoubleLogin"));
    ASSERT_TRUE(zztest::waitFor([&] { return client.agentConnection() == nullptr; }, 2000));
    QTest::qWait(1000);  // several reconnect delays
    EXPECT_EQ(server.count(QStringLiteral("connect")), 1);
    EXPECT_FALSE(client.isActive());
    EXPECT_EQ(listener.states.last(), ConnectionState::kStateIdle);
    EXPECT_TRUE(client.wasConnectionError());
}

// A refusing redirect port counts as a failed attempt: the next goes to the other one.
TEST_F(QebLoginTest, RefusingRedirectPortFallsOverToTheOtherPort)
{
    ASSERT_TRUE(server.start({}));
    QebCommunicationManager& client =
        startWith(qebtest::testSettings(server.closedPort(), server.redirectPort(1)));
    ASSERT_TRUE(zztest::waitFor([&] { return listener.states.contains(ConnectionState::kStateOnline); }, 5000));
    const std::vector<QJsonObject> redirects = server.events(QStringLiteral("redirect"));
    ASSERT_EQ(redirects.size(), 1u);
    EXPECT_EQ(redirects[0].value(QStringLiteral("port_index")).toInt(), 1);
    EXPECT_FALSE(listener.states.contains(ConnectionState::kStateFailed));  // within one series: nothing to report
    EXPECT_TRUE(listener.events.isEmpty());
    EXPECT_EQ(client.connectionState(), ConnectionState::kStateOnline);
}

}  // namespace
