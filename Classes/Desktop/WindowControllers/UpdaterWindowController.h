#pragma once
// The window that follows an update: checking, no updates, error, the offer
// with its change log, the download and install, and the relaunch. One view
// shows at a time; the window closes from its title bar only on the offer.
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdateInstaller.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdatesChecker.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdatesLoader.h"

#include <QPointer>

class ChangeLogView;
class QLabel;
class QProgressBar;
class QPushButton;

// What the window needs of the application; tests replace each.
struct UpdaterWindowHooks {
    std::function<void(const QUrl&)> openInBrowser;
    // The application's check command (a retry after a failed check).
    std::function<void()> checkForUpdates;
    UpdateInstaller::OpenHook openFile;
    RelaunchHook relaunch = RelaunchAfterQuit;
    std::function<void(QWidget*)> prepareWindowBackground;
};

class UpdaterWindowController final : public AccountWindowController,
                                      private UpdatesCheckerDelegate,
                                      private UpdatesLoaderDelegate {
    Q_OBJECT
public:
    static constexpr const char* kClassName = "UpdaterWindowController";
    enum class View { Checking, NoUpdates, Error, Confirm, Updating, Relaunch };

    explicit UpdaterWindowController(UpdaterSettings settings = {}, UpdaterWindowHooks hooks = {});
    ~UpdaterWindowController() override;

    // The check whose result the window waits for (not owned).
    void setUpdatesChecker(UpdatesChecker* checker);
    bool canRestartCheck() const;
    void updateWithLatestVersion(const QString& latest, const QString& current, const QUrl& downloadUrl,
                                 const QUrl& logUrl);

    // The buttons' actions.
    void downloadAction();
    void cancelAction();
    void retryAction();
    void launchUpdatedApplication();

    View currentView() const { return _view; }
    QString errorText() const;
    QString progressText() const;
    ChangeLogView* changeLogView() const { return _changesLogView; }
    UpdatesLoader* updatesLoader() const { return _updatesLoader.get(); }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updatesCheckerLatestVersionGotten(UpdatesChecker* checker, const QString& latest, const QString& current,
                                           bool isNew, const QUrl& downloadUrl, const QUrl& logUrl) override;
    void updatesCheckerDidFail(UpdatesChecker* checker, const QString& message) override;
    void updatesLoaderBytesReceived(UpdatesLoader* loader, qint64 received, qint64 expected) override;
    void updatesLoaderDidFinishWithFile(UpdatesLoader* loader, const QString& filePath) override;
    void updatesLoaderDidFail(UpdatesLoader* loader, const QString& message) override;

    void showView(View view);
    void showError(const QString& message);
    void installUpdates(const QString& filePath);
    void releaseChecker();

    UpdaterSettings _settings;
    UpdaterWindowHooks _hooks;
    QPointer<UpdatesChecker> _updatesChecker;
    std::unique_ptr<UpdatesLoader> _updatesLoader;
    std::unique_ptr<UpdateInstaller> _installer;
    QUrl _logUrl;
    View _view = View::Checking;

    QWidget* _viewWidgets[6] = {};
    QLabel* _errorInfoLabel = nullptr;
    QLabel* _progressInfoLabel = nullptr;
    QProgressBar* _progressView = nullptr;
    QPushButton* _progressCancelButton = nullptr;
    QProgressBar* _changesLogProgressView = nullptr;
    QLabel* _changesLogErrorInfoLabel = nullptr;
    ChangeLogView* _changesLogView = nullptr;
    QLabel* _versionLabels[4] = {};  // confirm current, confirm latest, updating current, updating latest
};
