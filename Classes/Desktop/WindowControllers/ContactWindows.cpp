/*
 * Opens the windows about contacts, from the contact card and the addition request to the blog
 * editor and the conference form. Wrapper classes fit each window's own controller to the account
 * window table; the ContactWindows constructor registers a factory per kind, and most open methods
 * then ask the table for a window by account id and kind. Two bridges carry requests back from
 * those windows and from the contact menus to the application delegate. Conference member editors
 * and birthday reminders stay outside the table, in lists that closeWindowsOfAccounts walks when
 * accounts go.
 */
#include "ContactWindows.h"

#include "AccountWindowController.h"
#include "AccountWindows.h"
#include "AccountEvents.h"
#include "KelvorMacOSAppDelegate.h"
#include "ChatWindows.h"
#include "DesktopCalls.h"
#include "MainWindowLayout.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/BirthdayWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/BlogEditorWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactAdditionRequestWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactInfoQuestionnaireWindow.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactWindowsServices.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/SearchContactParamsWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/VisibilityListsWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderCellViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/NewConferenceWindowController.h"
#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/TransparentWindow.h"
#include "Classes/Desktop/Views/WindowShowing.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"

#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace {

// A window of every account, made for the accounts of its opening: one of
// them going takes its forms or rows with it, so the window goes.
bool offersAccountOf(const QList<AccountConnection*>& accounts, const AccountWindowController::AccountsGoing& going)
{
    // One match is enough: if the window offers A and B and only B is going, this is true and
    // letGoOfAccounts answers false. An empty list gives false here, so a window without accounts
    // has nothing to give up.
    return std::any_of(accounts.begin(), accounts.end(),
                       [&going](const AccountConnection* account) { return going(account->accountConnectionId()); });
}

// The window table owns each window; the controller inside leaves it alone.
class ContactInfoAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    explicit ContactInfoAccountWindow(Desktop::ContactWindowsServices& services)
        : AccountWindowController(QString::fromLatin1(AccountWindows::kContactInfoWindow)), _controller(services)
    {
    }
    void setContact(const Zorq::AgentContact& contact) override { _controller.setContact(&contact); }
    void setContactInfo(const Zorq::AgentContactInfo& info) override { _controller.setContactInfo(&info); }
    // The questionnaire itself decides whether it may close; the other wrappers here leave that
    // answer to the base class.
    bool windowShouldClose() override { return _controller.windowShouldClose(); }
    ContactInfoQuestionnaireWindow& controller() { return _controller; }

protected:
    // Ownership of the widget leaves the controller with the unique_ptr, while the controller
    // stays a member of this wrapper. The other wrappers do the same, except the conference one,
    // which builds a host widget of its own.
    std::unique_ptr<QWidget> loadWindow() override { return _controller.takeWindow(); }

private:
    ContactInfoQuestionnaireWindow _controller;
};

class ContactAdditionAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    explicit ContactAdditionAccountWindow(Desktop::ContactWindowsServices& services)
        : AccountWindowController(QString::fromLatin1(AccountWindows::kContactAdditionWindow)), _controller(services)
    {
        // The form ends itself through this handler, so the wrapper's close() runs and not just a
        // close of the bare widget. Capturing this holds because _controller is a member and does
        // not outlive the wrapper.
        _controller.setCloseHandler([this] { close(); });
    }
    void setContact(const Zorq::AgentContact& contact) override { _controller.setContact(&contact); }

protected:
    std::unique_ptr<QWidget> loadWindow() override { return _controller.takeWindow(); }

private:
    ContactAdditionRequestWindowController _controller;
};

