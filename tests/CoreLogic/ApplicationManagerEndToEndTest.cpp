// The headless client as a program against the test server: a first launch
// that signs in, then a launch with two accounts in the data folder that
// connects the stored one, the network lost and back (a file stands in for the
// routes), one instance per data folder, SIGTERM, and the files read back by Python.
#include "QebTestSupport.h"

#include "ImClient/ConnectionTestSupport.h"
#include "ImClient/VeskMessageTypes.h"
#include "ImClient/VeskServer.h"
#include "support/TestSupport.h"

#include "Platform/Plist.h"
#include "Platform/StringTable.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <utility>

namespace {

class HeadlessClient final {
public:
    // `locale` (LANG) picks the interface language; the rest of the
    // environment names no other.
    HeadlessClient(const QString& home, const QStringList& args, const QString& locale = QStringLiteral("en_US.UTF-8"))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("LANG"), locale);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("ZORQ_PASSWORD"), QStringLiteral("secret"));
        env.remove(QStringLiteral("ZZ_RESOURCES_DIR"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&_process, &QProcess::readyReadStandardError,
                         [this] { _log += QString::fromUtf8(_process.readAllStandardError()); });
        zztest::endWithTest(_process);
        _process.start(QStringLiteral(ZZ_ZORQ_EXECUTABLE), args);
    }
    ~HeadlessClient()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    // Waits until the log holds the line `count` times.
    bool waitFor(const QString& line, int count = 1, int ms = 15000)
    {
        return zztest::waitFor([&] { return _log.count(line) >= count; }, ms);
    }
    bool finish(int ms = 15000)
    {
        return zztest::waitFor([&] { return _process.state() == QProcess::NotRunning; }, ms);
    }
    void terminate() { ::kill(pid_t(_process.processId()), SIGTERM); }
    int exitCode() const { return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1; }
    const QString& log() const { return _log; }

private:
    QProcess _process;
    QString _log;
};

void writeNetwork(const QString& file, const char* state)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(state);
}

// A stored account folder with a login and no password.
void storeAccount(const QString& folder, const QString& name)
{
    Platform::PlistDictionary user;
    user.insert(QStringLiteral("name"), Platform::PlistValue(name));
    user.insert(QStringLiteral("domain"), Platform::PlistValue(QStringLiteral("zorq.test")));
    user.insert(QStringLiteral("protocol"), Platform::PlistValue(QStringLiteral("vesk")));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(Platform::Plist::writeFile(folder + QStringLiteral("/user.plist"), Platform::PlistValue(user)));
}

QByteArray incomingMessageBody(const QString& from, const QString& text)
{
    using imctest::lps;
    using imctest::u32;
    return u32(0x31) + u32(0) + lps(from.toLatin1()) + lps(qebtest::utf16(text)) + lps(QByteArray());
}

// The server's checks, less sequence numbers that skip ahead: a packet
// numbered while a connection is torn down may never reach the server.
QStringList failuresBesidesForwardGaps(const imctest::VeskServer& server)
{
    static const QRegularExpression gap(QStringLiteral("sequence (\\d+) after (\\d+)$"));
    QStringList failures = server.failures();
    failures.removeIf([](const QString& failure) {
        const QRegularExpressionMatch m = gap.match(failure);
        return m.hasMatch() && m.captured(1).toLongLong() > m.captured(2).toLongLong();
    });
    return failures;
}

