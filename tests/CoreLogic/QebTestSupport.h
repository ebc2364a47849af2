#pragma once
// Shared by the own-protocol client's suites: wire forms of texts and contact
// lists, settings pointed at a test peer, and a listener of the client.
#include "CoreLogic/CommunicationManagerDelegate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

struct QebClientSettings;

namespace Zorq {
class AgentContact;
}

namespace qebtest {

QByteArray utf16(const QString& text);
QByteArray w1251(const QString& text);

// A contact as the server lists it, every position of the full mask.
struct WireContact {
    uint32_t flags = 0;
    uint32_t group = 0;
    QByteArray address{};
    QByteArray nickname{};
    uint32_t serverFlags = 0;
    uint32_t status = 1;
    QByteArray phones{};
    QByteArray statusUri{};
    QByteArray statusTitle{};
    QByteArray statusDesc{};
    uint32_t features = 0;
    QByteArray userAgent{};
    uint64_t postId = 0;
    uint32_t postTime = 0;
    QByteArray postText{};
    QByteArray musicTrack{};
    QByteArray postExtra{};
};
inline constexpr char kFullContactMask[] = "uussuussssusuuussss";
QByteArray contactRecord(const WireContact& contact);
QByteArray groupRecord(uint32_t flags, const QString& name);
// Status 0, the group count, both masks, then the records as given.
QByteArray contactListBody(const QByteArray& groupMask, const QByteArray& contactMask,
                           const QList<QByteArray>& groups, const QList<QByteArray>& contacts);
// A full-mask list of the "us" groups and the contacts.
QByteArray contactListBody(const QList<QByteArray>& groups, const QList<WireContact>& contacts);

// A contact this client added on its own (temporary, in the temporary group).
Zorq::AgentContact temporaryContact(const QString& id, uint32_t flags = 0);

// Short connection timings and the redirect server on 127.0.0.1 at the ports
// (one port serves as both); a fixed system, screen and version.
QebClientSettings testSettings(quint16 redirectPort, quint16 secondRedirectPort = 0);

// Records the client's callbacks as short lines.
class ClientListener final : public CommunicationManagerDelegate {
public:
    void onConnectionStateChanged(CommunicationManager*, ConnectionState state) override;
    void onConnectionError(CommunicationManager*, const QString& message, bool&) override;
    void onInvalidLogin(CommunicationManager*, bool wasAccessDenied) override;

    QStringList events;
    QList<ConnectionState> states;
};

}  // namespace qebtest
