/*
 * Drives a Logger through real files in temporary folders. While it is off nothing is created;
 * turning it on gives one file per run, with a time stamp before each line. Text passes through a
 * buffer on its way to the file, so the tests disable, flush, wait or crash before they read it
 * back and check that the lines are whole and in order.
 */
#include "CoreLogic/DataModel/Logger.h"
#include "Platform/LogText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

TEST(LoggerTest, WritesNothingWhileOff)
{
    QTemporaryDir dir;
    Logger logger(dir.filePath(QStringLiteral("logs")));
    logger.writeString(QStringLiteral("dropped"));
    // Neither the constructor nor a write while off may create the folder.
    EXPECT_FALSE(QDir(logger.logsPath()).exists());
    EXPECT_TRUE(logger.currentLogFileName().isNull());
}

TEST(LoggerTest, OneFilePerRunWithStampedLines)
{
    QTemporaryDir dir;
    // Neither a nor a/logs exists yet, so the logger has to create the whole path.
    Logger logger(dir.filePath(QStringLiteral("a/logs")));
    logger.setEnabled(true);
    logger.writeString(QStringLiteral("first"));
    logger.writeString(QStringLiteral("VoIP: \u0432\u0442\u043e\u0440\u0430\u044f"));
    // The file is read below without a flush, so disabling has to bring the buffered lines to it.
    // The file name must stay available afterwards.
    logger.setEnabled(false);
    logger.writeString(QStringLiteral("not written"));

    static const QRegularExpression kName(QStringLiteral("^log-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d-\\d{3}\\.txt$"));
    EXPECT_TRUE(kName.match(logger.currentLogFileName()).hasMatch()) << logger.currentLogFileName().toStdString();
    EXPECT_EQ(QDir(logger.logsPath()).entryList(QDir::Files), QStringList{logger.currentLogFileName()});

    QFile file(logger.logsPath() + u'/' + logger.currentLogFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // Two lines, each ended by a newline, split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    // The group captures the text after the stamp; a line of another shape captures nothing and
    // fails the comparison.
    static const QRegularExpression kLine(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]: (.*)$"));
    EXPECT_EQ(kLine.match(lines[0]).captured(1), QStringLiteral("first"));
    EXPECT_EQ(kLine.match(lines[1]).captured(1), QStringLiteral("VoIP: \u0432\u0442\u043e\u0440\u0430\u044f"));
}

TEST(LoggerTest, LinesFromManyThreadsNeverInterleave)
{
    QTemporaryDir dir;
    Logger logger(dir.path());
    logger.setEnabled(true);
    const QString payload(200, u'x');
    std::vector<std::thread> threads;
    // Four threads with 50 lines each make 200 lines; the split below yields 201 parts because of
    // the final newline.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                logger.writeString(payload);
        });
    for (auto& t : threads)
        t.join();
    // Comes after the joins, so that every line has been handed over before it runs.
    logger.flush();
    QFile file(dir.filePath(logger.currentLogFileName()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 201);
    for (qsizetype i = 0; i < 200; ++i)
        ASSERT_TRUE(lines[i].endsWith("]: " + payload.toLatin1())) << i;
}

// Reads what has reached the file so far. A file that can't be opened gives no bytes, so a polling
// caller simply tries again.
QByteArray fileOf(const Logger& logger)
{
    QFile file(logger.logsPath() + u'/' + logger.currentLogFileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lines are buffered, yet reach the file by themselves shortly after, with
// nothing more written and no flush.
TEST(LoggerTest, BufferedLinesReachTheFileUnasked)
{
    QTemporaryDir dir;
    Logger logger(dir.path());
    logger.setEnabled(true);
    logger.writeString(QStringLiteral("one"));
    logger.writeString(QString(70000, u'l'));  // longer than the buffer: cut, as every line that long
    logger.writeString(QStringLiteral("three"));
    // The deadline only bounds a failing run: the loop ends as soon as the last line arrives, and
    // after 30 seconds the checks below report what is missing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fileOf(logger).endsWith("]: three\n") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const QList<QByteArray> lines = fileOf(logger).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("]: one"));
    // The cut line keeps its first kLogLineCharacters characters and then states its full length.
    EXPECT_TRUE(lines[1].endsWith("]: " + QByteArray(kLogLineCharacters, 'l') + "…(70000 characters)"));
}

// A crash writes out the buffered lines before the process ends as it
// would have: by abort(), a signal sent, or a fault.
TEST(LoggerTest, ACrashSignalWritesTheBufferedLines)
{
    const struct {
        const char* name;
        void (*crash)();
    } cases[] = {
        {"abort", [] { std::abort(); }},
        {"sent", [] { std::raise(SIGBUS); }},
        {"fault", [] { *static_cast<volatile int*>(nullptr) = 1; }},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.path();
        // The block runs in a child process, so the crash ends only the child and the parent can
        // read the file it left. Death by a signal and a nonzero exit code both count, as a
        // runtime may turn a fault into an exit.
        EXPECT_EXIT(
            {
                Logger logger(path);
                logger.setEnabled(true);
                logger.writeString(QStringLiteral("before the crash"));
                logger.writeString(QString::fromLatin1(c.name));
                c.crash();
            },
            [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); }, "")
            << c.name;
        const QStringList files = QDir(path).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1) << c.name;
        QFile file(path + u'/' + files.first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        ASSERT_EQ(lines.size(), 3) << c.name;
        EXPECT_TRUE(lines[0].endsWith("]: before the crash")) << c.name;
        EXPECT_TRUE(lines[1].endsWith(QByteArray("]: ") + c.name)) << c.name;
    }
}

}  // namespace
