#pragma once
// The connection of an own-service account: asks the redirect server for an IM
// server, connects there, greets, logs in, keeps the session alive with pings
// and hands every other packet to its observers, which read it through the
// connection. The per-message senders and readers live in further source
// files of this class.
#include "ImClient/ImConnection.h"
#include "ImClient/VeskByteStream.h"
#include "ImClient/VeskProtocol.h"

#include <array>
#include <vector>

namespace Qeb {

struct OutgoingMessage;
struct AddContactRequest;
struct ModifyContactRequest;
struct SearchRequest;
struct TalkSuccess;
struct UdpMedia;
struct UdpMediaAck;
struct FileTransferAck;
struct ProxyAck;
struct MessageAck;
struct UserStatus;
struct AccountInfo;
struct OfflineMessageAck;
struct AnketaInfo;
struct ContactAck;
struct FileTransfer;
struct MailboxStatus2;
struct UserBlogStatus;
struct MpopSession;
struct UserExtStatus;
struct VoipSession;
struct ContactListRecords;
class ContactList;

// The login parameters, filled by the protocol client before connecting.
struct UserInfo {
    TolvaneByteStream login;            // Windows-1251
    TolvaneByteStream password;         // Windows-1251; only its MD5 digest is sent
    std::uint32_t status = 0;
    TolvaneByteStream spec_status_uri;  // Windows-1251
    TolvaneByteStream status_title;     // UTF-16LE
    TolvaneByteStream status_desc;      // UTF-16LE
    TolvaneByteStream user_agent;
    TolvaneByteStream lang;
    TolvaneByteStream client_desc;
    TolvaneByteStream stat_data;        // appended raw to the login
    // Set when the login or password text has no Windows-1251 form: the login
    // is then refused here instead of sending a digest of something else.
    bool unconvertibleCredentials = false;
};

// Every host, port and timing of the session a test shortens; defaults are
// the service's.
struct AgentConnectionSettings {
    QString redirectHost = QStringLiteral("vesk.zorq.zu");
    std::array<quint16, 2> redirectPorts = {2042, 443};  // chosen by attempt parity
    double pingMinimum = 5.0;  // seconds; a server period below this + 1 gives this
};

class AgentConnection final : public IMC::ImConnection {
public:
    AgentConnection();
    ~AgentConnection() override;

    void setSettings(const AgentConnectionSettings& settings);
    const AgentConnectionSettings& settings() const { return _settings; }

    UserInfo& userInfo() { return _userInfo; }
    const UserInfo& userInfo() const { return _userInfo; }
    // Store the texts in Windows-1251; false (and the login refused when it
    // comes) when a text has no such form.
    bool setLogin(const QString& login);
    bool setPassword(const QString& password);
    void setStatus(std::uint32_t status) { _userInfo.status = status; }
    // A null text clears the URI; any other is stored and sets status 4.
    void setSpecStatusUri(const QString& uri);
    void setStatusTitle(const QString& title);
    void setStatusDesc(const QString& desc);
    bool sendCurrentStatus();

    // The header's sequence numbers are process-wide. The protocol client
    // seeds them from the stored last message id so that ids handed out as
    // "%x" of the sequence do not repeat across runs.
    void seedSequence(std::uint32_t lastMessageId);
    static std::uint32_t sequenceCounter();
    static void setSequenceCounter(std::uint32_t value);
    // Forgets the process-wide from/fromport template (tests only).
    static void resetHeaderTemplate();

    // Stamps the header of a packet built with header space; returns its sequence.
    std::uint32_t fillHeader(VeskByteStream& packet, std::uint32_t type);
    // Stamps and sends; false when refused (see ImConnection::send) or when the
    // body is longer than the peer accepts.
    bool sendPacket(VeskByteStream& packet, std::uint32_t type, bool atOnce, std::uint32_t* sequence = nullptr);

    // The packet being dispatched; observers read its body.
    std::uint32_t currentMessageType() const { return _currentType; }
    std::uint32_t currentSequence() const { return _currentSequence; }
    std::uint32_t currentLength() const { return _currentLength; }
    VeskByteStream& currentBody() { return _currentBody; }
    std::uint32_t lastSequence() const { return _lastSequence; }
    void setLastSequence(std::uint32_t sequence) { _lastSequence = sequence; }
    const QString& serverHost() const { return _serverHost; }

    // Connection-level senders.
    bool sendHello();
    bool sendCapabilities(std::uint32_t quantity, std::uint32_t id, const TolvaneByteStream& value,
                          std::uint32_t id2, const TolvaneByteStream& value2);
    bool sendLogin3();
    bool sendChangeStatus(std::uint32_t status, const TolvaneByteStream& specStatusUri,
                          const TolvaneByteStream& statusTitle, const TolvaneByteStream& statusDesc);
    bool sendPing();