// Built from the application manager and its data holder instead of the services bridge.
// openBlogEditorWindowInWindow makes, fills and shows it step by step, without going through
// openAccountWindow.
class BlogEditorAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    explicit BlogEditorAccountWindow(ApplicationManager& application)
        : AccountWindowController(QString::fromLatin1(AccountWindows::kBlogEditorWindow)),
          _controller(&application, application.dataHolder())
    {
    }
    // Loading must not show the editor by itself: it appears through showForWindow, which knows
    // the host window and the balloon it belongs to.
    bool showsWindowOnLoad() const override { return false; }
    void setAccountConnection(AccountConnection* account) override
    {
        // Both layers have to hear of the account: the base class, which keeps its own record of
        // it, and the editor inside, which learns it from nowhere else in this wrapper.
        AccountWindowController::setAccountConnection(account);
        _controller.setAccount(account);
    }
    // An empty record (no id) is the account's own post.
    void setContact(const Zorq::AgentContact& contact) override
    {
        _controller.setContact(contact.getId().isEmpty() ? nullptr : &contact);
    }
    void showForWindow(QWidget* window, QWidget* baloonView) override
    {
        // Called for its effect, with the result dropped: the window has to be loaded before the
        // controller shows it. The parameter named window hides the method, hence the explicit
        // this.
        this->window();
        // The cast gives null when the balloon is null or some other widget, so the editor can be
        // shown with a host window alone.
        _controller.showForWindow(window, qobject_cast<BaloonView*>(baloonView));
    }
    BlogEditorWindowController& controller() { return _controller; }

protected:
    std::unique_ptr<QWidget> loadWindow() override { return _controller.takeWindow(); }

private:
    BlogEditorWindowController _controller;
};

// The search window belongs to the main account and offers every account.
class SearchContactParamsAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    explicit SearchContactParamsAccountWindow(Desktop::ContactWindowsServices& services)
        : AccountWindowController(QString::fromLatin1(AccountWindows::kSearchContactParamsWindow)), _controller(services)
    {
    }
    void setAccountConnections(const QList<AccountConnection*>& accounts) override
    {
        _controller.setAccountConnections(accounts);
    }
    // The window is filed under the main account, so its own account id does not tell which
    // accounts it depends on. The controller's list is asked instead, and one account going is
    // enough for false.
    bool letGoOfAccounts(const AccountsGoing& going) override
    {
        return !offersAccountOf(_controller.accountConnections(), going);
    }
    SearchContactParamsWindowController& controller() { return _controller; }

protected:
    std::unique_ptr<QWidget> loadWindow() override { return _controller.takeWindow(); }

private:
    SearchContactParamsWindowController _controller;
};

// Congratulating from elsewhere reuses the account's reminder.
class BirthdayAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    explicit BirthdayAccountWindow(Desktop::ContactWindowsServices& services)
        : AccountWindowController(QString::fromLatin1(AccountWindows::kBirthdayWindow)), _controller(services)
    {
    }
    void setAccountConnection(AccountConnection* account) override
    {
        // The base call has to stay beside the controller's: the override replaces the base
        // method, and without the explicit call the wrapper itself would not know its account.
        AccountWindowController::setAccountConnection(account);
        _controller.setConnection(account);
    }
    void setContact(const Zorq::AgentContact& contact) override { _controller.setContact(&contact); }

protected:
    std::unique_ptr<QWidget> loadWindow() override { return _controller.takeWindow(); }

private:
    BirthdayWindowController _controller;
};

class VisibilityListsAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    explicit VisibilityListsAccountWindow(Desktop::ContactWindowsServices& services)
        : AccountWindowController(QString::fromLatin1(AccountWindows::kVisibilityListsWindow)), _controller(services)
    {
    }
    // No accounts are handed to this window when it opens, so the list its controller works with
    // is the one to check.
    bool letGoOfAccounts(const AccountsGoing& going) override
    {
        return !offersAccountOf(_controller.accounts(), going);
    }
    VisibilityListsWindowController& controller() { return _controller; }

protected:
    std::unique_ptr<QWidget> loadWindow() override { return _controller.takeWindow(); }

private:
    VisibilityListsWindowController _controller;
};


