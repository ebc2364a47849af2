// Whole-file saves on a failing or full disk, and damaged files kept aside.
#include "Platform/Plist.h"
#include "Platform/WholeFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace {

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

struct InjectFault {
    explicit InjectFault(const QString& reason)
    {
        Platform::setWriteFaultInjectorForTesting([reason](const QString&) { return reason; });
    }
    ~InjectFault() { Platform::setWriteFaultInjectorForTesting({}); }
};

// The old file is byte-equal afterwards, no temporary file is left, and the
// failure reaches the caller of either entry point.
TEST(WholeFileTest, AFailedWriteKeepsTheOldFileAndSaysSo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clist.plist"));
    const QByteArray old = Platform::Plist::writeBinary(Platform::PlistDictionary{{QStringLiteral("k"), 1}});
    put(path, old);
    {
        InjectFault fault(QStringLiteral("No space left on device"));
        QString error;
        EXPECT_FALSE(Platform::writeWholeFile(path, QByteArray(4096, 'x'), &error));
        EXPECT_EQ(error, QStringLiteral("No space left on device"));
        EXPECT_FALSE(Platform::Plist::writeFile(path, Platform::PlistDictionary{{QStringLiteral("k"), 2}},
                                                Platform::Plist::Format::Binary, &error));
        EXPECT_EQ(error, path + QStringLiteral(": No space left on device"));
        // A file that did not exist is not created half-written.
        EXPECT_FALSE(Platform::writeWholeFile(dir.filePath(QStringLiteral("new")), "abc"));
    }
    EXPECT_EQ(contents(path), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("clist.plist")});

    EXPECT_TRUE(Platform::writeWholeFile(path, "new bytes"));
    EXPECT_EQ(contents(path), "new bytes");
}

// A real full disk: a tiny tmpfs filled up. QSaveFile alone reports success
// here and renames the short file over the old one.
TEST(WholeFileTest, AFullDiskKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString mountPoint = dir.path();
    if (::mount("zz-full", QFile::encodeName(mountPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); needs root or CAP_SYS_ADMIN";
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(mountPoint)};

    const QString path = mountPoint + QStringLiteral("/unread.bin");
    const QByteArray old(1000, 'o');
    ASSERT_TRUE(Platform::writeWholeFile(path, old));
    // Fill what is left; the filler's own failing write is expected.
    {
        QFile filler(mountPoint + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        for (int i = 0; i < 64 && filler.write(block) == block.size(); ++i) {
        }
    }
    // Less than the file's write buffer: the failure shows only when it is flushed.
    QString error;
    EXPECT_FALSE(Platform::writeWholeFile(path, QByteArray(2000, 'n'), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contents(path), old);
    EXPECT_FALSE(QDir(mountPoint).entryList(QDir::Files | QDir::Hidden).join(u' ').contains(QStringLiteral("unread.bin.")));
}

TEST(WholeFileTest, ADamagedFileIsMovedAsideWholeAndNamedWithTheTime)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recent.plist"));
    const QByteArray damaged("bplist00\x01\x02 torn", 16);
    put(path, damaged);

    const QString first = Platform::moveDamagedFileAside(path);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/recent\\.plist\\.\\d{8}-\\d{6}\\.damaged$")).match(first).hasMatch())
        << first.toStdString();
    EXPECT_EQ(contents(first), damaged);
    EXPECT_FALSE(QFile::exists(path));

    // A second one in the same second does not replace the first.
    put(path, "again");
    const QString second = Platform::moveDamagedFileAside(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(contents(second), "again");
    EXPECT_EQ(contents(first), damaged);

    EXPECT_TRUE(Platform::moveDamagedFileAside(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

}  // namespace
