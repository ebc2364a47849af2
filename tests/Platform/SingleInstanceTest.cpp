/*
 * Checks that a data folder has one holder at a time, both within a process and between processes.
 * The fixture gives each test its own temporary folder, and a helper program plays the other
 * process, reporting on its output whether it got the lock. acquire() is tried while a holder
 * lives, after it has exited or been killed, and against lock files written by hand. release()
 * gives the lock up and removes the file.
 */
#include "Platform/SingleInstance.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using Platform::SingleInstance;
using Result = SingleInstance::Result;

namespace Platform {
// GoogleTest finds this by argument-dependent lookup, so it must be in the enum's namespace. The
// array is indexed by the enum's value and has to keep the same order.
static void PrintTo(SingleInstance::Result r, std::ostream* os)
{
    const char* names[] = {"Acquired", "HeldByAnotherInstance", "Failed"};
    *os << names[int(r)];
}
}  // namespace Platform

namespace {

const QString kHolder = QStringLiteral(ZZ_LOCK_HOLDER);

class SingleInstanceTest : public ::testing::Test {
protected:
    // This subfolder does not exist at first, so acquire() has to create it.
    QString folder() const { return dir.path() + QStringLiteral("/data"); }
    QString lockPath() const { return folder() + QStringLiteral("/instance.lock"); }

    // Another process that holds the lock until its input closes.
    std::unique_ptr<QProcess> startHolder()
    {
        auto p = std::make_unique<QProcess>();
        zztest::endWithTest(*p);
        p->start(kHolder, {folder()});
        // Waiting for the first output means the helper has settled the lock before the test goes
        // on. The caller gets null if the helper does not start, stays silent for ten seconds or
        // reports something other than "acquired".
        if (!p->waitForStarted(10000) || !p->waitForReadyRead(10000))
            return nullptr;
        const QByteArray line = p->readLine().trimmed();
        EXPECT_EQ(line, "acquired");
        return line == "acquired" ? std::move(p) : nullptr;
    }

    void ageLockFile(qint64 seconds)
    {
        QFile f(lockPath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
    }

    QTemporaryDir dir;
};

TEST_F(SingleInstanceTest, LiveHolderKeepsTheLockHoweverOld)
{
    auto holder = startHolder();
    ASSERT_TRUE(holder);
    SingleInstance me(folder());
    EXPECT_EQ(me.acquire(), Result::HeldByAnotherInstance);
    EXPECT_EQ(me.holderPid(), holder->processId());
    EXPECT_FALSE(me.isHeld());

    // An hour-old file shows that age alone does not cost a running holder its lock.
    ageLockFile(3600);
    EXPECT_EQ(me.acquire(), Result::HeldByAnotherInstance);

    // Closing its input lets the holder exit normally, after which the same object can acquire on
    // a new try.
    holder->closeWriteChannel();
    ASSERT_TRUE(holder->waitForFinished(10000));
    EXPECT_EQ(holder->exitCode(), 0);
    EXPECT_EQ(me.acquire(), Result::Acquired);
    EXPECT_TRUE(me.isHeld());
}

TEST_F(SingleInstanceTest, LockOfADeadProcessIsTakenOver)
{
    auto holder = startHolder();
    ASSERT_TRUE(holder);
    holder->kill();  // no chance to remove its lock file
    ASSERT_TRUE(holder->waitForFinished(10000));
    // Makes sure the file was left behind, so that the acquire below is a takeover and not a fresh
    // lock.
    ASSERT_TRUE(QFile::exists(lockPath()));
    SingleInstance me(folder());
    EXPECT_EQ(me.acquire(), Result::Acquired);
}

TEST_F(SingleInstanceTest, HolderInThisProcessKeepsOthersOut)
{
    SingleInstance me(folder());
    ASSERT_EQ(me.acquire(), Result::Acquired);
    EXPECT_EQ(me.acquire(), Result::Acquired);  // asking again keeps it

    // A second object in the same process is refused too: sharing the holder's process id does not
    // make the lock its own.
    SingleInstance second(folder());
    EXPECT_EQ(second.acquire(), Result::HeldByAnotherInstance);

    const zztest::ProcessResult other = zztest::runProcess(kHolder, {folder()});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.out.trimmed(), "held " + QByteArray::number(QCoreApplication::applicationPid()));

    me.release();
    EXPECT_FALSE(QFile::exists(lockPath()));
    EXPECT_EQ(zztest::runProcess(kHolder, {folder()}).out.trimmed(), "acquired");
}

// Lock files this process did not write: only a holder known to be gone loses the lock.
TEST_F(SingleInstanceTest, LeftoverLockFiles)
{
    // An age of 0 leaves the file as just written. An empty file is respected when new but taken
    // over at 60 seconds. A process on another host cannot be looked up from here, so even an
    // hour-old lock of that kind stands.
    const struct {
        const char* description;
        QByteArray contents;
        qint64 ageSeconds;
        Result expected;
    } cases[] = {
        {"empty, its writer may still be at work", "", 0, Result::HeldByAnotherInstance},
        {"empty and old: its writer died", "", 60, Result::Acquired},
        {"garbage and old", "not a lock\n", 60, Result::Acquired},
        {"another host's, however old", "4242\nzorq\nelsewhere\n0123456789abcdef0123456789abcdef\nnot-this-boot\n", 3600,
         Result::HeldByAnotherInstance},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(QDir().mkpath(folder()));
        QFile f(lockPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.contents);
        f.close();
        if (c.ageSeconds)
            ageLockFile(c.ageSeconds);
        SingleInstance me(folder());
        EXPECT_EQ(me.acquire(), c.expected) << c.description;
        // Released and removed after every case, so the next one starts without a lock.
        me.release();
        QFile::remove(lockPath());
    }
}

TEST_F(SingleInstanceTest, FolderThatCannotBeMadeFails)
{
    // A plain file in the place of the parent folder makes creation fail whatever the user's
    // permissions, even for root.
    QFile file(dir.path() + QStringLiteral("/plain-file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SingleInstance me(file.fileName() + QStringLiteral("/data"));
    EXPECT_EQ(me.acquire(), Result::Failed);
    EXPECT_FALSE(me.errorString().isEmpty());
}

}  // namespace