// The conference window in the window table: its own window lives inside the table's.
class NewConferenceAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    explicit NewConferenceAccountWindow(KelvorMacOSAppDelegate& app)
        : AccountWindowController(QString::fromLatin1(AccountWindows::kNewConferenceWindow)),
          _controller(app.paneContext(), nullptr)
    {
        // The form's own window is just a child inside the table's window, so closing has to go to
        // the wrapper for the outer window to disappear too.
        _controller.setCloseHandler([this] { close(); });
    }

protected:
    std::unique_ptr<QWidget> loadWindow() override
    {
        // The form gets its account here and nowhere else, since setAccountConnection is not
        // overridden. The account must therefore be on the wrapper before the window is loaded;
        // one set later would not reach the form.
        _controller.setAccountConnection(accountConnection());
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the form's window a child of the host widget, so deleting the host
        // deletes it as well.
        layout->addWidget(_controller.window());
        // An embedded widget has no title bar, so its title is copied to the host. It is copied
        // once: a title the form changes later does not follow.
        window->setWindowTitle(_controller.window()->windowTitle());
        window->resize(640, 480);
        // The form's first field, again now that it is in this window.
        _controller.focusFirstField();
        return window;
    }

private:
    NewConferenceWindowController _controller;
};

}  // namespace

// The constructor keeps the delegate reference and looks up none of its parts. Chats, events and
// the main window are fetched at the moment of a request, so the bridge does not depend on the
// order in which the delegate creates them.
class ContactWindows::ContactWindowsBridge final : public Desktop::ContactWindowsServices {
public:
    explicit ContactWindowsBridge(KelvorMacOSAppDelegate& d) : _d(d) {}

    ApplicationManager* application() const override { return &_d.manager(); }

    QWidget* openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest) override
    {
        return _d.chats().openChatForContact(contact, cause, isAuthRequest);
    }
    void openContactInfoWindow(AccountConnection* account, const Zorq::AgentContactInfo* contactInfo,
                               const Zorq::AgentContact& contact) override
    {
        // The request comes back to ContactWindows, so a card opened from another contact window
        // uses the same table entry as one opened from a menu.
        _d.contactWindows().openContactInfoWindowForAccountConnection(account, contactInfo, contact);
    }
    void openChatFullArchiveForContact(const Zorq::AgentContact& contact) override
    {
        _d.chats().openChatFullArchiveForContact(contact);
    }
    BlogEditorWindowController* openBlogEditorWindowInWindow(QWidget* window, AccountConnection* account,
                                                             BaloonView* baloonView,
                                                             const Zorq::AgentContact* originator) override
    {
        // A null originator travels as an empty contact and is turned back into null by the
        // wrapper's setContact, because its id is empty. The cast recovers the wrapper from the
        // base pointer; a failed opening gives null and the caller gets null.
        auto* editor = dynamic_cast<BlogEditorAccountWindow*>(
            _d.contactWindows().openBlogEditorWindowInWindow(window, account, baloonView,
                                                             originator ? *originator : Zorq::AgentContact()));
        return editor ? &editor->controller() : nullptr;
    }
    void showErrorAlertMessage(const QString& text) override { _d.manager().showErrorAlertMessage(text, false); }
    void showErrorSheetForWindow(QWidget* window, const QString& message, const QString& description,
                                 bool playSound) override
    {
        _d.events().showErrorSheetForWindow(window, message, description, playSound);
    }
    void prepareWindowBackground(QWidget* window) override { _d.mainWindow().prepareWindowBackground(window); }
    void showAndActivateWindow(QWidget* window, bool ignoreAppHiddenStatus) override
    {
        _d.mainWindow().showAndActivateWindow(window, ignoreAppHiddenStatus);
    }

private:
    KelvorMacOSAppDelegate& _d;
};

