#pragma once
// The own-protocol client's incoming messages, live and offline: receipts,
// typing, SMS and their delivery reports, wake-ups, authorization requests,
// conference traffic with its member bookkeeping and service lines, and
// file-hosting links. Each message reaches the account's history through
// addUserChatMessageToHistory (an authorization request through
// processUserAuthRequest); the messages of one read are stored as one batch,
// and their receipts and offline deletes go out once it is durable.
//
// It reaches its protocol client only through Client, and the account the
// client serves for its contact list and history. Main thread only.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AccountConnection;

namespace Qeb {
class AgentConnection;
struct MessageAck;
struct OfflineMessageAck;
}  // namespace Qeb

namespace Zorq {
class AgentChatMessage;
class AgentContact;
}  // namespace Zorq

class QebIncomingMessages {
public:
    // What the messages need of the protocol client that reads them.
    class Client {
    public:
        virtual ~Client() = default;
        // The account the messages go to; null once it is gone.
        virtual AccountConnection* account() const = 0;
        // The connection packets come on now; null without one.
        virtual Qeb::AgentConnection* connection() const = 0;
        // The account's batch of the current read: opened by each message,
        // ended once per read; `onStored` runs once it is durable (true) or
        // could not be written (false).
        virtual void beginReceivedPackets() = 0;
        virtual bool isReceivingPackets() const = 0;
        virtual void endReceivedPackets(std::function<void(bool stored)> onStored) = 0;
        // The received-message statistics counter.
        virtual void countReceivedMessage() = 0;
        // Tells the client's listeners.
        virtual void reportError(const QString& message) = 0;
        // Received messages could not be stored: nothing more is taken until
        // they can be.
        virtual void waitForStorage() = 0;
        // Grants a contact's authorization request.
        virtual void sendAuthorize(const QString& contactId) = 0;
        // Stores a contact the client adds on its own; null when none was stored.
        virtual const Zorq::AgentContact* addTemporaryContact(const QString& contactId, const QString& nickname,
                                                              uint32_t flags, bool isTmpConferenceContact) = 0;
        // Asks the server to list a temporary conference while connected,
        // unless that is already asked.
        virtual void autoAuthorizeConference(const Zorq::AgentContact& conference) = 0;
        // A contact operation waiting for its answer takes the conference's
        // members; `modifyConference` sends the change to the server.
        virtual void updatePendingConferenceContact(const Zorq::AgentContact& conference) = 0;
        virtual void modifyConference(const Zorq::AgentContact& conference) = 0;
    };

    explicit QebIncomingMessages(Client& client);
    ~QebIncomingMessages();
    QebIncomingMessages(const QebIncomingMessages&) = delete;
    QebIncomingMessages& operator=(const QebIncomingMessages&) = delete;

    // A chat message; an offline one comes with its date (a mail date text).
    void processMessageAckMsg(const Qeb::MessageAck& record, const QString& receivedAt);
    // A message the server kept while the account was offline, as MIME text.
    void processOfflineMessageAckMsg(const Qeb::OfflineMessageAck& ack);
    // Hands the read's batch over; once it is durable the receipts and
    // deletes go out on the connection that brought them. Messages of a
    // batch that was not stored are neither acknowledged nor deleted.
    void finishMessageGroup();
    // A sign-in ended: how many messages it left on the server beyond those
    // its log named goes to the log in one line, and the next counts anew.
    void endSession();
    // Messages left on the server a sign-in names one by one in the log.
    static constexpr int kLeftLinesPerSession = 100;

    // Digests of a message as the server would deliver it again, for
    // AccountJournal::wasMessageReceived; stable across runs. A live one
    // by its bytes; an offline one by its id alone, as the server writes its
    // MIME text anew for each delivery (earlier runs keyed it with the text).
    // A message left on the server is remembered apart, by a key of its own
    // (leftOnServerKey).
    static uint64_t liveMessageKey(const Qeb::MessageAck& record);
    static uint64_t offlineMessageKey(const std::array<uint32_t, 2>& uidl);
    static uint64_t earlierOfflineMessageKey(const std::array<uint32_t, 2>& uidl, const QByteArray& mime);
    static uint64_t leftOnServerKey(uint64_t key);

    // The name a conference line shows for the id.
    QString nickOfConferenceContact(const QString& contactId) const;

private:
    // What is sent for one incoming message once its batch is durable.
    struct StoredItem {
        bool receipt = false;
        QByteArray receiptFrom;
        uint32_t receiptMsgId = 0;
        std::optional<std::array<uint32_t, 2>> offlineUidl;
    };
    struct IncomingMessage;
    struct ConferencePart;

    // Opens the read's batch when none is open; the item's index.
    size_t openStoredItem();
    // Remembers a message left on the server under `key`; false when it was
    // left there before.
    bool leaveOnServer(uint64_t key);
    // One line per message left, up to kLeftLinesPerSession a sign-in; the
    // rest are counted for endSession. The memory of left messages is
    // bounded: past it, each comes again as new at every sign-in.
    void logLeftOnServer(const QString& line);
    static bool wasLeftOnServer(AccountConnection& account, uint64_t key);
    // A message whose sender does not decode: left on the server (logged the
    // first time), or dropped when it wants no receipt.
    void setAsideUnreadableSender(const Qeb::MessageAck& record, bool leaveOnTheServer);
    // False for a live message stored before (its receipt was lost); the key is noted otherwise.
    bool isFirstDelivery(AccountConnection& account, const Qeb::MessageAck& record);
    // Builds and keeps the message the rules store (ReceivedFate::Stored).
    void storeReceivedMessage(IncomingMessage& in, const QString& receivedAt);
    // The stranger the rules admit, as a temporary contact; false when the
    // list takes none.
    bool addStrangerAsTemporaryContact(IncomingMessage& in);
    void deliverIncomingMessage(IncomingMessage& in);
    // False when the message is not delivered (a payload of changes only, or
    // an author who cannot be known).
    bool processConferencePart(IncomingMessage& in);
    // What the payload's kind does to the conference; false when a message or
    // invitation is dropped (its author or inviter cannot be known).
    bool applyConferenceKind(IncomingMessage& in, ConferencePart& part);
    bool takeConferenceMessage(IncomingMessage& in, const ConferencePart& part);
    bool takeConferenceInvitation(IncomingMessage& in, ConferencePart& part);
    void applyConferenceMemberChange(const Qeb::MessageAck& record, ConferencePart& part);
    // The conference gone, or this account removed from it.
    void applyConferenceEnd(uint32_t kind, ConferencePart& part);
    // A member as a contact, as conferenceMemberFateOf says: the own contact,
    // a listed one, or a temporary conference contact (stored on first
    // sight); null for an ignored id.
    std::unique_ptr<Zorq::AgentContact> checkToAddTemporaryConferenceContact(const QString& memberId);
    void checkToRemoveTemporaryConferenceContact(const QString& memberId, const QString& conferenceId);
    void parseConferenceMembers(const QStringList& memberIds, Zorq::AgentContact& conference);
    void createMultichatAttachDetachServiceMessage(const Zorq::AgentContact& conference, const QString& memberId,
                                                   const QString& senderId, int kind);
    // A temporary conference changes only here; any other goes to the server.
    void storeConferenceChange(const Zorq::AgentContact& conference, bool updateLocally);
    void checkFileLink(Zorq::AgentChatMessage& message, const QString& contactId);

    Client& _client;
    std::vector<StoredItem> _storedItems;
    int _leftLogged = 0;  // this sign-in
    int _leftUnlogged = 0;
};
