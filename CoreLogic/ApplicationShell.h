#pragma once
// What the application core asks of the application delegate (the shell with
// its windows and desktop notifications) beyond the manager's hooks.
class AccountConnection;

class ApplicationShell {
public:
    virtual ~ApplicationShell() = default;

    // While set, contact-online and status-change notifications are suppressed.
    virtual void setIgnoreStatusChangeNotifications(bool ignore) = 0;
    // While set, new-message notifications are only collected.
    virtual void setWaitForAllOfflineMessages(bool wait) = 0;
    // The notifications controller shows what was collected meanwhile.
    virtual void fireUnseenNoticesAboutMessages() = 0;
    // Brings the account's login window forward, or opens one.
    virtual void openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts) = 0;

    // The registered shell, else the headless delegate. Not owned.
    static ApplicationShell& shared();
    static void setShared(ApplicationShell* shell);
};
