// The disk cache: two files per key, escaped names, atomic writes, and what
// counts as no entry.
#include "CoreLogic/AvatarSubsystem/AvatarDiskCacheManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Tests the picture store by writing through one manager and reading through a second one on the
// same folder. A manager also keeps entries in memory, so only a new one proves what the files
// hold. Damaged entries are made by asking for a key's file names and changing those files
// directly.
const QString kKey = QStringLiteral("http://avt.zorq.zu/zorq/ivan.petrov/_veskavatar");

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT needs a function returning void, and it leaves only this helper: the calling test
// goes on. The file is closed on return, so a manager created afterwards sees all the bytes.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class DiskCache : public ::testing::Test {
protected:
    // None of these nested folders exists at the start, so the manager has to create the whole
    // chain.
    QString folder() const { return dir.filePath(QStringLiteral("a/b/cache")); }
    QTemporaryDir dir;
};

TEST_F(DiskCache, KeysThatDifferOnlyInPunctuationKeepTheirOwnFiles)
{
    // Each key would clash with another under a simpler naming scheme. Dropping punctuation merges
    // "ivan.petrov" with "ivanpetrov", leaving "%" unescaped can confuse a key with an escaped
    // one, and cutting long names merges the two keys that differ only in 300 letters.
    const QStringList keys = {
        QStringLiteral("http://avt.zorq.zu/zorq/ivan.petrov/_veskavatar"),
        QStringLiteral("http://avt.zorq.zu/zorq/ivanpetrov/_veskavatar"),
        QStringLiteral("http://avt.zorq.zu/zorq/ivan*petrov/_veskavatar"),
        QStringLiteral("http://avt.zorq.zu/zorq/ivan%2Epetrov/_veskavatar"),
        QStringLiteral("http://avt.zorq.zu/zorq/ivan%252Epetrov/_veskavatar"),
        QStringLiteral("http://avtzorqzu/zorq/ivan.petrov/_veskavatar"),
        QStringLiteral("http://avt.zorq.zu/zorq/") + QString(300, QLatin1Char('x')) + QStringLiteral("/_veskavatar"),
        QStringLiteral("http://avt.zorq.zu/zorq/") + QString(300, QLatin1Char('y')) + QStringLiteral("/_veskavatar"),
    };
    AvatarDiskCacheManager cache(folder());
    QStringList names;
    for (const QString& key : keys) {
        QString binary;
        QString meta;
        cache.makeFileNamesForKey(key, &binary, &meta);
        // A "/" let through from the key would put the file in a subfolder.
        EXPECT_EQ(QFileInfo(binary).absolutePath(), QDir(folder()).absolutePath()) << binary.toStdString();
        // Counted in bytes, as common file systems limit a name to 255 bytes; the 300-letter keys
        // would not fit unshortened.
        EXPECT_LT(QFileInfo(binary).fileName().toUtf8().size(), 255);
        EXPECT_TRUE(binary.endsWith(QLatin1String("-data.bin")));
        EXPECT_TRUE(meta.endsWith(QLatin1String("-meta.bin")));
        names << binary << meta;
        // The key is its own content, so if two keys shared a file the wrong text would come back.
        cache.pushObject({key.toUtf8(), key}, key);
    }
    // Eight keys give sixteen names, and the set keeps that size only if no two are equal.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());

    AvatarDiskCacheManager fresh(folder());
    for (const QString& key : keys)
        EXPECT_EQ(fresh.getObject(key), (AvatarCacheEntry{key.toUtf8(), key}));
}

TEST_F(DiskCache, EntriesSurviveARestartAsTheyWereSent)
{
    // The length is given because the data holds zero bytes: without it the array would end after
    // 8 bytes instead of 11.
    const QByteArray picture("\x89PNG\r\n\x1a\n\0\0\xff", 11);
    const QString meta = kKey + QStringLiteral("\nWed, 21 Oct 2015 07:28:00 GMT");
    {
        AvatarDiskCacheManager cache(folder());
        EXPECT_TRUE(QDir(folder()).exists());  // made with its parents
        cache.pushObject({picture, meta}, kKey);
    }
    QString binaryPath;
    QString metaPath;
    AvatarDiskCacheManager cache(folder());
    cache.makeFileNamesForKey(kKey, &binaryPath, &metaPath);
    EXPECT_EQ(readAll(binaryPath), picture);
    EXPECT_EQ(readAll(metaPath), meta.toUtf8());
    EXPECT_EQ(cache.getObject(kKey), (AvatarCacheEntry{picture, meta}));

    // An empty entry (the server has no picture) is an entry too.
    cache.pushObject({}, kKey);
    // A missing entry would be an empty optional, which does not equal an entry with empty fields,
    // so this tells the two apart.
    EXPECT_EQ(AvatarDiskCacheManager(folder()).getObject(kKey), AvatarCacheEntry{});
}

