// The delegate's main menu entry points: they forward to the menu commands
// handler, which reaches the application through the host below.
#include "KelvorMacOSAppDelegate.h"

#include "AccountWindowController.h"
#include "MainMenu.h"
#include "MenuCommandsHandler.h"

#include "Classes/Desktop/ViewControllers/SettingsMenuProcessor.h"
#include "Classes/Desktop/Views/DesktopShell.h"

#include <QVariant>

// What the menu commands need of the application.
class KelvorMacOSAppDelegate::MenuHost final : public MenuCommandsHost {
public:
    // Both arguments are kept by reference, so the delegate and its processor slot have to outlive
    // the host.
    MenuHost(KelvorMacOSAppDelegate& delegate, std::unique_ptr<SettingsMenuProcessor>& viewModes)
        : _d(delegate), _viewModes(viewModes)
    {
    }

    QWidget* mainWindow() const override { return _d.window(); }
    SingleWindowController* singleWindow() const override { return _d.singleWindowController(); }
    // Joins the controllers of the accounts into one flat list, in the order accountWindowIds
    // gives the ids. An id without controllers adds nothing.
    QList<AccountWindowController*> accountWindowControllers() const override
    {
        QList<AccountWindowController*> controllers;
        for (const QString& id : _d.accountWindowIds())
            controllers += _d.windowControllersForAccount(id);
        return controllers;
    }
    QList<QWidget*> accountWindows() const override { return _d.tableWindows(); }
    bool isSettingsWindow(const AccountWindowController& controller) const override
    {
        // Compares the class name with the one registerSettingsWindow registers, so the two must
        // go on using the same kSettingsWindow constant.
        return controller.className() == QLatin1String(KelvorMacOSAppDelegate::kSettingsWindow);
    }
    AccountConnection* mainAccount() const override { return _d.mainAccountConnection(); }
    AccountConnection* accountById(const QString& connectionId) const override
    {
        return _d.findAccountConnectionById(connectionId);
    }
    IndependentContactListViewController* contactList() const override { return _d.contactListViewController(); }
    void prepareViewModesMenu(QMenu& menu) override
    {
        // The display entries go in first; the processor is then built on the filled menu and
        // prepares it.
        SettingsMenuProcessor::fillDisplayMenu(menu);
        // The new processor is constructed before the assignment destroys the previous one, so
        // both exist for a moment when the menu is prepared again.
        _viewModes = std::make_unique<SettingsMenuProcessor>(_d, &menu, _d.window());
        _viewModes->prepareMenu();
    }
    void showAndActivateWindow(QWidget* window) override { _d.showAndActivateWindow(window, true); }
    void activateAllWindows() override { _d.activateAllWindows(); }
    void hideApplication() override { _d.hideApplication(); }
    void openSettings() override { _d.openSettingsWindow(); }
    void openSearchContact(AccountConnection* account) override { _d.openSearchContactParamsWindowForAccount(account); }
    void openCustomStatuses(AccountConnection* account) override { _d.openCustomStatusWindowForAccount(account); }
    // Takes the same route as the updater window's own check hook, so a check already running is
    // reused and not doubled.
    void checkForUpdates() override { _d.checkForUpdatesAction(); }
    void openUrl(const QUrl& url, int32_t method, const QString& connectionId) override
    {
        _d.confirmAndOpenUrl(url, method, connectionId);
    }
    // Unlike the other commands this one calls a free function and does not pass through the
    // delegate.
    void quit() override { QuitApplication(); }

private:
    KelvorMacOSAppDelegate& _d;
    // A reference to the owning pointer, not to the processor: prepareViewModesMenu can then
    // replace the object while the delegate stays its owner.
    std::unique_ptr<SettingsMenuProcessor>& _viewModes;
};

std::unique_ptr<MenuCommandsHandler> KelvorMacOSAppDelegate::makeMenuCommandsHandler()
{
    // The handler takes ownership of the host, and the host points back to this delegate and its
    // _viewModesProcessor. The handler must therefore not be used after the delegate is gone.
    return std::make_unique<MenuCommandsHandler>(std::make_unique<MenuHost>(*this, _viewModesProcessor));
}

void KelvorMacOSAppDelegate::awakeMainMenu()
{
    // The handler has to exist by now: this call and the forwards below dereference _menuCommands
    // without checking it.
    _menuCommands->awake();
}

MainMenu* KelvorMacOSAppDelegate::mainMenu() const
{
    return _menuCommands->mainMenu();
}

void KelvorMacOSAppDelegate::performMenuCommand(QAction* item)
{
    _menuCommands->performMenuCommand(item);
}

bool KelvorMacOSAppDelegate::validateMenuItem(QAction* item)
{
    return _menuCommands->validateMenuItem(item);
}

void KelvorMacOSAppDelegate::setClosingShortcuts()
{
    _menuCommands->setClosingShortcuts();
}

void KelvorMacOSAppDelegate::closeDialogTabAction()
{
    _menuCommands->closeDialogTabAction();
}

void KelvorMacOSAppDelegate::nextPrevDialogTabAction(bool next)
{
    _menuCommands->nextPrevDialogTabAction(next);
}

void KelvorMacOSAppDelegate::showContactListAction()
{
    _menuCommands->showContactListAction();
}

void KelvorMacOSAppDelegate::performClose()
{
    _menuCommands->performClose();
}

void KelvorMacOSAppDelegate::showHelp()
{
    _menuCommands->showHelp();
}

// The sender is passed on untouched, so choosing the account is entirely the handler's decision;
// the result should be checked before use.
AccountConnection* KelvorMacOSAppDelegate::accountConnectionForAction(const QVariant& sender) const
{
    return _menuCommands->accountConnectionForAction(sender);
}

void KelvorMacOSAppDelegate::openDruvo(const QVariant& sender, const QString& command)
{
    _menuCommands->openDruvo(sender, command);
}

void KelvorMacOSAppDelegate::performApplicationAction(const QString& action, const QString& connectionId)
{
    _menuCommands->performApplicationAction(action, connectionId);
}

AccountWindowController* KelvorMacOSAppDelegate::keyWindowController() const
{
    return _menuCommands->keyWindowController();
}
