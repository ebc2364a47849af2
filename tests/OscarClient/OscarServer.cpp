/*
 * Runs the scripted peer, keeps the three ports it reports, and answers questions about a session
 * by filtering the peer's event log. The SNAC and failure lists both go through events(), which
 * asks the peer for its log on every call, so a test can poll them until the peer has caught up.
 * prepareFlapLogin() reads the login port, so start() has to succeed first.
 */
#include "OscarServer.h"

#include "OscarClient/Connection/OscarConnection.h"
#include "support/TestSupport.h"


namespace oscartest {

bool OscarServer::start(const QStringList& args)
{
    const QJsonObject ports = _peer.start(QStringLiteral("oscar_server.py"), args);
    _loginPort = quint16(ports[QLatin1String("login_port")].toInt());
    _bosPort = quint16(ports[QLatin1String("bos_port")].toInt());
    _httpPort = quint16(ports[QLatin1String("http_port")].toInt());
    // A key absent from the reply reads as 0, so one unreported port is enough to fail.
    return _loginPort && _bosPort && _httpPort;
}

std::vector<QJsonObject> OscarServer::events(const QString& event, const QString& side) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& e : _peer.loggedEvents()) {
        if (e[QLatin1String("event")].toString() != event)
            continue;
        if (side.isEmpty() || e[QLatin1String("kind")].toString() == side)
            out.push_back(e);
    }
    return out;
}

std::vector<int> OscarServer::snacs() const
{
    std::vector<int> out;
    // Packets logged without a "snac" key are skipped; reading them would add a type 0 to the
    // list.
    for (const auto& e : events(QStringLiteral("packet"), QStringLiteral("bos")))
        if (e.contains(QLatin1String("snac")))
            out.push_back(e[QLatin1String("snac")].toInt());
    return out;
}

QStringList OscarServer::failures() const
{
    QStringList out;
    for (const auto& e : events(QStringLiteral("assert")))
        out << e[QLatin1String("message")].toString();
    return out;
}

void prepareFlapLogin(OSCAR::OscarConnection& conn, const OscarServer& server, const QString& screenName,
                      const QString& password)
{
    OSCAR::OscarConnectionSettings settings;
    settings.loginHost = QStringLiteral("127.0.0.1");
    settings.loginPort = server.loginPort();
    conn.setSettings(settings);
    conn.setTimings({2.0, 0.3});
    OSCARByteStream::TakeBytes(conn.userInfo().screenName,
                               OSCAR::OSCARStringUsingEncoding(screenName, OSCAR::Encoding::Windows1251));
    OSCARByteStream::TakeBytes(conn.userInfo().password,
                               OSCAR::OSCARStringUsingEncoding(password, OSCAR::Encoding::Windows1251));
}

}  // namespace oscartest