// The menus' commands, passed to the delegate's windows.
class ContactWindows::ContactMenuBridge final : public ContactMenuServices {
public:
    // Creating the bridge also makes it the shared menu services, through which menus find it
    // without being handed a reference.
    explicit ContactMenuBridge(KelvorMacOSAppDelegate& d) : _d(d) { ContactMenuServices::setShared(this); }
    ~ContactMenuBridge() override
    {
        // The registration is cleared only while it still points here. If a second bridge has
        // registered since, the end of the first must leave the second in place.
        if (&ContactMenuServices::shared() == this)
            ContactMenuServices::setShared(nullptr);
    }

    void openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest) override
    {
        _d.chats().openChatForContact(contact, cause, isAuthRequest);
    }
    void openSmsChatForContact(const Zorq::AgentContact& contact) override { _d.chats().openSmsChatForContact(contact); }
    void openChatFullArchiveForContact(const Zorq::AgentContact& contact) override
    {
        _d.chats().openChatFullArchiveForContact(contact);
    }
    void openContactInfoWindow(AccountConnection* account, const Zorq::AgentContact& contact) override
    {
        // A menu has no detailed record to pass. The null makes the open method fall back on the
        // contact itself.
        _d.contactWindows().openContactInfoWindowForAccountConnection(account, nullptr, contact);
    }
    void openContactAdditionWindow(AccountConnection* account, const Zorq::AgentContact& contact) override
    {
        _d.contactWindows().openContactAdditionWindowControllerForAccountConnection(account, contact);
    }
    void pickupFileAndSend(AccountConnection* account, const Zorq::AgentContact& contact) override
    {
        _d.chats().pickupFileAndSend(account, contact);
    }
    void placeCall(AccountConnection* account, const Zorq::AgentContact& contact, bool withVideo) override
    {
        _d.calls().placeCall(account, contact, withVideo);
    }
    void openContactAdditionRequest(AccountConnection*, const Zorq::AgentContact& contact, QWidget* window) override
    {
        // A sheet on the window; the controller goes when the sheet ends, or with
        // the window when that goes first.
        auto* request = new ContactAdditionRequestWindowController(_d.contactWindows().windowServices(),
                                                                   window ? window->window() : nullptr);
        request->setContact(&contact);
        // finished is emitted whether the dialog is accepted or rejected, so both ways out free
        // the controller. deleteLater waits for the event loop, which keeps the object alive while
        // its dialog is still emitting and through the call below. Connecting before showing also
        // covers a dialog that ends while it is being shown.
        QObject::connect(request->window(), &QDialog::finished, request, &QObject::deleteLater);
        request->showForWindow(window);
    }
    void showErrorSheet(QWidget* window, const QString& message, const QString& description, bool playSound) override
    {
        _d.events().showErrorSheetForWindow(window, message, description, playSound);
    }

private:
    KelvorMacOSAppDelegate& _d;
};

ContactWindows::ContactWindows(KelvorMacOSAppDelegate& app)
    : _app(app), _windowsBridge(std::make_unique<ContactWindowsBridge>(app)),
      _menuBridge(std::make_unique<ContactMenuBridge>(app))
{
    // Registration stores factories and opens nothing. Most of them capture this and reach the
    // bridge when they run, so this object has to live for as long as the table may make windows
    // of these kinds.
    AccountWindows& windows = app.windows();
    windows.registerWindowControllerClass(QString::fromLatin1(AccountWindows::kContactInfoWindow),
                                          [this] { return new ContactInfoAccountWindow(*_windowsBridge); });
    windows.registerWindowControllerClass(QString::fromLatin1(AccountWindows::kContactAdditionWindow),
                                          [this] { return new ContactAdditionAccountWindow(*_windowsBridge); });
    // Capturing the reference parameter binds to the delegate itself, so the factory stays valid
    // after this constructor has returned, for as long as the delegate exists.
    windows.registerWindowControllerClass(QString::fromLatin1(AccountWindows::kBlogEditorWindow),
                                          [&app] { return new BlogEditorAccountWindow(app.manager()); });
    windows.registerWindowControllerClass(QString::fromLatin1(AccountWindows::kSearchContactParamsWindow),
                                          [this] { return new SearchContactParamsAccountWindow(*_windowsBridge); });
    windows.registerWindowControllerClass(QString::fromLatin1(AccountWindows::kBirthdayWindow),
                                          [this] { return new BirthdayAccountWindow(*_windowsBridge); });
    windows.registerWindowControllerClass(QString::fromLatin1(AccountWindows::kVisibilityListsWindow),
                                          [this] { return new VisibilityListsAccountWindow(*_windowsBridge); });
    windows.registerWindowControllerClass(QString::fromLatin1(AccountWindows::kNewConferenceWindow),
                                          [&app] { return new NewConferenceAccountWindow(app); });
}

