// A burst of incoming messages reaching the running application: the
// application delegate (the real application object, its windows offscreen),
// the own-protocol client against tests/servers/vesk_server.py, desktop
// notices through the real D-Bus client to dbusmock's notification server on
// a private bus. Chats open on new messages as the preference says by
// default, each with its web view.
//
// Counters: notices (Notify calls the server got), shown (notices on screen:
// the calls that replaced none), block_ms (the longest time the event loop was
// held: the largest gap between the fires of a 1 ms timer, the benchmark's
// own polls excluded), keepalive_gap_s (the largest gap between the
// client's keep-alives the server saw, every 5 s asked), burst_s (from the
// burst written to its last receipt), start_block_ms and start_block_cpu_ms
// (the longest hold from the launch to the burst: the launch itself, signing
// in, the web engine's warm-up). Run as root it needs
// QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox.
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"
#include "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "Platform/DBusNotifications.h"
#include "Platform/DBusSystemEvents.h"

#include "ImClient/VeskServer.h"
#include "PrivateBus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr quint32 kMessageRecv = 0x1011;
constexpr quint32 kPing = 0x1006;
constexpr int kBurstTimeoutMs = 300000;

// Processor time of the calling thread.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Dispatches are traced only while a burst is under way, on one clock with
// the loop watch's gaps.
bool g_burstUnderWay = false;
QElapsedTimer g_clock;
qint64 g_gapFrom = 0;
qint64 g_gapTo = 0;

// With BURST_TRACE set, the dispatches within the longest hold (receiver's
// class and name, event type, time spent) and the most costly kinds of
// dispatch go to stderr: where a long hold comes from.
class TracingApplication final : public QApplication {
public:
    using QApplication::QApplication;
    void report()
    {
        if (!_trace)
            return;
        fprintf(stderr, "-- the longest hold: %.1f ms from %lld\n", double(g_gapTo - g_gapFrom) / 1e6,
                g_gapFrom / 1000000 + g_clock.msecsSinceReference());
        for (const Span& span : _spans) {
            if (span.to > g_gapFrom && span.from < g_gapTo)
                fprintf(stderr, "  at +%.1f ms %.1f ms (processor %.1f ms) %s\n", double(span.from - g_gapFrom) / 1e6,
                        double(span.to - span.from) / 1e6, double(span.cpu) / 1e6, qPrintable(span.what));
        }
        QHash<QString, std::pair<qint64, int>> kinds;
        for (const Span& span : _spans) {
            auto& kind = kinds[span.what];
            kind.first = std::max(kind.first, span.cpu);
            ++kind.second;
        }
        std::vector<std::pair<qint64, QString>> sorted;
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
            sorted.emplace_back(it->first, QStringLiteral("%1 (x%2)").arg(it.key()).arg(it->second));
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        fprintf(stderr, "-- dispatch kinds by their most processor time\n");
        for (std::size_t i = 0; i < std::min<std::size_t>(sorted.size(), 15); ++i)
            fprintf(stderr, "  %.1f ms %s\n", double(sorted[i].first) / 1e6, qPrintable(sorted[i].second));
        _spans.clear();
    }
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!_trace || !g_burstUnderWay || _depth > 0)
            return QApplication::notify(receiver, event);
        ++_depth;
        const qint64 from = g_clock.nsecsElapsed();
        const qint64 cpuFrom = threadCpuNs();
        const QObject* parent = receiver->parent();
        QString what = QStringLiteral("%1 '%2' event %3 in %4")
                           .arg(QLatin1String(receiver->metaObject()->className()), receiver->objectName())
                           .arg(int(event->type()))
                           .arg(QLatin1String(parent ? parent->metaObject()->className() : "-"));
        // A timer without a parent is told apart by its interval.
        if (const auto* timer = qobject_cast<const QTimer*>(receiver); timer && !parent)
            what += QStringLiteral(" every %1 ms").arg(timer->interval());
        const bool done = QApplication::notify(receiver, event);
        const qint64 to = g_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs() - cpuFrom;
        --_depth;
        if (to - from > 1'000'000)
            _spans.push_back({from, to, cpu, what});
        return done;
    }

private:
    struct Span {
        qint64 from;
        qint64 to;
        qint64 cpu;
        QString what;
    };
    const bool _trace = qEnvironmentVariableIsSet("BURST_TRACE");
    int _depth = 0;
    std::vector<Span> _spans;
};

class QuietSystemEvents final : public Platform::SystemEventsSource {
public:
    void releaseSleepDelay() override {}
};

// Runs the event loop until `done` or `ms` passed.
bool runUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// The largest gap between the fires of a 1 ms timer; a gap the benchmark
// itself made (reading the server's log) does not count.
class LoopWatch final {
public:
    LoopWatch() : _last(g_clock.nsecsElapsed()), _lastCpu(threadCpuNs())
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = g_clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            if (now - _last > _longest) {
                _longest = now - _last;
                g_gapFrom = _last;
                g_gapTo = now;
            }
            _longestCpu = std::max(_longestCpu, cpu - _lastCpu);
            _last = now;
            _lastCpu = cpu;
        });
        _timer.start();
    }
    // The benchmark's own work ends here: a hold after it still counts.
    void forgetGap()
    {
        _last = g_clock.nsecsElapsed();
        _lastCpu = threadCpuNs();
    }
    double longestMs() const { return double(_longest) / 1e6; }
    // The most processor time the loop's thread spent between two fires: the
    // hold without the waits of a loaded machine.
    double longestCpuMs() const { return double(_longestCpu) / 1e6; }

