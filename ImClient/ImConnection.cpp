#include "ImClient/ImConnection.h"

#include "ImClient/LocalizedError.h"

#include "Platform/LogText.h"
#include "Platform/ThreadAffinity.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTcpSocket>
#include <QTimer>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

// The redirect server answers with one short "host:port" line.
constexpr qsizetype kMaxRedirectReply = 1024;
constexpr qsizetype kReadChunk = 64 * 1024;
constexpr qsizetype kCompactThreshold = 64 * 1024;
// A slice of incoming packets: at most this many, and no more packets begun
// after this many milliseconds. Each slice is one group for the observers (a
// burst is stored and acknowledged in steady steps), and between slices the
// event loop runs, so keep-alives, time-outs and a stop are not held up.
constexpr int kSlicePackets = 128;
constexpr qint64 kSliceMilliseconds = 10;
// Bytes the kernel holds are there at once; a wait this long means the
// connection broke meanwhile.
constexpr int kArrivedWaitMs = 5000;
// An attempt ended for a damaged packet writes what it queued for at most this long.
constexpr double kEndFlushSeconds = 1.0;

std::function<QString(const QString&)>& localizer()
{
    static std::function<QString(const QString&)> fn;
    return fn;
}

std::function<void(const QString&)>& diagnosticLog()
{
    static std::function<void(const QString&)> fn;
    return fn;
}

int toMilliseconds(double seconds)
{
    return static_cast<int>(std::clamp(std::lround(seconds * 1000.0), 0L, 24L * 3600 * 1000));
}

}  // namespace

// --- ImConnectionNotifier ---

ImConnectionNotifier::ImConnectionNotifier(IMC::ImConnection* conn, Task task, double seconds,
                                           QObject* timerParent)
    : _conn(conn), _task(task)
{
    if (task == Immediate)
        return;
    _timer = new QTimer(timerParent);
    _timer->setSingleShot(task != Ping);
    QObject::connect(_timer, &QTimer::timeout, _timer, [this] { onTimer(); });
    _timer->start(toMilliseconds(seconds));
}

// The timer may be the one whose signal is running: it is stopped now and
// deleted once control is back in the event loop.
ImConnectionNotifier::~ImConnectionNotifier()
{
    if (_timer) {
        _timer->stop();
        QObject::disconnect(_timer, nullptr, _timer, nullptr);
        _timer->deleteLater();
    }
}

// The handler may destroy this notifier: nothing is touched after the call.
void ImConnectionNotifier::onTimer()
{
    if (_conn)
        _conn->onNotifierFired(this);
}

namespace IMC {

// --- construction, observers, localization ---

ImConnection::ImConnection()
    : _context(std::make_unique<QObject>())
{
}

// Observers are not told about a connection being destroyed.
ImConnection::~ImConnection()
{
    _delegates.clear();
    _state = Idle;
    _pending.reset();
    _ping.reset();
    dropSocket();
}

void ImConnection::addDelegate(ImConnectionDelegate* delegate)
{
    if (delegate && std::find(_delegates.begin(), _delegates.end(), delegate) == _delegates.end())
        _delegates.push_back(delegate);
}

void ImConnection::removeDelegate(ImConnectionDelegate* delegate)
{
    const auto it = std::find(_delegates.begin(), _delegates.end(), delegate);
    if (it != _delegates.end())
        _delegates.erase(it);
}

void ImConnection::setLocalizer(std::function<QString(const QString& key)> fn)
{
    localizer() = std::move(fn);
}

void ImConnection::setDiagnosticLog(std::function<void(const QString& line)> log)
{
    diagnosticLog() = std::move(log);
}

void ImConnection::writeDiagnostic(const QString& line)
{
    if (diagnosticLog())
        diagnosticLog()(line);
}

QString ImConnection::describeFault(const std::exception* error)
{
    if (const auto* localized = dynamic_cast<const LocalizedError*>(error))
        return localizedFormat(localized->key(), localized->args());
    if (dynamic_cast<const ShortReadError*>(error))
        return localizedFormat(QStringLiteral("ErrorPacketTruncated"), {});
    if (dynamic_cast<const std::bad_alloc*>(error) || dynamic_cast<const std::length_error*>(error))
        return localizedFormat(QStringLiteral("ErrorPacketTooLarge"), {});
    return localizedFormat(QStringLiteral("ErrorPacketUnreadable"), {});
}

QString ImConnection::localizedFormat(const QString& key, const QStringList& args)
{
    QString text = localizer() ? localizer()(key) : key;
    if (text.isEmpty())
        text = key;
    return filledFormat(text, args);
}

QString ImConnection::filledFormat(const QString& text, const QStringList& args)
{
    if (args.isEmpty())
        return text;
    static const QRegularExpression placeholder(QStringLiteral("%(?:(\\d+)\\$)?@"));
    QString out;
    qsizetype last = 0;
    int next = 0;
    bool any = false;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const int index = m.capturedLength(1) ? m.captured(1).toInt() - 1 : next++;
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += index >= 0 && index < args.size() ? args.at(index) : QString();
        last = m.capturedEnd();
        any = true;
    }
    out += QStringView(text).mid(last);
    // A table without the key shows the key; the details must still reach the user.
    return any ? out : text + QStringLiteral(": ") + args.join(QStringLiteral("; "));
}

