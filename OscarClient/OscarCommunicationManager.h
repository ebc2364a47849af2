#pragma once
// The protocol client of an account of the second service (communication
// type 1). It owns the account's connection while started and observes it:
// start fills the login parameters and connects, stop lets the connection go;
// every SNAC the connection does not handle itself comes to onMessageReceived,
// whose route table reads its record and hands that to one handler.
//
// Spread over files by concern: start, stop, state, messages and the own
// status here; the routes and the connection's callbacks in ...Dispatch.cpp;
// the contact list, its edits, presence, profiles and search in
// ...ContactList.cpp; the spam complaint in ...Spam.cpp.
//
// Failed attempts are retried after the delays of this client's back-off
// schedule, on the core's clock, and reported once per outage; refused
// credentials stop the account. Main thread only.
#include "CoreLogic/CommunicationManager.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

class CoreTimer;
class OSCARByteStream;
class ReconnectBackoff;
class QNetworkAccessManager;
struct OscarClientSettings;

namespace OSCAR {
class OscarConnection;
struct ClientIdentity;
struct _oscar_icbm_t;
struct _oscar_meta_response_t;
struct _oscar_msg_ack_t;
struct _oscar_search_t;
struct _oscar_ssi_list_part_t;
struct _oscar_user_status_t;
}

namespace Zorq {
class AgentContactGroup;
class AgentContactList;
}

template <class Client>
class ClientConnectionObserver;

class OscarCommunicationManager final : public CommunicationManager {
public:
    // Makes the clients of type 1 from now on; called at start beside the
    // own protocol's registration.
    static void registerClientType();
    static void setDefaultSettings(const OscarClientSettings& settings);
    static const OscarClientSettings& defaultSettings();
    // How the web login's session start names the client: from the version
    // queries the own protocol's login uses too.
    static OSCAR::ClientIdentity clientIdentity();

    explicit OscarCommunicationManager(AccountConnection* account);
    ~OscarCommunicationManager() override;

    // ---- start, stop and state ----
    void startCommunication() override;
    OSCAR::OscarConnection* connection() const { return _connection.get(); }
    ConnectionState connectionState() const override;
    // The status the connection announces now; null without a connection.
    std::shared_ptr<AgentContactStatus> currentStatus() const override;
    bool isActive() const override;
    unsigned serverPort() const override;
    int messageDeliveryTimeout() const override;
    QString defaultHostName() const override { return QString(); }
    std::shared_ptr<AgentContactStatus> currentOnlineStatus() const override;
    // Entries of u32 tag, u8 kind and value, little-endian.
    std::optional<QByteArray> statVeskBlock() override;
    // A network change: the next retry comes after the first delay again.
    void resetReconnectDelay();

    // ---- the connection's callbacks ----
    void onConnectionStateChanged(int state);
    void onConnectionError(const QString& message, bool invalidLogin);
    void onMessageReceived();

    // ---- operations ----
    void changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri,
                            int32_t statusIndex, const QString& statusDesc, bool isPersistent) override;
    void requestContactInfo(const Zorq::AgentContactInfoBase& contact) override;
    void findContacts(const QList<KeyValuePair>& searchParameters) override;
    void requestAuthKey() override;
    void setBlogText(const QString& text, const Zorq::AgentContact* originator, bool changeStatus) override;
    void setMusicTrack(const QString& track) override;
    void sendPushNsToken(const QByteArray& token) override;
    void reportOnSpamMessage(const Zorq::AgentChatMessage& message) override;
    void requestAuthorizationByContact(const Zorq::AgentContact& contact, const QString& authMessage,
                                       bool inviteToDruvo) override;
    bool requestFileTransfer(const QString&, uint32_t, uint64_t, const QString&, const QString&) override
    {
        return false;
    }
    bool requestProxyForFileTransfer(const QString&, uint32_t, const QUuid*, uint64_t, const QString&) override
    {
        return false;
    }
    // An item id 15..28685 used by no group id and no contact item id of the list.
    uint16_t generateNewId() const;

    // What the contact announced in its last online notice.
    bool hasServerRelayCapability(const QString& contactId) const;
    bool hasUnicodeCapability(const QString& contactId) const;
    // List edits sent and not yet acknowledged: [key, group id], oldest first.
    const std::deque<std::pair<QString, QString>>& pendingEdits() const { return _pendingContactsUins; }
    // The plain text of a complaint about the message, as sent before encryption.
    QByteArray complaintText(const Zorq::AgentChatMessage& message) const;
    // The key of the day (seconds since 1970 / 86400) for the complaint.
    static QByteArray complaintKey(const QString& guid, int64_t secondsSince1970);

