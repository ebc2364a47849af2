/*
 * Opens, finds and closes account windows on top of the window table, and keeps the preferences
 * window in a member of its own. Opening looks for a controller first, and otherwise makes one,
 * prepares it, registers it, loads its window and shows it, in that order. Registering installs a
 * hook that leads back to windowWillCloseNotification(), which takes the closing controller out of
 * the lookups while the table goes on owning it until it is deleted.
 */
#include "AccountWindows.h"

#include "AccountWindowController.h"
#include "AccountWindowTable.h"
#include "ChatManagerWindowController.h"
#include "KelvorMacOSAppDelegate.h"
#include "LoginWindowController.h"
#include "MainWindowLayout.h"
#include "SettingsAccountWindowController.h"
#include "Statuses/CustomStatusesWindowController.h"

#include "Classes/Desktop/WindowControllers/Settings/SettingsWindowController.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"

#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"

#include <QPair>
#include <QWidget>

namespace {

// Lets the custom statuses window, which is a plain widget, live in the window table: this
// controller carries the account and the closing, and the widget does the rest.
class CustomStatusesAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    explicit CustomStatusesAccountWindow(MainWindowLayout& mainWindow)
        : AccountWindowController(QString::fromLatin1(AccountWindows::kCustomStatusesWindow)), _mainWindow(mainWindow)
    {
    }

protected:
    // The account is read here, once, so setAccountConnection() must have run before the window is
    // first asked for; a later change does not reach the widget through this class. The background
    // is prepared before windowDidLoad() runs.
    std::unique_ptr<QWidget> loadWindow() override
    {
        auto window = std::make_unique<CustomStatusesWindowController>(accountConnection());
        _mainWindow.prepareWindowBackground(window.get());
        window->windowDidLoad();
        return window;
    }

private:
    // Borrowed, so the layout must outlive the controller.
    MainWindowLayout& _mainWindow;
};

}  // namespace

AccountWindows::AccountWindows(KelvorMacOSAppDelegate& app) : _app(app), _table(std::make_unique<AccountWindowTable>()) {}

AccountWindows::~AccountWindows()
{
    // Safe to run after an explicit deleteAll(): the second pass finds the table and the
    // preferences owner already empty.
    deleteAll();
}

void AccountWindows::registerApplicationWindows()
{
    // The factories capture this object and ask the application for its pane context or main
    // window only when a window is made, not at registration. They must therefore not be called
    // after this object is gone.
    registerWindowControllerClass(QString::fromLatin1(kChatWindow),
                                  [this] { return new ChatManagerWindowController(_app.paneContext()); });
    registerWindowControllerClass(QString::fromLatin1(kLoginWindow), [this] { return new LoginWindowController(_app); });
    registerWindowControllerClass(QString::fromLatin1(kSettingsWindow),
                                  [this] { return new SettingsAccountWindowController(_app, SettingsWindowLayout{}); });
    registerWindowControllerClass(QString::fromLatin1(kCustomStatusesWindow),
                                  [this] { return new CustomStatusesAccountWindow(_app.mainWindow()); });
}

bool AccountWindows::hasWindowControllerClass(const QString& className) const
{
    return _table->hasClass(className);
}

QStringList AccountWindows::windowControllerClasses() const
{
    return _table->classes();
}

void AccountWindows::registerWindowControllerClass(const QString& className, WindowControllerFactory factory)
{
    _table->registerClass(className, std::move(factory));
}

AccountWindowController* AccountWindows::makeWindowController(const QString& className) const
{
    return _table->make(className);
}

AccountWindowController* AccountWindows::findWindowControllerForAccount(const QString& connectionId,
                                                                                const QString& className) const
{
    return _table->find(connectionId, className);
}

QList<AccountWindowController*> AccountWindows::windowControllersForAccount(const QString& connectionId) const
{
    return _table->controllersFor(connectionId);
}

QStringList AccountWindows::accountWindowIds() const
{
    return _table->ids();
}

void AccountWindows::addWindowControllerForAccount(const QString& connectionId,
                                                           AccountWindowController* controller)
{
    // A null controller, or one already under the id, stops here, so the hook it may already carry
    // is left alone.
    if (!_table->add(connectionId, controller))
        return;
    controller->setWindowWillClose([this](AccountWindowController* closing) { windowWillCloseNotification(closing); });
}

