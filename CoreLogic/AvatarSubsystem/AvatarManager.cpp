/*
 * Ties the URL rules, the disk cache, the downloader and the updater together behind calls that
 * take a contact id and an avatar type. Ids are turned into URLs on the way in, and the URL is
 * both the download address and the cache key. Downloader events come back with URLs, which are
 * turned into ids again before the listeners hear of them. A successful answer also starts checks
 * of the other cached sizes.
 */
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"

#include "CoreLogic/AvatarSubsystem/AvatarAccountsSource.h"
#include "CoreLogic/AvatarSubsystem/AvatarDiskCacheManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "CoreLogic/AvatarSubsystem/AvatarUpdater.h"
#include "CoreLogic/AvatarSubsystem/DataDownloader.h"

#include <QNetworkAccessManager>

AvatarManager::AvatarManager(AvatarSettings settings, AvatarAccountsSource* accounts)
    : _settings(std::move(settings)),
      _common(_settings),
      _nullAccounts(std::make_unique<NullAvatarAccountsSource>()),
      _network(std::make_unique<QNetworkAccessManager>()),
      _cacheManager(std::make_unique<AvatarDiskCacheManager>(_settings.cacheFolder, _settings.maxBodySize)),
      _dataDownloader(std::make_unique<DataDownloader>(*_cacheManager, *_network, _settings)),
      _avatarUpdater(std::make_unique<AvatarUpdater>(*this))
{
    // Redirects are ours to see: a 302 answer means "no picture".
    _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Goes through the setter so that a null source is replaced by the empty one; _accounts is
    // then never null.
    setAccountsSource(accounts);
    _dataDownloader->addEventDelegate(this);
}

AvatarManager::~AvatarManager()
{
    // The updater, built on this manager, goes first, then the downloader. Both are gone before
    // the remaining members are destroyed, so the downloader never outlives the cache and network
    // objects it was given.
    _avatarUpdater.reset();
    _dataDownloader.reset();
}

void AvatarManager::setAccountsSource(AvatarAccountsSource* accounts)
{
    _accounts = accounts ? accounts : _nullAccounts.get();
}

QString AvatarManager::avatarUrl(const QString& email, int avatarType) const
{
    // An empty result means the id can have no avatar, and the methods below each handle that
    // case.
    return _common.isEmailValid(email) ? _common.pathFromEmail(email, avatarType) : QString();
}

void AvatarManager::retrieveAvatar(const QString& email, int avatarType, bool force)
{
    const QString url = avatarUrl(email, avatarType);
    if (url.isEmpty()) {
        // The refusal is reported during this call, so a listener can hear of it before
        // retrieveAvatar returns.
        _eventDelegates.notify(
            [&](AvatarManagerEventDelegate& d) { d.amDidFinishRequest(false, email, avatarType); });
        return;
    }
    _dataDownloader->getDataForUrl(url, force);
}

QByteArray AvatarManager::getAvatarById(const QString& email, int avatarType) const
{
    // No check for an empty URL is needed: the cache finds nothing under an empty key, and the
    // result is an empty array.
    const auto entry = _cacheManager->getObject(avatarUrl(email, avatarType));
    return entry ? entry->binary : QByteArray();
}

bool AvatarManager::isAvatarInfoExist(const QString& email, int avatarType) const
{
    const QString url = avatarUrl(email, avatarType);
    // An id without a URL counts as known, although isAvatarPhotoPresent answers false for the
    // same id. The lookup may read the files from disk and keep them in memory.
    return url.isEmpty() || _cacheManager->getObject(url).has_value();
}

bool AvatarManager::isAvatarPhotoPresent(const QString& email, int avatarType) const
{
    const QString url = avatarUrl(email, avatarType);
    if (url.isEmpty())
        return false;
    const auto entry = _cacheManager->getObject(url);
    QString lastModified;
    // A cached entry alone does not prove a picture: its metadata must parse and the last-modified
    // text in it must pass the downloader's test.
    return entry && DataDownloader::deserializeMetaData(entry->meta, nullptr, &lastModified) &&
           DataDownloader::isAvatarExistParam2(lastModified);
}

bool AvatarManager::autoUpdateActive() const
{
    return _avatarUpdater->autoUpdateActive();
}

void AvatarManager::setAutoUpdateActive(bool active)
{
    _avatarUpdater->setAutoUpdateActive(active);
}

void AvatarManager::notifyUpdatesCheckFinished()
{
    _eventDelegates.notify([](AvatarManagerEventDelegate& d) { d.amDidFinishUpdatesCheck(); });
}

void AvatarManager::ddDidAvatarUpdated(const QString& url)
{
    QString email;
    int avatarType = 0;
    // The return value is not needed: if the URL cannot be read back, email stays empty and the
    // listeners are still called with it.
    _common.emailFromPath(url, &email, &avatarType);
    _eventDelegates.notify([&](AvatarManagerEventDelegate& d) { d.amDidAvatarUpdated(email, avatarType); });
}

// A good answer for one size may mean the other cached sizes changed too.
void AvatarManager::ddDidFinishRequest(bool success, const QString& url)
{
    QString email;
    int avatarType = 0;
    _common.emailFromPath(url, &email, &avatarType);
    // Listeners hear of this answer before checks of the other sizes are requested.
    _eventDelegates.notify([&](AvatarManagerEventDelegate& d) { d.amDidFinishRequest(success, email, avatarType); });
    // Without an id no URLs can be built for the other sizes.
    if (!success || email.isEmpty())
        return;
    for (const int other : {kAvatarTypeSmall, kAvatarTypeStandard, kAvatarTypeLarge}) {
        // Only sizes already in the cache are checked again: after a standard picture arrives with
        // just the small one cached, the small one is checked and the large one is left alone.
        if (other != avatarType && _cacheManager->getObject(_common.pathFromEmail(email, other)))
            _avatarUpdater->forceUpdateCheckWithId(email, other);
    }
}
