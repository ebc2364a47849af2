#pragma once
// The TCP connection of one account of the second service: FLAP framing on
// the connection base, the FLAP login through the login server or the web
// login over HTTP, the BOS sign-on with the cookie either yields, and the
// fixed setup exchange. Every SNAC it does not handle itself goes to its
// observers, which read it from currentPacket(). Main thread only.
//
// Only a refusal of the credentials is an invalid login (the login server's
// codes kFinalLoginCodes, the web login's refusal of the password). Every
// other failed attempt is reported as a connection error saying what went
// wrong (not reachable, no answer, connection lost, an untrusted certificate,
// a server error or an unreadable answer) and the attempt is retried.
#include "ImClient/ImConnection.h"
#include "OscarClient/Connection/OSCARByteStream.h"
#include "OscarClient/Connection/OscarPacket.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QByteArray;
class QNetworkAccessManager;
class QObject;

namespace OSCAR {

struct _oscar_icbm_t;
struct _oscar_msg_ack_t;
struct _oscar_user_status_t;
struct _oscar_ssi_item_t;
struct _oscar_auth_request_t;
struct _oscar_search_t;
struct _oscar_meta_reply_t;
struct _oscar_meta_response_t;
struct _oscar_ssi_list_part_t;

// The login parameters, filled by the account driver before connecting.
struct UserInfo {
    OSCARByteStream screenName;  // Windows-1251; the server's form replaces it during the login
    OSCARByteStream password;    // Windows-1251; never logged
    std::uint16_t statusCode = 0x1000;
    OSCARByteStream statusTitle;  // UTF-8
    OSCARByteStream statusUri;    // ASCII
    std::array<std::uint8_t, 16> ownCapability{};
    std::array<std::uint8_t, 16> reserved{};
    OSCARByteStream clientKey;  // ASCII: the web login API's developer key
};

// How the client names itself when the web login starts a session.
struct ClientIdentity {
    QString name;
    QString version;  // "major.minor"
    int buildNumber = 0;
    int major = 0;
    int minor = 0;
    int bugFix = 0;
};

// Every host, port and timing a test shortens; the defaults are the service's.
struct OscarConnectionSettings {
    QString loginHost = QStringLiteral("login.pexa.zu");
    quint16 loginPort = 5190;
    QString webLoginApi = QStringLiteral("https://api.login.pexa.zu/");  // base URL, ends in "/"
    QString signOnApi = QStringLiteral("http://api.pexa.zu/");           // base URL, ends in "/"
    double webRequestTimeout = 30.0;  // seconds per web login request
    // Trusted beside the system's for the web requests; verification stays on.
    QList<QSslCertificate> caCertificates;
};

class OscarConnection final : public IMC::ImConnection {
public:
    // Login server codes that refuse the credentials themselves: an unknown
    // login (1, 7) or a wrong password (4, 5). Retrying cannot help.
    static constexpr std::uint16_t kFinalLoginCodes[] = {0x0001, 0x0004, 0x0005, 0x0007};
    static bool isFinalLoginCode(std::uint16_t code);

    OscarConnection();
    ~OscarConnection() override;

    void setSettings(const OscarConnectionSettings& settings);
    const OscarConnectionSettings& settings() const { return _settings; }
    void setClientIdentity(const ClientIdentity& identity) { _identity = identity; }

    UserInfo& userInfo() { return _userInfo; }
    const UserInfo& userInfo() const { return _userInfo; }
    // Sets the status code and clears the status URI.
    void SetStatusCode(std::uint16_t code);
    // Null clears. A URI also zeroes the reserved field.
    void SetStatusUri(const TolvaneByteStream* uri);
    void SetStatusTitle(const TolvaneByteStream* title);

    // Finishes a packet built with header space and queues it, or writes it
    // ahead of the queue. False when refused (not online, or the body does
    // not fit the FLAP length).
    bool SendPacket(OSCARByteStream& packet, std::uint16_t type, bool atOnce = false);

