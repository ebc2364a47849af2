#include "CoreLogic/DataModel/Logger.h"

#include "Platform/LogText.h"
#include "CoreLogic/DataModel/SystemUtils.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
// "[yyyy-MM-dd HH:mm:ss." (a year of more digits too), "zzz]: " and the line feed.
constexpr std::size_t kStampBytes = 32;
constexpr std::size_t kLineFrame = kStampBytes + 7;
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Async-signal-safe: write(2) alone. Returns how much was written.
std::size_t writeAll(int fd, const char* bytes, std::size_t n)
{
    std::size_t done = 0;
    while (done < n && fd >= 0) {
        const ssize_t written = ::write(fd, bytes + done, n - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += std::size_t(written);
    }
    return done;
}

}  // namespace

struct Logger::File {
    std::mutex mutex;
    QString name;
    QStringEncoder utf8{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    // Read by the crash handler, which takes no lock: the bytes up to
    // `buffered` are whole lines, and `fd` is -1 until the file opens.
    std::atomic<int> fd = -1;
    std::unique_ptr<char[]> buffer;
    std::atomic<std::size_t> buffered = 0;
    int lines = 0;
    bool writeThrough = false;  // after the exit's flush
    // "[yyyy-MM-dd HH:mm:ss." of the second last stamped.
    time_t stampSecond = -1;
    char stamp[kStampBytes] = {};
    std::size_t stampLength = 0;
    std::condition_variable wake;
    bool stopping = false;
    std::thread flusher;

    // What a full disk does not take stays for the next flush, so that no
    // line is cut in two; new lines find no room meanwhile and are dropped.
    void flushLocked()
    {
        const std::size_t n = buffered.exchange(0);
        lines = 0;
        const std::size_t written = writeAll(fd.load(), buffer.get(), n);
        if (written < n) {
            std::memmove(buffer.get(), buffer.get() + written, n - written);
            buffered.store(n - written);
        }
    }

    // The stamp's text: the second's part is formatted once a second, the
    // milliseconds by hand (a formatted print per line was most of what a
    // line cost).
    std::size_t formatStamp(char* out)
    {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec != stampSecond) {
            tm local {};
            ::localtime_r(&now.tv_sec, &local);
            stampLength = std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S.", &local);
            stampSecond = now.tv_sec;
        }
        std::memcpy(out, stamp, stampLength);
        char* at = out + stampLength;
        const int ms = int(now.tv_nsec / 1000000);
        *at++ = char('0' + ms / 100);
        *at++ = char('0' + ms / 10 % 10);
        *at++ = char('0' + ms % 10);
        *at++ = ']';
        *at++ = ':';
        *at++ = ' ';
        return std::size_t(at - out);
    }

    void runFlusher()
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            wake.wait(lock, [this] { return stopping || lines > 0; });
            // The lines of the next moments go with these.
            wake.wait_for(lock, std::chrono::milliseconds(kFlushDelayMs), [this] { return stopping; });
            flushLocked();
        }
    }
};

namespace {

// The logger whose lines a crash writes out: the last one that opened its file.
std::atomic<Logger::File*> crashFile = nullptr;
struct sigaction previousActions[NSIG];

// A crash loses no line: the buffer goes to the file, then the signal goes
// on as it would have (a fault recurs when the handler returns, a sent
// signal is sent again).
void flushOnCrash(int signal, siginfo_t* info, void*)
{
    if (Logger::File* file = crashFile.load()) {
        const std::size_t n = file->buffered.exchange(0);
        writeAll(file->fd.load(), file->buffer.get(), n);
    }
    ::sigaction(signal, &previousActions[signal], nullptr);
    if (!info || info->si_code <= 0)
        ::raise(signal);
}

void installCrashFlush()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = flushOnCrash;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int signal : kCrashSignals)
            ::sigaction(signal, &action, &previousActions[signal]);
    });
}

}  // namespace

Logger& Logger::sharedInstance()
{
    // Created exactly once even under concurrent first calls, and never
    // destroyed: lines written by other objects' destructors still land.
    static Logger* logger = [] {
        auto* created = new Logger(DataRootPath() + QStringLiteral("/logs"));
        std::atexit([] {
            Logger& self = sharedInstance();
            std::lock_guard lock(self._file->mutex);
            self._file->flushLocked();
            self._file->writeThrough = true;
        });
        return created;
    }();
    return *logger;
}

Logger::Logger(QString logsPath) : _logsPath(std::move(logsPath)), _file(std::make_unique<File>()) {}

Logger::~Logger()
{
    {
        std::lock_guard lock(_file->mutex);
        _file->stopping = true;
        _file->wake.notify_one();
    }
    if (_file->flusher.joinable())
        _file->flusher.join();
    File* self = _file.get();
    crashFile.compare_exchange_strong(self, nullptr);
    _file->flushLocked();
    if (const int fd = _file->fd.exchange(-1); fd >= 0)
        ::close(fd);
}

QString Logger::currentLogFileName() const
{
    std::lock_guard lock(_file->mutex);
    return _file->name;
}

void Logger::setEnabled(bool on)
{
    _enabled.store(on, std::memory_order_relaxed);
    if (!on)
        flush();
}

void Logger::flush()
{
    std::lock_guard lock(_file->mutex);
    _file->flushLocked();
}

void Logger::writeString(const QString& line)
{
    if (!isEnabled())
        return;
    const QString text = LogLine(line);
    File& f = *_file;
    std::lock_guard lock(f.mutex);
    if (!isEnabled())
        return;
    if (f.name.isNull()) {
        f.name = QStringLiteral("log-%1.txt")
                      .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss-zzz")));
        f.buffer = std::make_unique<char[]>(kBufferBytes);
        f.flusher = std::thread([&f] { f.runFlusher(); });
        crashFile.store(&f);
        installCrashFlush();
    }
    if (f.fd.load() < 0) {
        // Made again should it go meanwhile; a folder that cannot be made drops the line.
        QDir().mkpath(_logsPath);
        const int fd = ::open(QFile::encodeName(_logsPath + u'/' + f.name).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0)
            return;
        f.fd.store(fd);
    }
    // A line fits the buffer whole: LogLine keeps it short.
    const std::size_t most = kLineFrame + std::size_t(f.utf8.requiredSpace(text.size()));
    static_assert(kLineFrame + 3 * (std::size_t(kLogLineCharacters) + 32) < kBufferBytes);
    if (most > kBufferBytes - f.buffered.load()) {
        f.flushLocked();
        if (f.buffered.load() > 0)
            return;  // the disk is full
    }
    char* const start = f.buffer.get() + f.buffered.load();
    char* end = start + f.formatStamp(start);
    end = f.utf8.appendToBuffer(end, text);
    *end++ = '\n';
    // Published once whole, for the crash handler.
    f.buffered.fetch_add(std::size_t(end - start));
    if (f.writeThrough || ++f.lines >= kFlushLines)
        f.flushLocked();
    else if (f.lines == 1)
        f.wake.notify_one();
}

void WriteToLog(const QString& text)
{
    Logger::sharedInstance().writeString(text);
}
