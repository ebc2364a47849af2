#include "VeskServer.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace imctest {

VeskServer::~VeskServer()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.closeWriteChannel();  // the server ends when its stdin closes
    if (!_process.waitForFinished(2000)) {
        _process.kill();
        _process.waitForFinished(2000);
    }
}

bool VeskServer::start(const QStringList& args)
{
    const QString script = zztest::sourceDir() + QStringLiteral("/tests/servers/vesk_server.py");
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QStringLiteral("python3"),
                   QStringList{script, QStringLiteral("--log"), _dir.filePath(QStringLiteral("log.jsonl"))} + args);
    QDeadlineTimer deadline(30000);
    while (!_process.canReadLine() && !deadline.hasExpired())
        if (!_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
    const QJsonObject ports = QJsonDocument::fromJson(_process.readLine()).object();
    _redirectPorts[0] = quint16(ports[QLatin1String("redirect_ports")].toArray().at(0).toInt());
    _redirectPorts[1] = quint16(ports[QLatin1String("redirect_ports")].toArray().at(1).toInt());
    _imPort = quint16(ports[QLatin1String("im_port")].toInt());
    _closedPort = quint16(ports[QLatin1String("closed_port")].toInt());
    return _imPort != 0;
}

std::vector<QJsonObject> VeskServer::events(const QString& kind) const
{
    std::vector<QJsonObject> out;
    QFile file(_dir.filePath(QStringLiteral("log.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (!event.isEmpty() && (kind.isEmpty() || event[QLatin1String("event")].toString() == kind))
            out.push_back(event);
    }
    return out;
}

std::vector<QJsonObject> VeskServer::packets(quint32 type) const
{
    std::vector<QJsonObject> out;
    for (const auto& e : events(QStringLiteral("packet")))
        if (quint32(e[QLatin1String("type")].toInteger()) == type)
            out.push_back(e);
    return out;
}

QStringList VeskServer::failures() const
{
    QStringList out;
    for (const auto& e : events(QStringLiteral("assert")))
        out << e[QLatin1String("message")].toString();
    return out;
}

}  // namespace imctest
