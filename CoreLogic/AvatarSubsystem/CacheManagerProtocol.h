#pragma once
// The store the downloader and the manager keep pictures in, keyed by the
// avatar URL.
#include <QByteArray>
#include <QString>

#include <optional>

struct AvatarCacheEntry {
    QByteArray binary;  // the picture as sent; empty when the server has none
    QString meta;       // "URL\nLast-Modified"; empty when the server redirected (no picture)

    friend bool operator==(const AvatarCacheEntry&, const AvatarCacheEntry&) = default;
};

class CacheManagerProtocol {
public:
    virtual ~CacheManagerProtocol() = default;

    virtual std::optional<AvatarCacheEntry> getObject(const QString& key) = 0;
    virtual void pushObject(const AvatarCacheEntry& entry, const QString& key) = 0;
    virtual void clearStorage() = 0;
};