void AccountWindows::addAndShowWindowControllerForAccount(const QString& connectionId,
                                                                  AccountWindowController* controller)
{
    addWindowControllerForAccount(connectionId, controller);
    // The order of the tests matters: window() comes before showsWindowOnLoad(), so a controller
    // that does not want to be shown still has its window loaded. A null controller, which the
    // call above ignores, is ignored here too.
    if (controller && controller->window() && controller->showsWindowOnLoad())
        _app.mainWindow().showAndActivateWindow(controller, true);
}

void AccountWindows::windowWillCloseNotification(AccountWindowController* controller)
{
    if (!controller)
        return;
    // The preferences controller is not in the table, so remove() would not find it and would not
    // hold it. Its page is read while it is still whole, then ownership passes from the member to
    // the table. With the member empty, openSettingsWindow() makes a new controller even before
    // the old one is deleted.
    if (controller == _settingsWindowController) {
        _settingsLastVisiblePageName = controller->currentPage();
        _settingsWindowController.release();
        _table->holdClosing(controller);
        return;
    }
    _table->remove(controller);
}

QPointer<AccountWindowController> AccountWindows::closeAllAccountWindows()
{
    const QString mainId = _app.mainConnectionId();
    QPointer<AccountWindowController> keptLogin;
    _table->forEachNewestFirst([&](AccountWindowController& controller) {
        // All three tests are needed: a login window of another account, or one with no account
        // set, is closed like the others.
        const bool mainLogin = controller.className() == QLatin1String(kLoginWindow) &&
                               controller.accountConnection() &&
                               controller.accountConnection()->accountConnectionId() == mainId;
        if (mainLogin && !keptLogin) {
            keptLogin = &controller;
            controller.setWindowWillClose(nullptr);  // no longer in the table
        } else {
            controller.close();
        }
    });
    // Drops the entries still left, the kept login's among them. The table's list of owners is
    // untouched, so deleteAll() still deletes the kept login if it has not closed by then.
    _table->clear();
    return keptLogin;
}

void AccountWindows::closeWindowsOfAccounts(const std::function<bool(const QString& connectionId)>& going,
                                            const QStringList& keptKinds)
{
    // A close may close others (an archive's last tab its window): each is looked at as it is reached.
    QList<QPair<QString, QPointer<AccountWindowController>>> open;
    // The list is copied before anything closes, because each close changes the table. Its weak
    // pointers turn null for controllers deleted along the way, and isClosing() catches those on
    // their way out.
    for (const QString& id : _table->ids()) {
        for (AccountWindowController* controller : _table->controllersFor(id))
            open.append({id, controller});
    }
    for (const auto& [id, controller] : open) {
        if (!controller || controller->isClosing() || keptKinds.contains(controller->className()))
            continue;
        // For a going account the right side is not evaluated, so its window closes without being
        // asked. A window under another id is asked, and closes only if it answers false.
        if (going(id) || !controller->letGoOfAccounts(going))
            controller->close();
    }
}

void AccountWindows::deleteAll()
{
    // The table goes first, with the closing controllers it holds, then the preferences window if
    // it is still open.
    _table->deleteAll();
    _settingsWindowController.reset();
}

ChatManagerWindowController* AccountWindows::mainChatWindowController() const
{
    // The cast gives null both when no chat window is open and when the kind was registered with a
    // factory for another type.
    return dynamic_cast<ChatManagerWindowController*>(
        findWindowControllerForAccount(_app.mainConnectionId(), QString::fromLatin1(kChatWindow)));
}

AccountWindowController* AccountWindows::openAccountWindow(const QString& connectionId, const QString& className,
                                                          const Prepare& existing, const Prepare& fresh)
{
    if (AccountWindowController* controller = findWindowControllerForAccount(connectionId, className)) {
        // Only `existing` runs for a window already open, so whatever `fresh` would set keeps its
        // earlier value there.
        if (existing)
            existing(*controller);
        _app.mainWindow().showAndActivateWindow(controller, true);
        return controller;
    }
    AccountWindowController* controller = makeWindowController(className);
    if (!controller)
        return nullptr;
    // Runs before the window is loaded, so loadWindow() can rely on what is set here, as the
    // custom statuses window does with its account.
    if (fresh)
        fresh(*controller);
    addAndShowWindowControllerForAccount(connectionId, controller);
    return controller;
}

