// The executable with a second-service profile stored from the command line,
// headless and windowed, against both test peers.
#include "DriverTestSupport.h"

#include "ImClient/VeskServer.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QTest>

#include <ostream>

using namespace oscartest;

namespace {

// One row of the table at the end. signsIn picks the half of the test that applies, and trustCa
// matters only together with tls.
struct ZorqRun {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    QString login;
    QStringList mode;  // --headless or --windowed
    bool tls;
    bool trustCa;
    bool signsIn;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ZorqRun. Without it a failing run would be shown as raw bytes.
void PrintTo(const ZorqRun& run, std::ostream* os)
{
    *os << run.name;
}

class OscarZorqRun : public DriverFixture, public ::testing::WithParamInterface<ZorqRun> {};

TEST_P(OscarZorqRun, ProfileFromTheCommandLineSignsIn)
{
    const ZorqRun& run = GetParam();
    imctest::VeskServer vesk;
    ASSERT_TRUE(vesk.start({QStringLiteral("--login"), QStringLiteral("user@zorq.test"), QStringLiteral("--password"),
                            QStringLiteral("secret"), QStringLiteral("--session"), QStringLiteral("ack,clist:login")}));
    // The executable's placeholder key stands until the service's is configured.
    ASSERT_TRUE(startServer({QStringLiteral("--screen-name"), run.login, QStringLiteral("--server-name"), run.login,
                             QStringLiteral("--password"), QStringLiteral("oscar-pw"), QStringLiteral("--client-key"),
                             QStringLiteral("ClientKeyNotSet0"), QStringLiteral("--bos"),
                             QStringLiteral("setup,list:") + zztest::sourceDir() +
                                 QStringLiteral("/tests/OscarClient/Driver/two_part_list.json")},
                            run.tls));
    // Built after both peers have started, because their ports go into the arguments.
    QStringList args = run.mode;
    args << QStringLiteral("--redirect")
         << QStringLiteral("127.0.0.1:%1,%2").arg(vesk.redirectPort(0)).arg(vesk.redirectPort(1))
         << QStringLiteral("--sign-in") << QStringLiteral("user@zorq.test") << QStringLiteral("--oscar-sign-in")
         << run.login << QStringLiteral("--oscar-login") << QStringLiteral("127.0.0.1:%1").arg(server.loginPort())
         << QStringLiteral("--oscar-web-api") << settings.connection.webLoginApi << QStringLiteral("--oscar-sign-on-api")
         << settings.connection.signOnApi;
    // Left out, the executable has no reason to accept the test server's certificate, which is the
    // case of the last row.
    if (run.trustCa)
        args << QStringLiteral("--oscar-ca") << tmp.filePath(QStringLiteral("ca.pem"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the child's data, config and cache directories into the test's temporary directory,
    // so that the stored profile neither meets nor changes that of the user running the tests.
    for (const char* dir : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        env.insert(QLatin1String(dir), tmp.filePath(QLatin1String(dir)));
    // The passwords travel in the environment and not among the arguments. The second one is
    // looked for in the log at the end.
    env.insert(QStringLiteral("ZORQ_PASSWORD"), QStringLiteral("secret"));
    env.insert(QStringLiteral("ZORQ_OSCAR_PASSWORD"), QStringLiteral("oscar-pw"));
    // Lets the windowed run work on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("ZZ_RESOURCES_DIR"));
    QProcess zorq;
    zorq.setProcessEnvironment(env);
    QString log;
    // Gathers the log piece by piece while the waits below run the event loop; the checks search
    // it and the failure messages print it.
    QObject::connect(&zorq, &QProcess::readyReadStandardError, [&] { log += QString::fromUtf8(zorq.readAllStandardError()); });
    zztest::endWithTest(zorq);
    zorq.start(QStringLiteral(ZZ_ZORQ_EXECUTABLE), args);
    // Runs on every way out, also when a failed ASSERT returns early. Declared after the process
    // and the log, it ends the child while both still exist.
    const auto stop = qScopeGuard([&] {
        zorq.terminate();
        if (!zorq.waitForFinished(10000))
            zorq.kill();
    });

    if (run.signsIn) {
        ASSERT_TRUE(waitForEvent(QStringLiteral("setup_done"), 1, 30000)) << log.toStdString();
        // Only the headless runs are checked by their log lines; the windowed run is judged by the
        // server having seen the setup finish.
        if (run.mode.contains(QStringLiteral("--headless"))) {
            EXPECT_TRUE(zztest::waitFor([&] { return log.contains(QStringLiteral("connection 2_1 state 4")); }, 10000))
                << log.toStdString();
            EXPECT_TRUE(zztest::waitFor([&] { return log.contains(QStringLiteral("contact list of 2_1: 2 groups, 3 contacts")); },
                                        10000))
                << log.toStdString();
        }
    } else {
        // The handshake fails: retried as a network failure, and no request gets through.
        ASSERT_TRUE(zztest::waitFor([&] { return log.count(QStringLiteral("connection 2_1 state 6")) >= 2; }, 30000))
            << log.toStdString();
        // Two lines with state 6 mean that at least one retry has happened, so the zero covers
        // more than the first attempt.
        EXPECT_EQ(server.count(QStringLiteral("http")), 0);
        // A handshake failure must not be taken for refused credentials, which would end the
        // retries.
        EXPECT_FALSE(log.contains(QStringLiteral("Wrong password"))) << log.toStdString();
    }
    EXPECT_FALSE(log.contains(QStringLiteral("oscar-pw"))) << "the password is never logged";
    EXPECT_EQ(vesk.failures(), QStringList());
    EXPECT_EQ(server.failures(), QStringList());
}

// The first three rows go without TLS. The last two differ only in trustCa, so the certificate
// alone decides between signing in and failing.
INSTANTIATE_TEST_SUITE_P(
    Runs, OscarZorqRun,
    ::testing::Values(ZorqRun{"NumericHeadless", QStringLiteral("123456789"), {QStringLiteral("--headless")}, false, false, true},
                      ZorqRun{"MailHeadless", QStringLiteral("user@pexa.test"), {QStringLiteral("--headless")}, false, false, true},
                      ZorqRun{"NumericWindowed", QStringLiteral("123456789"), {QStringLiteral("--windowed")}, false, false, true},
                      ZorqRun{"MailOverTlsWithTheCa", QStringLiteral("user@pexa.test"), {QStringLiteral("--headless")}, true, true, true},
                      ZorqRun{"MailOverTlsWithoutTheCa", QStringLiteral("user@pexa.test"), {QStringLiteral("--headless")}, true, false,
                          false}),
    [](const ::testing::TestParamInfo<ZorqRun>& info) { return std::string(info.param.name); });

}  // namespace
