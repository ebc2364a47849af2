#pragma once
// Runs tests/servers/vesk_server.py for one test and reads what it logged.
#include "support/TestPeer.h"

#include <QJsonObject>
#include <QStringList>

#include <vector>

namespace imctest {

class VeskServer final {
public:
    // Starts the server with script arguments (--redirect, --session ...);
    // false when it did not report its ports.
    bool start(const QStringList& args);

    // Ends the server: its ports refuse, its connections close.
    void stop() { _peer.stop(); }

    // Runs a script step on the session of --login now (logged "stdin_step" once run).
    void play(const QString& step) { _peer.writeLine(step.toUtf8()); }

    quint16 redirectPort(int which) const { return _redirectPorts[which]; }
    quint16 imPort() const { return _imPort; }
    quint16 closedPort() const { return _closedPort; }

    std::vector<QJsonObject> events(const QString& kind = {}) const;
    std::vector<QJsonObject> packets(quint32 type) const;
    // Header and body checks the server found broken.
    QStringList failures() const;
    int count(const QString& kind) const { return static_cast<int>(events(kind).size()); }

private:
    zztest::TestPeer _peer;
    quint16 _redirectPorts[2] = {};
    quint16 _imPort = 0;
    quint16 _closedPort = 0;
};

}  // namespace imctest
