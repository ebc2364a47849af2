// How a second-service account meets a login that fails, against the test
// peer: which refusals stop it with the wrong-password alert, which ones are
// shown once (in the user's words) and tried again after growing delays on
// the core's clock, a BOS session that fails before its sign-on completes
// likewise, and that a new outage is shown again.
#include "DriverTestSupport.h"

#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "ImClient/ImConnection.h"
#include "Platform/Bundle.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <functional>
#include <ostream>

using namespace oscartest;

namespace {

using Platform::loc;

struct Refusal {
    const char* name;
    QStringList serverArgs;
    QString login;
    bool tls;
    // The text the account's listeners get; empty for an invalid login.
    std::function<QString()> shown;
};

void PrintTo(const Refusal& refusal, std::ostream* os)
{
    *os << refusal.name;
}

// The back-off runs on a clock the test advances: 0.3 s doubling up to 2 s,
// exact; a signed-on session's trial lasts 50 s on it.
class OscarRetries : public DriverFixture {
protected:
    OscarRetries()
    {
        IMC::ImConnection::setLocalizer([](const QString& key) { return Zorq::loc(key); });
        CoreClock::setCurrent(&clock);
    }
    ~OscarRetries() override
    {
        if (client)
            client->stopCommunication(false);
        EXPECT_EQ(numbersMaySkip ? failuresBesidesSkippedNumbers() : server.failures(), QStringList());
        CoreClock::setCurrent(nullptr);
        IMC::ImConnection::setLocalizer({});
    }

