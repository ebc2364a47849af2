#include "CoreLogic/AvatarSubsystem/AvatarManager.h"

#include "CoreLogic/AvatarSubsystem/AvatarAccountsSource.h"
#include "CoreLogic/AvatarSubsystem/AvatarDiskCacheManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "CoreLogic/AvatarSubsystem/AvatarUpdater.h"
#include "CoreLogic/AvatarSubsystem/DataDownloader.h"

#include <QNetworkAccessManager>

AvatarManager::AvatarManager(AvatarSettings settings, AvatarAccountsSource* accounts)
    : settings_(std::move(settings)),
      common_(settings_),
      nullAccounts_(std::make_unique<NullAvatarAccountsSource>()),
      network_(std::make_unique<QNetworkAccessManager>()),
      cacheManager_(std::make_unique<AvatarDiskCacheManager>(settings_.cacheFolder, settings_.maxBodySize)),
      dataDownloader_(std::make_unique<DataDownloader>(*cacheManager_, *network_, settings_)),
      avatarUpdater_(std::make_unique<AvatarUpdater>(*this))
{
    // Redirects are ours to see: a 302 answer means "no picture".
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    setAccountsSource(accounts);
    dataDownloader_->addEventDelegate(this);
}

AvatarManager::~AvatarManager()
{
    avatarUpdater_.reset();
    dataDownloader_.reset();
}

void AvatarManager::setAccountsSource(AvatarAccountsSource* accounts)
{
    accounts_ = accounts ? accounts : nullAccounts_.get();
}

QString AvatarManager::avatarUrl(const QString& email, int avatarType) const
{
    return common_.isEmailValid(email) ? common_.pathFromEmail(email, avatarType) : QString();
}

void AvatarManager::retrieveAvatar(const QString& email, int avatarType, bool force)
{
    const QString url = avatarUrl(email, avatarType);
    if (url.isEmpty()) {
        eventDelegates_.notify(
            [&](AvatarManagerEventDelegate& d) { d.amDidFinishRequest(false, email, avatarType); });
        return;
    }
    dataDownloader_->getDataForUrl(url, force);
}

QByteArray AvatarManager::getAvatarById(const QString& email, int avatarType) const
{
    const auto entry = cacheManager_->getObject(avatarUrl(email, avatarType));
    return entry ? entry->binary : QByteArray();
}

bool AvatarManager::isAvatarInfoExist(const QString& email, int avatarType) const
{
    const QString url = avatarUrl(email, avatarType);
    return url.isEmpty() || cacheManager_->getObject(url).has_value();
}

bool AvatarManager::isAvatarPhotoPresent(const QString& email, int avatarType) const
{
    const QString url = avatarUrl(email, avatarType);
    if (url.isEmpty())
        return false;
    const auto entry = cacheManager_->getObject(url);
    QString lastModified;
    return entry && DataDownloader::deserializeMetaData(entry->meta, nullptr, &lastModified) &&
           DataDownloader::isAvatarExistParam2(lastModified);
}

bool AvatarManager::autoUpdateActive() const
{
    return avatarUpdater_->autoUpdateActive();
}

void AvatarManager::setAutoUpdateActive(bool active)
{
    avatarUpdater_->setAutoUpdateActive(active);
}

void AvatarManager::notifyUpdatesCheckFinished()
{
    eventDelegates_.notify([](AvatarManagerEventDelegate& d) { d.amDidFinishUpdatesCheck(); });
}

void AvatarManager::ddDidAvatarUpdated(const QString& url)
{
    QString email;
    int avatarType = 0;
    common_.emailFromPath(url, &email, &avatarType);
    eventDelegates_.notify([&](AvatarManagerEventDelegate& d) { d.amDidAvatarUpdated(email, avatarType); });
}

// A good answer for one size may mean the other cached sizes changed too.
void AvatarManager::ddDidFinishRequest(bool success, const QString& url)
{
    QString email;
    int avatarType = 0;
    common_.emailFromPath(url, &email, &avatarType);
    eventDelegates_.notify([&](AvatarManagerEventDelegate& d) { d.amDidFinishRequest(success, email, avatarType); });
    if (!success || email.isEmpty())
        return;
    for (const int other : {kAvatarTypeSmall, kAvatarTypeStandard, kAvatarTypeLarge}) {
        if (other != avatarType && cacheManager_->getObject(common_.pathFromEmail(email, other)))
            avatarUpdater_->forceUpdateCheckWithId(email, other);
    }
}