// Observers may leave the list during a call; one that left is not called.
void ImConnection::notifyStateChanged()
{
    const auto snapshot = _delegates;
    const int state = _state;
    for (auto* d : snapshot)
        if (std::find(_delegates.begin(), _delegates.end(), d) != _delegates.end())
            d->onConnectionStateChanged(state);
}

void ImConnection::notifyError(const QString& message, bool invalidLogin)
{
    const auto snapshot = _delegates;
    for (auto* d : snapshot)
        if (std::find(_delegates.begin(), _delegates.end(), d) != _delegates.end())
            d->onConnectionError(message, invalidLogin);
}

void ImConnection::notifyPacketsHandled()
{
    const quint64 gen = _generation;
    const auto snapshot = _delegates;
    for (auto* d : snapshot)
        if (std::find(_delegates.begin(), _delegates.end(), d) != _delegates.end())
            d->onReceivedPacketsHandled();
    // What the group queued (its receipts) goes to the kernel now, not after
    // the rest of the read.
    if (gen == _generation)
        flushSocket();
}

void ImConnection::flushSocket()
{
    if (_socket && !_writesEnded && _socket->state() == QAbstractSocket::ConnectedState)
        _socket->flush();
}

// No exception leaves an event handler: it is reported and the connection
// starts again.
template <typename F>
void ImConnection::guarded(F&& handler)
{
    try {
        try {
            handler();
        } catch (const std::exception& e) {
            reportException(&e, QStringLiteral("handling a connection event"), {}, true);
        } catch (...) {
            reportException(nullptr, QStringLiteral("handling a connection event"), {}, true);
        }
    } catch (...) {
    }
}

void ImConnection::reportException(const std::exception* error, const QString& contextKey,
                                   const QStringList& contextArgs, bool close)
{
    // The host may be a redirect server's word.
    const QString where = host().isEmpty() ? QString() : QStringLiteral("connection to %1: ").arg(PeerText(host()));
    writeDiagnostic(where + QStringLiteral("%1 (%2)").arg(error ? QString::fromUtf8(error->what())
                                                                : QStringLiteral("unknown exception"),
                                                          filledFormat(contextKey, contextArgs)));
    notifyError(localizedFormat(QStringLiteral("ErrorInternalMessaging"),
                                {describeFault(error), localizedFormat(contextKey, contextArgs)}),
                false);
    if (close)
        closeAndReconnect();
}

// --- starting and ending attempts ---

void ImConnection::connect()
{
    ZQ_ASSERT_MAIN_THREAD();
    disconnect();
    startAttempt(true);
}

void ImConnection::disconnect()
{
    ZQ_ASSERT_MAIN_THREAD();
    if (_state == Idle)
        return;
    _state = Closing;
    close();
    _received.clear();
    _receivedPos = 0;
    _state = Idle;
    notifyStateChanged();
}

