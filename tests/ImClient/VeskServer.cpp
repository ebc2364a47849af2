/*
 * Starts the scripted Python server through the peer helper, keeps the ports it reports and
 * answers questions about its log. events() filters the logged JSON objects by name, and packets()
 * and failures() build on it. Each call goes through the log again, so a later call can find more.
 */
#include "VeskServer.h"

#include <QJsonArray>

namespace imctest {

bool VeskServer::start(const QStringList& args)
{
    const QJsonObject ports = _peer.start(QStringLiteral("vesk_server.py"), args);
    _redirectPorts[0] = quint16(ports[QLatin1String("redirect_ports")].toArray().at(0).toInt());
    _redirectPorts[1] = quint16(ports[QLatin1String("redirect_ports")].toArray().at(1).toInt());
    _imPort = quint16(ports[QLatin1String("im_port")].toInt());
    _closedPort = quint16(ports[QLatin1String("closed_port")].toInt());
    // A port missing from the report reads as 0, so a zero IM port means the start failed.
    return _imPort != 0;
}

std::vector<QJsonObject> VeskServer::events(const QString& kind) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& event : _peer.loggedEvents())
        if (kind.isEmpty() || event[QLatin1String("event")].toString() == kind)
            out.push_back(event);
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
