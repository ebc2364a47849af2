#pragma once
// The account driver of the second service against tests/servers/oscar_server.py:
// an account of type 1 with its client, settings pointed at the peer, and a
// listener of the client.
#include "../OscarServer.h"
#include "AccountTestSupport.h"

#include "CoreLogic/CommunicationManagerDelegate.h"
#include "OscarClient/OscarClientSettings.h"
#include "OscarClient/OscarCommunicationManager.h"

#include <QJsonObject>
#include <QTemporaryDir>

namespace oscartest {

struct ClientListener final : CommunicationManagerDelegate {
    void onConnectionStateChanged(CommunicationManager*, ConnectionState state) override { states << state; }
    void onConnectionError(CommunicationManager*, const QString& message, bool&) override { errors << message; }
    void onInvalidLogin(CommunicationManager*, bool denied) override { invalidLogins << denied; }
    void onContactOperationResult(CommunicationManager*, const QString& id, bool ok, const QString& message) override
    {
        operations << QStringLiteral("%1:%2:%3").arg(id).arg(ok).arg(message);
    }
    QList<ConnectionState> states;
    QStringList errors;
    QList<bool> invalidLogins;
    QStringList operations;
};

class DriverFixture : public ::testing::Test {
public:
    // The Python checker beside the tests (oscar_check.py).
    static QString checkScript();

protected:
    DriverFixture();
    ~DriverFixture() override;

    // Starts the peer; the settings point at it (HTTPS when `tls`).
    bool startServer(const QStringList& args, bool tls = false);
    // The account 2_1 of the login with its client, listened to; not started.
    OscarCommunicationManager& makeAccount(const QString& login, const QString& password = QStringLiteral("secret"));
    bool waitForState(ConnectionState state, int timeoutMs = 15000);
    bool waitForEvent(const QString& event, int count = 1, int timeoutMs = 15000);
    // The client's SNACs of the type as the peer decoded them.
    std::vector<QJsonObject> sent(int snacType) const;
    // The peer's failures but those of numbers skipped: what the client had
    // queued when an attempt ended never reached the peer, and the next
    // connection's sequence and request ids go on past those packets.
    QStringList failuresBesidesSkippedNumbers() const;

    QTemporaryDir tmp;
    accounttest::TestApplicationManager app{tmp.path()};
    OscarServer server;
    OscarClientSettings settings;
    ClientListener listener;
    accounttest::RecordingDelegate accountEvents;
    std::unique_ptr<AccountConnection> account;
    OscarCommunicationManager* client = nullptr;
};

// A certificate authority and a certificate for 127.0.0.1 it signed, made
// with openssl in the folder; false when openssl failed.
bool makeCertificates(const QString& folder);

}  // namespace oscartest