void ImConnection::onReconnectDelay(ImConnectionNotifier* notifier, bool resetAttempts)
{
    if (!notifier || notifier != _pending.get())
        return;
    startAttempt(resetAttempts);
}

void ImConnection::startAttempt(bool resetAttempts)
{
    if (resetAttempts)
        _attempts = 0;
    _pending.reset();
    if (_state != LoggingIn) {
        _state = _useRedirect ? Redirect : Connecting;
        notifyStateChanged();
    }
    _pending = std::make_unique<ImConnectionNotifier>(this, ImConnectionNotifier::Immediate, 0.0, _context.get());
    tryConnect(_pending.get());
}

void ImConnection::scheduleReconnect(bool immediately)
{
    if (immediately) {
        _pending = std::make_unique<ImConnectionNotifier>(this, ImConnectionNotifier::Immediate, 0.0, _context.get());
        tryConnect(_pending.get());
        return;
    }
    if (_reconnectScheduler) {
        _pending.reset();
        _reconnectScheduler();
        return;
    }
    armPending(ImConnectionNotifier::ReconnectDelay);
}

bool ImConnection::startNewSeries()
{
    if (_state != Failed)
        return false;
    startAttempt(true);
    return true;
}

void ImConnection::tryConnect(ImConnectionNotifier* notifier)
{
    if (!notifier || notifier != _pending.get())
        return;
    _pending.reset();
    std::optional<bool> available;
    const auto snapshot = _delegates;
    for (auto* d : snapshot) {
        available = d->isInternetConnectionAvailable(host());
        if (available)
            break;
    }
    if (available.value_or(true) && connectForState())
        return;
    failAttempt();
}

void ImConnection::failAttempt()
{
    _state = Failed;
    notifyStateChanged();
    scheduleReconnect(false);
}

bool ImConnection::connectForState()
{
    if ((_state == Redirect && _useRedirect) || (_state == Connecting && !_useRedirect))
        return openSocket(host(), port());
    return false;
}

bool ImConnection::connectToServer()
{
    _state = Connecting;
    notifyStateChanged();
    if (!openSocket(host(), port()))
        failAttempt();
    return true;
}

void ImConnection::onConnectTimeout(ImConnectionNotifier* notifier)
{
    if (!notifier || notifier != _pending.get())
        return;
    _pending.reset();
    if (giveUpAfterTimeout()) {
        closeAndReconnect();
        return;
    }
    close();
    ++_attempts;
    startAttempt(false);
}

void ImConnection::closeAndReconnect()
{
    _state = Closing;
    close();
    scheduleReconnect(false);
}

void ImConnection::signOnAgain()
{
    _state = Closing;
    close();
    // An observer of the failed state may have stopped the connection.
    if (_state == Failed)
        startAttempt(true);
}

void ImConnection::endAttemptForDamagedPacket(std::optional<quint32> type, quint32 length)
{
    if (!_damaged)
        _damaged = DamagedPacket{type, length, _generation};
    // Met outside a read: nothing else arrived with it.
    if (!_dispatching)
        finishDamagedAttempt();
}

bool ImConnection::finishDamagedAttempt()
{
    if (!_damaged || _settling)
        return false;
    const DamagedPacket damaged = *_damaged;
    // Another packet of the read may have ended the attempt already. While
    // the session settles the mark stays: the sign-on's own later packets
    // that still come are dropped.
    const quint64 gen = _generation;
    const bool ended = damaged.generation != gen || _state == Idle || _state == Closing || _state == Failed ||
                       (_socket && !settleBeforeClose(kEndFlushSeconds));
    _damaged.reset();
    if (ended)
        return true;
    const LocalizedError fault("packet of " + std::to_string(damaged.length) + " bytes damaged during the sign-on",
                               QStringLiteral("ErrorPacketTruncated"), {});
    reportException(&fault, QStringLiteral("parsing of incoming packet (message type: %@)"),
                    {damaged.type ? QString::asprintf("0x%x", *damaged.type) : QStringLiteral("?")}, true);
    return true;
}

