#pragma once
// The base of an account's protocol client. It keeps what both protocols
// share: the listener list with the fan-out of states, errors and contact-
// operation results; the send path for chat and SMS messages (stamping, the
// history, and a delivery watch checked every second that turns an unanswered
// message into an error line); the server's delivery answers; wake-ups with a
// 60-second self-throttle and typing notices; contact, group and conference
// operations waiting for their answer; per-account statistics counters.
//
// Message ids and operation ids share one space per client: the subclass gives
// each packet it sends an id (the own protocol: the sequence number in
// lower-case hexadecimal) and the server's status answer carries it back.
//
// Clients are made by type through factories the protocol layers register:
// 0 the own protocol, 1 the second messenger service. Main thread only.
#include "CoreLogic/ConnectionState.h"
#include "CoreLogic/DelegateList.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class AccountConnection;
class AgentContactStatus;
class CommunicationManagerDelegate;
class CoreTimer;
class KeyValuePair;
class QUuid;
class ReconnectBackoff;

namespace IMC {
class ImConnection;
}

namespace Qeb {
struct TalkSuccess;
struct UdpMedia;
struct UdpMediaAck;
}  // namespace Qeb

namespace Zorq {
class AgentChatMessage;
class AgentChatMessagesList;
class AgentContact;
class AgentContactGroup;
class AgentContactInfoBase;
class AgentContactList;
}  // namespace Zorq

class CommunicationManager {
public:
    // ---- factory ----
    using Factory = std::function<std::unique_ptr<CommunicationManager>(AccountConnection* account)>;
    enum : int32_t { kQebCommunicationType = 0, kOscarCommunicationType = 1 };
    // The protocol layers register their client here; an empty factory unregisters.
    static void registerFactory(int32_t communicationType, Factory factory);
    // A new client of the type for the account; null for a type without a factory.
    static std::unique_ptr<CommunicationManager> communicationWithType(int32_t communicationType,
                                                                       AccountConnection* account);

    // Contact operations the base records (the subclasses map them to requests).
    enum ContactOperation : int32_t {
        kOperationAdd = 0,             // user data: [auth message or "", invite-to-social-network flag]
        kOperationModify = 1,          // also deletion: the record carries the removed flag
        kOperationAuthorize = 3,       // user data as for add
        kOperationAddMembers = 4,      // user data: member ids
        kOperationRemoveMembers = 5,   // user data: member ids
    };

    // Statistics counters, in the order statReset removes them.
    static const QStringList& statisticsKeys();

    // Unanswered contact operations kept at most; the oldest goes first.
    static constexpr int kMaxPendingOperations = 512;
    // Seconds between two wake-ups the user may send to one contact.
    static constexpr double kWakeUpInterval = 60.0;

    explicit CommunicationManager(AccountConnection* account);
    virtual ~CommunicationManager();
    CommunicationManager(const CommunicationManager&) = delete;
    CommunicationManager& operator=(const CommunicationManager&) = delete;

    AccountConnection* accountConnection() const { return _account; }
    void setAccountConnection(AccountConnection* account) { _account = account; }

    // ---- listeners ----
    void addDelegate(CommunicationManagerDelegate* delegate) { _delegates.add(delegate); }
    void removeDelegate(CommunicationManagerDelegate* delegate) { _delegates.remove(delegate); }
    bool hasDelegate(CommunicationManagerDelegate* delegate) const { return _delegates.contains(delegate); }
    const QList<CommunicationManagerDelegate*>& delegates() const { return _delegates.items(); }
    void notifyDelegatesOnConnectionState(ConnectionState state);
    void notifyDelegatesOnError(const QString& message);
    // The first listener's answer; true when no listener answers.
    bool isInternetConnectionAvailable(const QString& host);

    // ---- incoming packets ----
    // Called for each packet the connection hands over: what the packets of
    // one read store is one batch of the account (one sync of its journal).
    void beginReceivedPackets();
    // The read is handled: its batch goes to the disk.
    virtual void onReceivedPacketsHandled();
    // After each read: the first time the session's sign-on is found
    // completed (IMC::ImConnection::isSignedOn), the session is on trial.
    // Once it has stayed up as long as the back-off asks
    // (ReconnectBackoff::sessionProvenAfter), the outage is over
    // (onSessionProven) and the next error is told again; dropped before,
    // it is one more failed attempt of the outage.
    void noteSignOnProgress();

