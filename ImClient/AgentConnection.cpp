/*
 * Runs the client's side of a connection to the own service in two stages. While the state is
 * Redirect, host() and port() point at the redirect service; its reply names the server that
 * connectToServer() then connects to and greets. The answer to the greeting sets the ping interval
 * and leads to login(), and the answer to the login sends the status, goes Online and starts the
 * pings. Outgoing packets built here pass through sendPacket(), which stamps a header from
 * process-wide state; parseHeader() stores the type and length of an incoming one, on which
 * processConnectionMessage() acts.
 */
#include "ImClient/AgentConnection.h"

#include "ImClient/LocalizedError.h"
#include "ImClient/TextConversion.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <stdexcept>
#include <string>

namespace Qeb {

namespace {

// Process-wide, main thread only: one sequence for every own-service
// connection, and the from/fromport template taken from the first connection
// that knows its local address.
std::uint32_t g_sequence = 0;
// Zero means that no address has been taken yet.
std::uint32_t g_templateFrom = 0;
std::uint32_t g_templateFromPort = 0;

constexpr std::uint32_t kSequenceWrap = 0x800000;

std::uint32_t nextSequence()
{
    // The limit itself is still handed out: 0x7FFFFF is followed by 0x800000, then by 0. A counter
    // seeded above the limit also continues at 0.
    g_sequence = g_sequence < kSequenceWrap ? g_sequence + 1 : 0;
    return g_sequence;
}

// Null text leaves the stream empty and counts as converted, so clearing a login or password does
// not mark the credentials as unusable.
void storeText(const QString& text, Encoding encoding, TolvaneByteStream& out, bool* ok = nullptr)
{
    out.clear();
    if (text.isNull()) {
        if (ok)
            *ok = true;
        return;
    }
    out.assignAndDelete(QebStringUsingEncoding(text, encoding, ok));
}

}  // namespace

AgentConnection::AgentConnection()
{
    setStoredHost(_settings.redirectHost);
}

AgentConnection::~AgentConnection() = default;

void AgentConnection::setSettings(const AgentConnectionSettings& settings)
{
    _settings = settings;
    setStoredHost(settings.redirectHost);
}

// --- login parameters ---

bool AgentConnection::setLogin(const QString& login)
{
    storeText(login, Encoding::Windows1251, _userInfo.login, &_loginConvertible);
    // Both results are kept because login and password are set separately: a good password must
    // not hide a login that failed to convert.
    _userInfo.unconvertibleCredentials = !_loginConvertible || !_passwordConvertible;
    return _loginConvertible;
}

bool AgentConnection::setPassword(const QString& password)
{
    storeText(password, Encoding::Windows1251, _userInfo.password, &_passwordConvertible);
    _userInfo.unconvertibleCredentials = !_loginConvertible || !_passwordConvertible;
    return _passwordConvertible;
}

void AgentConnection::setSpecStatusUri(const QString& uri)
{
    storeText(uri, Encoding::Windows1251, _userInfo.spec_status_uri);
    // A URI that is empty but not null still changes the status; a null one clears the stored URI
    // and leaves the status as it was.
    if (!uri.isNull())
        _userInfo.status = 4;
}

void AgentConnection::setStatusTitle(const QString& title)
{
    storeText(title, Encoding::Utf16LE, _userInfo.status_title);
}

void AgentConnection::setStatusDesc(const QString& desc)
{
    storeText(desc, Encoding::Utf16LE, _userInfo.status_desc);
}

bool AgentConnection::sendCurrentStatus()
{
    return sendChangeStatus(_userInfo.status, _userInfo.spec_status_uri, _userInfo.status_title,
                            _userInfo.status_desc);
}

// --- header and sequence ---

void AgentConnection::seedSequence(std::uint32_t lastMessageId)
{
    // Does not move the counter back: at 50, a last id of 40 changes nothing, while 90 makes the
    // next packet 91.
    if (lastMessageId > g_sequence)
        g_sequence = lastMessageId;
}

std::uint32_t AgentConnection::sequenceCounter()
{
    return g_sequence;
}

void AgentConnection::setSequenceCounter(std::uint32_t value)
{
    g_sequence = value;
}

void AgentConnection::resetHeaderTemplate()
{
    g_templateFrom = g_templateFromPort = 0;
}

std::uint32_t AgentConnection::fillHeader(VeskByteStream& packet, std::uint32_t type)
{
    if (packet.length() < kVeskHeaderSize)
        throw std::logic_error("packet built without header space");
    // While the local address reads as 0 the template is tried again with the next packet; once
    // set, it serves every connection until resetHeaderTemplate().
    if (g_templateFrom == 0) {
        g_templateFrom = headerFrom(localAddress());
        g_templateFromPort = headerFromPort(localPort());
    }
    vesk_packet_header_t header;
    header.magic = kVeskMagic;
    header.proto = kVeskProto;
    header.seq = nextSequence();
    header.msg = type;
    // The length covers the body alone, so a ping, which has none, announces 0.
    header.dlen = packet.length() - kVeskHeaderSize;
    header.from = g_templateFrom;
    header.fromport = g_templateFromPort;
    // The header overwrites the space reserved at the front, then the write cursor returns to
    // where it stood.
    const std::size_t end = packet.seek(0, TolvaneByteStream::WriteCursor);
    writeHeader(packet, header);
    packet.seek(end, TolvaneByteStream::WriteCursor);
    return header.seq;
}

bool AgentConnection::sendPacket(VeskByteStream& packet, std::uint32_t type, bool atOnce, std::uint32_t* sequence)
{
    // The lower bound is tested first so that the subtraction cannot go below zero. A packet
    // refused here uses up no sequence number.
    if (packet.length() < kVeskHeaderSize || packet.length() - kVeskHeaderSize > kMaxBodyLength)
        return false;
    const std::uint32_t seq = fillHeader(packet, type);
    // Handed out before sending, so the caller has the number even when send() fails.
    if (sequence)
        *sequence = seq;
    return send(packet, atOnce);
}

// --- connection-level senders ---

bool AgentConnection::sendHello()
{
    VeskByteStream packet(true);
    return sendPacket(packet, VESK_CS_HELLO, true);
}

bool AgentConnection::sendCapabilities(std::uint32_t quantity, std::uint32_t id, const TolvaneByteStream& value,
                                       std::uint32_t id2, const TolvaneByteStream& value2)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(quantity);
    packet.writeUInt32LE(id);
    packet.writeLps(&value);
    packet.writeUInt32LE(id2);
    packet.writeLps(&value2);
    return sendPacket(packet, VESK_CS_CAPABILITIES, true);
}