TEST_F(DiskCache, IncompleteOrUnreadableFilesAreNoEntry)
{
    QString binaryPath;
    QString metaPath;
    AvatarDiskCacheManager(folder()).makeFileNamesForKey(kKey, &binaryPath, &metaPath);
    // Uses a new manager for each check, so the answer comes from the files as they are now and
    // not from an earlier read.
    const auto reload = [&] { return AvatarDiskCacheManager(folder()).getObject(kKey); };

    writeAll(binaryPath, "picture");
    EXPECT_FALSE(reload());  // no metadata
    writeAll(metaPath, "\xff\xfe not UTF-8");
    EXPECT_FALSE(reload());
    writeAll(metaPath, "url\nlm");
    EXPECT_TRUE(reload());
    QFile::remove(binaryPath);
    EXPECT_FALSE(reload());
    writeAll(binaryPath, QByteArray(100, 'x'));
    // The metadata written above is still valid, so the size alone decides: 100 bytes against a
    // limit of 99.
    EXPECT_FALSE(AvatarDiskCacheManager(folder(), 99).getObject(kKey));  // over the size limit
}

TEST_F(DiskCache, AFailedWriteLeavesNoEntryOnDisk)
{
    QString binaryPath;
    QString metaPath;
    AvatarDiskCacheManager cache(folder());
    cache.makeFileNamesForKey(kKey, &binaryPath, &metaPath);
    cache.pushObject({"old", kKey + QStringLiteral("\nold")}, kKey);
    // The metadata cannot be written where a folder stands in its way.
    QFile::remove(metaPath);
    // The inner folder keeps this one from being empty, so it can be neither replaced by a file
    // nor removed by a plain rmdir.
    ASSERT_TRUE(QDir().mkpath(metaPath + QStringLiteral("/blocker")));

    cache.pushObject({"new", kKey + QStringLiteral("\nnew")}, kKey);
    // Neither the new picture nor the old one may stay, or a later run could pair a picture with
    // metadata that is not its own.
    EXPECT_FALSE(QFile::exists(binaryPath));
    EXPECT_FALSE(AvatarDiskCacheManager(folder()).getObject(kKey));
    // This run still has what it fetched.
    EXPECT_EQ(cache.getObject(kKey)->binary, QByteArray("new"));
}

TEST_F(DiskCache, RemovingAndClearing)
{
    // This key begins with the whole of kKey, so removing by prefix would take it too.
    const QString other = kKey + QStringLiteral("180");
    AvatarDiskCacheManager cache(folder());
    cache.pushObject({"a", QStringLiteral("m")}, kKey);
    cache.pushObject({"b", QStringLiteral("m")}, other);
    writeAll(QDir(folder()).filePath(QStringLiteral("unrelated.txt")), "keep");

    cache.removeObject(kKey);
    // Asked of the same manager: removing one entry drops its memory copy as well, which clearing
    // the storage does not.
    EXPECT_FALSE(cache.getObject(kKey));
    EXPECT_TRUE(AvatarDiskCacheManager(folder()).getObject(other));

    cache.clearStorage();
    EXPECT_FALSE(AvatarDiskCacheManager(folder()).getObject(other));
    EXPECT_TRUE(cache.getObject(other));  // the memory copy stays
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("unrelated.txt")});

    // Empty keys name no files and hold nothing.
    QString binary = QStringLiteral("x");
    QString meta = QStringLiteral("x");
    cache.makeFileNamesForKey({}, &binary, &meta);
    // Both strings started as "x", so the call has to clear them and not just leave them alone.
    EXPECT_TRUE(binary.isEmpty() && meta.isEmpty());
    cache.pushObject({"a", QStringLiteral("m")}, {});
    EXPECT_FALSE(cache.getObject({}));
    cache.removeObject({});
}

}  // namespace
