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

namespace Qeb {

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
    QString redirectHost = QStringLiteral("vesk.zorq.net");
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

    void onPingTimer(ImConnectionNotifier* notifier) override;
    QString host() const override;
    quint32 port() const override;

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

    UserInfo _userInfo;
    vesk_packet_header_t _header;
    std::uint32_t _currentSequence = 0;
    std::uint32_t _currentType = 0;
    std::uint32_t _currentLength = 0;
    VeskByteStream _currentBody;
    std::uint32_t _lastSequence = 0;
    QString _serverHost;
    AgentConnectionSettings _settings;
    bool _loginConvertible = true;
    bool _passwordConvertible = true;

    friend struct AgentConnectionProbe;  // tests feed bytes and set states without a socket
};

}  // namespace Qeb
