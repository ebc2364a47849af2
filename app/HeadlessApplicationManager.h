#pragma once
// The application delegate of a run without windows: it begins work after
// launch (connects the stored main account), answers the user-interface hooks
// with log lines on stderr and logs what the accounts do. Log lines name
// accounts and contacts by id and never carry message texts or keys.
#include "CoreLogic/ApplicationManager.h"

class HeadlessApplicationManager final : public ApplicationManager {
public:
    using ApplicationManager::ApplicationManager;

    // Launch: builds the core, then connects the main account when it has
    // stored credentials, else asks for a login.
    void launch();
    // Termination: the session ends, then everything stops at once and is written.
    void terminate();

    void showActivityIndicator(bool preferSpinner) override;
    void hideActivityIndicator() override;
    void showErrorAlertMessage(const QString& text, bool stopApplication) override;
    void showPendingError(const QString& connectionId) override;
    void showNoInetNotification(bool notify) override;
    void processLoginRelatedError(CommunicationManager* client, const QString& errorMessage) override;
    using ApplicationManager::confirmAndOpenUrl;
    void confirmAndOpenUrl(const QUrl& url, int32_t method, int32_t oldMethod, const QString& connectionId) override;
    void wakeUp(const Zorq::AgentContact& contact) override;
    void notifyOnContactBecameOnline(const Zorq::AgentContact& contact) override;
    void notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact) override;
    void notifyOnContactBirthDay(const Zorq::AgentContact& contact) override;
    void updateUnreadChatMessagesIndicator() override;

    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;

private:
    bool _terminated = false;
};
