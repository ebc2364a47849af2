#pragma once
// The application's account windows: every window of an account (login,
// profiles, the chat window, ...) is opened through the window table,
// connection id -> the controllers open for it, at most one per kind. Kinds
// are registered by name with a factory as their windows are built; opening a
// kind nobody registered only logs. The preferences window, the login window
// and the custom statuses editor are kept here too. Main thread only.
#include "Platform/QObjectOwner.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AccountConnection;
class AccountWindowController;
class AccountWindowTable;
class ChatManagerWindowController;
class KelvorMacOSAppDelegate;
class QWidget;

class AccountWindows final {
public:
    // Kinds of account windows, by the names their factories are registered under.
    static constexpr const char* kLoginWindow = "LoginWindowController";
    static constexpr const char* kCustomStatusesWindow = "CustomStatusesWindowController";
    static constexpr const char* kSearchContactParamsWindow = "SearchContactParamsWindowController";
    static constexpr const char* kContactAdditionWindow = "ContactAdditionRequestWindowController";
    static constexpr const char* kContactInfoWindow = "ContactInfoQuestionnaireWindow";
    static constexpr const char* kVisibilityListsWindow = "VisibilityListsWindowController";
    static constexpr const char* kNewConferenceWindow = "NewConferenceWindowController";
    static constexpr const char* kBirthdayWindow = "BirthdayWindowController";
    static constexpr const char* kBlogEditorWindow = "BlogEditorWindowController";
    static constexpr const char* kChatWindow = "ChatManagerWindowController";
    static constexpr const char* kChatArchiveWindow = "ChatArchiveManagerWindowController";
    static constexpr const char* kSettingsWindow = "SettingsWindowController";

    using WindowControllerFactory = std::function<AccountWindowController*()>;
    using Prepare = std::function<void(AccountWindowController&)>;

    explicit AccountWindows(KelvorMacOSAppDelegate& app);
    ~AccountWindows();
    AccountWindows(const AccountWindows&) = delete;
    AccountWindows& operator=(const AccountWindows&) = delete;

    // The chat, login, preferences and custom statuses kinds.
    void registerApplicationWindows();
    void registerWindowControllerClass(const QString& className, WindowControllerFactory factory);
    bool hasWindowControllerClass(const QString& className) const;
    // Every kind registered, by name.
    QStringList windowControllerClasses() const;
    // A new controller of the kind; null (and a log line) when none is registered.
    AccountWindowController* makeWindowController(const QString& className) const;
    // The first controller of the kind registered under the id; null when none.
    AccountWindowController* findWindowControllerForAccount(const QString& connectionId,
                                                           const QString& className) const;
    void addWindowControllerForAccount(const QString& connectionId, AccountWindowController* controller);
    // Registers, loads the window and shows it when it asks to be shown.
    void addAndShowWindowControllerForAccount(const QString& connectionId, AccountWindowController* controller);
    // The registered controller of the kind brought forward after `existing`,
    // else a new one prepared by `fresh`, registered and shown.
    AccountWindowController* openAccountWindow(const QString& connectionId, const QString& className,
                                               const Prepare& existing, const Prepare& fresh);
    // The main connection's window of the kind (the chat and archive windows),
    // made when none is open; a new one is shown (and brought forward) unless
    // `showNew` is false, when the caller decides how it comes up.
    AccountWindowController* mainAccountWindow(const QString& className, bool showNew = true);
    // The controller's window is about to close: it leaves the table.
    void windowWillCloseNotification(AccountWindowController* controller);
    // Closes every account window but the main connection's login window,
    // which is taken out of the table and handed back (null when none).
    QPointer<AccountWindowController> closeAllAccountWindows();
    // Closes the windows of the accounts `going` answers true for, but the kinds
    // kept, and lets the other windows drop what they show of those accounts.
    void closeWindowsOfAccounts(const std::function<bool(const QString& connectionId)>& going,
                                const QStringList& keptKinds = {});
    // Termination: nothing outlives the application, and no close reaches it afterwards.
    void deleteAll();
    QStringList accountWindowIds() const;
    QList<AccountWindowController*> windowControllersForAccount(const QString& connectionId) const;
    // The windows of the table that have loaded theirs.
    QList<QWidget*> tableWindows() const;
    // The main account's chat window of the classic layout; null when none is open.
    ChatManagerWindowController* mainChatWindowController() const;

    AccountWindowController* openCustomStatusWindowForAccount(AccountConnection* account);

    // ---- the preferences window ----
    // Shows the page it was closed on, if any.
    AccountWindowController* openSettingsWindow();
    AccountWindowController* openSettingsWindowWithPage(const QString& pageClassName);
    AccountWindowController* settingsWindowController() const;
    const QString& settingsLastVisiblePageName() const { return _settingsLastVisiblePageName; }

    // ---- the login window ----
    // Brings the account's login window forward, or opens one.
    // Not asked by the user (a sign-in refused on its own): the window comes
    // up as windows do for an event, without the keyboard.
    void openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts, bool userAsked = true);
    // The account whose login is asked for; empty while none is.
    const QString& loginRequestedForAccountConnectionId() const { return _loginRequestedFor; }
    void clearLoginRequest() { _loginRequestedFor.clear(); }

private:
    KelvorMacOSAppDelegate& _app;
    std::unique_ptr<AccountWindowTable> _table;
    // Outside the table while it is open.
    QObjectOwner<AccountWindowController> _settingsWindowController;
    QString _settingsLastVisiblePageName;
    QString _loginRequestedFor;
};