// The peer expects the password's plain MD5 over the plain connection; the
// body is never logged.
bool AgentConnection::sendLogin3()
{
    // The digest covers the Windows-1251 bytes stored by setPassword() and is sent as 16 raw
    // bytes, not as hex text.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(_userInfo.password.data(), _userInfo.password.length()), QCryptographicHash::Md5);
    VeskByteStream packet(true);
    packet.writeLps(&_userInfo.login);
    packet.writeLps(digest.constData(), static_cast<std::uint32_t>(digest.size()));
    packet.writeUInt32LE(kComSupport);
    packet.writeLps(&_userInfo.user_agent);
    packet.writeLps(&_userInfo.lang);
    packet.writeCountedLpsList({});  // ua_data_names
    packet.writeLps(&_userInfo.client_desc);
    packet.writeStream(&_userInfo.stat_data);
    return sendPacket(packet, VESK_CS_LOGIN3, true);
}

bool AgentConnection::sendChangeStatus(std::uint32_t status, const TolvaneByteStream& specStatusUri,
                                       const TolvaneByteStream& statusTitle, const TolvaneByteStream& statusDesc)
{
    VeskByteStream packet(true);
    packet.writeUInt32LE(status);
    packet.writeLps(&specStatusUri);
    packet.writeLps(&statusTitle);
    packet.writeLps(&statusDesc);
    packet.writeUInt32LE(kComSupport);
    return sendPacket(packet, VESK_CS_CHANGE_STATUS, true);
}

