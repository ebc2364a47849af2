#include "DriverTestSupport.h"

#include "OscarClient/Connection/OscarConnection.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QSslCertificate>
#include <QTest>

namespace oscartest {

DriverFixture::DriverFixture()
{
    OscarCommunicationManager::registerClientType();
}

DriverFixture::~DriverFixture()
{
    // The account goes first, while the factory and default settings it was made under are still
    // in place.
    account.reset();
    CommunicationManager::registerFactory(CommunicationManager::kOscarCommunicationType, {});
    OscarCommunicationManager::setDefaultSettings({});
}

bool DriverFixture::startServer(const QStringList& args, bool tls)
{
    QStringList all = args;
    if (tls) {
        if (!makeCertificates(tmp.path()))
            return false;
        all << QStringLiteral("--tls-cert") << tmp.filePath(QStringLiteral("server.pem")) << QStringLiteral("--tls-key")
            << tmp.filePath(QStringLiteral("server.key"));
    }
    if (!server.start(all))
        return false;
    settings.connection.loginHost = QStringLiteral("127.0.0.1");
    settings.connection.loginPort = server.loginPort();
    const QString base = QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                             .arg(server.httpPort());
    settings.connection.webLoginApi = settings.connection.signOnApi = base;
    settings.connection.webRequestTimeout = 5.0;
    settings.complaintUrl = base + QStringLiteral("complaint/pexa?23");
    settings.timings = {2.0, 0.3};
    settings.clientKey = QStringLiteral("key0123456789abc");
    // The delays run 0.3, 0.6, 1.2 and then stay at 2.0 s; the last 0.0 keeps them exact, so tests
    // can check them to the hundredth.
    settings.backoff = {0.3, 2.0, 2.0, 0.0};
    OscarCommunicationManager::setDefaultSettings(settings);
    return true;
}

QStringList DriverFixture::failuresBesidesSkippedNumbers() const
{
    QStringList failures = server.failures();
    static const QRegularExpression skipped(QStringLiteral("(sequence|request id) \\d+ after"));
    failures.removeIf([](const QString& f) { return f.contains(skipped); });
    return failures;
}

OscarCommunicationManager& DriverFixture::makeAccount(const QString& login, const QString& password)
{
    account = std::make_unique<AccountConnection>(&app, 1, QStringLiteral("acc"), QStringLiteral("2_1"),
                                                  tmp.path() + QStringLiteral("/Accounts/acc"), false);
    const qsizetype at = login.indexOf(u'@');
    if (at >= 0)
        account->setUserDomain(login.mid(at + 1));
    account->setUserName(at >= 0 ? login.left(at) : login);
    account->setForcedUserPassword(password);
    account->addDelegate(&accountEvents);
    // The cast is unchecked and relies on the client type registered in the constructor.
    client = static_cast<OscarCommunicationManager*>(account->communicationManager());
    client->addDelegate(&listener);
    return *client;
}

bool DriverFixture::waitForState(ConnectionState state, int timeoutMs)
{
    // Compares the present state only, so one that passes quickly can be missed; listener.states
    // keeps the history.
    return zztest::waitFor([&] { return client->connectionState() == state; }, timeoutMs);
}

bool DriverFixture::waitForEvent(const QString& event, int count, int timeoutMs)
{
    return zztest::waitFor([&] { return server.count(event) >= count; }, timeoutMs);
}

std::vector<QJsonObject> DriverFixture::sent(int snacType) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& e : server.events(QStringLiteral("packet"), QStringLiteral("bos")))
        if (e[QLatin1String("snac")].toInt() == snacType)
            out.push_back(e[QLatin1String("fields")].toObject());
    return out;
}

QString DriverFixture::checkScript()
{
    return zztest::sourceDir() + QStringLiteral("/tests/OscarClient/Driver/oscar_check.py");
}

bool makeCertificates(const QString& folder)
{
    const auto run = [&](const QStringList& args) {
        return zztest::runProcess(QStringLiteral("openssl"), args).exitCode == 0;
    };
    const auto path = [&](const char* name) { return folder + u'/' + QLatin1String(name); };
    QFile ext(path("ext.cnf"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    // Closing flushes the file before openssl reads it in the last step.
    ext.close();
    // Each step needs the files of those before it: the CA signs itself, the server key yields a
    // request, and the CA signs that. The first failure ends the chain.
    return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA", "-keyout",
                path("ca.key"), "-out", path("ca.pem")}) &&
        run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", path("server.key"), "-out",
             path("server.csr")}) &&
        run({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
             "-CAcreateserial", "-days", "2", "-extfile", path("ext.cnf"), "-out", path("server.pem")});
}

}  // namespace oscartest
