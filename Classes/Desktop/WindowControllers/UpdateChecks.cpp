/*
 * Runs one update check at a time and brings its result to the updater window. The daily start and
 * the user's command both get their checker from makeChecker(), which attaches the listener; the
 * answer comes back through that listener, which records the date, opens a window if one is needed
 * and drops the checker. A non-null _checker means a check is prepared or under way, and testing
 * it is what keeps a second one from being made.
 */
#include "UpdateChecks.h"

#include "KelvorMacOSAppDelegate.h"
#include "AccountWindows.h"
#include "MainWindowLayout.h"
#include "UpdaterWindowController.h"

#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AgentDataHolder.h"
#include "Platform/UserDefaults.h"

#include <QDesktopServices>
#include <QUrl>

class UpdateChecks::Listener final : public UpdatesCheckerDelegate {
public:
    explicit Listener(UpdateChecks& checks) : _checks(checks) {}

    void updatesCheckerLatestVersionGotten(UpdatesChecker* checker, const QString& latest, const QString& current,
                                           bool isNew, const QUrl& downloadUrl, const QUrl& logUrl) override
    {
        // An answer from a checker that is no longer the current one is ignored; handling it would
        // make drop() clear the pointer to the current one.
        if (checker != _checks._checker)
            return;
        KelvorMacOSAppDelegate& app = _checks._app;
        // Recorded for a new version and for none alike; startAutomaticUpdateCheck() reads this
        // date to decide whether a check is due.
        app.manager().dataHolder().setLastUpdatesCheckDate(Platform::Date::now());
        const QString id = app.mainConnectionId();
        // After the user's command the window is already registered under this id, so no second
        // one is opened for the same result.
        if (isNew && !app.windows().findWindowControllerForAccount(id, QString::fromLatin1(UpdaterWindowController::kClassName))) {
            auto* window = _checks.makeWindow();
            app.windows().addWindowControllerForAccount(id, window);
            // The daily check's offer comes on its own: it must not take the keyboard.
            app.mainWindow().showWindowForEvent(window->window());
            window->updateWithLatestVersion(latest, current, downloadUrl, logUrl);
        }
        _checks.drop(checker);
    }
    // A failed check is tried again at the next sign-in of the day.
    void updatesCheckerDidFail(UpdatesChecker* checker, const QString&) override
    {
        if (checker == _checks._checker)
            _checks.drop(checker);
    }

private:
    UpdateChecks& _checks;
};

UpdateChecks::UpdateChecks(KelvorMacOSAppDelegate& app) : _app(app), _listener(std::make_unique<Listener>(*this)) {}

UpdateChecks::~UpdateChecks()
{
    // The checker holds a plain pointer to the listener. Deleting it in the body, before the
    // members are destroyed, keeps the listener alive until the checker is gone.
    delete std::exchange(_checker, nullptr);
}

// Ends the current check from within its own callback: the listener is detached first, the pointer
// cleared so that a new check can be made, and the deletion left to the event loop.
void UpdateChecks::drop(UpdatesChecker* checker)
{
    checker->removeDelegate(_listener.get());
    _checker = nullptr;
    checker->deleteLater();  // it is calling us
}

void UpdateChecks::setSettings(const UpdaterSettings& settings)
{
    _settings = std::make_unique<UpdaterSettings>(settings);
}

UpdaterSettings UpdateChecks::effectiveSettings() const
{
    UpdaterSettings settings = _settings ? *_settings : UpdaterSettings{};
    // The key in the settings wins; the stored default is looked up at each call, so a changed
    // default reaches the next checker or window.
    if (settings.publicKeyPem.isEmpty())
        settings.publicKeyPem = _app.manager().dataHolder().userDefaults().stringForKey(QStringLiteral("UpdatePublicKey")).toUtf8();
    return settings;
}

UpdatesChecker* UpdateChecks::makeChecker()
{
    // Overwrites the pointer without deleting an earlier checker, so callers must make sure that
    // _checker is null first.
    _checker = new UpdatesChecker(effectiveSettings());
    _checker->addDelegate(_listener.get());
    return _checker;
}

UpdaterWindowController* UpdateChecks::makeWindow()
{
    UpdaterWindowHooks hooks;
    // The hooks keep a plain pointer to this object, which must outlive the windows that call
    // them.
    hooks.openInBrowser = [this](const QUrl& url) {
        _app.manager().confirmAndOpenUrl(url, ApplicationManager::kOpenUrlDirectly, QString());
    };
    hooks.checkForUpdates = [this] { checkForUpdatesAction(); };
    hooks.openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    hooks.prepareWindowBackground = [this](QWidget* window) { _app.mainWindow().prepareWindowBackground(window); };
    return new UpdaterWindowController(effectiveSettings(), std::move(hooks));
}

void UpdateChecks::startAutomaticUpdateCheck()
{
    if (_checker || !UpdatesChecker::shouldStartCheck(_app.manager().dataHolder().lastUpdatesCheckDate(), Platform::Date::now()))
        return;
    makeChecker()->startCheckWithDelay(1.0);
}

void UpdateChecks::checkForUpdatesAction()
{
    const QString id = _app.mainConnectionId();
    auto* window = dynamic_cast<UpdaterWindowController*>(
        _app.windows().findWindowControllerForAccount(id, QString::fromLatin1(UpdaterWindowController::kClassName)));
    if (window) {
        _app.mainWindow().showAndActivateWindow(window, true);
        // An open window gets a new checker only if none exists and the window can start over;
        // otherwise it is just brought forward.
        if (!_checker && window->canRestartCheck())
            window->setUpdatesChecker(makeChecker());
    } else {
        window = makeWindow();
        window->setUpdatesChecker(_checker ? _checker : makeChecker());
        _app.windows().addAndShowWindowControllerForAccount(id, window);
    }
    // _checker can still be null here, when the open window could not restart. The start comes
    // after setUpdatesChecker(), so the window has its checker before the check begins.
    if (_checker && !_checker->isChecking())
        _checker->startCheck();
}
