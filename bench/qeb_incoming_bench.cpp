// Incoming chat messages through the whole path of an own-protocol account:
// socket bytes, framing, the message handler, the recent history, the archive
// and the receipt back on the wire, with the real file layout in a temporary
// folder. A small server in this process logs the account in, writes a burst
// of messages at once and times each receipt.
//
// Counters: messages per second for the burst, the receipt lag (from each
// message being handed to the kernel by the server to its receipt arriving)
// at the median and the 99th percentile. Forced syncs are counted from outside:
//   strace -f -c -e trace=fsync,fdatasync build/bench/qeb_incoming_bench
#include "BenchManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"

#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

constexpr int kBurst = 1000;
constexpr quint32 kHello = 0x1001, kHelloAck = 0x1002, kLogin = 0x1078, kLoginAck = 0x1004;
constexpr quint32 kMessageAck = 0x1009, kMessageRecv = 0x1011;

QByteArray u32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray lps(const QByteArray& bytes)
{
    return u32(quint32(bytes.size())) + bytes;
}

QByteArray packet(quint32 type, const QByteArray& body, quint32 seq)
{
    return u32(0xDEADBEEF) + u32(0x00010016) + u32(seq) + u32(type) + u32(quint32(body.size())) +
           QByteArray(24, '\0') + body;
}

// Redirect and IM server on a thread of its own, so that its reads and
// writes do not wait for the account's event loop: answers the greeting and
// the login, and notes when each receipt arrives.
class Server {
public:
    Server()
    {
        redirect.listen(QHostAddress::LocalHost);
        im.listen(QHostAddress::LocalHost);
        QObject::connect(&redirect, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = redirect.nextPendingConnection()) {
                s->write(QByteArrayLiteral("127.0.0.1:") + QByteArray::number(im.serverPort()) + "\r\n");
                s->disconnectFromHost();
            }
        });
        QObject::connect(&im, &QTcpServer::newConnection, [this] {
            client = im.nextPendingConnection();
            QObject::connect(client, &QTcpSocket::readyRead, [this] { read(); });
        });
    }

    void read()
    {
        buffer += client->readAll();
        while (buffer.size() >= 44) {
            const quint32 type = qFromLittleEndian<quint32>(buffer.constData() + 12);
            const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 16);
            if (quint32(buffer.size()) < 44 + length)
                return;
            const QByteArray body = buffer.mid(44, length);
            buffer.remove(0, 44 + length);
            if (type == kHello) {
                client->write(packet(kHelloAck, u32(60), ++seq));
            } else if (type == kLogin) {
                client->write(packet(kLoginAck, {}, ++seq));
                client->flush();
                loggedIn = true;
            } else if (type == kMessageRecv && body.size() >= 8) {
                // from:lps msg_id:u32
                const quint32 fromLength = qFromLittleEndian<quint32>(body.constData());
                if (quint64(body.size()) >= 8ull + fromLength) {
                    const quint32 id = qFromLittleEndian<quint32>(body.constData() + 4 + fromLength);
                    if (id >= firstId && id - firstId < receiptAt.size())
                        receiptAt[id - firstId] = clock.nsecsElapsed();
                }
                ++receipts;
            }
        }
    }

    // Written from another thread straight into the socket, one packet at a
    // time, noting when each was handed whole to the kernel.
    bool writeBurst(const std::vector<QByteArray>& packets)
    {
        const int fd = int(client->socketDescriptor());
        for (size_t i = 0; i < packets.size(); ++i) {
            const QByteArray& p = packets[i];
            qsizetype done = 0;
            while (done < p.size()) {
                const ssize_t n = ::send(fd, p.constData() + done, size_t(p.size() - done), MSG_NOSIGNAL);
                if (n > 0) {
                    done += n;
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return false;
                pollfd out{fd, POLLOUT, 0};
                if (::poll(&out, 1, 5000) <= 0)
                    return false;
            }
            writtenAt[i] = clock.nsecsElapsed();
        }
        return true;
    }

    QTcpServer redirect;
    QTcpServer im;
    QTcpSocket* client = nullptr;
    QByteArray buffer;
    quint32 seq = 0;
    std::atomic<bool> loggedIn{false};
    // Per burst: set up before it is written, read once every receipt came.
    QElapsedTimer clock;
    quint32 firstId = 0;
    std::vector<qint64> writtenAt;
    std::vector<qint64> receiptAt;
    std::atomic<int> receipts{0};
};

