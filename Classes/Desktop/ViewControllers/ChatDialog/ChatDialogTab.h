#pragma once
// The chat dialog as the tab hosts and standalone windows see it: the dialog
// with the chat header in its top slot. The application installs it as the
// hosts' dialog maker once (InstallChatDialogTabs).
#include "ChatDialogViewController.h"

#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"

#include <QPointer>

#include <memory>

class ApplicationManager;
class ChatDialogConferenceMembers;
class ChatDialogUserPhoto;

namespace Desktop {

class ChatDialogTab final : public ChatTabDialog, private ChatDialogViewControllerDelegate {
public:
    ChatDialogTab(ApplicationManager& app, const Zorq::AgentContact& contact);
    ~ChatDialogTab() override;

    // Null once a host's window deleted the page.
    ChatDialogViewController* dialog() const { return _dialog; }

    QWidget* view() const override;
    const Zorq::AgentContact* contact() const override;
    void setContact(const Zorq::AgentContact* contact) override;
    AccountConnection* accountConnection() const override;
    QImage statusImage() const override;
    QString statusText() const override;
    std::optional<bool> hasUnsentText() const override;
    ChatDialogHeaderViewController* header() const override { return _header.get(); }
    void willCloseByManagerWindow() override;
    void didShowByManagerWindow() override;
    void didHideByManagerWindow() override;
    void resetUnreadMessagesCount() override;
    void updateTypingNotifications() override;

private:
    // The dialog asks its host through this tab.
    bool isChatDialogVisible(ChatDialogViewController* dialog) override;

    QPointer<ChatDialogViewController> _dialog;
    std::unique_ptr<ChatDialogHeaderViewController> _header;
    std::unique_ptr<ChatDialogUserPhoto> _userPhoto;
    std::unique_ptr<ChatDialogConferenceMembers> _conferenceMembers;  // conferences only
};

// From now on the hosts make ChatDialogTabs.
void InstallChatDialogTabs();

}  // namespace Desktop
