#pragma once
// The one object through which windows ask for contact pictures: answers
// from the disk cache, has missing pictures downloaded and cached pictures
// checked for changes, and reports results to its listeners.
#include "CoreLogic/AvatarSubsystem/AvatarCommon.h"
#include "CoreLogic/AvatarSubsystem/AvatarListeners.h"
#include "CoreLogic/AvatarSubsystem/AvatarSettings.h"
#include "CoreLogic/AvatarSubsystem/DataDownloaderEventDelegate.h"

#include <QByteArray>

#include <memory>

class AvatarAccountsSource;
class AvatarDiskCacheManager;
class AvatarManagerEventDelegate;
class AvatarUpdater;
class DataDownloader;
class QNetworkAccessManager;

class AvatarManager final : private DataDownloaderEventDelegate {
public:
    // `accounts` (not owned) feeds the periodic checks; none: no accounts.
    explicit AvatarManager(AvatarSettings settings = {}, AvatarAccountsSource* accounts = nullptr);
    ~AvatarManager() override;
    AvatarManager(const AvatarManager&) = delete;
    AvatarManager& operator=(const AvatarManager&) = delete;

    void setAccountsSource(AvatarAccountsSource* accounts);
    AvatarAccountsSource& accountsSource() const { return *accounts_; }
    const AvatarSettings& settings() const { return settings_; }
    const AvatarCommon& common() const { return common_; }
    QNetworkAccessManager& network() const { return *network_; }

    void retrieveAvatarById(const QString& email, int avatarType) { retrieveAvatar(email, avatarType, false); }
    void retrieveAvatarForceById(const QString& email, int avatarType) { retrieveAvatar(email, avatarType, true); }
    // An id that cannot have an avatar is answered at once with failure;
    // otherwise the downloader is asked for its URL. Forcing downloads again
    // even when cached; the cached picture stays until the server answers.
    void retrieveAvatar(const QString& email, int avatarType, bool force);

    // The cached picture; empty when there is none.
    QByteArray getAvatarById(const QString& email, int avatarType) const;
    // True for ids that cannot have an avatar; else whether the cache has an entry.
    bool isAvatarInfoExist(const QString& email, int avatarType) const;
    // False for ids that cannot have an avatar; else whether the cached
    // metadata is valid with a Last-Modified value.
    bool isAvatarPhotoPresent(const QString& email, int avatarType) const;

    bool autoUpdateActive() const;
    void setAutoUpdateActive(bool active);

    void addEventDelegate(AvatarManagerEventDelegate* delegate) { eventDelegates_.add(delegate); }
    void removeEventDelegate(AvatarManagerEventDelegate* delegate) { eventDelegates_.remove(delegate); }

    AvatarDiskCacheManager& cacheManager() const { return *cacheManager_; }
    DataDownloader& dataDownloader() const { return *dataDownloader_; }
    AvatarUpdater& avatarUpdater() const { return *avatarUpdater_; }

    // The URL of an id's picture; empty for ids that cannot have one (no
    // request is ever made for those).
    QString avatarUrl(const QString& email, int avatarType) const;

    // The updater's report that a check run ended.
    void notifyUpdatesCheckFinished();

private:

    void ddDidAvatarUpdated(const QString& url) override;
    void ddDidFinishRequest(bool success, const QString& url) override;

    const AvatarSettings settings_;
    const AvatarCommon common_;
    std::unique_ptr<AvatarAccountsSource> nullAccounts_;
    AvatarAccountsSource* accounts_ = nullptr;
    AvatarListeners<AvatarManagerEventDelegate> eventDelegates_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<AvatarDiskCacheManager> cacheManager_;
    std::unique_ptr<DataDownloader> dataDownloader_;
    std::unique_ptr<AvatarUpdater> avatarUpdater_;
};
