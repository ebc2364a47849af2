#pragma once
// The application core of the windowed client: the one manager of the
// process, owned by the application delegate. Its hooks hand what the core
// tells the user interface to the application's parts (the account events,
// the message and system events, the chats and the account windows), each
// after the core's own reaction where it has one; it is also the shell the
// core asks to hold back notices and to ask for a login. Main thread only.
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/ApplicationShell.h"

class KelvorMacOSAppDelegate;

class DesktopApplicationManager final : public ApplicationManager, public ApplicationShell {
public:
    DesktopApplicationManager(KelvorMacOSAppDelegate& app, ApplicationManagerSettings settings);
    ~DesktopApplicationManager() override;

    // ---- the accounts, the clients and the preferences ----
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;
    void onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onChatMessageProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                Zorq::AgentChatMessage* message) override;
    void onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onAuthRequestProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                Zorq::AgentChatMessage* message) override;

    // ---- errors ----
    void onConnectionError(CommunicationManager* client, const QString& message, bool& handled) override;
    bool shouldShowConnectionError(CommunicationManager* client) override;
    QString noInetErrorMessage() const override;
    void showErrorAlertMessage(const QString& text, bool stopApplication) override;
    void showPendingError(const QString& connectionId) override;
    // Also shows the error on the account's login window.
    void processLoginRelatedError(CommunicationManager* client, const QString& errorMessage) override;

    // ---- notices ----
    void showActivityIndicator(bool preferSpinner) override;
    void hideActivityIndicator() override;
    void updateUnreadChatMessagesIndicator() override;
    // A profile added in the running application gets its status button at once;
    // the windows of a removed one close while it still stands.
    void accountConnectionsChanged() override;
    // What the account's windows and chats show belongs to its old login: they
    // close, but its login window (which makes the change).
    void accountLoginWillChange(AccountConnection& account) override;
    void setUnreadEmailsCount(int64_t count, const QString& connectionId, bool updateMailBoxStatus,
                              const QString& from, const QString& subject, const QString& messageId) override;
    void wakeUp(const Zorq::AgentContact& contact) override;
    void notifyOnContactBecameOnline(const Zorq::AgentContact& contact) override;
    void notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact) override;
    void notifyOnContactBirthDay(const Zorq::AgentContact& contact) override;
    void notifyOnAlertXml(const QByteArray& xml, const QString& connectionId) override;
    void removeDeliveredNotificationsFromContact(const Zorq::AgentContact& contact) override;
    void openSelfBlogTextEditorWithParam(const QString& param, const Zorq::AgentContact& originator,
                                         AccountConnection* account) override;

    // ---- activation and links ----
    void didActivate() override;
    void didInactivate() override;
    using ApplicationManager::confirmAndOpenUrl;
    // Links opened as they stand go to the browser when their scheme may leave the application.
    void confirmAndOpenUrl(const QUrl& url, int32_t method, int32_t oldMethod, const QString& connectionId) override;

    // ---- the shell ----
    void setIgnoreStatusChangeNotifications(bool ignore) override;
    void setWaitForAllOfflineMessages(bool wait) override;
    void fireUnseenNoticesAboutMessages() override;
    void openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts) override;

private:
    KelvorMacOSAppDelegate& _app;
};
