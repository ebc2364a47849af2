/*
 * Compares the server's Last-Modified answers with the stored metadata and asks the manager for a
 * new download where they differ. The timer starts a run by gathering URLs into _arr; checkNext
 * and onChecked then walk the list by turns, one request at a time, with _pos as the place in it.
 * The end of a run sets the next timer, so the cycle keeps itself going. Forced checks join the
 * same list and walk.
 */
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

AvatarUpdater::AvatarUpdater(AvatarManager& avatarManager) : _avatarManager(avatarManager) {}

AvatarUpdater::~AvatarUpdater()
{
    // Ends a running request while the members its callback uses still exist; _path, declared
    // after _connection, would otherwise be destroyed first.
    _connection.reset();
}

void AvatarUpdater::setAutoUpdateActive(bool active)
{
    if (!active) {
        InvalidateTimer(_timer);
        return;
    }
    if (_timer)
        return;
    const AvatarSettings& settings = _avatarManager.settings();
    double delay = settings.firstCheckDelay;
    // With a period of 7200 and a last check 3000 seconds ago, 4200 remain and become the delay;
    // after 7195 seconds only 5 remain, so the first-check delay of 10 stands.
    if (const auto last = _avatarManager.accountsSource().lastAvatarsCheckTime()) {
        // A check time in the future (the clock was set back) waits one period at most.
        const double rest = settings.checkPeriod - Platform::Date::now().timeIntervalSince(*last);
        if (rest > delay)
            delay = std::min(rest, settings.checkPeriod);
    }
    schedule(delay);
}

std::optional<double> AvatarUpdater::scheduledDelay() const
{
    if (!_timer)
        return std::nullopt;
    return _timer->interval() / 1000.0;
}

void AvatarUpdater::schedule(double seconds)
{
    InvalidateTimer(_timer);
    _timer = ScheduleTimer(&_timerContext, [this](QTimer* timer) { onTimer(timer); }, {}, false, seconds);
}

void AvatarUpdater::onTimer(QTimer* timer)
{
    if (timer != _timer)
        return;
    _timer.clear();

    QStringList urls;
    const auto add = [&](const QString& id) {
        const QString url = _avatarManager.avatarUrl(id, kAvatarTypeSmall);
        if (!url.isEmpty() && !urls.contains(url))
            urls.append(url);
    };
    for (const AvatarAccountsSource::Account& account : _avatarManager.accountsSource().avatarAccounts()) {
        for (const AvatarAccountsSource::Contact& contact : account.contacts) {
            if (!(contact.flags & (Zorq::kContactFlagRemoved | Zorq::kContactFlagConference)))
                add(contact.id);
        }
        if (!account.ownContactId.isEmpty())
            add(account.ownContactId);
    }

    // A forced check may still be under way; its answer would advance _pos in the new list and
    // skip an entry.
    dropConnection();
    _arr = urls;
    _pos = 0;
    checkNext();
}

void AvatarUpdater::forceUpdateCheckWithId(const QString& email, int avatarType)
{
    const QString url = _avatarManager.avatarUrl(email, avatarType);
    if (url.isEmpty() || _arr.contains(url))
        return;
    // After a finished run _pos equals the old size: with three checked URLs the new one lands at
    // index 3, where checkNext goes on. During a request, onChecked gets to it later.
    _arr.append(url);
    if (!_connection)
        checkNext();
}

// Sends the HEAD of the URL at the position; past the last one the run ends:
// the check time is stored, listeners hear of it and the next run is set.
void AvatarUpdater::checkNext()
{
    if (_pos < _arr.size()) {
        _path = _arr.at(_pos);
        _connection.reset(new AvatarHttpRequest(
            _avatarManager.network(), _avatarManager.settings(), AvatarHttpRequest::Method::Head,
            QUrl(_path, QUrl::StrictMode),
            [this](AvatarHttpRequest* request, const AvatarHttpResult& result) { onChecked(request, result); }));
        return;
    }
    _avatarManager.accountsSource().setLastAvatarsCheckTime(Platform::Date::now());
    _avatarManager.notifyUpdatesCheckFinished();
    schedule(_avatarManager.settings().checkPeriod);
}

void AvatarUpdater::onChecked(AvatarHttpRequest* request, const AvatarHttpResult& result)
{
    if (request != _connection)
        return;
    dropConnection();
    const QString url = std::exchange(_path, QString());
    // Advanced before refetch, so that a call leading back to checkNext from there takes the next
    // URL instead of repeating this one.
    ++_pos;

    if (result.outcome == AvatarHttpResult::Outcome::Answered) {
        const auto entry = _avatarManager.cacheManager().getObject(url);
        QString cachedLastModified;
        const bool valid =
            entry && DataDownloader::deserializeMetaData(entry->meta, nullptr, &cachedLastModified);
        if (result.statusCode == 404) {
            if (DataDownloader::isAvatarExistParam2(cachedLastModified))
                refetch(url);  // the picture was removed
        } else if (result.statusCode == 200) {
            // Empty metadata does not parse, so a 200 then fetches the picture. The values are
            // compared as text: any difference counts, even an older date.
            if (!valid || cachedLastModified != result.lastModified)
                refetch(url);
        }
    }
    if (!_connection)
        checkNext();
}

void AvatarUpdater::refetch(const QString& url)
{
    QString email;
    int avatarType = 0;
    if (_avatarManager.common().emailFromPath(url, &email, &avatarType))
        _avatarManager.retrieveAvatarForceById(email, avatarType);
}

void AvatarUpdater::dropConnection()
{
    // This may run inside the request's own callback, so the deletion is left to the event loop,
    // and the owner lets go of the pointer.
    if (AvatarHttpRequest* request = _connection.data()) {
        request->cancel();
        request->deleteLater();
    }
    _connection.release();
}