bool ImConnection::settleBeforeClose(double seconds)
{
    ZQ_ASSERT_MAIN_THREAD();
    if (!_socket)
        return true;
    const quint64 gen = _generation;
    const QScopedValueRollback settling(_settling, true);
    qint64 owed = _socket->bytesAvailable() + kernelQueued();
    {
        const QScopedValueRollback reading(_readingArrived, true);
        if (!takeOwed(owed, [this] { return handleBuffered(); }))
            return false;
    }
    const auto snapshot = _delegates;
    for (auto* d : snapshot) {
        if (std::find(_delegates.begin(), _delegates.end(), d) != _delegates.end())
            d->onAttemptEnding();
        if (gen != _generation)
            return false;
    }
    // Closed with unread bytes the connection is reset, and the server
    // drops what it has not read: the receipts just queued.
    const bool written = flushAndEnd(seconds, true);
    if (gen != _generation)
        return false;
    if (!written)
        writeDiagnostic(QStringLiteral("ending the session with packets not written"));
    return true;
}

void ImConnection::close()
{
    ZQ_ASSERT_MAIN_THREAD();
    _pending.reset();
    _ping.reset();
    dropSocket();
    ++_generation;
    _sendQueue.clear();
    _localAddressText.clear();
    _port = 0;
    resetHeader();
    if (_state == Closing) {
        _state = Failed;
        notifyStateChanged();
    }
}

void ImConnection::armPending(ImConnectionNotifier::Task task)
{
    const double seconds = task == ImConnectionNotifier::ReconnectDelay ? _timings.reconnectDelay
                                                                         : _timings.connectTimeout;
    _pending = std::make_unique<ImConnectionNotifier>(this, task, seconds, _context.get());
}

void ImConnection::startPingTimer()
{
    _ping = std::make_unique<ImConnectionNotifier>(this, ImConnectionNotifier::Ping, _pingInterval, _context.get());
}

void ImConnection::onNotifierFired(ImConnectionNotifier* notifier)
{
    guarded([&] {
        switch (notifier->task()) {
        case ImConnectionNotifier::ConnectTimeout:
            onConnectTimeout(notifier);
            break;
        case ImConnectionNotifier::ReconnectDelay:
            onReconnectDelay(notifier, true);
            break;
        case ImConnectionNotifier::Ping:
            onPingTimer(notifier);
            break;
        case ImConnectionNotifier::Immediate:
            tryConnect(notifier);
            break;
        }
    });
}

// Waiting for the connection, the greeting or the login answer, a partly
// received packet and a packet not fully written all end after the connect
// time-out when nothing moves. The redirect exchange has one deadline from its
// start instead, however its reply trickles in.
void ImConnection::armStallTimeout()
{
    if (!_socket || _state == Redirect)
        return;
    const bool waiting = _state == Redirect || _state == Connecting || _state == LoggingIn
        || hasUnframedBytes() || isWriting();
    if (waiting)
        armPending(ImConnectionNotifier::ConnectTimeout);
    else
        stopPending();
}

// --- the socket ---

bool ImConnection::openSocket(const QString& host, quint32 port)
{
    resetHeader();
    if (host.isEmpty() || port == 0 || port > 65535)
        return false;
    dropSocket();
    // Nothing an earlier connection left unread is framed with the new one.
    _received.clear();
    _receivedPos = 0;
    _sendQueue.clear();
    auto* socket = new QTcpSocket(_context.get());
    _socket = socket;
    const quint64 gen = ++_generation;
    auto on = [this, gen](void (ImConnection::*handler)()) {
        return [this, gen, handler] {
            if (gen == _generation)
                guarded([&] { (this->*handler)(); });
        };
    };
    QObject* ctx = _context.get();
    QObject::connect(socket, &QTcpSocket::connected, ctx, on(&ImConnection::onSocketConnected));
    QObject::connect(socket, &QTcpSocket::readyRead, ctx, on(&ImConnection::onSocketReadyRead));
    QObject::connect(socket, &QTcpSocket::bytesWritten, ctx, on(&ImConnection::onSocketBytesWritten));
    QObject::connect(socket, &QTcpSocket::disconnected, ctx, on(&ImConnection::onSocketEndOfStream));
    QObject::connect(socket, &QTcpSocket::errorOccurred, ctx,
                     [eos = on(&ImConnection::onSocketEndOfStream),
                      err = on(&ImConnection::onSocketError)](QAbstractSocket::SocketError error) {
                         // A remote close arrives as an error before `disconnected`.
                         if (error == QAbstractSocket::RemoteHostClosedError)
                             eos();
                         else
                             err();
                     });
    // Armed first: an error reported while connecting replaces it.
    armPending(ImConnectionNotifier::ConnectTimeout);
    socket->connectToHost(host, static_cast<quint16>(port),
                          _state == Redirect ? QIODevice::ReadOnly : QIODevice::ReadWrite,
                          QAbstractSocket::IPv4Protocol);
    return true;
}