    // The packet being dispatched, read position after the SNAC header.
    OSCARByteStream& currentPacket() { return _currentPacket; }
    const _oscar_packet_flap_t& flapHeader() const { return _flap; }
    const _oscar_packet_snac_t& snacHeader() const { return _snac; }
    // family << 8 | subtype of the last SNAC read.
    quint32 messageType() const override;
    bool hasCookie() const { return _cookie != nullptr; }

    // Senders the setup uses and the driver calls again.
    bool SendStatus();
    bool SendMetaRequest(std::uint16_t type, std::uint16_t subtype, const TolvaneByteStream* data);

    // SNAC services of the online session (OscarSnac*.cpp). Senders return
    // false when the connection is not online or a value does not fit its
    // length field; nothing is sent then.
    bool SendMessage(_oscar_icbm_t& message);  // fills the cookie
    bool SendSsiAdd(const _oscar_ssi_item_t& item);
    bool SendSsiModify(const _oscar_ssi_item_t& item);
    bool SendSsiRemove(const _oscar_ssi_item_t& item);
    bool SendSsiActivate();
    bool SendAuthorizationRequest(const _oscar_auth_request_t& request);
    bool SendSearchByNumber(const _oscar_search_t& search);
    bool SendSearchByDetails(const _oscar_search_t& search);

    // Readers of the current packet. False (0 for the meta reply) when the
    // packet is malformed: the record may then be partly filled and is to be
    // dropped; the connection stays up.
    // One part of the list; after the last part the list is activated and
    // the status sent again. Items are appended only when the part is whole.
    bool ReadSsiList(std::vector<OSCARByteStream>& items);
    bool ReadSsiListPart(_oscar_ssi_list_part_t& part);  // the same, with whether it was the last
    bool ReadSsiItem(OSCARByteStream& item);  // one raw item
    bool ReadSsiItems(std::vector<OSCARByteStream>& items);  // every raw item up to the end
    bool ReadContactStatus(_oscar_user_status_t& status);
    bool ReadContactOffline(OSCARByteStream& screenName);
    bool ReadIncomingMessage(_oscar_icbm_t& message);
    bool ReadMessageAck(_oscar_msg_ack_t& ack);
    bool ReadSsiAck(std::vector<std::uint16_t>& results);
    // type << 16 | subtype of the first reply of type 2010, 0 when none.
    std::uint32_t ReadMetaResponse(_oscar_meta_reply_t* reply);
    // The same; false only for a malformed packet (a reply of no counted type has code 0).
    bool ReadMetaResponseRecord(_oscar_meta_response_t& response);

    // The login server's reply (channel 4): its TLVs read to the end of the
    // list; throws ShortReadError for one that runs past the packet.
    struct LoginReply {
        QString errorText;  // ASCII, what is not read as U+FFFD; empty when none
        std::optional<std::uint32_t> errorCode;
        bool hasAddress = false;
        QString address;  // "host:port" or "host"
        OSCARByteStream cookie;  // the cookie parts joined
    };
    bool ReadLoginReply(LoginReply& reply);
    // What the reply leads to: the BOS server at host and port, or the end
    // of the attempt with the text the observers hear (and whether it
    // refuses the credentials).
    struct LoginOutcome {
        bool toBos = false;
        QString host;
        quint16 port = 0;
        QString text;
        bool credentialsRefused = false;
    };
    static LoginOutcome judgeLoginReply(const LoginReply& reply, quint16 servicePort);

