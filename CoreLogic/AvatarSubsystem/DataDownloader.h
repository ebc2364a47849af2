#pragma once
// Fetches avatar URLs into the store one at a time, the others waiting in
// line, and tells its listeners how each request ended.
#include "CoreLogic/AvatarSubsystem/AvatarListeners.h"
#include "CoreLogic/AvatarSubsystem/AvatarSettings.h"
#include "Platform/QObjectOwner.h"

#include <QList>
#include <QPointer>
#include <QString>

class AvatarHttpRequest;
class CacheManagerProtocol;
class DataDownloaderEventDelegate;
class QNetworkAccessManager;
struct AvatarHttpResult;

class DataDownloader final {
public:
    DataDownloader(CacheManagerProtocol& cacheManager, QNetworkAccessManager& network, AvatarSettings settings);
    ~DataDownloader();
    DataDownloader(const DataDownloader&) = delete;
    DataDownloader& operator=(const DataDownloader&) = delete;

    // Nothing for an empty URL. Unless forcing, a URL the store holds is
    // answered at once (success, nothing downloaded). Otherwise it is fetched
    // now, or after the running request. A forced fetch replaces the stored
    // entry only when the server answered.
    void getDataForUrl(const QString& url, bool force);

    void addEventDelegate(DataDownloaderEventDelegate* delegate) { _eventDelegates.add(delegate); }
    void removeEventDelegate(DataDownloaderEventDelegate* delegate) { _eventDelegates.remove(delegate); }
    CacheManagerProtocol& cacheManager() const { return _cacheManager; }
    bool isFetching() const { return !_connection.isNull(); }

    // The metadata text: "<url>\n<last modified>".
    static QString serializeMetaDataParam1(const QString& url, const QString& lastModified);
    // Its two parts; false when the text does not have exactly two lines.
    static bool deserializeMetaData(const QString& meta, QString* url, QString* lastModified);
    // Whether a stored Last-Modified value means the server has a picture.
    static bool isAvatarExistParam2(const QString& lastModified) { return !lastModified.isEmpty(); }

private:
    struct Pending {
        QString url;
        bool force = false;
    };

    void fetch(const Pending& pending);
    void onFinished(AvatarHttpRequest* request, const AvatarHttpResult& result);
    void goOn();
    void finishRequest(bool success, const QString& url);

    AvatarListeners<DataDownloaderEventDelegate> _eventDelegates;
    CacheManagerProtocol& _cacheManager;
    QNetworkAccessManager& _network;
    const AvatarSettings _settings;
    QList<Pending> _queue;
    QString _path;
    QObjectOwner<AvatarHttpRequest> _connection;
};
