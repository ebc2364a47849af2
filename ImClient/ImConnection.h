#pragma once
// The TCP connection of both account types: the state machine with its
// time-outs, reconnect delay and keep-alive timer, framing of incoming bytes
// into packets through the header operations each protocol supplies, and one
// FIFO of outgoing packets drained into the socket. Main thread only.
#include "ImClient/TolvaneByteStream.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;
class QTcpSocket;
class QTimer;
class ImConnectionNotifier;

namespace IMC {
class ImMessage;
class ImConnection;
}  // namespace IMC

// Observer of a connection. Every operation is optional.
class ImConnectionDelegate {
public:
    virtual ~ImConnectionDelegate() = default;
    virtual void onConnectionStateChanged(int state) {}
    // Asked before each attempt, of the first observer that gives an answer.
    virtual std::optional<bool> isInternetConnectionAvailable(const QString& host) { return std::nullopt; }
    virtual void onConnectionError(const QString& message, bool invalidLogin) {}
    // A packet the connection did not handle itself, while online. The
    // observer reads it from the connection; `message` is always null.
    virtual void onMessageReceived(IMC::ImMessage* message) {}
    // Every packet of one read has been dispatched (also when the read ended
    // the connection): what the observer collected from it can be handled as
    // one group.
    virtual void onReceivedPacketsHandled() {}
    // The attempt ends for a damaged packet once what arrived is handled:
    // what the observer still owes the server for it (receipts of what it
    // stores) is queued now, or it is lost with the connection.
    virtual void onAttemptEnding() {}
};

// The connection's one pending timer or its keep-alive timer. Replacing a
// notifier stops the old one, and every handler checks that the notifier that
// fired is still the current one, so a stale timer never acts.
class ImConnectionNotifier final {
public:
    enum Task { ConnectTimeout = 0, ReconnectDelay = 1, Immediate = 2, Ping = 3 };

    // Tasks 0, 1 and 3 start their timer at once (3 repeats); task 2 has none.
    ImConnectionNotifier(IMC::ImConnection* conn, Task task, double seconds, QObject* timerParent);
    ~ImConnectionNotifier();
    ImConnectionNotifier(const ImConnectionNotifier&) = delete;
    ImConnectionNotifier& operator=(const ImConnectionNotifier&) = delete;

    Task task() const { return _task; }

private:
    void onTimer();

    IMC::ImConnection* _conn = nullptr;
    Task _task = Immediate;
    QTimer* _timer = nullptr;
};

namespace IMC {

// Every timing a test shortens; the defaults are the service's.
struct ConnectionTimings {
    double connectTimeout = 15.0;  // seconds: connect, first reply, stalled read or write, login answer
    double reconnectDelay = 5.0;   // seconds before a new attempt series
};

class ImConnection {
public:
    enum State { Idle = 0, Redirect = 1, Connecting = 2, LoggingIn = 3, Online = 4, Closing = 5, Failed = 6 };

    ImConnection();
    virtual ~ImConnection();
    ImConnection(const ImConnection&) = delete;
    ImConnection& operator=(const ImConnection&) = delete;

    void addDelegate(ImConnectionDelegate* delegate);
    void removeDelegate(ImConnectionDelegate* delegate);
    void setUseRedirect(bool useRedirect) { _useRedirect = useRedirect; }
    void setTimings(const ConnectionTimings& timings) { _timings = timings; }
    const ConnectionTimings& timings() const { return _timings; }