bool AgentConnection::sendPing()
{
    VeskByteStream packet(true);
    return sendPacket(packet, VESK_CS_PING, true);
}

// --- overrides of the connection base ---

void AgentConnection::onPingTimer(ImConnectionNotifier* notifier)
{
    if (isPingNotifier(notifier))
        sendPing();
}

QString AgentConnection::host() const
{
    if (state() == Redirect)
        return storedHost().isEmpty() ? _settings.redirectHost : storedHost();
    return _serverHost;
}

quint32 AgentConnection::port() const
{
    // Attempts alternate between the two ports: attempts 0 and 2 use the first, attempt 1 the
    // second.
    if (state() == Redirect)
        return _settings.redirectPorts[attempts() % 2];
    return ImConnection::port();
}

// A greeting or login refusal that cannot be read leaves nothing to wait
// for: the attempt ends and the connection starts again.
bool AgentConnection::isParseErrorFatal() const
{
    return _currentType == VESK_CS_CONTACT_LIST2 || _currentType == VESK_CS_LOGIN_REJ ||
           _currentType == VESK_CS_HELLO_ACK;
}

// The list is the session's base: a session whose first list came damaged
// is started again rather than left without it.
bool AgentConnection::signOnAwaits(quint32 type) const
{
    return type == VESK_CS_CONTACT_LIST2 && !_contactListTaken;
}

void AgentConnection::resetHeader()
{
    _header = vesk_packet_header_t{};
}

bool AgentConnection::giveUpAfterTimeout() const
{
    // Outside the redirect stage the first timeout is enough to give up.
    return state() == Redirect ? redirectAttemptsExhausted() : true;
}

bool AgentConnection::redirectAttemptsExhausted() const
{
    // True from attempts() == 3 on: 2 + 1 is not above 3, 3 + 1 is.
    return attempts() + 1 > 3;
}

// The result tells whether the redirect reply was understood, not whether the connection
// succeeded: a connection that fails at once still returns true, just without a hello.
bool AgentConnection::connectToServer()
{
    const auto target = parseRedirectReply(takeReceived());
    if (!target)
        return false;
    // Port and host are set before the base class connects, because port() and host() answer from
    // them once the state has left Redirect.
    setStoredPort(target->port);
    _serverHost = target->host;
    ImConnection::connectToServer();
    if (state() != Failed)
        sendHello();
    return true;
}

void AgentConnection::login()
{
    // Closes without the reconnect that a refusal by the server gets, since the same credentials
    // would fail in the same way again.
    if (_userInfo.unconvertibleCredentials) {
        notifyError(localizedFormat(QStringLiteral("ErrorInvalidLoginIncorrectAuth"), {}), true);
        setState(Closing);
        close();
        return;
    }
    const TolvaneByteStream empty;
    sendCapabilities(4, 0, empty, 2, empty);
    sendLogin3();
}

quint32 AgentConnection::parseHeader(TolvaneByteStream& stream)
{
    const std::uint32_t magic = stream.readUInt32LE();
    // Returns the four bytes read so far and leaves the stored header and current type untouched.
    if (magic != kVeskMagic)
        return 4;
    vesk_packet_header_t header;
    header.magic = magic;
    header.proto = stream.readUInt32LE();
    header.seq = stream.readUInt32LE();
    header.msg = stream.readUInt32LE();
    header.dlen = stream.readUInt32LE();
    header.from = stream.readUInt32LE();
    header.fromport = stream.readUInt32LE();
    stream.readBytes(sizeof header.reserved);
    // Tested before anything is stored, so an oversized length never becomes the current one.
    if (header.dlen > kMaxBodyLength)
        throw IMC::LocalizedError("packet body of " + std::to_string(header.dlen) + " bytes announced",
                                  QStringLiteral("ErrorPacketBodyTooLong"), {QString::number(header.dlen)});
    _header = header;
    _currentSequence = header.seq;
    _currentType = header.msg;
    _currentLength = header.dlen;
    return kVeskHeaderSize;
}

