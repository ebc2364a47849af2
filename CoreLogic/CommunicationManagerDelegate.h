#pragma once
// Listener of a protocol client. Every operation is optional: the empty
// bodies stand for a listener that does not implement it.
#include "CoreLogic/ConnectionState.h"

#include <QString>

#include <cstdint>
#include <optional>

class CommunicationManager;
class QUuid;

class CommunicationManagerDelegate {
public:
    virtual ~CommunicationManagerDelegate() = default;

    // Asked before connecting; the client takes the first answer given, and
    // assumes the network is there when nobody answers.
    virtual std::optional<bool> isInternetConnectionAvailable(CommunicationManager* client, const QString& host)
    {
        return std::nullopt;
    }
    virtual void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) {}
    // One handled flag is shared by every listener of one report.
    virtual void onConnectionError(CommunicationManager* client, const QString& message, bool& handled) {}
    virtual void onInvalidLogin(CommunicationManager* client, bool wasAccessDenied) {}
    // A contact, group or conference operation ended; the message is localized
    // (null on success unless the protocol sends a text).
    virtual void onContactOperationResult(CommunicationManager* client, const QString& contactId, bool succeeded,
                                          const QString& errorMessage)
    {
    }
    // File-transfer answers of the own protocol; the cookie is the request id.
    virtual void onFileTransferAckReceived(CommunicationManager* client, const QString& contactId,
                                           uint32_t sessionCookie, bool succeeded, const QString& hostInfo)
    {
    }
    // `sessionId` is null when the proxy refused.
    virtual void onFileTransferProxyAckReceived(CommunicationManager* client, const QString& contactId,
                                                const QUuid* sessionId, uint32_t sessionCookie, bool succeeded,
                                                const QString& filesDesc, const QString& hostInfo)
    {
    }
};