// abort() emits `disconnected` at once: the socket is detached first.
void ImConnection::dropSocket()
{
    if (!_socket)
        return;
    QTcpSocket* socket = _socket;
    _socket = nullptr;
    ++_generation;
    _sliceScheduled = false;
    _endOfStream = false;
    _writesEnded = false;
    QObject::disconnect(socket, nullptr, _context.get(), nullptr);
    socket->abort();
    socket->deleteLater();
}

qintptr ImConnection::socketHandle() const
{
    return _socket ? _socket->socketDescriptor() : -1;
}

bool ImConnection::isWriting() const
{
    return !_sendQueue.empty() || (_socket && _socket->bytesToWrite() > 0);
}

void ImConnection::onSocketConnected()
{
    // The redirect exchange keeps the one deadline armed when it began.
    if (_state == Redirect)
        return;
    stopPending();
    const quint64 gen = _generation;
    if (_state == Connecting) {
        _state = LoggingIn;
        bool ok = false;
        const QHostAddress local = _socket->localAddress();
        const quint32 v4 = local.toIPv4Address(&ok);
        _localAddress = ok ? v4 : 0;
        _localPort = _socket->localPort();
        _localAddressText = local.toString();
        notifyStateChanged();
        if (gen != _generation)
            return;
    }
    armStallTimeout();
}

void ImConnection::onSocketReadyRead()
{
    if (_flushing || _sliceScheduled || _readingArrived)
        return;
    readSlice();
}

void ImConnection::readSlice()
{
    const quint64 gen = _generation;
    // A redirect reply arriving byte by byte does not move its deadline.
    if (_state != Redirect)
        stopPending();
    const Framing framing = drainSocket();
    if (framing == Framing::Closed || gen != _generation)
        return;
    if (framing == Framing::SliceFull) {
        scheduleSlice();
        return;
    }
    if (_endOfStream) {
        endOfStream();
        return;
    }
    armStallTimeout();
}

void ImConnection::scheduleSlice()
{
    _sliceScheduled = true;
    QTimer::singleShot(0, _context.get(), [this, gen = _generation] {
        if (gen != _generation || !_sliceScheduled)
            return;
        _sliceScheduled = false;
        if (!_flushing && !_readingArrived)
            guarded([&] { readSlice(); });
    });
}

// Takes bytes from the socket as framing needs them (Qt signals no more for
// bytes left unread, so a full slice comes back through scheduleSlice).
ImConnection::Framing ImConnection::drainSocket()
{
    const quint64 gen = _generation;
    if (_state == Redirect) {
        while (_socket && gen == _generation && _socket->bytesAvailable() > 0) {
            _received.append(_socket->read(kMaxRedirectReply + 1 - _received.size()));
            if (_received.size() > kMaxRedirectReply) {
                redirectReplyFailed();
                return Framing::Closed;
            }
        }
        return _socket && gen == _generation ? Framing::NeedBytes : Framing::Closed;
    }
    QElapsedTimer slice;
    slice.start();
    Framing framing = Framing::NeedBytes;
    for (;;) {
        // A slice past its time takes no further packet: a negative budget would mean no limit.
        framing = processReceived(kSlicePackets, std::max<qint64>(0, kSliceMilliseconds - slice.elapsed()));
        if (framing != Framing::NeedBytes || !_socket || gen != _generation || _socket->bytesAvailable() <= 0)
            break;
        const QByteArray chunk = _socket->read(kReadChunk);
        if (chunk.isEmpty())
            break;
        _received.append(chunk);
    }
    // Also when the slice ended the connection: what it stored is handled.
    notifyPacketsHandled();
    if (finishDamagedAttempt() || framing == Framing::Closed || !_socket || gen != _generation)
        return Framing::Closed;
    return framing;
}

