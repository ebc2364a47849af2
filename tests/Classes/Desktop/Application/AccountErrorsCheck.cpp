// The windowed application in this process (nothing replaced) against the
// test servers of both services:
// - a second-service account whose sign-in fails while the main account is
//   still connecting shows its error once the pending delay has passed, in
//   the interface language, although the main account came online meanwhile;
// - chat messages whose bodies end early are refused: no receipt, and one log
//   line each naming the packet's type and length;
// - the servers of both services going away is one alert per account, however
//   many of the attempts that follow fail, and at whatever step.
#include "RealApplication.h"

#include "CoreLogic/LogInTestFolder.h"
#include "OscarClient/OscarServer.h"

#include "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "OscarClient/OscarClientSettings.h"
#include "OscarClient/OscarCommunicationManager.h"
#include "Platform/Bundle.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using apptest::RealApplication;

const QString kSecondId = QStringLiteral("2_1");
const QString kSecondPassword = QStringLiteral("secret");

// The errors a client reports to its listeners, in order.
struct ErrorWatch final : CommunicationManagerDelegate {
    void onConnectionError(CommunicationManager*, const QString& message, bool&) override { errors << message; }
    QStringList errors;
};

// The failed states a client reports.
struct FailureWatch final : CommunicationManagerDelegate {
    void onConnectionStateChanged(CommunicationManager*, ConnectionState state) override
    {
        failures += state == ConnectionState::kStateFailed;
    }
    int failures = 0;
};

struct LanguageScope {
    explicit LanguageScope(const char* language) : before(Platform::Bundle::mainBundle().language())
    {
        Platform::Bundle::mainBundle().setLanguage(QLatin1String(language));
    }
    ~LanguageScope() { Platform::Bundle::mainBundle().setLanguage(before); }
    QString before;
};