bool runUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The server's thread: the server is made and destroyed on it.
class ServerThread {
public:
    ServerThread()
    {
        _thread.start();
        _context.moveToThread(&_thread);
        run([this] { _server = std::make_unique<Server>(); });
    }
    ~ServerThread()
    {
        run([this] { _server.reset(); });
        _thread.quit();
        _thread.wait();
    }
    Server& operator*() { return *_server; }
    Server* operator->() { return _server.get(); }
    void run(const std::function<void()>& f)
    {
        QMetaObject::invokeMethod(&_context, f, Qt::BlockingQueuedConnection);
    }

private:
    QThread _thread;
    QObject _context;
    std::unique_ptr<Server> _server;
};

void BM_IncomingBurst(benchmark::State& state)
{
    QTemporaryDir dir;
    BenchManager manager(dir.path());
    manager.dataHolder().setAllowTmpContactsMessages(true);
    ServerThread server;
    QebClientSettings settings;
    settings.connection.redirectHost = QStringLiteral("127.0.0.1");
    settings.connection.redirectPorts = {server->redirect.serverPort(), server->redirect.serverPort()};
    QebCommunicationManager::setDefaultSettings(settings);
    QebCommunicationManager::registerClientType();
    auto account = std::make_unique<AccountConnection>(&manager, 0, QStringLiteral("bench"), QStringLiteral("1_0"),
                                                       dir.path() + QStringLiteral("/Accounts"), true);
    account->setUserName(QStringLiteral("me"));
    account->setUserDomain(QStringLiteral("zorq.zu"));
    account->setForcedUserPassword(QStringLiteral("secret"));
    CommunicationManager* client = account->communicationManager();
    client->startCommunication();
    if (!runUntil([&] { return client->connectionState() == 4 && server->loggedIn; }, 10000)) {
        state.SkipWithError("no login");
        return;
    }

    const QString text = QStringLiteral("Сообщение из пачки: договорились встретиться в шесть у входа.");
    const QByteArray body = lps(QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)) + lps({});
    quint32 id = 0;
    std::vector<double> lags;
    double seconds = 0;
    int burstNumber = 0;
    for (auto _ : state) {
        // A sender per burst: each burst is one of 1,000 messages, not the
        // next thousand of one ever longer chat.
        const QByteArray from = lps("friend" + QByteArray::number(++burstNumber) + "@zorq.zu");
        std::vector<QByteArray> burst;
        server.run([&] {
            server->firstId = id + 1;
            for (int i = 0; i < kBurst; ++i)
                burst.push_back(packet(kMessageAck, u32(++id) + u32(0) + from + body, ++server->seq));
            server->writtenAt.assign(kBurst, 0);
            server->receiptAt.assign(kBurst, 0);
            server->receipts = 0;
            server->clock.start();
        });
        bool written = false;
        std::thread writer([&] { written = server->writeBurst(burst); });
        const bool complete = runUntil([&] { return server->receipts >= kBurst; }, 60000);
        writer.join();
        if (!complete || !written) {
            state.SkipWithError("receipts missing");
            break;
        }
        // Every receipt has been noted: the server thread is done with them.
        qint64 last = 0;
        server.run([&] {
            for (int i = 0; i < kBurst; ++i) {
                lags.push_back(double(server->receiptAt[size_t(i)] - server->writtenAt[size_t(i)]) / 1e6);
                last = std::max(last, server->receiptAt[size_t(i)]);
            }
        });
        const double elapsed = double(last) / 1e9;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    std::sort(lags.begin(), lags.end());
    if (!lags.empty()) {
        state.counters["msgs_per_s"] = double(lags.size()) / seconds;
        state.counters["lag_median_ms"] = lags[lags.size() / 2];
        state.counters["lag_p99_ms"] = lags[lags.size() * 99 / 100];
    }
    client->stopCommunication(false);
    account.reset();
}
BENCHMARK(BM_IncomingBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", ZZ_RESOURCES_DIR_DEFAULT);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
