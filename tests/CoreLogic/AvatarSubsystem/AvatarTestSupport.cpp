/*
 * Drives a local HTTP test peer, a Python script, over two channels: a routes file in its www
 * folder says what to answer, and its event log tells which requests came in. The constructor
 * writes an empty routes file before it starts the script with that path; later calls replace the
 * file while the script runs. The port the script reports goes into the base URL and the settings
 * given to an avatar manager.
 */
#include "AvatarTestSupport.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTest>

namespace avatartest {

AvatarServer::AvatarServer()
{
    QDir().mkpath(_peer.filePath(QStringLiteral("www")));
    setRoutes({});
    // A start result without a port gives 0, which isRunning() takes as not running.
    _port = quint16(_peer.start(QStringLiteral("avatar_server.py"),
                                {QStringLiteral("--routes"), _peer.filePath(QStringLiteral("www/routes.json"))}, 30000)
                        [QLatin1String("port")]
                        .toInt());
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
    _peer.clearLog();
}

void AvatarServer::setRoutes(const QJsonObject& routes)
{
    // QSaveFile puts the new content in place only on commit, so the running script finds the old
    // routes or the new ones, never half a file.
    QSaveFile file(_peer.filePath(QStringLiteral("www/routes.json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(routes).toJson());
        file.commit();
    }
}

QString AvatarServer::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = _peer.filePath(QStringLiteral("www/") + name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QList<AvatarServer::Request> AvatarServer::requests() const
{
    QList<Request> out;
    for (const QJsonObject& o : _peer.loggedEvents())
        out.append({o[QLatin1String("method")].toString(), o[QLatin1String("path")].toString(),
                    o[QLatin1String("agent")].toString()});
    return out;
}

int AvatarServer::count(const QString& method, const QString& path) const
{
    int n = 0;
    // An empty path counts the method's requests for every path.
    for (const Request& r : requests())
        n += r.method == method && (path.isEmpty() || r.path == path);
    return n;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    return zztest::waitFor(done, ms);
}

}  // namespace avatartest
