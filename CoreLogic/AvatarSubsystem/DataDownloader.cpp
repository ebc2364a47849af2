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
    return status >= 500 || status == 408 || status == 429 || (status >= 300 && status < 400);
}

}  // namespace

DataDownloader::DataDownloader(CacheManagerProtocol& cacheManager, QNetworkAccessManager& network,
                               AvatarSettings settings)
    : cacheManager_(cacheManager), network_(network), settings_(std::move(settings))
{
    queue_.reserve(5);
}

DataDownloader::~DataDownloader()
{
    delete connection_.data();
}

QString DataDownloader::serializeMetaDataParam1(const QString& url, const QString& lastModified)
{
    return url + QLatin1Char('\n') + lastModified;
}

bool DataDownloader::deserializeMetaData(const QString& meta, QString* url, QString* lastModified)
{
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
    if (!force && cacheManager_.getObject(url))
        return finishRequest(true, url);
    if (connection_)
        queue_.append({url, force});
    else
        fetch({url, force});
}

void DataDownloader::fetch(const Pending& pending)
{
    path_ = pending.url;
    connection_ = new AvatarHttpRequest(
        network_, settings_, AvatarHttpRequest::Method::Get, QUrl(pending.url, QUrl::StrictMode),
        [this](AvatarHttpRequest* request, const AvatarHttpResult& result) { onFinished(request, result); });
}

void DataDownloader::onFinished(AvatarHttpRequest* request, const AvatarHttpResult& result)
{
    if (request != connection_)
        return;
    request->deleteLater();
    connection_.clear();
    const QString url = std::exchange(path_, QString());

    switch (result.outcome) {
    case AvatarHttpResult::Outcome::NoPicture:
        cacheManager_.pushObject({}, url);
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
        const bool success = result.statusCode == 200 && !result.body.isEmpty();
        cacheManager_.pushObject({success ? result.body : QByteArray(), serializeMetaDataParam1(url, result.lastModified)},
                                 url);
        if (success)
            eventDelegates_.notify([&](DataDownloaderEventDelegate& d) { d.ddDidAvatarUpdated(url); });
        finishRequest(success, url);
        break;
    }
    }
    goOn();
}

// A listener may have started the next fetch already; the queue waits for it.
void DataDownloader::goOn()
{
    while (!connection_ && !queue_.isEmpty()) {
        const Pending next = queue_.takeFirst();
        if (!next.force && cacheManager_.getObject(next.url))
            finishRequest(true, next.url);
        else
            fetch(next);
    }
}

void DataDownloader::finishRequest(bool success, const QString& url)
{
    eventDelegates_.notify([&](DataDownloaderEventDelegate& d) { d.ddDidFinishRequest(success, url); });
}
