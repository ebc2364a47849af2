// The preferences window as a window-table entry, the delegate answering as
// its pages' host.
#include "SettingsAccountWindowController.h"

#include "DesktopNotificationsController.h"
#include "AccountWindows.h"
#include "AccountEvents.h"
#include "KelvorMacOSAppDelegate.h"
#include "MainWindowLayout.h"

#include "Classes/Desktop/WindowControllers/Settings/SettingsHost.h"
#include "Classes/Desktop/WindowControllers/Settings/SettingsWindowController.h"

#include "CoreLogic/ApplicationManager.h"

#include <QWidget>

namespace {

// Answers the pages by asking the delegate anew on each call. Nothing is cached, so a manager or
// store that the delegate has replaced is picked up by the next call. The delegate must outlive
// this host.
class DelegateSettingsHost final : public SettingsHost {
public:
    explicit DelegateSettingsHost(KelvorMacOSAppDelegate& delegate) : _delegate(delegate) {}

    AgentDataHolder& dataHolder() override { return _delegate.manager().dataHolder(); }
    SoundManager* soundManager() override { return _delegate.manager().soundManager(); }
    ApplicationManager& applicationManager() override { return _delegate.manager(); }
    void stopWork() override { _delegate.stopWork(); }
    void beginWork() override { _delegate.beginWork(); }
    void prepareWindowBackground(QWidget* window) override { _delegate.mainWindow().prepareWindowBackground(window); }
    void showErrorSheetForWindow(QWidget* window, const QString& message, const QString& description) override
    {
        _delegate.events().showErrorSheetForWindow(window, message, description);
    }
    bool canNotify() override
    {
        // Without a notifications controller the answer is false; the pages need not know whether
        // one exists.
        return _delegate.events().notificationsController() && _delegate.events().notificationsController()->canNotify();
    }
    void checkNotifierInstalledState() override
    {
        if (_delegate.events().notificationsController())
            _delegate.events().notificationsController()->checkInstalledState();
    }

private:
    KelvorMacOSAppDelegate& _delegate;
};

}  // namespace

// _host has to be declared before _settings in the class: the settings controller is built from
// *_host, and members are destroyed in reverse order, so the host outlives the controller that
// refers to it.
SettingsAccountWindowController::SettingsAccountWindowController(KelvorMacOSAppDelegate& delegate,
                                                                 const SettingsWindowLayout& layout)
    : AccountWindowController(QString::fromLatin1(AccountWindows::kSettingsWindow)),
      _host(std::make_unique<DelegateSettingsHost>(delegate)),
      _settings(std::make_unique<SettingsWindowController>(*_host, layout))
{
}

// The base deletes the window after these: the pages' destructors use neither.
SettingsAccountWindowController::~SettingsAccountWindowController() = default;

QString SettingsAccountWindowController::currentPage() const
{
    return _settings->currentPage();
}

void SettingsAccountWindowController::selectPage(const QString& className)
{
    // Called for its effect, with the result dropped: the page search below looks only at pages
    // that windowDidLoad has created.
    window();
    _settings->selectPage(className);
}

void SettingsAccountWindowController::selectNextOrPrevPage(bool next)
{
    // The window must have been loaded by now, since the tool bar actions this checks are made in
    // windowDidLoad.
    _settings->selectNextOrPrevPage(next);
}

std::unique_ptr<QWidget> SettingsAccountWindowController::loadWindow()
{
    // The base receives ownership of the window, while _settings keeps a plain pointer to it.
    return _settings->windowDidLoad();
}
