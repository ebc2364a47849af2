#pragma once
// Shared by the connection tests: an observer that records what it hears, a
// packet builder, and direct access to framing without a socket.
#include "ImClient/AgentConnection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace Qeb {

struct AgentConnectionProbe {
    static bool feed(AgentConnection& c, const QByteArray& bytes) { return c.receiveBytes(bytes.constData(), bytes.size()); }
    static void setState(AgentConnection& c, int state) { c.setState(state); }
};

}  // namespace Qeb

namespace imctest {

struct Recorder final : ImConnectionDelegate {
    struct Error {
        QString text;
        bool invalidLogin = false;
    };
    struct Packet {
        std::uint32_t type = 0;
        std::uint32_t seq = 0;
        QByteArray body;
    };

    explicit Recorder(Qeb::AgentConnection* conn = nullptr) : conn(conn) {}
    void onConnectionStateChanged(int state) override { states.push_back(state); }
    void onConnectionError(const QString& message, bool invalidLogin) override { errors.push_back({message, invalidLogin}); }
    void onMessageReceived(IMC::ImMessage*) override
    {
        if (!conn)
            return;
        auto& body = conn->currentBody();
        packets.push_back({conn->currentMessageType(), conn->currentSequence(),
                           QByteArray(reinterpret_cast<const char*>(body.data()), body.length())});
        if (onPacket)
            onPacket(*conn);
    }
    int lastState() const { return states.empty() ? -1 : states.back(); }
    QString lastError() const { return errors.empty() ? QString() : errors.back().text; }

    Qeb::AgentConnection* conn = nullptr;
    std::vector<int> states;
    std::vector<Error> errors;
    std::vector<Packet> packets;
    std::function<void(Qeb::AgentConnection&)> onPacket;
};

// A whole packet as the server sends it.
QByteArray packet(std::uint32_t type, const QByteArray& body = {}, std::uint32_t seq = 1,
                  std::optional<std::uint32_t> dlen = std::nullopt);
QByteArray u32(std::uint32_t v);
QByteArray lps(const QByteArray& bytes);
// The head of a contact-list body: status, group count and the two field masks.
QByteArray contactListHead(const QByteArray& groupMask, const QByteArray& contactMask, std::uint32_t groups = 0);

}  // namespace imctest
