/*
 * Downloads pictures through a single request slot, _connection, and files the answers in the
 * store under the requested URL. A request is answered from the store, fetched at once or queued.
 * When a fetch ends, onFinished records the outcome, tells the listeners and hands over to goOn,
 * which works through the queue until something has to be fetched. A new entry is stored before
 * the listeners hear of it, so they can read it there.
 */
#include "CoreLogic/AvatarSubsystem/DataDownloader.h"

#include "CoreLogic/AvatarSubsystem/AvatarHttpRequest.h"
#include "CoreLogic/AvatarSubsystem/CacheManagerProtocol.h"
#include "CoreLogic/AvatarSubsystem/DataDownloaderEventDelegate.h"

#include <QStringList>

#include <utility>

namespace {

// Answers that say nothing about the picture: the server may answer
// properly later, so the stored entry (or its absence) stays.
bool isTransient(int status)
{
    // A 503 or 429 thus keeps a stored picture, while a 404 or 403 goes on to replace it with an
    // empty one.
    return status >= 500 || status == 408 || status == 429 || (status >= 300 && status < 400);
}

}  // namespace

DataDownloader::DataDownloader(CacheManagerProtocol& cacheManager, QNetworkAccessManager& network,
                               AvatarSettings settings)
    : _cacheManager(cacheManager), _network(network), _settings(std::move(settings))
{
    _queue.reserve(5);
}

DataDownloader::~DataDownloader()
{
    _connection.reset();
}

QString DataDownloader::serializeMetaDataParam1(const QString& url, const QString& lastModified)
{
    return url + QLatin1Char('\n') + lastModified;
}

bool DataDownloader::deserializeMetaData(const QString& meta, QString* url, QString* lastModified)
{
    // Empty parts are kept: a URL with nothing after the line break still gives two parts, while
    // empty metadata gives one and is rejected.
    const QStringList parts = meta.split(QLatin1Char('\n'));
    if (parts.size() != 2)
        return false;
    if (url)
        *url = parts.at(0);
    if (lastModified)
        *lastModified = parts.at(1);
    return true;
}

void DataDownloader::getDataForUrl(const QString& url, bool force)
{
    if (url.isEmpty())
        return;
    if (!force && _cacheManager.getObject(url))
        return finishRequest(true, url);
    if (_connection)
        _queue.append({url, force});
    else
        fetch({url, force});
}

void DataDownloader::fetch(const Pending& pending)
{
    _path = pending.url;
    _connection.reset(new AvatarHttpRequest(
        _network, _settings, AvatarHttpRequest::Method::Get, QUrl(pending.url, QUrl::StrictMode),
        [this](AvatarHttpRequest* request, const AvatarHttpResult& result) { onFinished(request, result); }));
}

void DataDownloader::onFinished(AvatarHttpRequest* request, const AvatarHttpResult& result)
{
    if (request != _connection)
        return;
    request->deleteLater();
    // Freed before the listeners are told, so that a getDataForUrl call from one of them can fetch
    // at once instead of queueing behind a finished request.
    _connection.release();
    const QString url = std::exchange(_path, QString());

    switch (result.outcome) {
    case AvatarHttpResult::Outcome::NoPicture:
        _cacheManager.pushObject({}, url);
        finishRequest(false, url);
        break;
    case AvatarHttpResult::Outcome::Failed:
        finishRequest(false, url);
        break;
    case AvatarHttpResult::Outcome::Answered: {
        if (isTransient(result.statusCode)) {
            finishRequest(false, url);
            break;
        }
        // A 200 with an empty body counts as a failure, yet its entry is stored with the
        // Last-Modified value.
        const bool success = result.statusCode == 200 && !result.body.isEmpty();
        _cacheManager.pushObject({success ? result.body : QByteArray(), serializeMetaDataParam1(url, result.lastModified)},
                                 url);
        if (success)
            _eventDelegates.notify([&](DataDownloaderEventDelegate& d) { d.ddDidAvatarUpdated(url); });
        finishRequest(success, url);
        break;
    }
    }
    goOn();
}

// A listener may have started the next fetch already; the queue waits for it.
void DataDownloader::goOn()
{
    while (!_connection && !_queue.isEmpty()) {
        const Pending next = _queue.takeFirst();
        // The store is asked again because the URL may have arrived while this entry waited: of
        // two unforced requests for one URL, the second needs no download once the first has
        // stored its answer.
        if (!next.force && _cacheManager.getObject(next.url))
            finishRequest(true, next.url);
        else
            fetch(next);
    }
}

void DataDownloader::finishRequest(bool success, const QString& url)
{
    _eventDelegates.notify([&](DataDownloaderEventDelegate& d) { d.ddDidFinishRequest(success, url); });
}
