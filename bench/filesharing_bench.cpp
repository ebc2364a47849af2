// A 64 MiB file sent to the file host peer (tests/servers/file_host.py on
// 127.0.0.1) in 51,200-byte pieces, as the chat's send-file button does it:
// megabytes per second, and the peak resident memory beyond the start, which
// must stay far below the file's size (the file is read piece by piece).
#include "BenchManager.h"

#include "Classes/Desktop/FileSharing/FileSharingManager.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QApplication>
#include <QTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// Measures an upload against a file host run as a child Python process. The fixture starts the
// host, points the sharing settings at its port, builds an account whose client reports itself
// online, and writes the big file. The benchmark then starts each upload and runs an event loop
// until the sharing manager has none left, reading the process's memory peak before and after.
constexpr qint64 kFileSize = 64ll << 20;

double statusKb(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon is part of the match, so a longer key with the same beginning is not taken. stod
    // skips the padding and stops at the unit: "VmHWM:   2048 kB" gives 2048. A missing key gives
    // 0.
    while (std::getline(status, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::stod(line.substr(key.size() + 1));
    return 0;
}

// Online from the start; the link message goes nowhere.
class OnlineClient final : public CommunicationManager {
public:
    using CommunicationManager::CommunicationManager;
    ConnectionState connectionState() const override { return kStateOnline; }
};

// Member order matters: dir comes first because manager and path are initialised from it, and it
// is removed last. The account, which is given a pointer to manager, is destroyed before it.
struct Fixture {
    QTemporaryDir dir;
    QProcess host;
    BenchManager manager{dir.path()};
    std::unique_ptr<AccountConnection> account;
    Zorq::AgentContact peer;
    QString path = dir.filePath(QStringLiteral("big.bin"));

    Fixture()
    {
        host.start(QStringLiteral("python3"), {QStringLiteral(ZZ_SOURCE_DIR "/tests/servers/file_host.py"),
                                               QStringLiteral("--log"), dir.filePath(QStringLiteral("host.jsonl"))});
        // The host's first output line is JSON holding its port, so the settings can't be filled
        // in before it arrives.
        host.waitForReadyRead(30000);
        const int port = QJsonDocument::fromJson(host.readLine()).object().value(QStringLiteral("port")).toInt();
        FileSharingSettings settings;
        settings.host = QStringLiteral("127.0.0.1:%1").arg(port);
        FileSharingSettings::setCurrent(settings);
        CommunicationManager::registerFactory(CommunicationManager::kQebCommunicationType,
                                              [](AccountConnection* a) { return std::make_unique<OnlineClient>(a); });
        account = std::make_unique<AccountConnection>(&manager, 0, QStringLiteral("bench"), QStringLiteral("1_0"),
                                                      dir.path() + QStringLiteral("/Accounts"), true);
        account->setUserName(QStringLiteral("me"));
        account->setUserDomain(QStringLiteral("zorq.zu"));
        peer.setAccountId(QStringLiteral("1_0"));
        peer.setEmail(QStringLiteral("friend@zorq.zu"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QByteArray chunk(1 << 20, 'z');
        for (qint64 at = 0; at < kFileSize; at += chunk.size())
            file.write(chunk);
    }
    ~Fixture()
    {
        // Closing its standard input lets the host end by itself; it is killed only after five
        // seconds.
        host.closeWriteChannel();
        if (!host.waitForFinished(5000))
            host.kill();
    }
};

void BM_UploadThroughput(benchmark::State& state)
{
    Fixture fixture;
    Desktop::FileSharingManager files;
    double extraPeakMb = 0;
    for (auto _ : state) {
        // Writing 5 resets the kernel's peak resident size (VmHWM) to the current size; otherwise
        // the second pass would start from the first one's peak. The temporary stream closes at
        // the end of this statement, so the write is done before the peak is read.
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = statusKb("VmHWM");
        files.uploadFile(fixture.path, fixture.account.get(), fixture.peer, false);
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (files.uploadCount() == 0)
                loop.quit();
        });
        check.start(20);
        // Gives up after five minutes. With the loop as context object, a timeout still pending is
        // dropped when this pass's loop is destroyed.
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        loop.exec();
        if (files.uploadCount() > 0)
            state.SkipWithError("the upload did not end");
        extraPeakMb = (statusKb("VmHWM") - before) / 1024;
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
    state.counters["extra_peak_MB"] = extraPeakMb;
}
// Wall-clock time sets the rate, because much of a transfer is spent waiting on the other process,
// which this one's processor time would leave out.
BENCHMARK(BM_UploadThroughput)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Must precede the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", ZZ_RESOURCES_DIR_DEFAULT);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
