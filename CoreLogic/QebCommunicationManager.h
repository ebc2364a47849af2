#pragma once
// The protocol client of an own-service account (communication type 0). It
// owns the account's connection while started and is its only observer:
// start fills the login record and its statistics block and connects, stop
// saves the message counter and lets the connection go; every packet the
// connection does not handle itself comes to onMessageReceived and is handed
// to exactly one handler by its type.
//
// The class is spread over files by concern: start, stop and state here
// (QebCommunicationManager.cpp); the dispatch table, the connection's state
// and error callbacks and the wire-value mappings (...Dispatch.cpp); the
// contact list (...ContactList.cpp); chat messages (...Incoming.cpp); presence
// and account information (...Presence.cpp); acknowledgements, search results,
// file transfer and calls (...Acks.cpp); offline messages (...Offline.cpp).
//
// Handlers run inside the connection's read callback and read the current
// packet through the connection's reader for its type; a reader that fails
// ends the handler, which logs the damaged packet. A handler never deletes the
// connection: releasing it while the connection walks its observers is
// deferred. Main thread only.
#include "CoreLogic/CommunicationManager.h"

#include "Platform/Date.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <vector>

struct QebClientSettings;

namespace Qeb {
class AgentConnection;
class VeskByteStream;
struct MessageAck;
}  // namespace Qeb

class QebCommunicationManager final : public CommunicationManager {
public:
    // Makes the clients of type 0 from now on. The application calls it at
    // start, before it creates accounts; tests call it in their fixtures.
    static void registerClientType();
    // Settings every client takes at its next start.
    static void setDefaultSettings(const QebClientSettings& settings);
    static const QebClientSettings& defaultSettings();

    // Seeds the process-wide message counter from the stored last id, once.
    explicit QebCommunicationManager(AccountConnection* account);
    ~QebCommunicationManager() override;

    // ---- start, stop and state ----
    // Connects unless a live connection exists (one that failed is replaced);
    // without a login and password opens the login window instead.
    void startCommunication() override;
    // Null before the first start, after a stop and after a connection error.
    Qeb::AgentConnection* agentConnection() const { return _connection.get(); }
    int connectionState() const override;
    bool isActive() const override;
    unsigned serverPort() const override;
    QString defaultHostName() const override;
    // The connection's ping interval in whole seconds while one exists.
    int messageDeliveryTimeout() const override;
    unsigned blogTextMaxLength() const override { return 500; }
    // The own status as the server knows it.
    std::shared_ptr<AgentContactStatus> currentOnlineStatus() const override;
    // The login's statistics block; for the main connection with a nested
    // block (tag 48) per account of the second service, whose counters are
    // then reset.
    std::optional<QByteArray> statVeskBlock() override;

    // ---- the connection's callbacks (its observer forwards them) ----
    // Dispatches the current packet by type; types without a handler are ignored.
    void onMessageReceived();
    void onConnectionStateChanged(int state);
    void onConnectionError(const QString& message, bool invalidLogin);

    // ---- wire values and the application's ----
    // Top bit set: invisible; 0 offline; 2 away; 4 the status of the URI (null
    // when unknown); anything else online. From the account's status list.
    std::shared_ptr<AgentContactStatus> qebOnlineStatusToZorq(uint32_t status, const QString& statusUri) const;
    static uint32_t qebServerFlagToZorq(uint32_t flags) { return flags & 0x1; }
    static uint32_t qebContactFlagToZorq(uint32_t flags);
    static uint32_t zorqContactFlagToQeb(uint32_t flags) { return qebContactFlagToZorq(flags); }
    static uint32_t qebChatMessageFlagToZorq(uint32_t flags) { return flags & 0x69FECD; }
    static uint32_t zorqChatMessageFlagToQeb(uint32_t flags) { return flags & 0x69FECD; }
    // A packet's sequence number as the message id the base class keeps ("%x").
    static QString nativeMsgIdToAbstract(uint32_t sequence);
    // The hexadecimal id's number; 0 for an empty or unreadable id.
    static uint32_t abstractMsgIdToNative(const QString& messageId);
    // Reports an error raised while sending: the context is a format whose
    // one argument is the exception's text.
    void handleMsgAccessError(const std::exception& error, const QString& contextFormat);