// Defined here, where both bridge classes are complete, because destroying the members needs their
// full definitions. The menu bridge withdraws its shared registration on the way out.
ContactWindows::~ContactWindows() = default;

Desktop::ContactWindowsServices& ContactWindows::windowServices() const
{
    return *_windowsBridge;
}

ContactMenuServices& ContactWindows::menuServices() const
{
    return *_menuBridge;
}

namespace {

QString kind(const char* name)
{
    return QString::fromLatin1(name);
}

}  // namespace

AccountWindowController* ContactWindows::openSearchContactParamsWindowForAccount(AccountConnection*)
{
    // The list is read once and copied into the callback, so the window offers the accounts that
    // exist at this moment. The account argument plays no part: whoever asks, the window is looked
    // up under the main connection id.
    const QList<AccountConnection*> all = _app.manager().accountConnections();
    return _app.windows().openAccountWindow(_app.mainConnectionId(), kind(AccountWindows::kSearchContactParamsWindow), {},
                                            [all](AccountWindowController& c) { c.setAccountConnections(all); });
}

AccountWindowController* ContactWindows::openContactAdditionWindowControllerForAccountConnection(
    AccountConnection* account, const Zorq::AgentContact& contact)
{
    if (!account)
        return nullptr;
    // The same callback fills both slots, so a window that is already open is switched to this
    // contact just as a new one receives it. It holds the contact by reference and must not be
    // kept beyond this call.
    const auto setContact = [&contact](AccountWindowController& c) { c.setContact(contact); };
    AccountWindowController* controller = _app.windows().openAccountWindow(
        account->accountConnectionId(), kind(AccountWindows::kContactAdditionWindow), setContact, setContact);
    // Centres the window on the free area of its screen, on reuse as well as on first opening.
    // With a free area of 1440 by 900 at the origin its centre is (719, 449); a window of 400 by
    // 300 has its own centre at (199, 149), so it moves to (520, 300).
    if (controller && controller->window())
        controller->window()->move(controller->window()->screen()->availableGeometry().center() -
                                   controller->window()->rect().center());
    return controller;
}

AccountWindowController* ContactWindows::openContactInfoWindowForAccountConnection(
    AccountConnection* account, const Zorq::AgentContactInfo* contactInfo, const Zorq::AgentContact& contact)
{
    if (!account)
        return nullptr;
    // A detailed record takes precedence, and the contact is used when there is none. Both slots
    // get this callback, so an open card changes to the newly requested person.
    const auto show = [contactInfo, &contact](AccountWindowController& c) {
        if (contactInfo)
            c.setContactInfo(*contactInfo);
        else
            c.setContact(contact);
    };
    return _app.windows().openAccountWindow(account->accountConnectionId(), kind(AccountWindows::kContactInfoWindow),
                                            show, show);
}

AccountWindowController* ContactWindows::openVisibilityListWindow()
{
    return _app.windows().openAccountWindow(_app.mainConnectionId(), kind(AccountWindows::kVisibilityListsWindow), {},
                                            {});
}

