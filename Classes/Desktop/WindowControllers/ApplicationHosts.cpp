/*
 * Connects three interfaces, for the menu commands, the panes and the message events, to the
 * application delegate. Each adapter holds a reference to the delegate and passes a call on to the
 * part that does the work, so the interfaces' users need not know the delegate. Windows, accounts
 * and counts are looked up anew at each call, and the only thing an adapter sets is the view modes
 * processor, kept by the caller. The functions at the end hand out the adapters as their
 * interfaces; the delegate must outlive them.
 */
#include "ApplicationHosts.h"

#include "AccountEvents.h"
#include "AccountWindowController.h"
#include "KelvorMacOSAppDelegate.h"
#include "ChatWindows.h"
#include "ContactWindows.h"
#include "AccountWindows.h"
#include "MainWindowLayout.h"
#include "MenuCommandsHandler.h"
#include "MessageEventsHandler.h"
#include "TrayItem.h"
#include "UpdateChecks.h"

#include "Classes/Desktop/ViewControllers/SettingsMenuProcessor.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"

#include "CoreLogic/ApplicationManager.h"

#include <QUrl>
#include <QWidget>

namespace {

// What the menu commands need of the application.
class MenuHost final : public MenuCommandsHost {
public:
    // Both references are borrowed. The processor's owner lies with the caller, so the caller can
    // drop the processor, and it must outlive this host.
    MenuHost(KelvorMacOSAppDelegate& delegate, std::unique_ptr<SettingsMenuProcessor>& viewModes)
        : _d(delegate), _viewModes(viewModes)
    {
    }

    QWidget* mainWindow() const override { return _d.mainWindow().window(); }
    SingleWindowController* singleWindow() const override { return _d.mainWindow().singleWindowController(); }
    QList<AccountWindowController*> accountWindowControllers() const override
    {
        // Goes through the ids in key order and adds each one's controllers in the order they were
        // added: two under "a" and one under "b" give three, those of "a" first. The preferences
        // window opened by openSettingsWindow() is not among them, as it is kept outside the
        // table.
        QList<AccountWindowController*> controllers;
        for (const QString& id : _d.windows().accountWindowIds())
            controllers += _d.windows().windowControllersForAccount(id);
        return controllers;
    }
    // Covers only windows already loaded, so this list can be shorter than that of the
    // controllers.
    QList<QWidget*> accountWindows() const override { return _d.windows().tableWindows(); }
    bool isSettingsWindow(const AccountWindowController& controller) const override
    {
        // Decided by the registered name, so it holds for a controller whether or not it is in the
        // table.
        return controller.className() == QLatin1String(AccountWindows::kSettingsWindow);
    }
    AccountConnection* mainAccount() const override { return _d.manager().mainAccountConnection(); }
    AccountConnection* accountById(const QString& connectionId) const override
    {
        return _d.manager().findAccountConnectionById(connectionId);
    }
    IndependentContactListViewController* contactList() const override
    {
        return _d.mainWindow().contactListViewController();
    }
    void prepareViewModesMenu(QMenu& menu) override
    {
        // The menu gets its entries first, and the processor is then built on the filled menu.
        // Assigning it destroys the processor of an earlier call, and only then does prepareMenu()
        // run on the new one. It is stored in the caller's pointer because it has to live on after
        // this call.
        SettingsMenuProcessor::fillDisplayMenu(menu);
        _viewModes = std::make_unique<SettingsMenuProcessor>(_d.paneContext(), &menu, _d.mainWindow().window());
        _viewModes->prepareMenu();
    }
    // A window chosen from a menu is shown whatever the application's hidden state, hence the
    // fixed true; the panes' shell below lets its caller decide.
    void showAndActivateWindow(QWidget* window) override { _d.mainWindow().showAndActivateWindow(window, true); }
    void activateAllWindows() override { _d.mainWindow().activateAllWindows(); }
    void hideApplication() override { _d.mainWindow().hideApplication(); }
    // The controller that comes back is not needed here, nor is a null when the window could not
    // be made.
    void openSettings() override { _d.windows().openSettingsWindow(); }
    void openSearchContact(AccountConnection* account) override
    {
        _d.contactWindows().openSearchContactParamsWindowForAccount(account);
    }
    void openCustomStatuses(AccountConnection* account) override { _d.windows().openCustomStatusWindowForAccount(account); }
    void checkForUpdates() override { _d.updates().checkForUpdatesAction(); }
    void openUrl(const QUrl& url, int32_t method, const QString& connectionId) override
    {
        // Passed to the manager, which handles the confirmation, rather than opened directly from
        // the menu.
        _d.manager().confirmAndOpenUrl(url, method, connectionId);
    }
    // The one command here that does not go through the delegate.
    void quit() override { QuitApplication(); }

private:
    KelvorMacOSAppDelegate& _d;
    std::unique_ptr<SettingsMenuProcessor>& _viewModes;
};

// The panes' requests, passed to the delegate.
class DelegateDesktopShell final : public DesktopShell {
public:
    // Keeps the delegate by reference and has no other state, so a request has the same effect as
    // calling the delegate's parts directly.
    explicit DelegateDesktopShell(KelvorMacOSAppDelegate& d) : _d(d) {}