    // ---- sending ----
    // Sends a copy stamped with the own contact and the current time; the caller
    // keeps its message. A message without recipients is ignored.
    void sendChatOrSmsMessage(const Zorq::AgentChatMessage* message);
    void wakeUpUser(const Zorq::AgentContact* contact);
    void notifyAboutWritingChatMessage(const Zorq::AgentContact* contact);

    // ---- contact, group and conference operations ----
    void addContact(const Zorq::AgentContact* contact, const QString& authMessage, bool inviteToDruvo);
    void modifyContact(const Zorq::AgentContact* contact);
    void authorizeContact(const Zorq::AgentContact* contact, const QString& authMessage, bool inviteToDruvo);
    static std::unique_ptr<Zorq::AgentContact> contactFromContactGroup(const Zorq::AgentContactGroup& group);
    void addContactGroup(const Zorq::AgentContactGroup* group);
    void modifyContactGroup(const Zorq::AgentContactGroup* group);
    void deleteContactGroup(const Zorq::AgentContactGroup* group);
    void addConferenceMembers(const Zorq::AgentContact* conference, const QStringList& memberIds);
    void removeConferenceMembers(const Zorq::AgentContact* conference, const QStringList& memberIds);
    // The first pending record with this id (exact); null when none.
    Zorq::AgentContact* hasPendingContact(const QString& contactId) const;
    bool isPendingOperation(const QString& operationId) const;
    qsizetype pendingOperationCount() const { return qsizetype(_pendingContacts.size()); }
    // The pending record with the conference's id takes its nickname, members and owner.
    void updatePendingConferenceContact(const Zorq::AgentContact& conference);
    // Stores a contact this client adds on its own (server flag 0x8000): in
    // the temporary group, or for a member of a conference in the default
    // group as a temporary conference contact. A conference starts online
    // with its messages confirmed, anyone else unconfirmed; the profile is
    // asked for unless a conference came with a name of its own. The stored
    // contact, or null when none was stored.
    const Zorq::AgentContact* addTemporaryContact(const QString& contactId, const QString& nickname, uint32_t flags,
                                                  bool isTmpConferenceContact);

    // ---- statistics (user defaults "<login>:stat:<key>") ----
    QString statPathForKey(const QString& key) const;
    uint64_t statForKey(const QString& key) const;
    void statIncForKey(const QString& key);
    void statSetForKey(const QString& key, uint64_t value);
    void statReset();
    // The statistics block of the own-protocol login; none in the base.
    virtual std::optional<QByteArray> statVeskBlock() { return std::nullopt; }

    // ---- state ----
    // What connectionState() answers; its names read as members here too.
    using ConnectionState = ::ConnectionState;
    using enum ::ConnectionState;
    virtual QString defaultHostName() const { return QString(); }
    virtual ConnectionState connectionState() const { return kStateIdle; }
    virtual bool isActive() const { return false; }
    virtual unsigned serverPort() const { return 0; }
    bool isConnected() const { return IsConnected(connectionState()); }
    bool isIdle() const { return IsIdle(connectionState()); }
    bool wasConnectionError() const { return _wasConnectionError; }
    bool pushNsEnabled() const { return _pushNsEnabled; }
    void setPushNsEnabled(bool enabled) { _pushNsEnabled = enabled; }
    virtual std::shared_ptr<AgentContactStatus> currentStatus() const { return nullptr; }
    // The offline status of the account's type in the base.
    virtual std::shared_ptr<AgentContactStatus> currentOnlineStatus() const;
    // Seconds an unanswered message waits for its answer.
    virtual int messageDeliveryTimeout() const { return 30; }

    // ---- start and stop ----
    // The base part of every start: the watch list saved at the last stop is
    // loaded and the connection-error mark cleared. Subclasses call it first.
    virtual void startCommunication();
    // Stops the watch timer, then runs the stop handler now or 0.01 s later.
    void stopCommunication(bool delayed);
    // Delivery watch: message id -> contact id; empty while stopped.
    QMap<QString, QString> watchedMessages() const { return _sentChatMessages.value_or(QMap<QString, QString>()); }
    bool isWatchTimerRunning() const { return _watchTimer != nullptr; }