    // Message senders (AgentConnectionSenders.cpp). Each returns whether the
    // connection took the packet (never, for a value of 16 MiB or more, which
    // the wire cannot carry). Those with a sequence out-parameter store
    // the packet's sequence there, or in lastSequence() when it is null; the
    // server's answer carries the same number.
    bool sendMessage(const OutgoingMessage& message, std::uint32_t* sequence = nullptr);   // at once
    bool sendSms(std::uint32_t flags, const TolvaneByteStream& phone, const TolvaneByteStream& message,
                 std::uint32_t* sequence = nullptr);                                       // at once
    bool sendAuthorize(const TolvaneByteStream& contact);                                 // at once
    bool sendAddContact(const AddContactRequest& request, std::uint32_t* sequence = nullptr);        // at once
    bool sendModifyContact(const ModifyContactRequest& request, std::uint32_t* sequence = nullptr);  // queued
    bool sendFileTransferAck(const FileTransferAck& ack);                                  // at once
    bool sendProxyAck(const ProxyAck& ack);                                                // at once
    bool sendMessageRecv(const TolvaneByteStream& from, std::uint32_t msgId);              // queued
    bool sendDeleteOfflineMessage(const std::array<std::uint32_t, 2>& uidl);               // queued
    bool sendWpRequest(const SearchRequest& request);                                      // queued
    bool sendGetMpopSession();                                                             // queued
    bool sendChangeUserBlogStatus(std::uint32_t flags, const TolvaneByteStream& text, std::uint64_t postId);  // queued
    bool sendClearUserExtStatus(const std::vector<VeskByteStream>& recipients, const TolvaneByteStream& type);  // queued
    bool requestVoipSession();                                                             // queued
    bool sendUdpMedia(const UdpMedia& media);                                              // queued
    bool sendUdpMediaAck(const UdpMediaAck& ack);                                          // queued
    bool sendTalkSuccess(const TalkSuccess& stats);                                        // queued

    // Readers of the packet being dispatched (AgentConnectionReaders.cpp), one
    // per packet, from the current body's read position; each fills a fresh
    // record. They never throw: false means the body ends before a field,
    // length or count it must hold (an empty body included), and the packet
    // is to be dropped. Only what the protocol leaves out may be missing: a
    // chat message's conference part, a member list's owner, all but the
    // status of a modify answer. The call readers stop quietly, returning
    // true, at the first kind word or count that does not match.
    bool readContactList(ContactList& list);          // decoded records
    bool readContactList(ContactListRecords& list);   // one byte record per entry
    bool readUserInfo(AccountInfo& info);
    bool readMessageAck(MessageAck& ack);
    bool readOfflineMessageAck(OfflineMessageAck& ack);
    bool readUserStatus(UserStatus& status);
    bool readAnketaInfo(AnketaInfo& info);
    bool readMessageStatus(std::uint32_t& status);
    bool readSmsAck(std::uint32_t& status);
    bool readContactAck(ContactAck& ack);
    bool readAuthorizeAck(TolvaneByteStream& contact);
    bool readFileTransfer(FileTransfer& transfer);
    bool readFileTransferAck(FileTransferAck& ack);
    bool readProxyAck(ProxyAck& ack);
    bool readMailboxStatus(std::uint32_t& unread);
    bool readMailboxStatus2(MailboxStatus2& status);
    bool readUserBlogStatus(UserBlogStatus& status);
    bool readMpopSession(MpopSession& session);
    bool readPutUaDataStatus(std::uint32_t& status);
    bool readAlerts(std::vector<VeskByteStream>& alerts);
    bool readUserExtStatus(UserExtStatus& status);
    bool readVoipSession(VoipSession& session);
    bool readUdpMedia(UdpMedia& media);
    bool readUdpMediaAck(UdpMediaAck& ack);

    void onPingTimer(ImConnectionNotifier* notifier) override;
    QString host() const override;
    quint32 port() const override;
    // The session's first contact list, until one is read whole.
    bool signOnAwaits(quint32 type) const override;
    // Online with the session's first list read whole.
    bool isSignedOn() const override { return state() == Online && _contactListTaken; }

protected:
    bool isParseErrorFatal() const override;
    void resetHeader() override;
    bool connectToServer() override;  // takes the redirect reply
    bool giveUpAfterTimeout() const override;
    bool redirectAttemptsExhausted() const override;
    quint32 headerSize() const override { return kVeskHeaderSize; }
    bool isHeaderRead() const override { return _header.magic == kVeskMagic; }
    quint32 messageType() const override { return _header.msg; }
    quint32 bodyLength() const override { return _header.dlen; }
    void login() override;
    quint32 parseHeader(TolvaneByteStream& stream) override;
    bool processConnectionMessage() override;

private:
    double pingIntervalFor(std::uint32_t serverPeriod) const;
    // False, with a log line naming `what`, when the current body is too
    // short for the u32 it must hold.
    bool holdsWord(const char* what);

    UserInfo _userInfo;
    vesk_packet_header_t _header;
    std::uint32_t _currentSequence = 0;
    std::uint32_t _currentType = 0;
    std::uint32_t _currentLength = 0;
    VeskByteStream _currentBody;
    std::uint32_t _lastSequence = 0;
    QString _serverHost;
    AgentConnectionSettings _settings;
    bool _contactListTaken = false;  // in this session
    bool _loginConvertible = true;
    bool _passwordConvertible = true;

    friend struct AgentConnectionProbe;  // tests feed bytes and set states without a socket
};

}  // namespace Qeb