void ImConnection::onSocketEndOfStream()
{
    if (_state == Closing) {
        close();
        return;
    }
    // A stop is writing its last packets, or reading what arrived: it
    // notices the end itself.
    if (_flushing || _readingArrived)
        return;
    _endOfStream = true;
    if (!_sliceScheduled)
        readSlice();
}

void ImConnection::endOfStream()
{
    _endOfStream = false;
    if (_state == Redirect) {
        stopPending();
        close();
        if (_received.size() > _receivedPos && connectToServer())
            return;
        redirectFailedAttempt();
        return;
    }
    closeAndReconnect();
}

// A redirect reply too long to be one: the attempt failed like an unusable reply.
void ImConnection::redirectReplyFailed()
{
    stopPending();
    close();
    _received.clear();
    _receivedPos = 0;
    redirectFailedAttempt();
}

void ImConnection::redirectFailedAttempt()
{
    if (!redirectAttemptsExhausted()) {
        ++_attempts;
        startAttempt(false);
        return;
    }
    const quint64 gen = _generation;
    notifyError(localizedFormat(QStringLiteral("ErrorObtainingHostAddressUnkError"), {}), false);
    // The series failed: the observers learn the connection is offline.
    if (gen == _generation && _state != Idle)
        failAttempt();
}

// The stream's own description is not reported; the attempt is retried. A
// redirect port that refuses counts as a failed redirect attempt, so the next
// one goes to the other port.
void ImConnection::onSocketError()
{
    if (_readingArrived)
        return;  // the stop's read ends at the error and the stop closes
    _host.clear();
    if (_state == Redirect) {
        redirectReplyFailed();
        return;
    }
    closeAndReconnect();
}

// Written bytes are no progress of a packet being received: a server that
// stopped in the middle of one is noticed although our pings go out.
void ImConnection::onSocketBytesWritten()
{
    pumpWrites();
    if (!isReadStallPending())
        armStallTimeout();
}

bool ImConnection::isReadStallPending() const
{
    return _pending && _pending->task() == ImConnectionNotifier::ConnectTimeout && _state == Online
        && hasUnframedBytes();
}

// --- framing and dispatch ---

bool ImConnection::receiveBytes(const char* data, qsizetype n)
{
    if (n > 0)
        _received.append(data, n);
    const quint64 gen = _generation;
    return handleBuffered() && !finishDamagedAttempt() && gen == _generation;
}

bool ImConnection::handleBuffered()
{
    const quint64 gen = _generation;
    for (;;) {
        const Framing framing = processReceived(kSlicePackets, -1);
        notifyPacketsHandled();
        if (framing == Framing::Closed || gen != _generation)
            return false;
        if (framing == Framing::NeedBytes)
            return true;
    }
}

QByteArray ImConnection::takeReceived()
{
    QByteArray bytes = _received.mid(_receivedPos);
    _received.clear();
    _receivedPos = 0;
    return bytes;
}

