#pragma once
// Runs tests/servers/oscar_server.py for one test and reads what it logged.
#include "support/TestPeer.h"

#include <QJsonObject>
#include <QStringList>

#include <vector>

namespace OSCAR {
class OscarConnection;
}

namespace oscartest {

class OscarServer final {
public:

    // False when the server did not report its ports.
    bool start(const QStringList& args);
    // Ends the server: its ports refuse, its connections close.
    void stop() { _peer.stop(); }

    quint16 loginPort() const { return _loginPort; }
    quint16 bosPort() const { return _bosPort; }
    quint16 httpPort() const { return _httpPort; }

    // Logged events of one kind ("packet", "http", "connect" ...), optionally
    // only those of the login or BOS side.
    std::vector<QJsonObject> events(const QString& event, const QString& side = {}) const;
    int count(const QString& event, const QString& side = {}) const { return int(events(event, side).size()); }
    // The SNAC types the client sent, in order.
    std::vector<int> snacs() const;
    QStringList failures() const;

private:
    zztest::TestPeer _peer;
    quint16 _loginPort = 0;
    quint16 _bosPort = 0;
    quint16 _httpPort = 0;
};

// Points the connection at the server's login side with a numeric screen
// name and shortened timings, ready for connect().
void prepareFlapLogin(OSCAR::OscarConnection& conn, const OscarServer& server, const QString& screenName,
                      const QString& password);

}  // namespace oscartest