    // ---- protocol operations (nothing, or the answer given, in the base) ----
    virtual bool requestFileTransfer(const QString& contactId, uint32_t sessionCookie, uint64_t fileSize,
                                     const QString& fileName, const QString& hostInfo);
    virtual void changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri,
                                    int32_t statusIndex, const QString& statusDesc, bool isPersistent);
    // These three show the activity indicator; subclasses call them first.
    virtual void requestContactInfo(const Zorq::AgentContactInfoBase& contact);
    virtual void findContacts(const QList<KeyValuePair>& searchParameters);
    virtual void requestAuthKey();
    virtual void setBlogText(const QString& text, const Zorq::AgentContact* originator, bool changeStatus) {}
    virtual void setMusicTrack(const QString& track) {}
    virtual void askGeoLocation(const QVariantMap& location) {}
    virtual void setGeoLocation(const QVariantMap& location) {}
    virtual void clearGeoLocation() {}
    // Push delivery is on exactly when the token is not empty.
    virtual void sendPushNsToken(const QByteArray& token);
    virtual void requestConferenceMembers(const Zorq::AgentContact& conference) {}
    virtual void reportOnSpamMessage(const Zorq::AgentChatMessage& message) {}
    virtual bool peerSupportsWakingUp(const Zorq::AgentContact& contact) const { return true; }
    virtual bool peerSupportsFileTransfer(const Zorq::AgentContact& contact) const { return false; }
    virtual unsigned blogTextMaxLength() const { return 0; }
    virtual void cancelFileTransfer(const QString& contactId, uint32_t sessionCookie, const QUuid* proxySessionId) {}
    virtual bool requestProxyForFileTransfer(const QString& contactId, uint32_t sessionCookie,
                                             const QUuid* sessionId, uint64_t fileSize, const QString& fileName);
    virtual void requestAuthorizationByContact(const Zorq::AgentContact& contact, const QString& authMessage,
                                               bool inviteToDruvo)
    {
    }
    // Call signalling: only the own protocol carries it.
    virtual void allocateVoipSession() {}
    virtual void sendUdpMedia(const Qeb::UdpMedia* media) {}
    virtual void sendUdpMediaAck(const Qeb::UdpMediaAck* ack) {}
    virtual void sendVoiceStats(const Qeb::TalkSuccess* stats) {}

    // ---- answers the subclasses hand in ----
    // A delivery answer: an unknown id is ignored; a failure adds an error line.
    void onChatMessageStatusGotten(const QString& messageId, bool succeeded, const QString& errorMessage);
    // A contact-operation answer; `groupContactId` is the server's new id. On
    // success a conference takes a non-empty `errorMessage` as its id.
    void onContactOperationStatusGotten(const QString& operationId, const QString& groupContactId, bool succeeded,
                                        const QString& errorMessage);