    // ---- chat messages and conferences (...Incoming.cpp) ----
    // Base64 of the authorization payload: a count (2), then the nickname and
    // the text as UTF-16LE length-prefixed strings.
    static QString createComplexLpsForAuthMessage(const QString& nickname, const QString& text);
    // Grants the contact's authorization request (VESK_CS_AUTHORIZE).
    void sendAuthorizeMessage(const QString& contactId);
    // Stores a contact this client adds on its own (server flag 0x8000) and
    // asks for its profile; the stored contact, or null when none was stored.
    const Zorq::AgentContact* addTemporaryContact(const QString& contactId, const QString& nickname, uint32_t flags,
                                                  bool isTmpConferenceContact);
    // The name a conference line shows for the id.
    QString nickOfConferenceContact(const QString& contactId);

protected:
    void stopCommunicationTimerHandler() override;

private:
    class ConnectionObserver;
    struct ConferenceRequest {
        QString conferenceId;
        Platform::Date sent;
    };

    // ---- start ----
    void fillUserInfo(Qeb::AgentConnection& connection);
    QByteArray ownStatisticsBlock() const;
    // Detaches the connection; deletes it now, or once the connection has
    // finished the callback it is in.
    void releaseConnection();
    void disposeConnection(std::unique_ptr<Qeb::AgentConnection> connection);

    // ---- handlers, one per message type (the dispatch table in ...Dispatch.cpp) ----
    // ...Incoming.cpp. Without a record the connection's reader fills one from
    // the current packet; offline messages come with a record and their date.
    void processMessageAckMsg(const Qeb::MessageAck* rawdata, const QString& receivedAt);
    // Conference bookkeeping of ...Incoming.cpp.
    struct IncomingMessage;
    bool processConferencePart(IncomingMessage& in);
    // A member as a contact: the own contact, a listed one, or a temporary
    // conference contact (stored on first sight); null for an ignored id.
    std::unique_ptr<Zorq::AgentContact> checkToAddTemporaryConferenceContact(const QString& memberId);
    void checkToRemoveTemporaryConferenceContact(const QString& memberId, const QString& conferenceId);
    void parseConferenceMembers(const QStringList& memberIds, Zorq::AgentContact& conference);
    void autoAuthorizeConference(const Zorq::AgentContact& conference);
    void createMultichatAttachDetachServiceMessage(const Zorq::AgentContact& conference, const QString& memberId,
                                                   const QString& senderId, int kind);
    // A temporary conference changes only here; any other goes to the server.
    void storeConferenceChange(const Zorq::AgentContact& conference, bool updateLocally);
    void checkFileLink(Zorq::AgentChatMessage& message, const QString& contactId);
    // ...Presence.cpp
    void processUserStatusMsg();
    // Location items of an extended status: for the contact of the id, or
    // (without an id) written into the record.
    void parseContactExtStatus(const QString& contactId, Zorq::AgentContact* contact,
                               const std::vector<Qeb::VeskByteStream>& items);
    void processUserExtStatusMsg();
    void processUserBlogStatusMsg();
    void processUserInfoMsg();
    void processMailBoxStatusMsg();
    void processMailBoxStatus2Msg();
    void processAlertsMsg();
    void processMpopSessionMsg();
    // ...Acks.cpp
    void processMessageStatusMsg();
    void processSmsStatusMsg();
    void processAddOrModifyContactAckMsg(bool isAddition);
    void processAuthorizeAckMsg();
    void processAnketaInfoMsg();
    void processFileTransferMsg();
    void processFileTransferAckMsg();
    void processProxyAckMsg();
    void processPutUaDataStatusMsg();
    void processUdpMedia();
    void processUdpMediaAck();
    void processVOIPSession();
    // ...Offline.cpp
    void processOfflineMessageAckMsg();
    // ...ContactList.cpp
    void processContactListMsg();

    std::unique_ptr<Qeb::AgentConnection> _connection;
    std::unique_ptr<ConnectionObserver> _observer;
    // Set by the stop handler, cleared at each start: the stop runs once per
    // start, and the connection going idle afterwards does not stop again.
    bool _wasStopCalled = false;
    // Nesting of the connection's callbacks into this client.
    std::shared_ptr<int> _callbackDepth = std::make_shared<int>(0);
    // Profile requests in the order sent, an empty id for each search.
    QStringList _requestedContactsInfo;
    // Conference member-list requests by packet sequence number.
    std::map<uint32_t, ConferenceRequest> _sentConferenceRequests;
    std::unique_ptr<CoreTimer> _conferenceRequestsTimer;
};