double AgentConnection::pingIntervalFor(std::uint32_t serverPeriod) const
{
    // With a minimum of 10, periods from 0 to 10 give 10, and 11 gives 11.
    return serverPeriod < _settings.pingMinimum + 1.0 ? _settings.pingMinimum : double(serverPeriod);
}

// A body too short for the u32 it must hold is never read as 0: the packet is
// refused, as the client's readers refuse the others', with a log line.
bool AgentConnection::holdsWord(const char* what)
{
    if (_currentBody.remaining() >= 4)
        return true;
    writeDiagnostic(QStringLiteral("%1 (packet 0x%2, %3 bytes) damaged; dropped")
                        .arg(QLatin1String(what))
                        .arg(_currentType, 0, 16)
                        .arg(_currentLength));
    return false;
}

// True means the type belongs to the connection level, even if the packet was ignored in the
// present state or dropped as damaged; false leaves it to the caller. Answers to the greeting and
// the login act only while LoggingIn, so a late or repeated one cannot start a second sign-on.
bool AgentConnection::processConnectionMessage()
{
    _currentBody.assign(body());
    switch (_currentType) {
    case VESK_CS_HELLO_ACK:
        if (state() == LoggingIn) {
            if (_currentBody.remaining() < 4)
                throw ShortReadError(4);
            setPingInterval(pingIntervalFor(_currentBody.readUInt32LE()));
            login();
        }
        return true;
    case VESK_CS_LOGIN_ACK:
        if (state() == LoggingIn) {
            // Cleared for each session, so signOnAwaits() waits for this session's list and not an
            // earlier one's. Listeners are told last, when the status is sent and the pings run.
            _contactListTaken = false;
            sendCurrentStatus();
            setState(Online);
            sendPing();
            startPingTimer();
            notifyStateChanged();
        }
        return true;
    case VESK_CS_LOGIN_REJ: {
        if (_currentBody.remaining() < 4)
            throw ShortReadError(4);
        const auto reason = _currentBody.readLps();
        // The server's own words, whatever does not decode read as U+FFFD.
        TextFaults faults;
        const QString text = decodeReplacing(reason->data(), reason->length(), Charset::Windows1251, &faults);
        if (faults.any())
            writeDiagnostic(QStringLiteral("login refusal: %1")
                                .arg(describeFaults(faults, Charset::Windows1251, reason->length())));
        // In any other state a refusal ends here, with at most a line in the log about undecodable
        // text.
        if (state() == LoggingIn) {
            notifyError(text, true);
            closeAndReconnect();
        }
        return true;
    }
    case VESK_CS_PING:
        sendPing();
        return true;
    case VESK_CS_LOGOUT: {
        if (!holdsWord("logout"))
            return true;
        const std::uint32_t reason = _currentBody.readUInt32LE();
        if (state() != Online)
            return true;
        // Tests one bit, so other bits may be set as well. This case disconnects instead of
        // reconnecting: two clients on one account would otherwise keep throwing each other out.
        if (reason & kLogoutDoubleLogin) {
            setState(Closing);
            notifyError(localizedFormat(QStringLiteral("ErrorLoggedOutByServerDoubleLogin"), {}), false);
            // A later sign-on sends this status unless it is set again before then.
            _userInfo.status = 0;
            disconnect();
        } else {
            notifyError(localizedFormat(QStringLiteral("ErrorLoggedOutByServerUnkReason"), {}), false);
            closeAndReconnect();
        }
        return true;
    }
    case VESK_CS_CONNECTION_PARAMS:
        if (!holdsWord("connection parameters"))
            return true;
        setPingInterval(pingIntervalFor(_currentBody.readUInt32LE()));
        // Before Online just the interval is kept; the login's answer starts the timer.
        if (state() == Online) {
            sendPing();
            startPingTimer();
        }
        return true;
    default:
        return false;
    }
}

}  // namespace Qeb
