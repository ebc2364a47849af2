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
// contact list (...ContactList.cpp); presence and account information
// (...Presence.cpp); acknowledgements, search results, file transfer and calls
// (...Acks.cpp); the outgoing operations (...Outgoing.cpp, contacts and
// conferences in ...OutgoingContacts.cpp). Chat messages, live and offline,
// are its own object's, QebIncomingMessages, which it owns and feeds.
//
// Handlers run inside the connection's read callback and read the current
// packet through the connection's reader for its type; a reader that fails
// ends the handler, which logs the damaged packet. A handler never deletes the
// connection: releasing it while the connection walks its observers is
// deferred. Main thread only.
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/MessageFlags.h"

#include "Platform/Date.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

struct QebClientSettings;
class ReconnectBackoff;

class TolvaneByteStream;

namespace Qeb {
class AgentConnection;
class VeskByteStream;
struct AccountInfo;
struct AnketaInfo;
struct ContactAck;
struct ContactListRecords;
struct FileTransfer;
struct FileTransferAck;
struct MailboxStatus2;
struct MpopSession;
struct ProxyAck;
struct UdpMedia;
struct UdpMediaAck;
struct UserBlogStatus;
struct UserExtStatus;
struct UserStatus;
struct VoipSession;
}  // namespace Qeb

template <class Client>
class ClientConnectionObserver;

class QebIncomingMessages;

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
    ConnectionState connectionState() const override;
    // The status the connection announces now; null without a connection.
    std::shared_ptr<AgentContactStatus> currentStatus() const override;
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
    // The packets of one read are handled: the messages they brought are
    // stored as one batch; their receipts and offline deletes go out once it
    // is durable.
    void onReceivedPacketsHandled() override;
    // An attempt ending for a damaged packet: what the last read stored is
    // receipted before the connection closes.
    void onAttemptEnding();
    // After a damaged later contact list.
    void signOnAgainForTheList();

    // ---- wire values and the application's ----
    // Top bit set: invisible; 0 offline; 2 away; 4 the status of the URI (null
    // when unknown); anything else online. From the account's status list.
    std::shared_ptr<AgentContactStatus> qebOnlineStatusToZorq(uint32_t status, const QString& statusUri) const;
    static uint32_t qebServerFlagToZorq(uint32_t flags) { return flags & 0x1; }
    static uint32_t qebContactFlagToZorq(uint32_t flags);
    static uint32_t zorqContactFlagToQeb(uint32_t flags) { return qebContactFlagToZorq(flags); }
    static uint32_t qebChatMessageFlagToZorq(uint32_t flags) { return flags & Zorq::kMessageFlagsCarried; }
    static uint32_t zorqChatMessageFlagToQeb(uint32_t flags) { return flags & Zorq::kMessageFlagsCarried; }
    // A packet's sequence number as the message id the base class keeps ("%x").
    static QString nativeMsgIdToAbstract(uint32_t sequence);
    // The hexadecimal id's number; 0 for an empty or unreadable id.
    static uint32_t abstractMsgIdToNative(const QString& messageId);
    // Reports an error raised while sending: the context is a format whose
    // one argument is the exception's text.

    // ---- authorization (...OutgoingContacts.cpp) ----
    // Base64 of the authorization payload: a count (2), then the nickname and
    // the text as UTF-16LE length-prefixed strings.
    static QString createComplexLpsForAuthMessage(const QString& nickname, const QString& text);
    // Grants the contact's authorization request (VESK_CS_AUTHORIZE).
    void sendAuthorizeMessage(const QString& contactId);

    // ==== outgoing operations (...Outgoing*.cpp) ====
    // None of them lets an exception out: what goes wrong while a packet is
    // built or queued is reported as a connection error and sends nothing.
    void changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri,
                            int32_t statusIndex, const QString& statusDesc, bool isPersistent) override;
    void requestContactInfo(const Zorq::AgentContactInfoBase& contact) override;
    // Pairs of a decimal key text and a value (see ...Outgoing.cpp for the keys).
    void findContacts(const QList<KeyValuePair>& searchParameters) override;
    void requestAuthKey() override;
    void setBlogText(const QString& text, const Zorq::AgentContact* originator, bool changeStatus) override;
    void clearGeoLocation() override;
    void requestConferenceMembers(const Zorq::AgentContact& conference) override;
    void reportOnSpamMessage(const Zorq::AgentChatMessage& message) override;
    bool peerSupportsWakingUp(const Zorq::AgentContact& contact) const override;
    bool peerSupportsFileTransfer(const Zorq::AgentContact& contact) const override;
    // Declines the peer's offer with its request id.
    void cancelFileTransfer(const QString& contactId, uint32_t sessionCookie, const QUuid* proxySessionId) override;
    void requestAuthorizationByContact(const Zorq::AgentContact& contact, const QString& authMessage,
                                       bool inviteToDruvo) override;
    void allocateVoipSession() override;
    void sendUdpMedia(const Qeb::UdpMedia* media) override;
    void sendUdpMediaAck(const Qeb::UdpMediaAck* ack) override;
    void sendVoiceStats(const Qeb::TalkSuccess* stats) override;
    // Adds (true) or removes the members; the request's id, null when nothing went out.
    QString performConferenceMembersModification(const Zorq::AgentContact& conference, const QStringList& memberIds,
                                                 bool isAddition);
    // Profile requests waiting for their reply, an empty id for each search.
    const QStringList& requestedContactsInfo() const { return _requestedContactsInfo; }
    qsizetype pendingConferenceRequestCount() const { return qsizetype(_sentConferenceRequests.size()); }
    bool isConferenceRequestsTimerRunning() const { return _conferenceRequestsTimer != nullptr; }