    void beginWork() override { _d.beginWork(); }
    void stopWork() override { _d.stopWork(); }
    // The switch is the delegate's work; its result goes back unchanged, so a caller has to be
    // ready for whatever the delegate returns.
    AccountConnection* switchToMainAccount(const QString& accountId) override { return _d.switchToMainAccount(accountId); }
    AccountConnection* createNewMainAccount() override { return _d.createNewMainAccount(); }
    void showErrorSheetForWindow(QWidget* window, const QString& message, const QString& description) override
    {
        _d.events().showErrorSheetForWindow(window, message, description);
    }
    // The caller chooses whether a hidden application matters, and the flag is passed on as given.
    void showAndActivateWindow(QWidget* window, bool ignoreAppHiddenStatus) override
    {
        _d.mainWindow().showAndActivateWindow(window, ignoreAppHiddenStatus);
    }
    void openUnreadChatsInBackground() override { _d.chats().openChatsForAllUnreadMessages(false); }
    void giveKeyboardToFront() override { _d.mainWindow().giveKeyboardToFront(); }
    void openCustomStatusWindowForAccount(AccountConnection* account) override
    {
        _d.windows().openCustomStatusWindowForAccount(account);
    }
    void openSearchContactParamsWindowForAccount(AccountConnection* account) override
    {
        _d.contactWindows().openSearchContactParamsWindowForAccount(account);
    }
    void openNewConferenceWindowForAccountConnection(AccountConnection* account) override
    {
        _d.contactWindows().openNewConferenceWindowForAccountConnection(account);
    }
    void openVisibilityListWindow() override { _d.contactWindows().openVisibilityListWindow(); }
    // The window and the view inside it travel together, since the editor is shown attached to the
    // one and points at the other.
    void openBlogEditorWindowInWindow(QWidget* window, AccountConnection* account, QWidget* baloonView,
                                      const Zorq::AgentContact& originator) override
    {
        _d.contactWindows().openBlogEditorWindowInWindow(window, account, baloonView, originator);
    }
    SplashTimerManager* splashTimerManager() const override { return _d.mainWindow().splashTimerManager(); }
    bool isApplicationFocused() const override { return _d.isApplicationFocused(); }
    QWidget* mainWindow() const override { return _d.mainWindow().window(); }
    void processFullscreenIncreaseTabsNumber(int tabs, bool increase) override
    {
        _d.mainWindow().processFullscreenIncreaseTabsNumber(tabs, increase);
    }
    void performApplicationAction(const QString& action, const QString& connectionId) override
    {
        // Actions named by a string end in the same menu command handler as the menus, so an
        // action behaves alike from either place.
        _d.menuCommands().performApplicationAction(action, connectionId);
    }

private:
    KelvorMacOSAppDelegate& _d;
};

// What the message events need of the application.
class DelegateMessageEventsHost final : public MessageEventsHost {
public:
    explicit DelegateMessageEventsHost(KelvorMacOSAppDelegate& delegate) : _d(delegate) {}

    // A reference to the manager's own data holder, not a copy, so the message events read the
    // current settings.
    AgentDataHolder& preferences() override { return _d.manager().dataHolder(); }
    void playSound(int type) override { _d.events().playSound(type); }
    void openChat(const Zorq::AgentContact& contact, bool isAuthRequest) override
    {
        // The cause is fixed to Event because a message opens this chat, not the user.
        _d.chats().openChatForContact(contact, Desktop::ShowCause::Event, isAuthRequest);
    }
    bool chatsInSight() const override
    {
        QWidget* window = _d.mainWindow().window();
        // True when there is no chat view controller in the main window, or no window at all,
        // since the main window's state then says nothing about the chats. Otherwise the window
        // must be on screen. Qt counts a minimized window as visible, so isVisible() alone would
        // not do: a minimized main window with chats in it gives true and then false, and the
        // answer is false.
        return !_d.mainWindow().chatManagerViewController() || !window ||
               (window->isVisible() && !window->isMinimized());
    }
    DesktopNotificationsController* notifications() override { return _d.events().notificationsController(); }
    int64_t unreadChatMessages(const Zorq::AgentContact& contact) const override
    {
        // Chat messages, blog messages and authorization requests are counted apart, and the
        // manager is asked each time, so no count is kept here that could go stale.
        return _d.manager().numberOfContactUnreadChatMessages(contact);
    }
    int64_t unreadBlogMessages(const Zorq::AgentContact& contact) const override
    {
        return _d.manager().numberOfContactUnreadBlogMessages(contact);
    }
    int64_t unreadAuthRequests(const Zorq::AgentContact& contact) const override
    {
        return _d.manager().numberOfContactUnreadAuthRequests(contact);
    }

private:
    KelvorMacOSAppDelegate& _d;
};

}  // namespace

// The host writes to `viewModes` whenever the view modes menu is prepared, so the pointer passed
// in must stay in place for as long as the host lives.
std::unique_ptr<MenuCommandsHost> MakeMenuCommandsHost(KelvorMacOSAppDelegate& app,
                                                      std::unique_ptr<SettingsMenuProcessor>& viewModes)
{
    return std::make_unique<MenuHost>(app, viewModes);
}

std::unique_ptr<DesktopShell> MakeDesktopShell(KelvorMacOSAppDelegate& app)
{
    // The caller owns the shell and sees only the interface; the concrete class stays private to
    // this file.
    return std::make_unique<DelegateDesktopShell>(app);
}

std::unique_ptr<MessageEventsHost> MakeMessageEventsHost(KelvorMacOSAppDelegate& app)
{
    return std::make_unique<DelegateMessageEventsHost>(app);
}
