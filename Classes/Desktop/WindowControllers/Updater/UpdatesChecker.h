#pragma once
// One update check: fetches the version file, compares its latest version with
// the running one and tells the listeners. Main thread only.
#include "Classes/Desktop/Views/UrlDataLoader.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdaterListeners.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdaterSettings.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class QTimer;
class UpdatesChecker;
namespace Platform {
class Date;
}

class UpdatesCheckerDelegate {
public:
    virtual ~UpdatesCheckerDelegate() = default;
    virtual void updatesCheckerLatestVersionGotten(UpdatesChecker* checker, const QString& latestVersion,
                                                   const QString& currentVersion, bool isNew,
                                                   const QUrl& downloadUrl, const QUrl& logUrl) = 0;
    // `message` is ready to show.
    virtual void updatesCheckerDidFail(UpdatesChecker* checker, const QString& message) = 0;
};

class UpdatesChecker final : public QObject, private UrlDataLoaderDelegate {
    Q_OBJECT
public:
    explicit UpdatesChecker(UpdaterSettings settings = {}, QObject* parent = nullptr);
    ~UpdatesChecker() override;

    // Listeners are not owned; each is held once.
    void addDelegate(UpdatesCheckerDelegate* delegate) { _delegates.add(delegate); }
    void removeDelegate(UpdatesCheckerDelegate* delegate) { _delegates.remove(delegate); }

    void startCheck();
    void startCheckWithDelay(double seconds);
    // The running check ends without a word to the listeners.
    void stopCheck();
    bool isChecking() const { return _dataLoader != nullptr; }

    // Due when the last check fell on another calendar day (local time).
    static bool shouldStartCheck(const Platform::Date& lastCheck, const Platform::Date& now);
    // Components compare as numbers; a missing component counts as 0.
    static bool isLatestVersionNew(const QString& latest, const QString& current);

    const UpdaterSettings& settings() const { return _settings; }
    QString currentVersion() const;

private:
    void urlDataLoader(UrlDataLoader* loader, const QByteArray& data) override;
    void urlDataLoader(UrlDataLoader* loader, const UrlError& error) override;
    void releaseLoader();
    void cancelLaunchTimer();

    UpdaterSettings _settings;
    std::unique_ptr<UrlDataLoader> _dataLoader;
    UpdaterListeners<UpdatesCheckerDelegate> _delegates;
    QTimer* _launchTimer = nullptr;
};

// A line of the version file made into an address: percent-escaped as UTF-8
// where needed; an empty address when nothing usable is left.
QUrl UpdateUrlFromLine(const QString& line);
