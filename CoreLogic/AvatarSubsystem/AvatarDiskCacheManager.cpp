/*
 * Keeps downloaded pictures and their metadata in memory and in a pair of files whose names are
 * derived from the key. Reads try memory first and fill it from disk on a miss; writes go to both.
 * A pair counts only when both files can be read, and the order of writing and deleting relies on
 * that to make a half-finished write look like a missing entry.
 */
#include "CoreLogic/AvatarSubsystem/AvatarDiskCacheManager.h"

#include "CoreLogic/DataModel/Logger.h"

#include "Platform/WholeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

constexpr QLatin1StringView kDataSuffix("-data.bin");
constexpr QLatin1StringView kMetaSuffix("-meta.bin");
// Keeps "<stem>-data.bin" well inside the usual 255-byte name limit.
constexpr qsizetype kMaxStemLength = 200;

// Letters, digits, "_" and "-" stand for themselves and every other byte of
// the key's UTF-8 form becomes "%XX", so distinct keys give distinct stems.
// A longer stem becomes "=" and the key's SHA-256 ("=" never occurs in an
// escaped stem).
QString stemForKey(const QString& key)
{
    const QByteArray bytes = key.toUtf8();
    QString stem;
    stem.reserve(bytes.size());
    for (const char c : bytes) {
        // Plain char may be signed; as unsigned, a byte such as 0xC3 stays 195 and is escaped as
        // "%C3" instead of turning into a negative number.
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
                           u == '-';
        if (plain) {
            stem += QLatin1Char(c);
        } else {
            stem += QLatin1Char('%');
            // The fixed width keeps stems distinct: unpadded, byte 0x0A followed by "1" would give
            // "%A1", the same as the single byte 0xA1. As written, "a/b" becomes "a%2Fb".
            stem += QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        }
    }
    // The length is checked after escaping, where one byte can take three characters. The
    // replacement has 65 characters: "=" and 64 hex digits.
    if (stem.size() > kMaxStemLength)
        return QLatin1Char('=') +
               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return stem;
}

std::optional<QByteArray> readFile(const QString& path, qint64 maxSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSize)
        return std::nullopt;
    // Asks for one byte more than allowed, so a file that grew after the size check is still
    // noticed; a file of exactly maxSize bytes passes.
    QByteArray bytes = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maxSize)
        return std::nullopt;
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    return Platform::writeWholeFile(path, bytes);
}

}  // namespace

AvatarDiskCacheManager::AvatarDiskCacheManager(const QString& folder, qint64 maxFileSize)
    : _folder(folder.isEmpty() ? defaultDirectory() : folder), _maxFileSize(maxFileSize)
{
    _cache.reserve(20);
    // A folder that cannot be created is only logged. The object stays usable: pushObject still
    // keeps entries in memory when its file writes fail.
    if (!QDir().mkpath(_folder))
        WriteToLog(QStringLiteral("AvatarDiskCacheManager - cannot create ") + _folder);
}

QString AvatarDiskCacheManager::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Tolvane Zurur");
}

void AvatarDiskCacheManager::makeFileNamesForKey(const QString& key, QString* binaryFilename,
                                                 QString* metaFilename) const
{
    const QString base = key.isEmpty() ? QString() : _folder + QLatin1Char('/') + stemForKey(key);
    if (binaryFilename)
        *binaryFilename = key.isEmpty() ? QString() : base + kDataSuffix;
    if (metaFilename)
        *metaFilename = key.isEmpty() ? QString() : base + kMetaSuffix;
}

std::optional<AvatarCacheEntry> AvatarDiskCacheManager::getObject(const QString& key)
{
    if (key.isEmpty())
        return std::nullopt;
    // A memory hit never looks at the disk, so files changed or deleted meanwhile go unnoticed for
    // a key already loaded.
    if (const auto it = _cache.constFind(key); it != _cache.constEnd())
        return *it;

    QString binaryPath;
    QString metaPath;
    makeFileNamesForKey(key, &binaryPath, &metaPath);
    const std::optional<QByteArray> binary = readFile(binaryPath, _maxFileSize);
    // The metadata is read only when the picture was, so one test of metaBytes covers both files.
    const std::optional<QByteArray> metaBytes = binary ? readFile(metaPath, _maxFileSize) : std::nullopt;
    if (!metaBytes)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end of the bytes count as an error, instead of
    // being held back for a next call that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString meta = utf8(*metaBytes);
    if (utf8.hasError())
        return std::nullopt;

    AvatarCacheEntry entry{*binary, std::move(meta)};
    _cache.insert(key, entry);
    return entry;
}

void AvatarDiskCacheManager::pushObject(const AvatarCacheEntry& entry, const QString& key)
{
    if (key.isEmpty())
        return;
    // Stored before the files are written and left there if writing fails, so the entry is still
    // served from memory during this run.
    _cache.insert(key, entry);

    // The metadata goes first and comes back last: a run that stops half way
    // leaves a picture without metadata, which reads as no entry.
    QString binaryPath;
    QString metaPath;
    makeFileNamesForKey(key, &binaryPath, &metaPath);
    QFile::remove(metaPath);
    // The metadata is written only if the picture write succeeded. On any failure both files go,
    // so neither a new nor an older half remains to be paired later.
    if (!writeFile(binaryPath, entry.binary) || !writeFile(metaPath, entry.meta.toUtf8())) {
        QFile::remove(metaPath);
        QFile::remove(binaryPath);
        WriteToLog(QStringLiteral("AvatarDiskCacheManager - write error"));
    }
}

void AvatarDiskCacheManager::removeObject(const QString& key)
{
    if (key.isEmpty())
        return;
    _cache.remove(key);
    QString binaryPath;
    QString metaPath;
    makeFileNamesForKey(key, &binaryPath, &metaPath);
    // Losing either file is enough for getObject to find no entry on disk, so the order of the two
    // deletions does not matter for readers.
    QFile::remove(binaryPath);
    QFile::remove(metaPath);
}

void AvatarDiskCacheManager::clearStorage()
{
    const QDir dir(_folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        // Matches the suffix anywhere in the name, so a leftover such as "x-data.bin.tmp" goes
        // too, while unrelated files in the folder stay. Subfolders are not entered.
        if (name.contains(kDataSuffix) || name.contains(kMetaSuffix))
            QFile::remove(dir.filePath(name));
    }
}
