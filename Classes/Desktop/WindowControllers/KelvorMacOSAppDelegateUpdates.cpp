// The delegate's side of the update check: it owns the running check, starts
// one daily once the main account is online and one on the user's command,
// and opens the updater window with what a check found.
#include "KelvorMacOSAppDelegate.h"

#include "UpdaterWindowController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "Platform/UserDefaults.h"

#include <QDesktopServices>
#include <QUrl>

// Receives the results of the check in _app._updatesChecker. One listener serves successive
// checks, so both callbacks compare the sender with that slot first.
class KelvorMacOSAppDelegate::UpdatesListener final : public UpdatesCheckerDelegate {
public:
    explicit UpdatesListener(KelvorMacOSAppDelegate& app) : _app(app) {}

    void updatesCheckerLatestVersionGotten(UpdatesChecker* checker, const QString& latest, const QString& current,
                                           bool isNew, const QUrl& downloadUrl, const QUrl& logUrl) override
    {
        // An answer from a check that is no longer the current one is ignored.
        if (checker != _app._updatesChecker)
            return;
        // The date is stored for any answer, new version or not, and startAutomaticUpdateCheck
        // reads it to decide whether a check is due. A failure leaves it unchanged.
        _app.dataHolder().setLastUpdatesCheckDate(Platform::Date::now());
        const QString id = _app.mainConnectionId();
        // An updater window already open for the main account is left alone; a second one is not
        // opened beside it.
        if (isNew && !_app.findWindowControllerForAccount(id, QString::fromLatin1(UpdaterWindowController::kClassName))) {
            auto* window = _app.makeUpdaterWindow();
            _app.addAndShowWindowControllerForAccount(id, window);
            window->updateWithLatestVersion(latest, current, downloadUrl, logUrl);
        }
        drop(checker);
    }
    // A failed check is tried again at the next sign-in of the day.
    void updatesCheckerDidFail(UpdatesChecker* checker, const QString&) override
    {
        if (checker == _app._updatesChecker)
            drop(checker);
    }

private:
    void drop(UpdatesChecker* checker)
    {
        // Clearing the slot marks that no check is running, which is what allows the next one to
        // be made.
        checker->removeDelegate(this);
        _app._updatesChecker = nullptr;
        checker->deleteLater();  // it is calling us
    }

    KelvorMacOSAppDelegate& _app;
};

void KelvorMacOSAppDelegate::setUpdaterSettings(const UpdaterSettings& settings)
{
    _updaterSettings = std::make_shared<UpdaterSettings>(settings);
}

UpdaterSettings KelvorMacOSAppDelegate::effectiveUpdaterSettings()
{
    UpdaterSettings settings = _updaterSettings ? *_updaterSettings : UpdaterSettings{};
    // A key given through setUpdaterSettings wins; the stored default is read when that key is
    // empty.
    if (settings.publicKeyPem.isEmpty())
        settings.publicKeyPem = dataHolder().userDefaults().stringForKey(QStringLiteral("UpdatePublicKey")).toUtf8();
    return settings;
}

UpdatesChecker* KelvorMacOSAppDelegate::makeUpdatesChecker()
{
    if (!_updatesListener)
        _updatesListener = std::make_shared<UpdatesListener>(*this);
    // The slot is overwritten without a look at its old value, so callers make a checker only
    // while it is null. The checker is released later by the listener's drop.
    _updatesChecker = new UpdatesChecker(effectiveUpdaterSettings());
    _updatesChecker->addDelegate(_updatesListener.get());
    return _updatesChecker;
}

UpdaterWindowController* KelvorMacOSAppDelegate::makeUpdaterWindow()
{
    UpdaterWindowHooks hooks;
    hooks.openInBrowser = [this](const QUrl& url) { confirmAndOpenUrl(url, kOpenUrlDirectly, QString()); };
    // Leads back to checkForUpdatesAction, which finds this same window and restarts the check in
    // it if the window allows that.
    hooks.checkForUpdates = [this] { checkForUpdatesAction(); };
    hooks.openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    hooks.prepareWindowBackground = [this](QWidget* window) { prepareWindowBackground(window); };
    return new UpdaterWindowController(effectiveUpdaterSettings(), std::move(hooks));
}

void KelvorMacOSAppDelegate::startAutomaticUpdateCheck()
{
    // A running check of either kind blocks the automatic one.
    if (_updatesChecker || !UpdatesChecker::shouldStartCheck(dataHolder().lastUpdatesCheckDate(), Platform::Date::now()))
        return;
    makeUpdatesChecker()->startCheckWithDelay(1.0);
}

void KelvorMacOSAppDelegate::checkForUpdatesAction()
{
    const QString id = mainConnectionId();
    // The cast gives null both when no window is found and when the one found has another type;
    // either way a new window is made.
    auto* window = dynamic_cast<UpdaterWindowController*>(
        findWindowControllerForAccount(id, QString::fromLatin1(UpdaterWindowController::kClassName)));
    if (window) {
        showAndActivateWindow(window, true);
        if (!_updatesChecker && window->canRestartCheck())
            window->setUpdatesChecker(makeUpdatesChecker());
    } else {
        window = makeUpdaterWindow();
        // A check already started automatically is handed to the new window, so its result appears
        // there and no second one is made.
        window->setUpdatesChecker(_updatesChecker ? _updatesChecker : makeUpdatesChecker());
        addAndShowWindowControllerForAccount(id, window);
    }
    // The slot can still be null here, when the open window refuses a restart. A check already
    // under way is not started again.
    if (_updatesChecker && !_updatesChecker->isChecking())
        _updatesChecker->startCheck();
}