AccountWindowController* ContactWindows::openNewConferenceWindowForAccountConnection(AccountConnection* account)
{
    if (!account)
        return nullptr;
    // The account is set on the wrapper, and loadWindow passes it on to the form. The other
    // callback is empty, so a conference form that is already open keeps what it holds.
    return _app.windows().openAccountWindow(account->accountConnectionId(), kind(AccountWindows::kNewConferenceWindow),
                                            {}, [account](AccountWindowController& c) { c.setAccountConnection(account); });
}

AccountWindowController* ContactWindows::openCongratulationWindowForContact(const Zorq::AgentContact& contact,
                                                                            AccountConnection* account)
{
    if (!account)
        return nullptr;
    // The callbacks differ on purpose: a window found open for this account already has its
    // connection and needs just the new contact, while a new one gets the account first and then
    // the contact.
    return _app.windows().openAccountWindow(
        account->accountConnectionId(), kind(AccountWindows::kBirthdayWindow),
        [&contact](AccountWindowController& c) { c.setContact(contact); },
        [&contact, account](AccountWindowController& c) {
            c.setAccountConnection(account);
            c.setContact(contact);
        });
}

AccountWindowController* ContactWindows::openBlogEditorWindowInWindow(QWidget* window, AccountConnection* account,
                                                                      QWidget* baloonView,
                                                                      const Zorq::AgentContact& originator)
{
    if (!account)
        return nullptr;
    AccountWindows& windows = _app.windows();
    const QString id = account->accountConnectionId();
    const QString editorKind = kind(AccountWindows::kBlogEditorWindow);
    // Without a host window this method can run twice. The header, if it takes the request, calls
    // back with a window; that inner call puts the editor into the table, and the outer one looks
    // it up to return it. The result can still be null, since true means that the header was
    // asked, not that an editor appeared. If the header declines, the main window is the host.
    if (!window) {
        // The pane opens it from the account's header, which calls back with its window.
        if (openBlogEditorFromHeader(account, originator))
            return windows.findWindowControllerForAccount(id, editorKind);
        window = _app.mainWindow().window();
        baloonView = nullptr;
    }
    // An editor already open for the account is closed, not refilled. That has to come before the
    // new one is added, because both use the same account id and kind in the table.
    if (AccountWindowController* open = windows.findWindowControllerForAccount(id, editorKind))
        open->close();
    AccountWindowController* editor = windows.makeWindowController(editorKind);
    if (!editor)
        return nullptr;
    // The steps depend on each other: the editor gets its account, enters the table under that
    // account's id, gets its originator, and is shown last, when it has everything it displays.
    editor->setAccountConnection(account);
    windows.addWindowControllerForAccount(id, editor);
    editor->setContact(originator);
    editor->showForWindow(window, baloonView);
    return editor;
}

void ContactWindows::openConferenceMembersEditor(const Zorq::AgentContact& conference, AccountConnection* account,
                                                 QWidget* window)
{
    if (!account)
        return;
    // Only after the menu's check that this user may change the members.
    ContactMenuProcessor check(_app.paneContext());
    // The check needs the account, the conference and the window before it is asked. It lives on
    // the stack, so its answer has to be final when confirmAbilityConferenceMembersChanging
    // returns; a refusal leaves before any editor exists.
    check.setAccountConnection(account);
    check.setParentConferenceId(conference.getId());
    check.setWindow(window);
    if (!check.confirmAbilityConferenceMembersChanging())
        return;
    auto* editor = new NewConferenceWindowController(_app.paneContext(), nullptr);
    editor->setAccountConnection(account);
    // Setting a conference turns the controller that otherwise creates a new one into an editor
    // for the members of an existing one.
    editor->setConference(&conference);
    // Entries of editors that have gone are dropped before the next is added, so the list does not
    // grow with every edit. The account id is stored as text beside the editor, which lets
    // closeWindowsOfAccounts match it without touching the connection object.
    std::erase_if(_membersEditors, [](const auto& open) { return open.first.isNull(); });
    _membersEditors.emplace_back(editor, account->accountConnectionId());
    editor->showModalForWindow(window);
}