// Frames and dispatches buffered packets: at most `maxPackets`, and none
// begun after `deadlineMs` (negative: no limit). SliceFull when it stopped
// for either while a packet may be complete.
ImConnection::Framing ImConnection::processReceived(int maxPackets, qint64 deadlineMs)
{
    const quint64 gen = _generation;
    const quint32 header = headerSize();
    QElapsedTimer elapsed;
    elapsed.start();
    Framing framing = Framing::NeedBytes;
    for (int dispatched = 0;;) {
        const qsizetype available = _received.size() - _receivedPos;
        if (!isHeaderRead()) {
            if (available < qsizetype(header))
                break;
            TolvaneByteStream scratch;
            scratch.writeBytes(_received.constData() + _receivedPos, header);
            quint32 used = 0;
            try {
                used = parseHeader(scratch);
            } catch (const std::exception& e) {
                reportException(&e, QStringLiteral("receiving incoming message header"), {}, true);
                return Framing::Closed;
            }
            if (used == 0)  // a parser that consumes nothing would spin
                break;
            _receivedPos += std::min<qsizetype>(used, available);
            continue;
        }
        const quint32 length = bodyLength();
        if (quint64(available) < length)
            break;
        // An attempt that is ending takes what arrived whole in this read.
        if (!_damaged && (dispatched == maxPackets || (deadlineMs >= 0 && elapsed.elapsed() >= deadlineMs))) {
            framing = Framing::SliceFull;
            break;
        }
        const quint32 type = messageType();
        _body.clear();
        _body.writeBytes(_received.constData() + _receivedPos, length);
        resetHeader();
        _receivedPos += length;
        ++dispatched;
        if (!dispatchPacket(type) || gen != _generation)
            return Framing::Closed;
    }
    if (_receivedPos == _received.size()) {
        _received.clear();
        _receivedPos = 0;
    } else if (_receivedPos > kCompactThreshold && _receivedPos > _received.size() / 2) {
        _received.remove(0, _receivedPos);
        _receivedPos = 0;
    }
    return framing;
}

bool ImConnection::dispatchPacket(quint32 type)
{
    const quint64 gen = _generation;
    const QScopedValueRollback dispatching(_dispatching, true);
    bool handled = false;
    try {
        handled = processConnectionMessage();
    } catch (const std::exception& e) {
        reportException(&e, QStringLiteral("parsing of incoming packet (message type: %@)"),
                        {QString::asprintf("0x%x", type)},
                        isParseErrorFatal());
        return gen == _generation;
    }
    if (gen != _generation || handled || _state != Online)
        return gen == _generation;
    try {
        const auto snapshot = _delegates;
        for (auto* d : snapshot) {
            if (std::find(_delegates.begin(), _delegates.end(), d) == _delegates.end())
                continue;
            d->onMessageReceived(nullptr);
            if (gen != _generation)
                return false;
        }
    } catch (const std::exception& e) {
        reportException(&e, QStringLiteral("processing incoming message"), {}, true);
        return false;
    }
    return true;
}

// --- writing ---

bool ImConnection::send(const TolvaneByteStream& packet, bool atOnce)
{
    ZQ_ASSERT_MAIN_THREAD();
    if (packet.length() == 0)
        return false;
    const bool allowed = _state == Online
        || (atOnce && _socket && (_state == Connecting || _state == LoggingIn));
    if (!allowed)
        return false;
    _sendQueue.emplace_back(reinterpret_cast<const char*>(packet.data()), qsizetype(packet.length()));
    pumpWrites();
    if (_socket && isWriting() && !_pending)
        armPending(ImConnectionNotifier::ConnectTimeout);
    return true;
}

// Every queued packet goes to the socket's buffer at once, in order: waiting
// for each to be written first let receipts fall behind a burst.
void ImConnection::pumpWrites()
{
    // Our end of the stream is announced: nothing more can go out.
    if (_writesEnded)
        _sendQueue.clear();
    if (!_socket || _socket->state() == QAbstractSocket::UnconnectedState)
        return;
    while (!_sendQueue.empty()) {
        const QByteArray packet = std::move(_sendQueue.front());
        _sendQueue.pop_front();
        if (_socket->write(packet) < 0)
            break;
    }
}

void ImConnection::writeQueuedNow()
{
    pumpWrites();
    flushSocket();
}

bool ImConnection::flushWrites(double seconds)
{
    return flushAndEnd(seconds, false);
}