    // Short waits for what never answers.
    void start(const QStringList& serverArgs, const QString& login, bool tls = false)
    {
        ASSERT_TRUE(startServer(serverArgs + QStringList{QStringLiteral("--screen-name"), login}, tls));
        settings.timings.connectTimeout = 0.5;
        settings.connection.webRequestTimeout = 0.5;
        settings.backoff.provenSession = kTrial;
        OscarCommunicationManager::setDefaultSettings(settings);
        makeAccount(login).startCommunication();
    }
    int failures() const { return int(listener.states.count(ConnectionState::kStateFailed)); }
    int attempts() const { return int(listener.states.count(ConnectionState::kStateConnecting)); }
    // After each failure the next attempt starts when its delay is over, not
    // before; with `upFor`, each signed-on session stays up that long first.
    void expectDelays(const std::vector<double>& delays, double upFor = 0)
    {
        liveThrough(upFor);
        ASSERT_TRUE(zztest::waitFor([&] { return failures() >= 1; }, 10000));
        for (const double delay : delays) {
            SCOPED_TRACE(delay);
            const int tried = attempts();
            const int failed = failures();
            clock.advance(delay - 0.01);
            EXPECT_EQ(attempts(), tried) << "not before its time";
            clock.advance(0.01);
            EXPECT_GT(attempts(), tried);
            liveThrough(upFor);
            ASSERT_TRUE(zztest::waitFor([&] { return failures() > failed; }, 10000));
        }
    }
    // Once the session has signed on (its trial runs on the clock), it stays
    // up `upFor` seconds and then the peer, in await:DROP, drops it.
    void liveThrough(double upFor)
    {
        if (upFor <= 0)
            return;
        ASSERT_TRUE(zztest::waitFor([&] { return std::ranges::count(clock.pendingIntervals(), kTrial) == 1; }, 10000));
        clock.advance(upFor);
        const int failed = failures();
        QFile file(dropFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(zztest::waitFor([&] { return failures() > failed; }, 10000));
        QFile::remove(dropFile());
    }
    QString dropFile() const { return tmp.filePath(QStringLiteral("drop")); }

    static constexpr double kTrial = 50.0;
    accounttest::FakeClock clock;
    bool numbersMaySkip = false;
};

class OscarLoginFailure : public OscarRetries, public ::testing::WithParamInterface<Refusal> {
protected:
    void start(const Refusal& refusal) { OscarRetries::start(refusal.serverArgs, refusal.login, refusal.tls); }
};

TEST_P(OscarLoginFailure, StopsOnRefusedCredentialsElseTellsOnceAndRetriesLater)
{
    const Refusal& refusal = GetParam();
    start(refusal);
    ASSERT_TRUE(zztest::waitFor([&] { return failures() >= 1 || !listener.invalidLogins.isEmpty(); }, 10000));

    if (!refusal.shown) {
        EXPECT_EQ(listener.invalidLogins, QList<bool>{false}) << "the wrong-password alert";
        EXPECT_TRUE(listener.errors.isEmpty()) << listener.errors.join(u'|').toStdString();
        clock.advance(10.0);
        QTest::qWait(300);
        EXPECT_EQ(attempts(), 1) << "nothing is tried again";
        EXPECT_EQ(client->connectionState(), ConnectionState::kStateIdle);
        return;
    }
    EXPECT_TRUE(listener.invalidLogins.isEmpty());
    ASSERT_EQ(listener.errors, QStringList{refusal.shown()});
    // Each further attempt waits twice as long: 0.3 s, 0.6 s, 1.2 s.
    expectDelays({0.3, 0.6, 1.2});
    EXPECT_EQ(listener.errors.size(), 1) << "told once per outage: " << listener.errors.join(u'|').toStdString();
    EXPECT_TRUE(listener.invalidLogins.isEmpty());
    EXPECT_NE(client->connectionState(), ConnectionState::kStateIdle) << "still trying";
}

// The reason as the table words it, inside the failure's text.
QString serverFailed(const char* reasonKey, const char* value)
{
    return Platform::StringWithFormat(loc("ErrorLoginServerFailed"),
                                      Platform::StringWithFormat(loc(reasonKey), QString::fromLatin1(value)));
}

// A refusal by code with the server's text: ours, then the server's words.
QString refusedWithText()
{
    const QString ours = Platform::StringWithFormat(
        loc("ErrorInvalidLogin"), Platform::StringWithFormat(loc("ErrorInvalidLoginServerCode"), QStringLiteral("24")));
    return Platform::StringWithFormat(loc("ErrorInvalidLoginServerSaid"), ours,
                                      QStringLiteral("Rate limit exceeded, try later"));
}

const QString kNumber = QStringLiteral("123456789");
const QString kMail = QStringLiteral("user@pexa.test");
QStringList login(const char* mode)
{
    return {QStringLiteral("--login"), QString::fromLatin1(mode)};
}
QStringList web(const char* mode)
{
    return {QStringLiteral("--web"), QString::fromLatin1(mode)};
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, OscarLoginFailure,
    ::testing::Values(
        Refusal{"CredentialCode", login("refuse"), kNumber, false, {}},
        Refusal{"WebPasswordRefused", web("wrongpassword"), kMail, false, {}},
        Refusal{"CodeOnly", login("codeonly"), kNumber, false,
                [] {
                    return Platform::StringWithFormat(
                        loc("ErrorInvalidLogin"),
                        Platform::StringWithFormat(loc("ErrorInvalidLoginServerCode"), QStringLiteral("24")));
                }},
        // The server's own words come beside the client's.
        Refusal{"CodeWithText", login("ratelimit"), kNumber, false,
                refusedWithText},
        Refusal{"WebHttp500", web("http500"), kMail, false, [] { return serverFailed("ErrorLoginServerHttpStatus", "500"); }},
        Refusal{"WebStatus500", web("status500"), kMail, false, [] { return serverFailed("ErrorLoginServerStatus", "500"); }},
        Refusal{"MalformedWebReply", web("nochallenge"), kMail, false,
                [] { return loc("ErrorLoginServerReplyUnreadable"); }},
        Refusal{"MalformedLoginReply", login("badaddr"), kNumber, false,
                [] { return loc("ErrorLoginServerReplyUnreadable"); }},
        Refusal{"RefusedBosPort", login("deadbos"), kNumber, false, [] { return loc("ErrorServerNotReachable"); }},
        Refusal{"SilentLoginServer", login("silent"), kNumber, false, [] { return loc("ErrorServerDidNotAnswer"); }},
        Refusal{"LoginServerWithoutReply", login("mute"), kNumber, false,
                [] { return loc("ErrorServerDidNotAnswer"); }},
        Refusal{"WebTimeout", web("silent"), kMail, false, [] { return loc("ErrorServerDidNotAnswer"); }},
        Refusal{"UntrustedCertificate", {}, kMail, true, [] { return loc("ErrorServerCertificateNotTrusted"); }}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// In Russian every text the account shows comes whole from the table: no
// English piece but the server's own words (and the name HTTP).
class OscarLoginFailureInRussian : public OscarLoginFailure {
protected:
    OscarLoginFailureInRussian() : _language(Platform::Bundle::mainBundle().language())
    {
        Platform::Bundle::mainBundle().setLanguage(QStringLiteral("ru"));
    }
    ~OscarLoginFailureInRussian() override { Platform::Bundle::mainBundle().setLanguage(_language); }

private:
    QString _language;
};

TEST_P(OscarLoginFailureInRussian, TextsComeWholeFromTheTables)
{
    start(GetParam());
    ASSERT_TRUE(zztest::waitFor([&] { return !listener.errors.isEmpty(); }, 10000));
    ASSERT_EQ(listener.errors, QStringList{GetParam().shown()});
    QString ours = listener.errors.at(0);
    ours.remove(QStringLiteral("Rate limit exceeded, try later")).remove(QStringLiteral("HTTP"));
    EXPECT_FALSE(ours.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) << ours.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Shown, OscarLoginFailureInRussian,
    ::testing::Values(Refusal{"CodeWithText", login("ratelimit"), kNumber, false,
                              refusedWithText},
                      Refusal{"WebHttp500", web("http500"), kMail, false,
                              [] { return serverFailed("ErrorLoginServerHttpStatus", "500"); }},
                      Refusal{"WebStatus500", web("status500"), kMail, false,
                              [] { return serverFailed("ErrorLoginServerStatus", "500"); }},
                      Refusal{"SilentLoginServer", login("silent"), kNumber, false,
                              [] { return loc("ErrorServerDidNotAnswer"); }}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A BOS session that fails at every attempt before its sign-on completed
// (the setup done and the whole list taken), at whichever step, is one
// outage: the delays grow to the longest and it is told once. So is one
// that completes and is dropped before its trial is over. One that stays up
// its trial before the server drops it starts over at the first delay and
// is told each time.
struct BosFailure {
    const char* name;
    const char* script;  // the peer's BOS script, at every attempt; LIST the two-part list, DROP the drop file
    double upFor;        // seconds on the clock each signed-on session stays up before it is dropped
    std::vector<double> delays;
    bool toldOnce;
};

void PrintTo(const BosFailure& failure, std::ostream* os)
{
    *os << failure.name;
}

class OscarBosFailure : public OscarRetries, public ::testing::WithParamInterface<BosFailure> {
protected:
    OscarBosFailure() { numbersMaySkip = true; }
};

TEST_P(OscarBosFailure, BacksOffUntilASessionStaysUp)
{
    const QString list = zztest::sourceDir() + QStringLiteral("/tests/OscarClient/Driver/two_part_list.json");
    start({QStringLiteral("--bos"), QString::fromLatin1(GetParam().script)
                                        .replace(QStringLiteral("LIST"), list)
                                        .replace(QStringLiteral("DROP"), dropFile())},
          kNumber);
    expectDelays(GetParam().delays, GetParam().upFor);
    if (GetParam().toldOnce)
        EXPECT_EQ(listener.errors.size(), 1) << listener.errors.join(u'|').toStdString();
    else
        EXPECT_EQ(listener.errors.size(), failures()) << listener.errors.join(u'|').toStdString();
    EXPECT_TRUE(listener.invalidLogins.isEmpty());
}

const std::vector<double> kGrowing = {0.3, 0.6, 1.2, 2.0, 2.0};
constexpr const char* kUpUntilDropped = "setup,list:LIST,await:DROP,drop";

INSTANTIATE_TEST_SUITE_P(
    , OscarBosFailure,
    ::testing::Values(BosFailure{"ServerReadyCut", "cut:0x0103:header,setup,list:LIST", 0, kGrowing, true},
                      BosFailure{"RateClassesCut", "cut:0x0107:prefix,setup,list:LIST", 0, kGrowing, true},
                      BosFailure{"OwnInformationCut", "cut:0x010f:data:3,setup,list:LIST", 0, kGrowing, true},
                      BosFailure{"PrivacyRightsCut", "cut:0x0903:prefix,setup,list:LIST", 0, kGrowing, true},
                      BosFailure{"ListPartCut", "cut:0x1306:data:12,setup,list:LIST", 0, kGrowing, true},
                      BosFailure{"DroppedBeforeTheList", "setup,drop", 0, kGrowing, true},
                      BosFailure{"CompletesThenDroppedAtOnce", "setup,list:LIST,drop", 0, kGrowing, true},
                      BosFailure{"CompletesThenDroppedAfterATenthOfASecond", kUpUntilDropped, 0.1, kGrowing, true},
                      BosFailure{"CompletesThenDroppedAfterASecond", kUpUntilDropped, 1, kGrowing, true},
                      BosFailure{"CompletesThenDroppedAfterTenSeconds", kUpUntilDropped, 10, kGrowing, true},
                      BosFailure{"StaysUpItsTrialThenDropped", kUpUntilDropped, 50, {0.3, 0.3, 0.3}, false}),
    [](const ::testing::TestParamInfo<BosFailure>& info) { return std::string(info.param.name); });

// An outage whose attempts fail at different steps is told once, in the
// words of its first failure: a server that went away after the sign-on
// (its ports refuse from then on), or a session dropped before its trial
// is over, then the login server failing each attempt another way.
struct MixedOutage {
    const char* name;
    QStringList serverArgs;  // LIST the two-part list
    bool stopServer;         // the server goes away once the first session has signed on
};

void PrintTo(const MixedOutage& outage, std::ostream* os)
{
    *os << outage.name;
}

class OscarMixedOutage : public OscarRetries, public ::testing::WithParamInterface<MixedOutage> {
protected:
    OscarMixedOutage() { numbersMaySkip = true; }
};

TEST_P(OscarMixedOutage, IsToldOnce)
{
    const QString list = zztest::sourceDir() + QStringLiteral("/tests/OscarClient/Driver/two_part_list.json");
    QStringList args = GetParam().serverArgs;
    args.replaceInStrings(QStringLiteral("LIST"), list);
    start(args, kNumber);
    if (GetParam().stopServer) {
        ASSERT_TRUE(zztest::waitFor([&] { return std::ranges::count(clock.pendingIntervals(), kTrial) == 1; }, 10000));
        server.stop();
    }
    expectDelays(kGrowing);
    ASSERT_EQ(listener.errors.size(), 1) << listener.errors.join(u'|').toStdString();
    EXPECT_EQ(listener.errors[0], loc("ErrorServerConnectionLost"));
    EXPECT_TRUE(listener.invalidLogins.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    , OscarMixedOutage,
    ::testing::Values(MixedOutage{"ServerGoesAway", {"--bos", "setup,list:LIST"}, true},
                      MixedOutage{"DroppedThenTheLoginServerFailsEachTimeAnotherWay",
                                  {"--login", "ok", "--login", "silent", "--login", "codeonly", "--login", "deadbos",
                                   "--login", "badaddr", "--login", "ratelimit", "--bos", "setup,list:LIST,drop"},
                                  false},
                      MixedOutage{"DroppedThenTheSetupCutThenTheLoginServerSilent",
                                  {"--login", "ok", "--login", "ok", "--login", "mute", "--bos", "setup,list:LIST,drop",
                                   "--bos", "cut:0x0103:header,setup,list:LIST"},
                                  false}),
    [](const ::testing::TestParamInfo<MixedOutage>& info) { return std::string(info.param.name); });

// A server that goes away is told, the failures until the next sign-in are
// not, and the next outage is told again: each session signs on whole (its
// list in place) and stays up its trial before it is dropped.
TEST_F(OscarRetries, EachOutageIsToldOnce)
{
    const QString list = zztest::sourceDir() + QStringLiteral("/tests/OscarClient/Driver/two_part_list.json");
    const QString upUntilDropped = QStringLiteral("setup,list:%1,await:%2,drop").arg(list, dropFile());
    start({QStringLiteral("--login"), QStringLiteral("ok"), QStringLiteral("--login"), QStringLiteral("codeonly"),
           QStringLiteral("--login"), QStringLiteral("ok"), QStringLiteral("--bos"), upUntilDropped,
           QStringLiteral("--bos"), upUntilDropped, QStringLiteral("--bos"), QStringLiteral("setup")},
          kNumber);
    numbersMaySkip = true;
    liveThrough(kTrial);
    clock.advance(0.3);  // the login is refused by its code
    ASSERT_TRUE(zztest::waitFor([&] { return failures() >= 2; }, 10000));
    clock.advance(0.6);
    liveThrough(kTrial);
    clock.advance(0.3);  // the session that stayed up started the back-off over
    ASSERT_TRUE(waitForEvent(QStringLiteral("setup_done"), 3));
    ASSERT_TRUE(zztest::waitFor([&] { return client->connectionState() == ConnectionState::kStateOnline; }, 10000));
    const QString lost = Zorq::loc(QStringLiteral("ErrorServerConnectionLost"));
    EXPECT_EQ(listener.errors, (QStringList{lost, lost})) << "the refused code between the two is not shown";
    EXPECT_EQ(server.count(QStringLiteral("login_reply")), 4);
}

}  // namespace