void ContactWindows::closeWindowsOfAccounts(const std::function<bool(const QString& connectionId)>& going)
{
    // The loop walks a copy, because cancelling an editor may run code that changes
    // _membersEditors, which would invalidate iterators into it. The editor is tested at each
    // step, as cancelling one may have ended another.
    for (const auto& [editor, connectionId] : std::vector(_membersEditors)) {
        if (editor && going(connectionId))
            editor->cancelAction();
    }
    for (const QObjectOwner<QWidget>& reminder : _birthdayReminders) {
        // The controller is looked for among the window's direct children, so giving it another
        // parent would make its reminder invisible to this loop. A reminder without a controller
        // or a contact cannot be matched to an account and stays open.
        const auto* controller =
            reminder.isNull() ? nullptr
                              : reminder->findChild<BirthdayWindowController*>(QString(), Qt::FindDirectChildrenOnly);
        if (controller && controller->contact() && going(controller->contact()->accountId()))
            reminder->close();
    }
}

bool ContactWindows::openBirthdayReminderForContact(const Zorq::AgentContact& contact, AccountConnection* account)
{
    if (!account)
        return false;
    // Every call makes a new reminder, outside the window table, so several can be open for one
    // account. The window enters the list before the contact is set, after entries of windows that
    // have gone are removed.
    BirthdayWindowController* reminder = BirthdayWindowController::createStandalone(*_windowsBridge);
    std::erase_if(_birthdayReminders, [](const QObjectOwner<QWidget>& window) { return window.isNull(); });
    _birthdayReminders.emplace_back(reminder->window());
    reminder->setConnection(account);
    reminder->setContact(&contact);
    // Nobody asked for it: it must not take what the user is typing elsewhere.
    const bool up = _app.mainWindow().showWindowForEvent(reminder->window());
    // True means that the reminder is up and no other window of the application is active. False
    // does not mean that it failed to open: with a chat window active, the reminder can be on
    // screen and the result is still false.
    const QWidget* active = QApplication::activeWindow();
    return up && (!active || active == reminder->window());
}

void ContactWindows::bringBirthdayRemindersForward()
{
    // Windows that have gone stay listed until the next reminder opens, hence the null check. The
    // rest are shown in the order they were opened, the latest last.
    for (const QObjectOwner<QWidget>& reminder : _birthdayReminders) {
        if (!reminder.isNull())
            Desktop::ShowWindow(*reminder.get(), Desktop::ShowCause::MustBeSeen, _app.mainWindow().applicationView());
    }
}

bool ContactWindows::openBlogEditorFromHeader(AccountConnection* account, const Zorq::AgentContact& originator)
{
    // Any link of this chain may be missing, such as a pane without a header. The null is carried
    // down to the cell, and the test below turns it into false.
    IndependentContactListViewController* list = _app.mainWindow().contactListViewController();
    ContactListHeaderViewController* header = list ? list->headerViewController() : nullptr;
    ContactListHeaderCellViewController* cell = header ? header->mainCellController() : nullptr;
    // The header calls back with its window; a header without one must not come here again.
    static bool opening = false;
    // The cell serves one account, so a request for another is declined and the caller falls back
    // on the main window. The flag ends a loop: if the cell calls back without a window, the inner
    // call gets false here, uses the main window as host and returns, instead of asking the cell
    // again.
    if (opening || !cell || !account || cell->accountConnection() != account)
        return false;
    opening = true;
    // The callback has to happen before this returns: the flag is reset right after it, and the
    // caller then looks in the table for the editor that the callback added.
    cell->openBlogEditorForOriginator(originator.getId().isEmpty() ? nullptr : &originator);
    opening = false;
    return true;
}

#include "ContactWindows.moc"