    void connect();
    void disconnect();
    // Appends the packet to the one send FIFO. Queued packets need the online
    // state; `atOnce` also allows sending while connecting and logging in.
    // False (nothing queued) otherwise and for an empty packet.
    bool send(const TolvaneByteStream& packet, bool atOnce);
    void scheduleReconnect(bool immediately);
    // Replaces the fixed delay before a new attempt series: every failed series
    // calls `scheduler` instead, which later calls startNewSeries. Empty
    // restores the delay of the timings.
    void setReconnectScheduler(std::function<void()> scheduler) { _reconnectScheduler = std::move(scheduler); }
    // Starts the next attempt series of a connection that failed; false (and
    // nothing done) in any other state, so a late scheduler call is harmless.
    bool startNewSeries();
    void startPingTimer();
    void close();
    // Closes as a failure (observers see 6) and starts again after the delay.
    void closeAndReconnect();
    // Ends the session (observers see 6) and starts a new series at once: a
    // sign-on again for what the service sends only then.
    void signOnAgain();
    // Whether the sign-on waits for a packet of this type now: one that comes
    // damaged ends the attempt (endAttemptForDamagedPacket); any other
    // damaged packet is dropped alone.
    virtual bool signOnAwaits(quint32 type) const { return false; }
    // Whether this session's sign-on has completed: the account is usable (its
    // list in place), not only answered by the server. A failure before it
    // is one more failed attempt, not a new outage.
    virtual bool isSignedOn() const { return _state == Online; }
    // Ends the attempt as a connection error does: logged, told to the
    // observers, and a new attempt after the usual pause. No type when the
    // packet was cut before it. The session settles first
    // (settleBeforeClose): nothing whole that reached the socket is lost.
    void endAttemptForDamagedPacket(std::optional<quint32> type, quint32 length);
    // Before the client ends a session itself: the whole packets the socket
    // holds now (its buffer and the kernel's queue) are read as they would
    // have been (stored, receipted), bounded by what is there as it starts;
    // the observers settle what they owe (onAttemptEnding); that is written
    // within `seconds`; and what the peer still sends until it closes,
    // within the same time, is handled too (stored, though no receipt can
    // go out any more). The caller closes then. False when the connection
    // ended meanwhile.
    bool settleBeforeClose(double seconds);
    // A damaged sign-on packet was met in this read: the sign-on is over, so
    // the packets it waits for that follow are dropped; the others are read.
    bool isAttemptEnding() const { return _damaged.has_value(); }
    // Hands what is queued to the kernel now rather than at the next turn of
    // the event loop (receipts of a batch just stored).
    void writeQueuedNow();
    // Writes what is queued, waiting at most `seconds` for the socket to take
    // it; true when nothing is left unwritten. For a clean stop: nothing more
    // is read meanwhile, since what arrived now could no longer be acknowledged.
    bool flushWrites(double seconds);
    // For a stop: frames and dispatches what had arrived when it is called
    // (the socket's buffer and the kernel's queue then), all of it however
    // long that takes. Then, until `drainSeconds` have passed since the call,
    // also what is there whenever it looks, never waiting for the peer to
    // send more. Online only (else nothing read).
    struct ArrivedRead {
        qint64 arrived = 0;      // bytes that had arrived
        qint64 arrivedLeft = 0;  // of those, left unread: 0 unless the connection broke
        qint64 cameLater = 0;    // what came meanwhile, left unread
    };
    ArrivedRead readArrived(double drainSeconds);

    int state() const { return _state; }
    const QString& localAddressText() const { return _localAddressText; }
    quint32 localAddress() const { return _localAddress; }  // IPv4, host order; 0 until open
    quint16 localPort() const { return _localPort; }
    double pingInterval() const { return _pingInterval; }
    int attempts() const { return _attempts; }
    qintptr socketHandle() const;
    bool isWriting() const;

    virtual QString host() const { return _host; }
    virtual quint32 port() const { return _port; }

    // Handlers the notifiers call with themselves as the caller.
    void onConnectTimeout(ImConnectionNotifier* notifier);
    void onReconnectDelay(ImConnectionNotifier* notifier, bool resetAttempts);
    virtual void tryConnect(ImConnectionNotifier* notifier);
    virtual void onPingTimer(ImConnectionNotifier* notifier) = 0;

    // Looks up localization keys of the texts the connection reports; without
    // one the key itself is used. Set once by the application.
    static void setLocalizer(std::function<QString(const QString& key)> localizer);
    // The localized format filled with the arguments in order ("%@", "%1$@"...).
    static QString localizedFormat(const QString& key, const QStringList& args);
    // The same format filled as it stands.
    static QString filledFormat(const QString& text, const QStringList& args);
    // Where the English details of internal errors go (the application's
    // log); set once by the application. Without one they are dropped.
    static void setDiagnosticLog(std::function<void(const QString& line)> log);
    static void writeDiagnostic(const QString& line);
    // What the user is told of an error in their language: the key of an
    // IMC::LocalizedError, else the kind of fault (a packet cut short, or
    // one that could not be read). Null for an unknown exception.
    static QString describeFault(const std::exception* error);

protected:
    virtual bool isParseErrorFatal() const { return true; }
    virtual void resetHeader() {}
    // Called with the redirect reply in the receive buffer; true when it was
    // taken and the next connection started.
    virtual bool connectToServer();
    virtual bool giveUpAfterTimeout() const = 0;
    virtual bool redirectAttemptsExhausted() const = 0;
    virtual quint32 headerSize() const = 0;
    virtual bool isHeaderRead() const = 0;
    virtual quint32 messageType() const = 0;
    virtual quint32 bodyLength() const = 0;
    virtual void login() = 0;
    virtual quint32 parseHeader(TolvaneByteStream& stream) = 0;
    virtual bool processConnectionMessage() = 0;

