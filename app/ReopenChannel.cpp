/*
 * Lets a second start of the program reach the running one through a local socket. The listener
 * reads one line per connection, answers a correct request and then calls its handler; the sender
 * connects, writes the request and blocks until the answer or a timeout. Both lines end in a
 * newline because each side waits for a complete line.
 */
#include "ReopenChannel.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace {
const QByteArray kReopen = "reopen\n";
const QByteArray kAnswer = "ok\n";
constexpr qint64 kMaxRequest = 64;
}  // namespace

QString ReopenChannelName(const QString& dataFolder)
{
    // Sixteen hex digits keep the name short and free of slashes, whatever the path. Both sides
    // must pass the folder spelled the same way.
    const QByteArray hash = QCryptographicHash::hash(dataFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("zorq-reopen-") + QString::fromLatin1(hash);
}

ReopenListener::ReopenListener(QString name, std::function<void()> onReopen)
    : _name(std::move(name)), _onReopen(std::move(onReopen)), _server(new QLocalServer(this))
{
    // Restricts the socket to the same user; it has to be set before listen.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) {
                    // An incomplete line waits for more data, but not beyond 64 bytes.
                    if (socket->bytesAvailable() > kMaxRequest)
                        socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(kMaxRequest);
                if (line != kReopen) {
                    socket->abort();
                    return;
                }
                // The answer leaves before the handler runs, so the sender does not wait for it.
                socket->write(kAnswer);
                socket->flush();
                socket->disconnectFromServer();
                if (_onReopen)
                    _onReopen();
            });
        }
    });
}

ReopenListener::~ReopenListener() = default;

bool ReopenListener::listen()
{
    QLocalServer::removeServer(_name);
    return _server->listen(_name);
}

bool SendReopen(const QString& name, int timeoutMs)
{
    // The timeout applies to each wait separately, not to the whole exchange.
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kReopen);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine(kMaxRequest) == kAnswer;
}
