#include "OscarClient/Connection/OscarConnection.h"
#include "OscarClient/Connection/OscarWireTypes.h"

#include "Platform/ThreadAffinity.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

#include <stdexcept>
#include <utility>

namespace OSCAR {

namespace {

// The service's published table for the FLAP login's password form.
constexpr std::uint8_t kRoastTable[16] = {0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92,
                                          0x71, 0xA3, 0xB9, 0xE6, 0x53, 0x7A, 0x95, 0x7C};

bool endsInDigit(const TolvaneByteStream& name)
{
    if (name.length() == 0)
        return false;
    const std::uint8_t last = name.byteAt(name.length() - 1);
    return last >= '0' && last <= '9';
}

QString asciiText(const TolvaneByteStream* bytes)
{
    if (!bytes)
        return {};
    const QString text = stringWithOSCARString(*bytes, Encoding::Ascii);
    return text.isNull() ? QString() : text;
}

}  // namespace

// The first observer of its own connection: it sees every state and error in
// the order the others will.
class OscarConnection::FailureWatch final : public ImConnectionDelegate {
public:
    explicit FailureWatch(OscarConnection& connection) : _connection(connection) {}
    void onConnectionStateChanged(int state) override { _connection.onOwnStateChanged(state); }
    void onConnectionError(const QString&, bool) override { _connection._failureReported = true; }

private:
    OscarConnection& _connection;
};

bool OscarConnection::isFinalLoginCode(std::uint16_t code)
{
    return std::find(std::begin(kFinalLoginCodes), std::end(kFinalLoginCodes), code) != std::end(kFinalLoginCodes);
}

OscarConnection::OscarConnection()
    : _failureWatch(std::make_unique<FailureWatch>(*this)), _webContext(std::make_unique<QObject>())
{
    setUseRedirect(false);
    setStoredHost(_settings.loginHost);
    addDelegate(_failureWatch.get());
}

// The web context goes first: it owns replies whose handlers refer to this.
OscarConnection::~OscarConnection()
{
    removeDelegate(_failureWatch.get());
    _webContext.reset();
}

// A failure the attempt's own code did not explain is told by how far the
// attempt got: no connection at all, a server that took it and never
// answered, or a session that ended. A connection that did not answer is
// tried again at once (no failed state between): that is noticed too.
void OscarConnection::onOwnStateChanged(int state)
{
    const int previous = std::exchange(_lastNotifiedState, state);
    const bool unexplained = !_failureReported;
    if (state == Failed && unexplained) {
        const char* key = previous == LoggingIn ? "ErrorServerDidNotAnswer"
            : previous == Online               ? "ErrorServerConnectionLost"
                                               : "ErrorServerNotReachable";
        notifyError(localizedFormat(QString::fromLatin1(key), {}), false);
    } else if (state == Connecting && previous == Connecting && unexplained) {
        notifyError(localizedFormat(QStringLiteral("ErrorServerDidNotAnswer"), {}), false);
    }
}

void OscarConnection::setSettings(const OscarConnectionSettings& settings)
{
    _settings = settings;
    setStoredHost(settings.loginHost);
}

// --- parameter block ---

void OscarConnection::SetStatusCode(std::uint16_t code)
{
    _userInfo.statusCode = code;
    _userInfo.statusUri.clear();
}

void OscarConnection::SetStatusUri(const TolvaneByteStream* uri)
{
    _userInfo.statusUri.clear();
    if (uri)
        _userInfo.statusUri.writeStream(uri);
    _userInfo.reserved.fill(0);
}

void OscarConnection::SetStatusTitle(const TolvaneByteStream* title)
{
    _userInfo.statusTitle.clear();
    if (title)
        _userInfo.statusTitle.writeStream(title);
}

// --- sending ---

bool OscarConnection::SendPacket(OSCARByteStream& packet, std::uint16_t type, bool atOnce)
{
    ZQ_ASSERT_MAIN_THREAD();
    try {
        FinalizePacket(packet, type);
    } catch (const std::length_error&) {
        return false;
    }
    return send(packet, atOnce);
}

quint32 OscarConnection::messageType() const
{
    return quint32(_snac.family) << 8 | _snac.subtype;
}

// --- choosing the login ---

QString OscarConnection::host() const
{
    return storedHost().isEmpty() ? _settings.loginHost : storedHost();
}

quint32 OscarConnection::port() const
{
    const quint32 stored = ImConnection::port();
    return stored ? stored : _settings.loginPort;
}

// A cookie serves only the attempt the web login starts with it. Any other
// attempt (a first connect, a reconnect after a drop, a time-out or a refused
// BOS server) begins again at the login server: a leftover cookie or BOS
// address would take the credentials to the wrong server.
void OscarConnection::tryConnect(ImConnectionNotifier* notifier)
{
    ++_attemptSerial;
    _failureReported = false;
    _bosSession = false;
    _setupUnderWay = false;
    _listAwaited = false;
    const bool toBos = std::exchange(_bosAttemptNext, false) && _cookie && _cookie->length() > 0;
    if (!toBos) {
        _cookie.reset();
        setStoredHost(_settings.loginHost);
        setStoredPort(0);
    }
    if (_userInfo.screenName.length() == 0)
        return;
    if (toBos || endsInDigit(_userInfo.screenName)) {
        ImConnection::tryConnect(notifier);
        return;
    }
    WebLoginGetChallenge();
}

bool OscarConnection::connectToServer()
{
    ZQ_ASSERT_MAIN_THREAD();
    ImConnection::connectToServer();
    return state() != Failed;
}

// --- framing ---

void OscarConnection::resetHeader()
{
    // The channel and sequence stay: the packet handler reads them after the
    // base has reset the header for the next packet.
    _flap.marker = 0;
    _flap.length = 0;
}

quint32 OscarConnection::parseHeader(TolvaneByteStream& stream)
{
    _oscar_packet_flap_t flap;
    const std::uint32_t used = ReadFlapHeader(stream, flap);
    if (used == kFlapHeaderSize) {
        _flap = flap;
        _lastReceivedSequence = flap.sequence;
    }
    return used;
}

bool OscarConnection::processConnectionMessage()
{
    ZQ_ASSERT_MAIN_THREAD();
    _currentPacket.assign(&body());
    if (_flap.channel == SnacChannel)
        return processSnac();
    if (state() == LoggingIn) {
        answerSignOn();
        return true;
    }
    if (_flap.channel == SignOffChannel && _cookie)
        ProcessLoginReply();
    return true;  // anything else off the SNAC channel is dropped
}

// The frame's length is the server's and holds whatever a SNAC inside it
// says: a SNAC cut short (its header, its prefix block, or the fields the
// setup reads) is dropped alone with a log line, and the session goes on;
// while the sign-on waits for the setup or the list, one of those or one cut
// before its type ends the attempt. Never dispatched under a type made of
// missing bytes.
bool OscarConnection::processSnac()
{
    const bool whole = _currentPacket.remaining() >= kSnacHeaderSize;
    try {
        if (!whole)
            throw ShortReadError(kSnacHeaderSize);
        _snac.family = _currentPacket.readUInt16BE();
        _snac.subtype = _currentPacket.readUInt16BE();
        _snac.flags = _currentPacket.readUInt16BE();
        _snac.requestId = _currentPacket.readUInt32BE();
        if (_snac.flags == kSnacFlagsPrefixBlock) {
            if (_currentPacket.remaining() < 2)
                throw ShortReadError(2);
            _currentPacket.readBytes(_currentPacket.readUInt16BE());
        }
        // Behind a damaged one the sign-on is over: its later parts go unread.
        if (isAttemptEnding() && signOnAwaits(messageType()))
            return true;
        return dispatchSnac();
    } catch (const ShortReadError&) {
        // One cut before its type may be any the sign-on waits for.
        if (whole ? signOnAwaits(messageType()) : _setupUnderWay || _listAwaited) {
            endAttemptForDamagedPacket(whole ? std::optional<quint32>(messageType()) : std::nullopt,
                                       _currentPacket.length());
            return true;
        }
        writeDiagnostic(whole ? QStringLiteral("second-service SNAC 0x%1 (%2 bytes) damaged; dropped")
                                    .arg(messageType(), 4, 16, QLatin1Char('0'))
                                    .arg(_currentPacket.length())
                              : QStringLiteral("second-service SNAC (%1 bytes) damaged; dropped")
                                    .arg(_currentPacket.length()));
        return true;
    }
}

// The server's sign-on on a fresh socket: the login server gets the
// credentials, a BOS server the cookie.
void OscarConnection::answerSignOn()
{
    const quint64 serial = _attemptSerial;
    setState(Online);
    notifyStateChanged();
    if (serial != _attemptSerial || state() != Online)
        return;
    if (_cookie) {
        SendBosSignOn();
        _cookie.reset();
        _bosSession = true;
        _setupUnderWay = true;
        _listAwaited = true;
        return;
    }
    _cookie = std::make_unique<TolvaneByteStream>();
    if (SendFlapLogin())
        armLoginReplyTimeout();
}

// Online at the login server nothing else times out: a server that takes the
// credentials and never answers them would hold the account for good.
void OscarConnection::armLoginReplyTimeout()
{
    const quint64 serial = _attemptSerial;
    QTimer::singleShot(int(timings().connectTimeout * 1000), _webContext.get(), [this, serial] {
        const bool waiting = serial == _attemptSerial && state() == Online && _cookie && _cookie->length() == 0;
        if (waiting)
            endAttempt(localizedFormat(QStringLiteral("ErrorServerDidNotAnswer"), {}), false);
    });
}

// The password goes out only in the roasted form the login server expects;
// neither form is logged.
bool OscarConnection::SendFlapLogin()
{
    OSCARByteStream roasted;
    for (std::uint32_t i = 0; i < _userInfo.password.length(); ++i)
        roasted.writeUInt8(_userInfo.password.byteAt(i) ^ kRoastTable[i % sizeof kRoastTable]);
    OSCARByteStream packet(OSCARByteStream::WithFlap);
    packet.writeUInt32BE(1);
    packet.WriteTlvBuffer(LoginTlv::kScreenName, &_userInfo.screenName);
    packet.WriteTlvBuffer(LoginTlv::kRoastedPassword, &roasted);
    packet.WriteTlvBuffer(LoginTlv::kSignOnFlag, nullptr);
    packet.WriteTlvString(LoginTlv::kClientName, "Pexa Client");
    packet.WriteTlvU16(LoginTlv::kVersionMajor, 1);
    packet.WriteTlvU16(LoginTlv::kVersionMinor, 0);
    packet.WriteTlvU16(LoginTlv::kVersionLesser, 0);
    packet.WriteTlvU16(LoginTlv::kVersionBuild, 13082);
    packet.WriteTlvU16(LoginTlv::kClientId, 266);
    packet.WriteTlvU32(LoginTlv::kDistribution, 198);
    packet.WriteTlvString(LoginTlv::kLanguage, "en");
    packet.WriteTlvString(LoginTlv::kCountry, "us");
    return SendPacket(packet, SignOnChannel);
}

bool OscarConnection::SendBosSignOn()
{
    OSCARByteStream packet(OSCARByteStream::WithFlap);
    packet.writeUInt32BE(1);
    packet.WriteTlvBuffer(LoginTlv::kCookie, _cookie.get());
    return SendPacket(packet, SignOnChannel, true);
}

bool OscarConnection::ReadLoginReply(LoginReply& reply)
{
    reply = LoginReply();
    while (_currentPacket.ReadTlv()) {
        const auto& tlv = _currentPacket.tlv();
        switch (tlv.type) {
        case LoginTlv::kErrorText: {
            // Shown to the user: what is not ASCII is read as U+FFFD, not lost.
            TextFaults faults;
            reply.errorText = stringWithOSCARStringReplacing(*tlv.data, Encoding::Ascii, &faults);
            if (faults.any())
                writeDiagnostic(QStringLiteral("second-service login refusal: %1")
                                    .arg(describeFaults(faults, Encoding::Ascii, tlv.data->length())));
            break;
        }
        case LoginTlv::kBosAddress:
            reply.hasAddress = true;
            reply.address = asciiText(tlv.data.get());
            break;
        case LoginTlv::kCookie:
            reply.cookie.writeStream(tlv.data.get());
            break;
        case LoginTlv::kErrorCode:
            reply.errorCode = tlv.number;
            break;
        default:
            break;
        }
    }
    return true;
}

OscarConnection::LoginOutcome OscarConnection::judgeLoginReply(const LoginReply& reply, quint16 servicePort)
{
    if (!reply.hasAddress) {
        if (reply.errorCode && isFinalLoginCode(std::uint16_t(*reply.errorCode))) {
            return {false, {}, 0,
                    reply.errorText.isEmpty() ? localizedFormat(QStringLiteral("ErrorInvalidLoginIncorrectAuth"), {})
                                              : reply.errorText,
                    true};
        }
        // Any other refusal may pass (a rate limit, a server out of service):
        // the user learns why, in the server's words too when it gave some,
        // and the account tries again later.
        QString text;
        if (reply.errorCode) {
            const QString reason =
                localizedFormat(QStringLiteral("ErrorInvalidLoginServerCode"), {QString::number(*reply.errorCode)});
            const QString ours = localizedFormat(QStringLiteral("ErrorInvalidLogin"), {reason});
            text = reply.errorText.isEmpty()
                ? ours
                : localizedFormat(QStringLiteral("ErrorInvalidLoginServerSaid"), {ours, reply.errorText});
        } else if (!reply.errorText.isEmpty()) {
            text = localizedFormat(QStringLiteral("ErrorInvalidLogin"), {reply.errorText});
        } else {
            text = localizedFormat(QStringLiteral("ErrorLoginServerReplyUnreadable"), {});
        }
        return {false, {}, 0, text, false};
    }
    // "host:port"; an address without a port means the service's port.
    const qsizetype colon = reply.address.indexOf(u':');
    const QString bosHost = colon < 0 ? reply.address : reply.address.left(colon);
    bool ok = true;
    const uint bosPort = colon < 0 ? servicePort : reply.address.mid(colon + 1).toUInt(&ok);
    if (bosHost.isEmpty() || !ok || bosPort == 0 || bosPort > 0xFFFF || reply.cookie.length() == 0)
        return {false, {}, 0, localizedFormat(QStringLiteral("ErrorLoginServerReplyUnreadable"), {}), false};
    return {true, bosHost, quint16(bosPort), {}, false};
}

void OscarConnection::ProcessLoginReply()
{
    LoginReply reply;
    ReadLoginReply(reply);
    _cookie->writeStream(&reply.cookie);
    const LoginOutcome outcome = judgeLoginReply(reply, _settings.loginPort);
    if (!outcome.toBos) {
        endAttempt(outcome.text, outcome.credentialsRefused);
        return;
    }
    close();  // the login server's socket
    setStoredHost(outcome.host);
    setStoredPort(outcome.port);
    // A BOS server that cannot be reached fails like any attempt (and says so).
    if (!connectToServer())
        _cookie.reset();
}

// Ends the attempt with its reason. Refused credentials are an invalid login
// and nothing is tried again by itself; any other failure is a connection
// error, and the next attempt follows the reconnect rule.
void OscarConnection::endAttempt(const QString& text, bool credentialsRefused)
{
    _cookie.reset();
    const quint64 serial = _attemptSerial;
    // Signed on at the login server only, the connection counts as online; an
    // attempt that ends there is not, or its reason would pass as the error
    // of a session that works and never be shown.
    if (state() == Online)
        setState(Closing);
    notifyError(text, credentialsRefused);
    if (serial != _attemptSerial || state() == Idle || state() == Failed)
        return;
    setState(Closing);
    close();
    if (!credentialsRefused)
        scheduleReconnect(false);
}

}  // namespace OSCAR
