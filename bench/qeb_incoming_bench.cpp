// Incoming chat messages through the whole path of an own-protocol account:
// socket bytes, framing, the message handler, the recent history, the archive
// and the receipt back on the wire, with the real file layout in a temporary
// folder. A small server in this process logs the account in, writes the
// messages and times each receipt.
//
//   BM_IncomingBurst/senders:N  bursts of --messages messages (5,000) written
//       at once, spread over N contacts of the list (--senders=1,10,400):
//       messages per second, each receipt's lag from its own message's write
//       (median, 99th percentile), and the messages in all (for the forced
//       syncs per message, counted from outside:
//         strace -f --seccomp-bpf -c -e trace=fsync,fdatasync,syncfs build/bench/qeb_incoming_bench
//       divided by `messages`).
//   With --direct-writer a thread writes 1 MiB blocks with O_DIRECT beside
//       the account's folder all along, another times fdatasync of 4 KiB
//       appends there (the disk's own latency, disk_fdatasync_median_ms), and
//       the messages come at --rate per second (1,000) rather than at once,
//       so that the lag is the storing, not the queue in front of it.
//   BM_FloodOneContact  2,000 messages from one contact in rounds of a
//       hundred, each written at once once the last one's receipts came:
//       the first and the last hundred's time (the history grows meanwhile).
#include "BenchManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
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

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::vector<int> senders{1, 10, 400};
    int messages = 5000;
    bool directWriter = false;
    double rate = 1000;
} options;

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

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    // time (paced at `rate` per second when above 0), noting when each was
    // handed whole to the kernel.
    bool write(const std::vector<QByteArray>& packets, double rate)
    {
        const int fd = int(client->socketDescriptor());
        const qint64 start = clock.nsecsElapsed();
        for (size_t i = 0; i < packets.size(); ++i) {
            if (rate > 0) {
                const qint64 due = start + qint64(double(i) * 1e9 / rate);
                while (clock.nsecsElapsed() < due)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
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
    // Per round: set up before it is written, read once every receipt came.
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
    void run(const std::function<void()>& f) { QMetaObject::invokeMethod(&_context, f, Qt::BlockingQueuedConnection); }

private:
    QThread _thread;
    QObject _context;
    std::unique_ptr<Server> _server;
};

// A writer that keeps the disk busy with direct I/O (1 MiB blocks over a 256
// MiB file), and a probe that times the disk's fdatasync of small appends.
class DiskLoad {
public:
    explicit DiskLoad(const QString& folder) : _folder(folder.toStdString())
    {
        _writer = std::thread([this] { write(); });
        _probe = std::thread([this] { probe(); });
    }
    ~DiskLoad()
    {
        _stop = true;
        _writer.join();
        _probe.join();
    }
    double medianSyncMs()
    {
        std::lock_guard lock(_mutex);
        return median(_syncMs);
    }

private:
    void write()
    {
        const std::string path = _folder + "/direct.bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_DIRECT, 0600);
        if (fd < 0)
            return;
        constexpr size_t kBlock = 1 << 20;
        void* block = nullptr;
        if (::posix_memalign(&block, 4096, kBlock) != 0) {
            ::close(fd);
            return;
        }
        std::memset(block, 0x5A, kBlock);
        for (off_t at = 0; !_stop; at = (at + off_t(kBlock)) % (off_t(256) << 20)) {
            if (::pwrite(fd, block, kBlock, at) < 0)
                break;
        }
        std::free(block);
        ::close(fd);
        ::unlink(path.c_str());
    }
    void probe()
    {
        const std::string path = _folder + "/probe.bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return;
        const std::string bytes(4096, 'p');
        while (!_stop) {
            QElapsedTimer t;
            t.start();
            if (::write(fd, bytes.data(), bytes.size()) < 0 || ::fdatasync(fd) != 0)
                break;
            const double ms = double(t.nsecsElapsed()) / 1e6;
            {
                std::lock_guard lock(_mutex);
                _syncMs.push_back(ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
        ::unlink(path.c_str());
    }

    std::string _folder;
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    std::vector<double> _syncMs;
    std::thread _writer;
    std::thread _probe;
};

QString senderId(int sender)
{
    return QStringLiteral("friend%1@zorq.zu").arg(sender);
}

// An own-protocol account logged in to the in-process server, with the
// senders in its contact list.
class Session {
public:
    explicit Session(int senders)
        : manager(dir.path())
    {
        QebClientSettings settings;
        settings.connection.redirectHost = QStringLiteral("127.0.0.1");
        settings.connection.redirectPorts = {server->redirect.serverPort(), server->redirect.serverPort()};
        QebCommunicationManager::setDefaultSettings(settings);
        QebCommunicationManager::registerClientType();
        account = std::make_unique<AccountConnection>(&manager, 0, QStringLiteral("bench"), QStringLiteral("1_0"),
                                                      dir.path() + QStringLiteral("/Accounts"), true);
        account->setUserName(QStringLiteral("me"));
        account->setUserDomain(QStringLiteral("zorq.zu"));
        account->setForcedUserPassword(QStringLiteral("secret"));
        Zorq::AgentContactList list;
        list.setAccountId(account->accountConnectionId());
        Zorq::AgentContactGroup group;
        group.setId(QStringLiteral("0"));
        group.setName(QStringLiteral("Friends"));
        list.addGroup(&group);
        for (int s = 0; s < senders; ++s) {
            Zorq::AgentContact contact;
            contact.setEmail(senderId(s));
            contact.setGroupId(QStringLiteral("0"));
            contact.setContactNumber(QString::number(100 + s));
            list.addOrUpdateContact(&contact);
        }
        account->setContactList(&list);
        client = account->communicationManager();
        client->startCommunication();
        loggedIn = runUntil([&] { return client->isConnected() && server->loggedIn; }, 10000);
    }
    ~Session()
    {
        client->stopCommunication(false);
        account.reset();
    }

    // Writes the packets (paced at `rate` when above 0) and waits for every
    // receipt; their lags in milliseconds, empty when some never came.
    std::vector<double> round(const std::vector<QByteArray>& packets, quint32 firstId, double rate, double* seconds)
    {
        server.run([&] {
            server->firstId = firstId;
            server->writtenAt.assign(packets.size(), 0);
            server->receiptAt.assign(packets.size(), 0);
            server->receipts = 0;
            server->clock.start();
        });
        bool written = false;
        std::thread writer([&] { written = server->write(packets, rate); });
        const bool complete = runUntil([&] { return server->receipts >= int(packets.size()); }, 120000);
        writer.join();
        if (!complete || !written)
            return {};
        std::vector<double> lags;
        qint64 last = 0;
        server.run([&] {
            for (size_t i = 0; i < packets.size(); ++i) {
                lags.push_back(double(server->receiptAt[i] - server->writtenAt[i]) / 1e6);
                last = std::max(last, server->receiptAt[i]);
            }
        });
        *seconds = double(last) / 1e9;
        return lags;
    }

    QByteArray message(int sender, quint32 id) const
    {
        static const QString text = QStringLiteral("Сообщение из пачки: договорились встретиться в шесть у входа.");
        static const QByteArray body =
            lps(QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)) + lps({});
        return packet(kMessageAck, u32(id) + u32(0) + lps(senderId(sender).toLatin1()) + body, id);
    }

    QTemporaryDir dir;
    BenchManager manager;
    ServerThread server;
    std::unique_ptr<AccountConnection> account;
    CommunicationManager* client = nullptr;
    bool loggedIn = false;
};

void BM_IncomingBurst(benchmark::State& state)
{
    const int senders = int(state.range(0));
    Session session(senders);
    if (!session.loggedIn) {
        state.SkipWithError("no login");
        return;
    }
    std::unique_ptr<DiskLoad> load;
    if (options.directWriter)
        load = std::make_unique<DiskLoad>(session.dir.path());
    const double rate = options.directWriter ? options.rate : 0;
    quint32 id = 0;
    std::vector<double> lags;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<QByteArray> burst;
        const quint32 first = id + 1;
        for (int i = 0; i < options.messages; ++i)
            burst.push_back(session.message(i % senders, ++id));
        double elapsed = 0;
        const std::vector<double> round = session.round(burst, first, rate, &elapsed);
        if (round.empty()) {
            state.SkipWithError("receipts missing");
            break;
        }
        lags.insert(lags.end(), round.begin(), round.end());
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    // What is still to be folded reaches the files inside the run.
    session.account->flushData();
    std::sort(lags.begin(), lags.end());
    if (!lags.empty()) {
        state.counters["msgs_per_s"] = double(lags.size()) / seconds;
        state.counters["lag_median_ms"] = lags[lags.size() / 2];
        state.counters["lag_p99_ms"] = lags[lags.size() * 99 / 100];
        state.counters["messages"] = double(lags.size());
    }
    if (load)
        state.counters["disk_fdatasync_median_ms"] = load->medianSyncMs();
}

void BM_FloodOneContact(benchmark::State& state)
{
    constexpr int kFlood = 2000;
    constexpr int kRound = 100;
    Session session(int(state.max_iterations));
    if (!session.loggedIn) {
        state.SkipWithError("no login");
        return;
    }
    quint32 id = 0;
    int contact = 0;
    std::vector<double> first, last;
    for (auto _ : state) {
        double total = 0;
        for (int r = 0; r < kFlood / kRound; ++r) {
            std::vector<QByteArray> packets;
            const quint32 firstId = id + 1;
            for (int i = 0; i < kRound; ++i)
                packets.push_back(session.message(contact, ++id));
            double seconds = 0;
            if (session.round(packets, firstId, 0, &seconds).empty()) {
                state.SkipWithError("receipts missing");
                return;
            }
            total += seconds;
            if (r == 0)
                first.push_back(seconds * 1000);
            if (r == kFlood / kRound - 1)
                last.push_back(seconds * 1000);
        }
        ++contact;
        state.SetIterationTime(total);
    }
    state.counters["first_hundred_ms"] = median(first);
    state.counters["last_hundred_ms"] = median(last);
    state.counters["last_to_first"] = median(last) / std::max(median(first), 1e-9);
}

// Options of this program, taken out before the benchmark library sees the rest.
void takeOptions(int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--senders=")) {
            options.senders.clear();
            for (const QByteArray& n : arg.mid(10).split(','))
                options.senders.push_back(std::max(1, n.toInt()));
        } else if (arg.startsWith("--messages=")) {
            options.messages = std::max(1, arg.mid(11).toInt());
        } else if (arg == "--direct-writer") {
            options.directWriter = true;
        } else if (arg.startsWith("--rate=")) {
            options.rate = arg.mid(7).toDouble();
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", ZZ_RESOURCES_DIR_DEFAULT);
    QCoreApplication app(argc, argv);
    takeOptions(argc, argv);
    auto* burst = benchmark::RegisterBenchmark("BM_IncomingBurst", BM_IncomingBurst);
    burst->ArgName("senders")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
    for (int senders : options.senders)
        burst->Arg(senders);
    benchmark::RegisterBenchmark("BM_FloodOneContact", BM_FloodOneContact)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
