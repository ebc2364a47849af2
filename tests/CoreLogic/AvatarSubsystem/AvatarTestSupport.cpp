#include "AvatarTestSupport.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTest>

namespace avatartest {

AvatarServer::AvatarServer()
{
    QDir(_dir.path()).mkpath(QStringLiteral("www"));
    setRoutes({});
    const QString script = zztest::sourceDir() + QStringLiteral("/tests/servers/avatar_server.py");
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QStringLiteral("python3"),
                   {script, QStringLiteral("--routes"), _dir.filePath(QStringLiteral("www/routes.json")),
                    QStringLiteral("--log"), _dir.filePath(QStringLiteral("log.jsonl"))});
    QDeadlineTimer deadline(10000);
    while (!_process.canReadLine() && !deadline.hasExpired())
        if (!_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
    _port = quint16(QJsonDocument::fromJson(_process.readLine()).object()[QLatin1String("port")].toInt());
}

AvatarServer::~AvatarServer()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.closeWriteChannel();
    if (!_process.waitForFinished(3000)) {
        _process.kill();
        _process.waitForFinished(2000);
    }
}

QString AvatarServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

AvatarSettings AvatarServer::settings(const QString& cacheFolder) const
{
    AvatarSettings s;
    s.baseUrl = baseUrl();
    s.cacheFolder = cacheFolder;
    s.requestTimeout = 2.0;
    return s;
}

void AvatarServer::clearLog()
{
    QFile(_dir.filePath(QStringLiteral("log.jsonl"))).resize(0);
}

void AvatarServer::setRoutes(const QJsonObject& routes)
{
    QSaveFile file(_dir.filePath(QStringLiteral("www/routes.json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(routes).toJson());
        file.commit();
    }
}

QString AvatarServer::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = _dir.filePath(QStringLiteral("www/") + name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QList<AvatarServer::Request> AvatarServer::requests() const
{
    QList<Request> out;
    QFile file(_dir.filePath(QStringLiteral("log.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty())
            out.append({o[QLatin1String("method")].toString(), o[QLatin1String("path")].toString(),
                        o[QLatin1String("agent")].toString()});
    }
    return out;
}

int AvatarServer::count(const QString& method, const QString& path) const
{
    int n = 0;
    for (const Request& r : requests())
        n += r.method == method && (path.isEmpty() || r.path == path);
    return n;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    return QTest::qWaitFor(done, ms);
}

}  // namespace avatartest