AccountWindowController* AccountWindows::mainAccountWindow(const QString& className, bool showNew)
{
    const QString mainId = _app.mainConnectionId();
    // One already open is returned as it is, neither shown nor brought forward, whatever `showNew`
    // says.
    AccountWindowController* controller = findWindowControllerForAccount(mainId, className);
    if (!controller) {
        controller = makeWindowController(className);
        if (controller && showNew)
            addAndShowWindowControllerForAccount(mainId, controller);
        else if (controller)
            addWindowControllerForAccount(mainId, controller);
    }
    return controller;
}

AccountWindowController* AccountWindows::openCustomStatusWindowForAccount(AccountConnection* account)
{
    // The account is needed for its id, the key in the table, so without one there is nothing to
    // open.
    if (!account)
        return nullptr;
    return openAccountWindow(account->accountConnectionId(), QString::fromLatin1(kCustomStatusesWindow), {},
                             [account](AccountWindowController& c) { c.setAccountConnection(account); });
}

AccountWindowController* AccountWindows::openSettingsWindow()
{
    if (!_settingsWindowController) {
        _settingsWindowController.reset(makeWindowController(QString::fromLatin1(kSettingsWindow)));
        if (!_settingsWindowController)
            return nullptr;
        // The hook is set by hand because this controller does not pass through
        // addWindowControllerForAccount(); without it the last page would not be remembered on
        // closing.
        _settingsWindowController->setWindowWillClose(
            [this](AccountWindowController* closing) { windowWillCloseNotification(closing); });
        if (!_settingsLastVisiblePageName.isEmpty()) {
            // The window is asked for before its page is selected, so there is a loaded window to
            // select it in.
            _settingsWindowController->window();
            _settingsWindowController->selectPage(_settingsLastVisiblePageName);
        }
        // The remembered name serves one opening and is written again at the next close.
        _settingsLastVisiblePageName.clear();
    }
    _app.mainWindow().showAndActivateWindow(_settingsWindowController, true);
    return _settingsWindowController;
}

AccountWindowController* AccountWindows::settingsWindowController() const
{
    return _settingsWindowController;
}

AccountWindowController* AccountWindows::openSettingsWindowWithPage(const QString& pageClassName)
{
    // Updates of the main window are held back while the preferences window comes up and changes
    // page, and must be turned on again even when it could not be made.
    QWidget* main = _app.mainWindow().window();
    if (main)
        main->setUpdatesEnabled(false);
    AccountWindowController* settings = openSettingsWindow();
    // Selected after the opening, so this page wins over the remembered one that
    // openSettingsWindow() may have just restored.
    if (settings)
        settings->selectPage(pageClassName);
    if (main)
        main->setUpdatesEnabled(true);
    return settings;
}

void AccountWindows::openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts, bool userAsked)
{
    // Recorded before anything can return, and kept until clearLoginRequest() or the next call; a
    // null account empties it.
    _loginRequestedFor = account ? account->accountConnectionId() : QString();
    if (!account || !hasWindowControllerClass(QString::fromLatin1(kLoginWindow))) {
        // Until the login window exists the request is kept and logged.
        HeadlessApplicationDelegate::instance().openLoginDialogForAccount(account, showAllAccounts);
        return;
    }
    const QString id = account->accountConnectionId();
    const QString kind = QString::fromLatin1(kLoginWindow);
    const auto prepare = [account, showAllAccounts](AccountWindowController& c) {
        c.setAccountConnection(account);
        c.setShowAllAccounts(showAllAccounts);
    };
    if (userAsked) {
        // With no `existing` step, a login window already open is only brought forward and keeps
        // its account and its show-all setting.
        openAccountWindow(id, kind, {}, prepare);
        return;
    }
    AccountWindowController* login = findWindowControllerForAccount(id, kind);
    // The assignment runs only when no login window is open. The new one is prepared before
    // window() below loads it, and `login` stays null if the factory gives nothing.
    if (!login && (login = makeWindowController(kind))) {
        prepare(*login);
        addWindowControllerForAccount(id, login);
    }
    if (login && login->window())
        _app.mainWindow().showWindowForEvent(login->window());
}

QList<QWidget*> AccountWindows::tableWindows() const
{
    return _table->loadedWindows();
}

#include "AccountWindows.moc"