TEST(ApplicationManagerEndToEndTest, HeadlessRunsSignInSurviveANetworkLossAndWriteTheirFilesOnSigterm)
{
    if (!zztest::haveProgram(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir home;
    const QString dataRoot = home.path() + QStringLiteral("/data/Tolvane Zurur");
    const QString defaultsFile = home.path() + QStringLiteral("/config/Tolvane Zurur/defaults.plist");
    const QString network = home.path() + QStringLiteral("/network");
    writeNetwork(network, "up");

    const QString message = QStringLiteral("Привет из сети");
    const QString firstSession =
        QStringLiteral("ack,clist:login,pkt:0x%1:%2")
            .arg(Qeb::VESK_CS_MESSAGE_ACK, 0, 16)
            .arg(QString::fromLatin1(incomingMessageBody(QStringLiteral("anna@zorq.test"), message).toHex()));
    imctest::VeskServer server;
    ASSERT_TRUE(server.start({QStringLiteral("--login"), QStringLiteral("user@zorq.test"), QStringLiteral("--password"),
                              QStringLiteral("secret"), QStringLiteral("--session"), firstSession,
                              QStringLiteral("--session"), QStringLiteral("ack,clist:login")}));
    const QStringList args{QStringLiteral("--redirect"),
                           QStringLiteral("127.0.0.1:%1,%2").arg(server.redirectPort(0)).arg(server.redirectPort(1)),
                           QStringLiteral("--network-file"), network};

    // First launch: a new account, signed in from the command line.
    {
        HeadlessClient first(home.path(), args + QStringList{QStringLiteral("--sign-in"), QStringLiteral("user@zorq.test")});
        ASSERT_TRUE(first.waitFor(QStringLiteral("contact list of 1_0: 6 groups"))) << first.log().toStdString();
        EXPECT_TRUE(first.waitFor(QStringLiteral("message on 1_0 from anna@zorq.test"))) << first.log().toStdString();
        first.terminate();
        ASSERT_TRUE(first.finish());
        EXPECT_EQ(first.exitCode(), 0) << first.log().toStdString();
    }
    const QStringList accounts = QDir(dataRoot + QStringLiteral("/Accounts")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(accounts.size(), 1);
    const QString mainAccount = accounts.first();

    // Two accounts: the main one gains a second-service connection, which has
    // no client yet and stays idle; another stored account stays on disk.
    ASSERT_TRUE(QDir().mkpath(dataRoot + QStringLiteral("/Accounts/") + mainAccount + QStringLiteral("/2_1")));
    storeAccount(dataRoot + QStringLiteral("/Accounts/other-acc/1_0"), QStringLiteral("other"));

    // The next launch connects the stored account on its own.
    HeadlessClient client(home.path(), args);
    ASSERT_TRUE(client.waitFor(QStringLiteral("connection 1_0 state 4"))) << client.log().toStdString();
    EXPECT_TRUE(client.log().contains(QStringLiteral("accounts: 2, main ") + mainAccount)) << client.log().toStdString();
    EXPECT_FALSE(client.log().contains(QStringLiteral("connection 2_1 state")));

    // A second instance on the same data folder refuses to run.
    HeadlessClient second(home.path(), args);
    ASSERT_TRUE(second.finish());
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.log().contains(QStringLiteral("another instance"))) << second.log().toStdString();

    // The network goes: the client stops and waits; it comes back: a new login.
    writeNetwork(network, "down");
    ASSERT_TRUE(client.waitFor(QStringLiteral("connection 1_0 state 0"))) << client.log().toStdString();
    EXPECT_TRUE(client.log().contains(QStringLiteral("network unreachable")));
    writeNetwork(network, "up");
    ASSERT_TRUE(client.waitFor(QStringLiteral("connection 1_0 state 4"), 2)) << client.log().toStdString();
    EXPECT_EQ(server.packets(Qeb::VESK_CS_LOGIN3).size(), 3u);

    client.terminate();
    ASSERT_TRUE(client.finish());
    EXPECT_EQ(client.exitCode(), 0) << client.log().toStdString();
    EXPECT_TRUE(client.log().contains(QStringLiteral("all connections stopped, files written")));
    EXPECT_EQ(failuresBesidesForwardGaps(server), QStringList());
    // The password never reaches the log.
    EXPECT_FALSE(client.log().contains(QStringLiteral("secret")));

    const QStringList checkArgs{dataRoot, defaultsFile, QStringLiteral("--message"), QStringLiteral("anna@zorq.test"),
                                message};
    const zztest::ProcessResult check = zztest::runProcess(
        QStringLiteral("python3"),
        QStringList{zztest::sourceDir() + QStringLiteral("/tests/CoreLogic/app_run_check.py")} + checkArgs);
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
}

// The connection's errors reach the user from the string tables of the
// interface language, never as their keys: a logout by the server (reason
// 0), run in Russian and in English.
TEST(ApplicationManagerEndToEndTest, ConnectionErrorsAreLoggedInTheInterfaceLanguage)
{
    const QString key = QStringLiteral("ErrorLoggedOutByServerUnkReason");
    for (const auto& [locale, language] : {std::pair{"ru_RU.UTF-8", "ru"}, std::pair{"en_US.UTF-8", "en"}}) {
        SCOPED_TRACE(locale);
        const std::optional<QString> text =
            Platform::StringTable::load(zztest::sourceDir() +
                                        QStringLiteral("/Resources/Strings/%1/Localizable.strings").arg(language))
                .value(key);
        ASSERT_TRUE(text && !text->isEmpty());
        QTemporaryDir home;
        imctest::VeskServer server;
        ASSERT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,clist:login,sleep:300,logout:0"),
                                  QStringLiteral("--session"), QStringLiteral("ack,clist:login")}));
        HeadlessClient client(home.path(),
                              {QStringLiteral("--redirect"),
                               QStringLiteral("127.0.0.1:%1,%2").arg(server.redirectPort(0)).arg(server.redirectPort(1)),
                               QStringLiteral("--sign-in"), QStringLiteral("user@zorq.test")},
                              QString::fromLatin1(locale));
        EXPECT_TRUE(client.waitFor(*text)) << client.log().toStdString();
        EXPECT_FALSE(client.log().contains(key)) << client.log().toStdString();
        client.terminate();
        EXPECT_TRUE(client.finish());
    }
}