    void setState(int state) { _state = state; }
    void notifyStateChanged();
    void notifyError(const QString& message, bool invalidLogin);
    void notifyPacketsHandled();
    // The user hears of the fault in their language (ErrorInternalMessaging
    // with the context's key localized); in English, it goes to the log.
    void reportException(const std::exception* error, const QString& contextKey, const QStringList& contextArgs,
                         bool close);
    void setPingInterval(double seconds) { _pingInterval = seconds; }
    bool isPingNotifier(const ImConnectionNotifier* notifier) const { return notifier && notifier == _ping.get(); }

    void setStoredHost(const QString& host) { _host = host; }
    const QString& storedHost() const { return _host; }
    void setStoredPort(quint32 port) { _port = port; }
    // Takes the bytes received and not yet framed (the redirect reply).
    QByteArray takeReceived();
    const TolvaneByteStream& body() const { return _body; }

    // Appends bytes as a socket read does and frames and dispatches every
    // complete packet at once, in groups as slices have them. Returns false
    // when the connection closed meanwhile.
    bool receiveBytes(const char* data, qsizetype n);

private:
    template <typename F>
    void guarded(F&& handler);
    void startAttempt(bool resetAttempts);
    bool connectForState();
    bool openSocket(const QString& host, quint32 port);
    void dropSocket();
    void armPending(ImConnectionNotifier::Task task);
    void stopPending() { _pending.reset(); }
    void armStallTimeout();
    void failAttempt();
    void redirectReplyFailed();
    bool isReadStallPending() const;
    void redirectFailedAttempt();

    void onSocketConnected();
    void onSocketReadyRead();
    void onSocketEndOfStream();
    void onSocketError();
    void onSocketBytesWritten();
    // Incoming packets are handled in slices of a bounded number and time;
    // between slices the event loop runs (timers, signals), and the socket's
    // end is acted on once what came before it is handled.
    enum class Framing { Closed, SliceFull, NeedBytes };
    void readSlice();
    void scheduleSlice();
    Framing drainSocket();
    Framing processReceived(int maxPackets, qint64 deadlineMs);
    void endOfStream();
    bool dispatchPacket(quint32 type);
    // After a read that met a damaged sign-on packet: the session settles,
    // then the attempt ends. False when nothing was pending.
    bool finishDamagedAttempt();
    // Frames and dispatches all that is buffered; false when the connection ended.
    bool handleBuffered();
    // Reads `owed` bytes more from the socket, handling each chunk; false
    // when the connection ended meanwhile.
    template <typename Handle>
    bool takeOwed(qint64& owed, Handle handle);
    // flushWrites, the late bytes handled (handleLate) or dropped.
    bool flushAndEnd(double seconds, bool handleLate);
    void flushSocket();
    void pumpWrites();
    bool hasUnframedBytes() const { return _received.size() > _receivedPos || isHeaderRead(); }
    qint64 kernelQueued() const;
    QByteArray takeFromSocket(qint64 most, int waitMs);

    quint32 _localAddress = 0;
    quint16 _localPort = 0;
    TolvaneByteStream _body;
    std::unique_ptr<ImConnectionNotifier> _pending;
    int _state = Idle;
    std::vector<ImConnectionDelegate*> _delegates;
    QTcpSocket* _socket = nullptr;
    quint64 _generation = 0;  // changes whenever a socket is dropped or opened
    QString _localAddressText;
    QString _host;
    quint32 _port = 0;
    int _attempts = 0;
    bool _useRedirect = true;
    bool _flushing = false;  // in flushWrites: incoming bytes stay unread
    bool _readingArrived = false;  // in readArrived: it reads, and nothing else acts on the socket
    bool _settling = false;        // in settleBeforeClose
    bool _writesEnded = false;     // our end of the stream announced: nothing more is written
    bool _sliceScheduled = false;
    bool _endOfStream = false;  // the peer closed; acted on after the last slice
    double _pingInterval = 15.0;
    std::unique_ptr<ImConnectionNotifier> _ping;
    QByteArray _received;
    qsizetype _receivedPos = 0;
    std::deque<QByteArray> _sendQueue;
    ConnectionTimings _timings;
    std::function<void()> _reconnectScheduler;
    struct DamagedPacket {
        std::optional<quint32> type;
        quint32 length = 0;
        quint64 generation = 0;  // of the socket it came on
    };
    // Met during the current read; the attempt ends once it is handled.
    std::optional<DamagedPacket> _damaged;
    bool _dispatching = false;
    // Parent of the sockets and timers, and context of their signal handlers.
    std::unique_ptr<QObject> _context;

    void onNotifierFired(ImConnectionNotifier* notifier);
    friend class ::ImConnectionNotifier;
};

}  // namespace IMC