protected:
    void stopCommunicationTimerHandler() override;
    void performMessageSending(Zorq::AgentChatMessage& message) override;
    QString performContactAdditionOrModification(const Zorq::AgentContact& contact, int32_t operationId,
                                                 const QVariant& userData) override;
    // The server tells presence only by its notices: a new contact stays
    // offline until a notice comes.
    std::shared_ptr<AgentContactStatus> statusAfterContactOperation(const Zorq::AgentContact& record) const override;
    IMC::ImConnection* imConnection() const override;
    void onConnectionOnline() override;
    void onSessionProven() override;
    const ReconnectBackoff* reconnectBackoff() const override { return _reconnect.get(); }
    bool isStopUnderWay() const override { return _wasStopCalled; }
    // The screen name is the contact's number; offline until a notice comes.
    void setUpTemporaryContact(Zorq::AgentContact& contact, const Zorq::AgentContactList& list) const override;

private:

    void fillUserInfo(OSCAR::OscarConnection& connection);
    // The own status as it goes out, at sign-in and at every change alike: a
    // status with a URI as code 0, the URI and its title as its catalogue
    // entry (or the user) wrote it, never a translation; any other by its code.
    static void setOwnStatus(OSCAR::OscarConnection& connection, const AgentContactStatus* status, const QString& uri,
                             const QString& title);
    void setSelfContactOnlineStatus(int32_t statusIndex);
    void disposeConnection(std::unique_ptr<OSCAR::OscarConnection> connection);
    std::shared_ptr<AgentContactStatus> statusOfNotice(uint32_t statusWord, const QString& statusUri) const;

    // Handlers, each given the record its route read (...ContactList.cpp and here).
    void processIncomingMessage(const OSCAR::_oscar_icbm_t& icbm);
    void processMessageStatus(const OSCAR::_oscar_msg_ack_t& ack);
    void refuseMessage(Zorq::AgentChatMessage& message, const QString& recipientId);
    void processContactOnline(const OSCAR::_oscar_user_status_t& notice);
    void processContactOffline(const OSCARByteStream& screenName);
    void processContactList(OSCAR::_oscar_ssi_list_part_t& part);
    // A later list lost a part: what was taken of it is discarded and the
    // list asked for again after the back-off's delay.
    void askForTheListAgain();
    // An add, modify or remove SNAC of the server's own edits.
    void processSSIChange(uint32_t type, std::vector<OSCARByteStream>& items);
    void processSSIEditStop();
    void processSSIAck(const std::vector<uint16_t>& results);
    void processMetaResponse(const OSCAR::_oscar_meta_response_t& response);
    void hideActivityIndicator() const;
    // The item's type (0 contact, 1 group) after filling the record of that type.
    int processSSIItem(OSCARByteStream& item, Zorq::AgentContact& contact, Zorq::AgentContactGroup& group) const;
    QString sendListEdit(const Zorq::AgentContact& contact, int32_t operationId);
    void searchFailed(const QVariant& context, const QString& reasonKey);
    bool sendSearch(const OSCAR::_oscar_search_t& search, QVariant context);

    std::unique_ptr<OSCAR::OscarConnection> _connection;
    std::unique_ptr<ClientConnectionObserver<OscarCommunicationManager>> _observer;
    bool _wasStopCalled = false;
    std::unique_ptr<ReconnectBackoff> _reconnect;
    std::unique_ptr<CoreTimer> _statusTimer;
    // Messages refused for a name that cannot be written, told failed on the next turn.
    QStringList _unsentMessages;
    quint64 _unsentSerial = 0;
    std::unique_ptr<CoreTimer> _unsentTimer;
    std::unique_ptr<QNetworkAccessManager> _complaints;
    QString _lastScreenName;

    std::deque<std::pair<QString, QString>> _pendingContactsUins;
    // The parts of the list under way; a new session starts it afresh.
    std::unique_ptr<Zorq::AgentContactList> _contactList;
    std::unique_ptr<CoreTimer> _listRequestTimer;
    bool _listAskedAgain = false;
    bool _isSearching = false;
    QVariant _searchContext;  // the contact id of a profile request, null for a search
    QMap<QString, uint8_t> _capabilities;  // contact id -> bit 1 server relay, bit 2 Unicode
};