private:
    QTimer _timer;
    qint64 _last;
    qint64 _lastCpu;
    qint64 _longest = 0;
    qint64 _longestCpu = 0;
};

void BM_IncomingBurst(benchmark::State& state)
{
    const int count = int(state.range(0));
    const int senders = int(state.range(1));
    for (auto _ : state) {
        QTemporaryDir home;
        for (const char* folder : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qputenv(folder, QFile::encodeName(home.filePath(QString::fromLatin1(folder))));
        wintest::PrivateBus bus;
        if (!bus.startTemplate(QStringLiteral("notification_daemon"), QStringLiteral("org.freedesktop.Notifications"))) {
            state.SkipWithError("no private bus with dbusmock's notification server");
            return;
        }
        imctest::VeskServer server;
        const QString list = senders == 1 ? QStringLiteral("login") : QStringLiteral("crowd");
        const QString burst = senders == 1 ? QStringLiteral("incoming:burst:%1").arg(count)
                                           : QStringLiteral("incoming:spread:%1:%2").arg(count).arg(senders);
        if (!server.start({"--login", "demo@zorq.test", "--password", "demo", "--hello-period", "5", "--session",
                           QStringLiteral("ack,clist:%1,sleep:5000,%2").arg(list, burst)})) {
            state.SkipWithError("the test server did not start");
            return;
        }
        QebCommunicationManager::registerClientType();
        QebClientSettings settings = QebCommunicationManager::defaultSettings();
        settings.connection.redirectHost = QStringLiteral("127.0.0.1");
        settings.connection.redirectPorts = {server.redirectPort(0), server.redirectPort(1)};
        QebCommunicationManager::setDefaultSettings(settings);

        auto delegate = std::make_unique<KelvorMacOSAppDelegate>();
        delegate->events().setNotificationBridge(Platform::makeDBusNotificationBridge({bus.address()}));
        delegate->events().setSystemEventsSource(std::make_unique<QuietSystemEvents>());
        delegate->prepareWindowedLaunch();
        AccountConnection* main = delegate->manager().mainAccountConnection();
        main->setUserDomain(QStringLiteral("zorq.test"));
        main->setUserName(QStringLiteral("demo"));
        main->setRememberUserPassword(true);
        main->setUserPassword(QStringLiteral("demo"));
        auto startWatch = std::make_unique<LoopWatch>();
        delegate->applicationDidFinishLaunching();
        // The user is elsewhere: the burst finds the window minimized.
        delegate->mainWindow().window()->showMinimized();
        const auto burstWritten = [&] {
            const int written = server.count(QStringLiteral("burst_sent")) + server.count(QStringLiteral("spread_sent"));
            startWatch->forgetGap();
            return written;
        };
        if (!runUntil([&] { return burstWritten() > 0; }, 60000)) {
            state.SkipWithError("the client never got the burst");
            return;
        }
        state.counters["start_block_ms"] = startWatch->longestMs();
        state.counters["start_block_cpu_ms"] = startWatch->longestCpuMs();
        startWatch.reset();
        LoopWatch watch;
        const auto receipts = [&] {
            const int value = int(server.packets(kMessageRecv).size());
            watch.forgetGap();
            return value;
        };
        QElapsedTimer burstTime;
        burstTime.start();
        g_burstUnderWay = true;
        // Polled once a second: reading the server's log is the benchmark's own work.
        int seen = 0;
        QElapsedTimer poll;
        runUntil([&] {
            if (!poll.isValid() || poll.elapsed() >= 1000) {
                poll.restart();
                seen = receipts();
            }
            return seen >= count;
        }, kBurstTimeoutMs);
        const double burstSeconds = double(burstTime.elapsed()) / 1000.0;
        g_burstUnderWay = false;
        static_cast<TracingApplication*>(qApp)->report();
        // The last notices go out once the server answered the ones before.
        runUntil([] { return false; }, 2000);

        int notices = 0;
        int shown = 0;
        for (const QVariantList& args : bus.methodCalls(QStringLiteral("org.freedesktop.Notifications"),
                                                        QStringLiteral("/org/freedesktop/Notifications"),
                                                        QStringLiteral("Notify"))) {
            ++notices;
            shown += args.value(1).toUInt() == 0;
        }
        double previous = -1;
        double keepAliveGap = 0;
        for (const QJsonObject& ping : server.packets(kPing)) {
            const double t = ping.value(QLatin1String("t")).toDouble();
            if (previous >= 0)
                keepAliveGap = std::max(keepAliveGap, t - previous);
            previous = t;
        }
        state.counters["receipts"] = seen;
        state.counters["notices"] = notices;
        state.counters["shown"] = shown;
        state.counters["block_ms"] = watch.longestMs();
        state.counters["block_cpu_ms"] = watch.longestCpuMs();
        state.counters["keepalive_gap_s"] = keepAliveGap / 1000.0;
        state.counters["burst_s"] = burstSeconds;
        delegate->applicationWillTerminate();
        delegate.reset();
        QebCommunicationManager::setDefaultSettings({});
    }
}
BENCHMARK(BM_IncomingBurst)
    ->Args({150, 1})
    ->Args({1000, 50})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", ZZ_RESOURCES_DIR_DEFAULT);
    Desktop::ChatDialogWebView::prepareApplication();
    g_clock.start();
    TracingApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tolvane Zurur"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