    void tryConnect(ImConnectionNotifier* notifier) override;
    void onPingTimer(ImConnectionNotifier*) override {}  // the service needs no keep-alive
    QString host() const override;
    quint32 port() const override;
    // On a BOS session, the SNACs of the setup exchange until the client
    // named itself ready, and the list's parts until its last one.
    bool signOnAwaits(quint32 type) const override;
    // On a BOS session, the setup done and the whole list taken.
    bool isSignedOn() const override { return state() == Online && _bosSession && !_setupUnderWay && !_listAwaited; }

protected:
    bool isParseErrorFatal() const override { return true; }
    void resetHeader() override;
    bool connectToServer() override;
    // A server that took the connection and never signed us on failed the
    // attempt (the next follows the reconnect rule); one that does not
    // answer the connection at all is tried again at once.
    bool giveUpAfterTimeout() const override { return state() == LoggingIn; }
    bool redirectAttemptsExhausted() const override { return false; }
    quint32 headerSize() const override { return kFlapHeaderSize; }
    bool isHeaderRead() const override { return _flap.marker == kFlapMarker; }
    quint32 bodyLength() const override { return _flap.length; }
    void login() override {}  // the login answers the server's sign-on instead
    quint32 parseHeader(TolvaneByteStream& stream) override;
    bool processConnectionMessage() override;

private:
    friend struct OscarConnectionProbe;  // the fuzz target feeds bytes and sets states without a socket

    // A SNAC of the current packet: dispatched, or dropped with a log line when cut short.
    bool processSnac();
    // FLAP login and BOS sign-on.
    void answerSignOn();
    bool SendFlapLogin();
    bool SendBosSignOn();
    void ProcessLoginReply();
    // Reported with its reason; all but refused credentials are retried.
    void endAttempt(const QString& text, bool credentialsRefused);
    // Every state the observers see, first: a failure nobody explained yet
    // is reported by what the attempt had reached.
    void onOwnStateChanged(int state);
    void armLoginReplyTimeout();

    // Setup on the BOS connection (OscarConnectionSetup.cpp).
    bool dispatchSnac();
    bool SendFamilyVersions();
    bool SendRateRequest();
    void OnRateInfo();
    void OnSelfInfo();
    void OnPrivacyRights();
    bool SendEmptySnac(std::uint16_t type);
    bool SendRateAck();
    bool SendBuddyRightsRequest();
    bool SendLocationInfo();
    bool SendIcbmParams();
    bool SendClientReady();
    bool SendIdleTime();

    bool SendSsiItem(const _oscar_ssi_item_t& item, std::uint16_t type);
    template <typename Parse>
    bool readSnac(Parse parse);

    // Web login (OscarWebLogin.cpp). Each step runs when the previous
    // request's reply arrives; a reply for an attempt that ended is dropped.
    void WebLoginGetChallenge();
    void WebLoginClientLogin(const QString& reply);
    void WebLoginStartSession(const QString& reply);
    void WebLoginConnectToBos(const QString& reply);
    using WebStep = void (OscarConnection::*)(const QString& reply);
    void webRequest(bool post, const QString& url, WebStep next);
    void webLoginRefused();
    void webLoginNotAccepted(const QString& reply);

    OscarConnectionSettings _settings;
    ClientIdentity _identity;
    UserInfo _userInfo;
    std::uint32_t _lastStatusSent = 0xFFFFFFFF;
    OSCARByteStream _lastStatusUriSent;
    _oscar_packet_flap_t _flap;
    _oscar_packet_snac_t _snac;
    std::uint16_t _lastReceivedSequence = 0;
    OSCARByteStream _currentPacket;
    // Present while a login is under way: empty once the login server's
    // sign-on was answered, the BOS cookie from the login reply until the
    // BOS sign-on is sent.
    std::unique_ptr<TolvaneByteStream> _cookie;
    // Set by the web login just before it starts the attempt that takes its cookie to BOS.
    bool _bosAttemptNext = false;
    // The attempt reached the BOS server's sign-on, and what that session's
    // sign-on still waits for.
    bool _bosSession = false;
    bool _setupUnderWay = false;
    bool _listAwaited = false;
    // Changes with every attempt, so that work for an earlier one is dropped.
    quint64 _attemptSerial = 0;
    // What the observers last saw, and whether the current attempt's failure
    // has been reported (by anyone) already.
    int _lastNotifiedState = Idle;
    bool _failureReported = false;
    class FailureWatch;
    std::unique_ptr<FailureWatch> _failureWatch;
    std::unique_ptr<QObject> _webContext;
    QNetworkAccessManager* _http = nullptr;  // child of _webContext
};

}  // namespace OSCAR