// SIGTERM while a burst of messages is still being read: whatever was stored
// had its receipt written before the exit.
TEST(ApplicationManagerEndToEndTest, SigtermDuringABurstLeavesNoStoredMessageWithoutItsReceipt)
{
    if (!zztest::haveProgram(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir home;
    imctest::VeskServer server;
    ASSERT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,clist:login,incoming:burst:4000")}));
    HeadlessClient client(home.path(),
                          {QStringLiteral("--redirect"),
                           QStringLiteral("127.0.0.1:%1,%2").arg(server.redirectPort(0)).arg(server.redirectPort(1)),
                           QStringLiteral("--sign-in"), QStringLiteral("user@zorq.test")});
    ASSERT_TRUE(client.waitFor(QStringLiteral("message on 1_0 from ivan@zorq.test"))) << client.log().toStdString();
    client.terminate();
    ASSERT_TRUE(client.finish());
    EXPECT_EQ(client.exitCode(), 0) << client.log().toStdString();
    EXPECT_EQ(failuresBesidesForwardGaps(server), QStringList());

    // The server's log as the checker reads it; the server has logged all
    // the client wrote once the client's socket closed.
    ASSERT_TRUE(zztest::waitFor([&] { return server.count(QStringLiteral("closed")) > 0; }, 5000));
    const QString serverLog = home.path() + QStringLiteral("/server.jsonl");
    {
        QFile out(serverLog);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (const QJsonObject& event : server.events())
            out.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
    }
    const zztest::ProcessResult check = zztest::runProcess(
        QStringLiteral("python3"),
        {zztest::sourceDir() + QStringLiteral("/tests/CoreLogic/app_run_check.py"), QStringLiteral("--burst"),
         home.path() + QStringLiteral("/data/Tolvane Zurur/user@zorq.test"), serverLog,
         QStringLiteral("ivan@zorq.test")});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    std::cout << check.out.toStdString();
}

}  // namespace
