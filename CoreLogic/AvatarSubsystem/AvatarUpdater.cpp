#include "CoreLogic/AvatarSubsystem/AvatarUpdater.h"

#include "CoreLogic/AvatarSubsystem/AvatarAccountsSource.h"
#include "CoreLogic/AvatarSubsystem/AvatarCommon.h"
#include "CoreLogic/AvatarSubsystem/AvatarDiskCacheManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarHttpRequest.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/AvatarSubsystem/DataDownloader.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/SystemUtils.h"

#include <QTimer>

#include <algorithm>
#include <utility>

AvatarUpdater::AvatarUpdater(AvatarManager& avatarManager) : avatarManager_(avatarManager) {}

AvatarUpdater::~AvatarUpdater()
{
    delete connection_.data();
    delete timer_.data();
}

void AvatarUpdater::setAutoUpdateActive(bool active)
{
    if (!active) {
        InvalidateTimer(timer_);
        return;
    }
    if (timer_)
        return;
    const AvatarSettings& settings = avatarManager_.settings();
    double delay = settings.firstCheckDelay;
    if (const auto last = avatarManager_.accountsSource().lastAvatarsCheckTime()) {
        // A check time in the future (the clock was set back) waits one period at most.
        const double rest = settings.checkPeriod - Platform::Date::now().timeIntervalSince(*last);
        if (rest > delay)
            delay = std::min(rest, settings.checkPeriod);
    }
    schedule(delay);
}

std::optional<double> AvatarUpdater::scheduledDelay() const
{
    if (!timer_)
        return std::nullopt;
    return timer_->interval() / 1000.0;
}

void AvatarUpdater::schedule(double seconds)
{
    InvalidateTimer(timer_);
    timer_ = ScheduleTimer(&timerContext_, [this](QTimer* timer) { onTimer(timer); }, {}, false, seconds);
}

void AvatarUpdater::onTimer(QTimer* timer)
{
    if (timer != timer_)
        return;
    timer_.clear();

    QStringList urls;
    const auto add = [&](const QString& id) {
        const QString url = avatarManager_.avatarUrl(id, kAvatarTypeSmall);
        if (!url.isEmpty() && !urls.contains(url))
            urls.append(url);
    };
    for (const AvatarAccountsSource::Account& account : avatarManager_.accountsSource().avatarAccounts()) {
        for (const AvatarAccountsSource::Contact& contact : account.contacts) {
            if (!(contact.flags & (Zorq::kContactFlagRemoved | Zorq::kContactFlagConference)))
                add(contact.id);
        }
        if (!account.ownContactId.isEmpty())
            add(account.ownContactId);
    }

    dropConnection();
    arr_ = urls;
    pos_ = 0;
    checkNext();
}

void AvatarUpdater::forceUpdateCheckWithId(const QString& email, int avatarType)
{
    const QString url = avatarManager_.avatarUrl(email, avatarType);
    if (url.isEmpty() || arr_.contains(url))
        return;
    arr_.append(url);
    if (!connection_)
        checkNext();
}

// Sends the HEAD of the URL at the position; past the last one the run ends:
// the check time is stored, listeners hear of it and the next run is set.
void AvatarUpdater::checkNext()
{
    if (pos_ < arr_.size()) {
        path_ = arr_.at(pos_);
        connection_ = new AvatarHttpRequest(
            avatarManager_.network(), avatarManager_.settings(), AvatarHttpRequest::Method::Head,
            QUrl(path_, QUrl::StrictMode),
            [this](AvatarHttpRequest* request, const AvatarHttpResult& result) { onChecked(request, result); });
        return;
    }
    avatarManager_.accountsSource().setLastAvatarsCheckTime(Platform::Date::now());
    avatarManager_.notifyUpdatesCheckFinished();
    schedule(avatarManager_.settings().checkPeriod);
}

void AvatarUpdater::onChecked(AvatarHttpRequest* request, const AvatarHttpResult& result)
{
    if (request != connection_)
        return;
    dropConnection();
    const QString url = std::exchange(path_, QString());
    ++pos_;

    if (result.outcome == AvatarHttpResult::Outcome::Answered) {
        const auto entry = avatarManager_.cacheManager().getObject(url);
        QString cachedLastModified;
        const bool valid =
            entry && DataDownloader::deserializeMetaData(entry->meta, nullptr, &cachedLastModified);
        if (result.statusCode == 404) {
            if (DataDownloader::isAvatarExistParam2(cachedLastModified))
                refetch(url);  // the picture was removed
        } else if (result.statusCode == 200) {
            if (!valid || cachedLastModified != result.lastModified)
                refetch(url);
        }
    }
    if (!connection_)
        checkNext();
}

void AvatarUpdater::refetch(const QString& url)
{
    QString email;
    int avatarType = 0;
    if (avatarManager_.common().emailFromPath(url, &email, &avatarType))
        avatarManager_.retrieveAvatarForceById(email, avatarType);
}

void AvatarUpdater::dropConnection()
{
    if (AvatarHttpRequest* request = connection_.data()) {
        request->cancel();
        request->deleteLater();
    }
    connection_.clear();
}