struct FailureCase {
    const char* name;
    const char* language;
    const char* screenName;  // numeric: the login server; else the web login
    QStringList serverArgs;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SecondAccountError : public testing::TestWithParam<FailureCase> {
protected:
    ~SecondAccountError() override { OscarCommunicationManager::setDefaultSettings({}); }
};

TEST_P(SecondAccountError, ShownThoughTheMainAccountCameOnlineAMomentAfter)
{
    const FailureCase& c = GetParam();
    const LanguageScope language(c.language);
    oscartest::OscarServer oscar;
    ASSERT_TRUE(oscar.start(c.serverArgs + QStringList{QStringLiteral("--screen-name"), QLatin1String(c.screenName),
                                                       QStringLiteral("--password"), kSecondPassword}));
    OscarClientSettings settings;
    settings.connection.loginHost = QStringLiteral("127.0.0.1");
    settings.connection.loginPort = oscar.loginPort();
    settings.connection.webLoginApi = settings.connection.signOnApi =
        QStringLiteral("http://127.0.0.1:%1/").arg(oscar.httpPort());
    settings.clientKey = QStringLiteral("key0123456789abc");  // the server's
    OscarCommunicationManager::setDefaultSettings(settings);

    // The main account's redirect answers once the second account has failed.
    QTemporaryDir gate;
    const QString mainMayConnect = gate.path() + QStringLiteral("/go");
    ErrorWatch watch;
    RealApplication app;
    QStringList alerts;
    app.setDialogAnswer([&](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            alerts << box->text();
        return false;
    });
    RealApplication::ServerSetup setup;
    setup.options = QStringList{QStringLiteral("--redirect"), QStringLiteral("await:") + mainMayConnect};
    setup.waitForList = false;
    AccountConnection* second = nullptr;
    setup.beforeLaunch = [&](KelvorMacOSAppDelegate& d) {
        ApplicationManager& manager = d.manager();
        second = manager.connectAccountConnectionForAccountId(manager.mainAccountConnection()->accountId(), kSecondId);
        second->setUserName(QLatin1String(c.screenName));
        second->setUserDomain(QString());
        second->setRememberUserPassword(true);
        second->setUserPassword(kSecondPassword);
        second->communicationManager()->addDelegate(&watch);
    };
    ASSERT_TRUE(app.start(setup));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(app.waitFor([&] { return !watch.errors.isEmpty(); }));
    ASSERT_TRUE(QFile(mainMayConnect).open(QIODevice::WriteOnly));
    ASSERT_TRUE(app.waitFor([&] {
        return app.mainAccount()->communicationManager()->connectionState() == ConnectionState::kStateOnline;
    }));

    // An alert comes as a modal box or, where the user may be typing, a box
    // in front that blocks nothing.
    const auto shown = [&] {
        QStringList texts = alerts;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
                texts << box->text();
        return texts;
    };
    const QString error = watch.errors.first();
    EXPECT_TRUE(app.waitFor([&] { return shown().contains(error); }, 20000))
        << "reported: " << error.toStdString() << "\nshown: " << shown().join(QStringLiteral(" | ")).toStdString();
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    EXPECT_EQ(error.contains(cyrillic), QLatin1String(c.language) == QLatin1String("ru")) << error.toStdString();
    second->communicationManager()->removeDelegate(&watch);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SecondAccountError,
    testing::Values(
        FailureCase{"LoginRefusedEn", "en", "123456789", {QStringLiteral("--login"), QStringLiteral("ratelimit")}},
        FailureCase{"LoginRefusedRu", "ru", "123456789", {QStringLiteral("--login"), QStringLiteral("ratelimit")}},
        FailureCase{"BosRefusedEn", "en", "123456789", {QStringLiteral("--login"), QStringLiteral("deadbos")}},
        FailureCase{"WebLogin500Ru", "ru", "user@pexa.test", {QStringLiteral("--web"), QStringLiteral("http500")}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Both services' servers go away while their accounts are online. Each
// account shows one alert, that it lost its connection and will connect
// again, though every later attempt fails too (the own service's at the
// redirect, the other's at its login server), each long after the alert came.
TEST(ServersGoAway, OneAlertPerAccount)
{
    oscartest::OscarServer oscar;
    ASSERT_TRUE(oscar.start({QStringLiteral("--screen-name"), QStringLiteral("123456789"), QStringLiteral("--password"),
                             kSecondPassword, QStringLiteral("--bos"), QStringLiteral("setup")}));
    // Each next attempt comes after the pending error has been shown.
    const ReconnectBackoffSettings slowerThanAnAlert{3.0, 1.0, 3.0, 0.0, 60.0};
    OscarClientSettings oscarSettings;
    oscarSettings.connection.loginHost = QStringLiteral("127.0.0.1");
    oscarSettings.connection.loginPort = oscar.loginPort();
    oscarSettings.clientKey = QStringLiteral("key0123456789abc");
    oscarSettings.backoff = slowerThanAnAlert;
    OscarCommunicationManager::setDefaultSettings(oscarSettings);
    QebClientSettings qebSettings = QebCommunicationManager::defaultSettings();
    qebSettings.backoff = slowerThanAnAlert;
    QebCommunicationManager::setDefaultSettings(qebSettings);

    RealApplication app;
    RealApplication::ServerSetup setup;
    AccountConnection* second = nullptr;
    FailureWatch mainWatch, secondWatch;
    setup.beforeLaunch = [&](KelvorMacOSAppDelegate& d) {
        ApplicationManager& manager = d.manager();
        second = manager.connectAccountConnectionForAccountId(manager.mainAccountConnection()->accountId(), kSecondId);
        second->setUserName(QStringLiteral("123456789"));
        second->setUserDomain(QString());
        second->setRememberUserPassword(true);
        second->setUserPassword(kSecondPassword);
        second->communicationManager()->addDelegate(&secondWatch);
        manager.mainAccountConnection()->communicationManager()->addDelegate(&mainWatch);
    };
    ASSERT_TRUE(app.start(setup));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(app.waitFor(
        [&] { return second->communicationManager()->connectionState() == ConnectionState::kStateOnline; }));

    const qsizetype from = app.log().size();
    const int mainFailed = mainWatch.failures;
    const int secondFailed = secondWatch.failures;
    // The texts of the error alerts shown since.
    const auto alerts = [&] {
        QStringList texts;
        static const QRegularExpression alert(QStringLiteral("(?:^|: )alert: (.*)$"));
        for (const QString& line : app.logSince(from))
            if (const QRegularExpressionMatch m = alert.match(line); m.hasMatch())
                texts << m.captured(1);
        return texts;
    };
    app.server().stop();
    oscar.stop();
    ASSERT_TRUE(app.waitFor([&] { return alerts().size() >= 2; }, 20000)) << alerts().join(u'|').toStdString();
    // Three further attempts each, all failed, each told to nobody.
    ASSERT_TRUE(app.waitFor(
        [&] { return mainWatch.failures >= mainFailed + 4 && secondWatch.failures >= secondFailed + 4; }, 60000));
    ApplicationManager& manager = app.delegate().manager();
    ASSERT_TRUE(app.waitFor([&] { return !manager.connecting().hasPendingError(); }, 20000));

    const QString lost = Zorq::loc(QStringLiteral("ErrorServerConnectionLost"));
    EXPECT_EQ(alerts(), (QStringList{lost, lost})) << alerts().join(u'|').toStdString();
    int shown = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        shown += window->objectName() == QLatin1String("ErrorAlert") && window->isVisible();
    EXPECT_EQ(shown, 2) << "the alerts left for the user to dismiss";
    second->communicationManager()->removeDelegate(&secondWatch);
    manager.mainAccountConnection()->communicationManager()->removeDelegate(&mainWatch);
    OscarCommunicationManager::setDefaultSettings({});
}

// An empty chat message and one cut inside its flags, then a whole one: only
// the whole one is receipted, and each refused one is logged once.
TEST(ShortChatMessages, RefusedNotAcknowledgedAndLoggedOnce)
{
    LogInTestFolder log;
    RealApplication app;
    RealApplication::ServerSetup setup;
    setup.session = QStringLiteral("ack,clist:login,pkt:0x1009:,pkt:0x1009:2a00000001,incoming:burst:1");
    setup.beforeLaunch = [](KelvorMacOSAppDelegate& d) { d.manager().dataHolder().setLoggingEnabled(true); };
    ASSERT_TRUE(app.start(setup));
    constexpr quint32 kMessageRecv = 0x1011;
    ASSERT_TRUE(app.waitFor([&] { return !app.server().packets(kMessageRecv).empty(); }));

    QList<qint64> receipted;
    for (const QJsonObject& p : app.server().packets(kMessageRecv))
        receipted << p[QLatin1String("fields")][QLatin1String("msg_id")].toInteger();
    EXPECT_EQ(receipted, QList<qint64>{1}) << "the whole message only";
    EXPECT_EQ(app.server().failures(), QStringList());
    const QByteArray logged = log.logged();
    EXPECT_EQ(logged.count("chat message (packet 0x1009, 0 bytes) damaged; dropped"), 1) << logged.toStdString();
    EXPECT_EQ(logged.count("chat message (packet 0x1009, 5 bytes) damaged; dropped"), 1) << logged.toStdString();
}

}  // namespace
