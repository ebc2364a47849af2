#pragma once
// Downloaded pictures on disk, two files per avatar URL: "<stem>-data.bin"
// (the bytes as sent) and "<stem>-meta.bin" (the metadata text in UTF-8),
// plus a memory copy of every entry read or written in this run.
#include "CoreLogic/AvatarSubsystem/CacheManagerProtocol.h"

#include <QHash>

class AvatarDiskCacheManager final : public CacheManagerProtocol {
public:
    // Creates the folder (with its parents) when missing. An empty folder
    // means defaultDirectory(). Files larger than `maxFileSize` count as missing.
    explicit AvatarDiskCacheManager(const QString& folder = {}, qint64 maxFileSize = 16 * 1024 * 1024);

    // <user cache folder>/Tolvane Zurur
    static QString defaultDirectory();
    const QString& getDocumentDirectory() const { return _folder; }

    // The two paths of a key; both empty for an empty key. Distinct keys
    // never share files.
    void makeFileNamesForKey(const QString& key, QString* binaryFilename, QString* metaFilename) const;

    // From memory, else from both files (then kept in memory); none when the
    // key is empty, a file is missing or unreadable, or the metadata is not UTF-8.
    std::optional<AvatarCacheEntry> getObject(const QString& key) override;
    // Writes both files and keeps the entry in memory. A failed write leaves
    // no file pair behind that could pass for this entry.
    void pushObject(const AvatarCacheEntry& entry, const QString& key) override;
    // Drops the key from memory and deletes its files.
    void removeObject(const QString& key);
    // Deletes every cache file of the folder; the memory copy stays.
    void clearStorage() override;

private:
    QString _folder;
    qint64 _maxFileSize;
    QHash<QString, AvatarCacheEntry> _cache;
};