protected:
    // Reports a failed request: `contextFormat` is written in English and is
    // also its key in the string tables; %@ takes the failure's own text.
    void handleMsgAccessError(const std::exception& error, const QString& contextFormat);
    bool isReceivingPackets() const { return _receivingPackets; }
    // Ends the read's batch; `onStored` runs once it is durable (true) or
    // could not be written (false).
    void endReceivedPackets(std::function<void(bool stored)> onStored);

    // Sends the stamped copy and sets its id (nothing in the base).
    virtual void performMessageSending(Zorq::AgentChatMessage& message) {}
    // Sends the operation; the operation id, or null when nothing went out.
    virtual QString performContactAdditionOrModification(const Zorq::AgentContact& contact, int32_t operationId,
                                                         const QVariant& userData);
    // The base part of every stop: the watch list goes to the account and is
    // dropped. Subclasses do their own stop, then call it.
    virtual void stopCommunicationTimerHandler();

    // The status a contact new to the list takes when the server accepted
    // its addition: the account's online status, for a server that sends no
    // presence for the contacts it has just added. A protocol whose server
    // tells presence by notices alone says offline. (A contact already on
    // the list keeps its presence.)
    virtual std::shared_ptr<AgentContactStatus> statusAfterContactOperation(const Zorq::AgentContact& record) const;

    // The operation id (null when none) after recording the pending copy, or
    // after telling the listeners that nothing could be sent.
    QString addOrModifyContact(const Zorq::AgentContact* contact, int32_t operationId, const QVariant& userData);
    void startWatchTimer();
    void stopWatchTimer();
    bool hasWatchedMessages() const { return _sentChatMessages && !_sentChatMessages->isEmpty(); }
    // Calls every listener as the list's walk allows (one may leave meanwhile).
    template <class Call>
    void forEachDelegate(Call&& call)
    {
        _delegates.forEach(std::forward<Call>(call));
    }
    void setWasConnectionError(bool v) { _wasConnectionError = v; }
    // The connection left the online state: the watch pauses, the account's web
    // session key goes (it belonged to the session that ended), listeners hear.
    void reportConnectionLeftOnline(ConnectionState state);
    // A connection error: an invalid login tells the listeners and stops; any
    // other marks the error and is reported, the first of an outage only
    // (the connection retries itself, and the user was told it will).
    void reportConnectionError(const QString& message, bool invalidLogin);
    // The connection's state as it changes. Online: the protocol's part
    // (onConnectionOnline), the account learns its local address, the
    // delivery watch resumes and the listeners hear it. Otherwise as
    // reportConnectionLeftOnline, and a connection gone idle by itself (no
    // stop under way) stops the client: the error it gave up on is told
    // then, though the outage was told already.
    void handleConnectionState(ConnectionState state);
    // The connection core's state number read as a state.
    static ConnectionState stateOfCore(int coreState);
    // After a failed series the next one starts after the back-off's next
    // delay, on the core's clock.
    void scheduleNewSeries(ReconnectBackoff& backoff);

    // ---- per-protocol hooks ----
    // The protocol's connection while started, else null.
    virtual IMC::ImConnection* imConnection() const { return nullptr; }
    // What the protocol does first when its connection reaches state 4.
    virtual void onConnectionOnline() {}
    // The session signed on and stayed up: the back-off starts over. A
    // session that fails before keeps backing off.
    virtual void onSessionProven() {}
    // The back-off whose pace a session must outlast to count as a success;
    // none: a completed sign-on counts at once.
    virtual const ReconnectBackoff* reconnectBackoff() const { return nullptr; }
    bool isSessionProven() const { return _signedOn && !_provenTimer; }
    // The stop handler ran since the last start.
    virtual bool isStopUnderWay() const { return false; }
    // The protocol's part of a new temporary contact, before a conference
    // takes the online status: its number in the list and, for anyone else,
    // the status it shows until a notice comes (none here).
    virtual void setUpTemporaryContact(Zorq::AgentContact& contact, const Zorq::AgentContactList& list) const {}

private:
    struct PendingOperation {
        std::unique_ptr<Zorq::AgentContact> contact;
        uint64_t serial = 0;
        int32_t operation = kOperationAdd;
    };

    void onWatchTimer();
    void sessionProven();
    void endSessionTrial();
    const Zorq::AgentContact* selfContact() const;
    void addErrorLine(const QString& contactId, const Zorq::AgentChatMessage& failed, uint32_t flags,
                      const QString& text);
    // An id reused by a newer packet can no longer be told apart: the stale
    // operation that held it will never be answered.
    void forgetStaleOperation(const QString& id);
    void notifyOperationResult(const QString& contactId, bool succeeded, const QString& message);

    AccountConnection* _account = nullptr;
    DelegateList<CommunicationManagerDelegate> _delegates;
    std::optional<QMap<QString, QString>> _sentChatMessages;
    std::unique_ptr<CoreTimer> _watchTimer;
    std::unique_ptr<CoreTimer> _delayedStopTimer;
    std::map<QByteArray, PendingOperation> _pendingContacts;  // UTF-8 id, byte order
    uint64_t _pendingSerial = 0;
    bool _wasConnectionError = false;
    bool _signedOn = false;  // this session's sign-on completed
    // Runs while a signed-on session is on trial.
    std::unique_ptr<CoreTimer> _provenTimer;
    // The connection error told for this outage: any further one, in
    // whichever phase its attempt failed, is only logged until a session is
    // proven or the client starts anew.
    std::optional<QString> _toldError;
    // The last error held back since the attempt began: told after all when
    // the connection gives up instead of trying again.
    std::optional<QString> _heldError;
    bool _receivingPackets = false;
    bool _pushNsEnabled = false;
};