bool ImConnection::flushAndEnd(double seconds, bool handleLate)
{
    // The socket's waits report reads as well.
    const QScopedValueRollback flushing(_flushing, true);
    pumpWrites();
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 limit = toMilliseconds(seconds);
    while (_socket && _socket->state() == QAbstractSocket::ConnectedState && _socket->bytesToWrite() > 0) {
        const qint64 left = limit - elapsed.elapsed();
        if (left <= 0 || !_socket->waitForBytesWritten(int(left)))
            break;
    }
    const bool written = _sendQueue.empty() && (!_socket || _socket->bytesToWrite() == 0);
    if (written && _socket && _socket->state() == QAbstractSocket::ConnectedState) {
        // Closing with unread bytes resets the connection, and the peer then
        // drops what it has not read yet: our last packets. So the end of our
        // data is announced and what still comes is read until the peer
        // closes, within the same time: handled when asked (stored, though
        // no receipt can go out now), else dropped.
        const quint64 gen = _generation;
        ::shutdown(int(_socket->socketDescriptor()), SHUT_WR);
        _writesEnded = true;
        const auto take = [&] {
            const QByteArray late = _socket->readAll();
            if (!handleLate)
                return true;
            _received.append(late);
            return handleBuffered() && gen == _generation && _socket;
        };
        while (_socket && _socket->state() == QAbstractSocket::ConnectedState) {
            if (!take())
                return written;
            const qint64 left = limit - elapsed.elapsed();
            if (left <= 0 || !_socket->waitForReadyRead(int(left)))
                break;
        }
        if (_socket)
            take();
    }
    return written;
}

qint64 ImConnection::kernelQueued() const
{
    int queued = 0;
    if (!_socket || ::ioctl(int(_socket->socketDescriptor()), FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

// Takes at most `most` bytes from the socket, from the kernel's queue when
// its own buffer is empty (a wait that ends at once when they are there).
// Empty when nothing came within `waitMs`.
QByteArray ImConnection::takeFromSocket(qint64 most, int waitMs)
{
    if (_socket->bytesAvailable() <= 0 && !_socket->waitForReadyRead(waitMs))
        return {};
    return _socket ? _socket->read(std::min(most, kReadChunk)) : QByteArray();
}

template <typename Handle>
bool ImConnection::takeOwed(qint64& owed, Handle handle)
{
    const quint64 gen = _generation;
    for (;;) {
        if (!handle())
            return false;
        if (owed <= 0)
            return true;
        const QByteArray chunk = takeFromSocket(owed, kArrivedWaitMs);
        if (gen != _generation || !_socket)
            return false;
        if (chunk.isEmpty())
            return true;  // the peer closed: nothing more will come
        owed -= chunk.size();
        _received.append(chunk);
    }
}

ImConnection::ArrivedRead ImConnection::readArrived(double drainSeconds)
{
    ZQ_ASSERT_MAIN_THREAD();
    ArrivedRead result;
    if (!_socket || _state != Online || _socket->state() != QAbstractSocket::ConnectedState)
        return result;
    _readingArrived = true;
    const auto done = qScopeGuard([this] { _readingArrived = false; });
    const quint64 gen = _generation;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto closed = [&] { return gen != _generation || !_socket; };
    // Frames and dispatches what is buffered; false when the connection ended.
    const auto handle = [&] { return handleBuffered() && !finishDamagedAttempt() && !closed(); };
    // What had arrived when the stop began, however long it takes to handle:
    // besides what is framed already, the socket's buffer and the kernel's
    // queue. The peer cannot make it more.
    qint64 owed = _socket->bytesAvailable() + kernelQueued();
    result.arrived = owed + (_received.size() - _receivedPos);
    if (!takeOwed(owed, handle))
        return result;
    // Then what is there whenever it looks, for a moment: a peer that the
    // receive window held back sends the rest as the reads make room. It
    // never waits for more, so a stream's next packet is left to the server.
    const qint64 drain = toMilliseconds(drainSeconds);
    for (;;) {
        if (!handle())
            return result;
        if (owed > 0 || elapsed.elapsed() >= drain || _socket->bytesAvailable() + kernelQueued() <= 0)
            break;
        const QByteArray chunk = takeFromSocket(kReadChunk, 0);
        if (closed())
            return result;
        if (chunk.isEmpty())
            break;
        _received.append(chunk);
    }
    result.arrivedLeft = std::max<qint64>(0, owed);
    result.cameLater = std::max<qint64>(
        0, (_received.size() - _receivedPos) + _socket->bytesAvailable() + kernelQueued() - result.arrivedLeft);
    return result;
}

}  // namespace IMC