protected:
    void stopCommunicationTimerHandler() override;
    void performMessageSending(Zorq::AgentChatMessage& message) override;
    IMC::ImConnection* imConnection() const override;
    void onSessionProven() override;
    const ReconnectBackoff* reconnectBackoff() const override { return _backoff.get(); }
    bool isStopUnderWay() const override { return _wasStopCalled; }
    // A temporary contact's number follows the list's last one.
    void setUpTemporaryContact(Zorq::AgentContact& contact, const Zorq::AgentContactList& list) const override;
    QString performContactAdditionOrModification(const Zorq::AgentContact& contact, int32_t operationId,
                                                 const QVariant& userData) override;

private:
    struct ConferenceRequest {
        QString conferenceId;
        Platform::Date sent;
    };

    // ---- start ----
    void fillUserInfo(Qeb::AgentConnection& connection);
    // The own status as it goes out, at sign-in and at every change alike:
    // online, and any status without a URI, as its code and flag alone; any
    // other as status 4 with its URI, its title as its catalogue entry (or
    // the user) wrote it, never a translation, and the description.
    static void setOwnStatus(Qeb::AgentConnection& connection, const AgentContactStatus* status, const QString& uri,
                             const QString& title, const QString& description);
    QByteArray ownStatisticsBlock() const;
    // Detaches the connection; deletes it now, or once the connection has
    // finished the callback it is in.
    void releaseConnection();
    void disposeConnection(std::unique_ptr<Qeb::AgentConnection> connection);
    // Received messages could not be stored: signed out until the account's
    // files can be written again, checked at the back-off's pace.
    void waitForStorage();
    void scheduleStorageCheck();

    // What the incoming messages ask of the client (QebCommunicationManager.cpp).
    class IncomingClient;
    // A temporary conference goes onto the server's list (an authorization)
    // while connected, unless that is already asked (...OutgoingContacts.cpp).
    void autoAuthorizeConference(const Zorq::AgentContact& conference);

    // ---- handlers, one per message type (the dispatch table in ...Dispatch.cpp) ----
    // Each takes the record the dispatcher read from the packet's body; a
    // damaged body never reaches its handler.
    // ...Presence.cpp
    void processUserStatusMsg(const Qeb::UserStatus& status);
    // Location items of an extended status: for the contact of the id, or
    // (without an id) written into the record.
    void parseContactExtStatus(const QString& contactId, Zorq::AgentContact* contact,
                               const std::vector<Qeb::VeskByteStream>& items);
    void processUserExtStatusMsg(const Qeb::UserExtStatus& status);
    void processUserBlogStatusMsg(const Qeb::UserBlogStatus& post);
    void processUserInfoMsg(const Qeb::AccountInfo& info);
    void processMailBoxStatusMsg(uint32_t unread);
    void processMailBoxStatus2Msg(const Qeb::MailboxStatus2& status);
    void processAlertsMsg(const std::vector<Qeb::VeskByteStream>& alerts);
    void processMpopSessionMsg(const Qeb::MpopSession& session);
    // ...Acks.cpp
    void processMessageStatusMsg(uint32_t status);
    void processSmsStatusMsg(uint32_t status);
    void processAddOrModifyContactAckMsg(const Qeb::ContactAck& ack, bool isAddition);
    void processAuthorizeAckMsg(const TolvaneByteStream& wireId);
    void processAnketaInfoMsg(const Qeb::AnketaInfo& reply);
    void processFileTransferMsg(const Qeb::FileTransfer& offer);
    void processFileTransferAckMsg(const Qeb::FileTransferAck& ack);
    void processProxyAckMsg(const Qeb::ProxyAck& ack);
    void processUdpMedia(const Qeb::UdpMedia& invitation);
    void processUdpMediaAck(const Qeb::UdpMediaAck& answer);
    void processVOIPSession(const Qeb::VoipSession& reply);

    // ==== outgoing helpers (...Outgoing*.cpp) ====
    // Runs the operation; an exception is reported with the context format
    // (its one argument the exception's text) and goes no further.
    void runReporting(const char* contextFormat, const std::function<void()>& operation);
    // Declines an offer to the sender's id as its bytes came.
    void declineFileTransfer(const TolvaneByteStream& sender, uint32_t sessionCookie);
    void onConferenceRequestsTimer();
    void dropConferenceRequests();
    void applySelfStatusOfConnection(int32_t statusIndex);
    // The reply's request id: see the matching rule in ...Acks.cpp. False
    // when the reply answers no request and is to be dropped.
    bool takeRequestedContactInfo(const std::vector<QString>& replyIds, bool succeeded, QString& requestedId);
    // ...ContactList.cpp
    void processContactListMsg(const Qeb::ContactListRecords& records);

    std::unique_ptr<Qeb::AgentConnection> _connection;
    std::unique_ptr<ClientConnectionObserver<QebCommunicationManager>> _observer;
    std::unique_ptr<ReconnectBackoff> _backoff;
    std::unique_ptr<IncomingClient> _incomingClient;
    std::unique_ptr<QebIncomingMessages> _incoming;
    // Set by the stop handler, cleared at each start: the stop runs once per
    // start, and the connection going idle afterwards does not stop again.
    bool _wasStopCalled = false;
    // Signed out because messages could not be stored (waitForStorage).
    bool _waitingForStorage = false;
    // The connection's state last heard, whether the current attempt's
    // failure was told already, and whether this client is ending the
    // session itself: a session lost otherwise is told.
    int _lastConnectionState = 0;
    bool _attemptFailureTold = false;
    bool _endingSessionItself = false;
    // Nesting of the connection's callbacks into this client.
    // Profile requests of this session in the order sent, an empty id for
    // each search; one per contact, as a profile asked for is asked once.
    QStringList _requestedContactsInfo;
    // Conference member-list requests by packet sequence number.
    std::map<uint32_t, ConferenceRequest> _sentConferenceRequests;
    std::unique_ptr<CoreTimer> _conferenceRequestsTimer;
    std::unique_ptr<CoreTimer> _signOnAgainTimer;  // after a damaged later list
    // The own status applied shortly after a persistent change.
    std::unique_ptr<CoreTimer> _selfStatusTimer;
};
