#pragma once
// The application's update checks: it owns the running check, starts one
// daily once the main account is online and one on the user's command, and
// opens the updater window with what a check found. Main thread only.
#include <memory>

class KelvorMacOSAppDelegate;
class UpdatesChecker;
class UpdaterWindowController;
struct UpdaterSettings;

class UpdateChecks final {
public:
    explicit UpdateChecks(KelvorMacOSAppDelegate& app);
    ~UpdateChecks();
    UpdateChecks(const UpdateChecks&) = delete;
    UpdateChecks& operator=(const UpdateChecks&) = delete;

    // Where updates come from and the key they must be signed with; before
    // the first check. Without a key in it the defaults' "UpdatePublicKey" is used.
    void setSettings(const UpdaterSettings& settings);
    // The user's command: the updater window, brought forward or made, with a check.
    void checkForUpdatesAction();
    // Daily, once the main account is online: a check after 1 s when none ran today.
    void startAutomaticUpdateCheck();
    // The running check; null while none runs.
    UpdatesChecker* updatesChecker() const { return _checker; }

private:
    class Listener;
    UpdaterSettings effectiveSettings() const;
    UpdatesChecker* makeChecker();
    UpdaterWindowController* makeWindow();
    void drop(UpdatesChecker* checker);

    KelvorMacOSAppDelegate& _app;
    std::unique_ptr<Listener> _listener;
    std::unique_ptr<UpdaterSettings> _settings;
    UpdatesChecker* _checker = nullptr;
};
