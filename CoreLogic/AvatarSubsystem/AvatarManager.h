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
    AvatarAccountsSource& accountsSource() const { return *_accounts; }
    const AvatarSettings& settings() const { return _settings; }
    const AvatarCommon& common() const { return _common; }
    QNetworkAccessManager& network() const { return *_network; }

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

    void addEventDelegate(AvatarManagerEventDelegate* delegate) { _eventDelegates.add(delegate); }
    void removeEventDelegate(AvatarManagerEventDelegate* delegate) { _eventDelegates.remove(delegate); }

    AvatarDiskCacheManager& cacheManager() const { return *_cacheManager; }
    DataDownloader& dataDownloader() const { return *_dataDownloader; }
    AvatarUpdater& avatarUpdater() const { return *_avatarUpdater; }

    // The URL of an id's picture; empty for ids that cannot have one (no
    // request is ever made for those).
    QString avatarUrl(const QString& email, int avatarType) const;

    // The updater's report that a check run ended.
    void notifyUpdatesCheckFinished();

private:

    void ddDidAvatarUpdated(const QString& url) override;
    void ddDidFinishRequest(bool success, const QString& url) override;

    const AvatarSettings _settings;
    const AvatarCommon _common;
    std::unique_ptr<AvatarAccountsSource> _nullAccounts;
    AvatarAccountsSource* _accounts = nullptr;
    AvatarListeners<AvatarManagerEventDelegate> _eventDelegates;
    std::unique_ptr<QNetworkAccessManager> _network;
    std::unique_ptr<AvatarDiskCacheManager> _cacheManager;
    std::unique_ptr<DataDownloader> _dataDownloader;
    std::unique_ptr<AvatarUpdater> _avatarUpdater;
};
