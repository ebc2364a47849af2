#pragma once
// The chat dialog as the tab hosts and standalone windows see it: a page that
// holds the dialog with the chat header in its top slot. The application
// installs it as the hosts' dialog maker once (InstallChatDialogTabs).
//
// The dialog (editor, controls, message list and its web view) is built the
// first time the page is shown in a window that is not minimized, or its
// dialog or commands are asked for: a
// chat opened in the background by an incoming message costs the header and
// its tab only. Its messages wait in the account's history and the page shows
// them all when built.
#include "ChatDialogViewController.h"

#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogServices.h"
#include "Platform/QObjectOwner.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class ApplicationManager;
class ChatDialogConferenceMembers;
class ChatDialogUserPhoto;

namespace Desktop {

class ChatDialogPage final : public QWidget, public ChatDialogCommands {
    Q_OBJECT
public:
    // `build` makes the dialog as a child of the page, once.
    explicit ChatDialogPage(std::function<ChatDialogViewController*(ChatDialogPage& page)> build);

    bool isBuilt() const { return _built; }
    // Built now if it was not yet; null once it was deleted.
    ChatDialogViewController* dialog();
    // Null until built.
    ChatDialogViewController* builtDialog() const { return _dialog; }

    void appendTextToEditor(const QString& text) override;
    // A dialog opens in text mode.
    bool isSmsMode() const override { return _dialog && _dialog->isSmsMode(); }
    void changeModeAction() override;
    void requestWakeUp() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Builds the dialog if need be and runs the command.
    void withDialog(void (ChatDialogViewController::*command)());

    std::function<ChatDialogViewController*(ChatDialogPage& page)> _build;
    QPointer<ChatDialogViewController> _dialog;
    // The minimized window the page waits on.
    QPointer<QWidget> _waitingOn;
    bool _built = false;
};

class ChatDialogTab final : public ChatTabDialog, private ChatDialogViewControllerDelegate {
public:
    ChatDialogTab(const PaneContext& context, const ChatDialogContext& chat, const Zorq::AgentContact& contact);
    ~ChatDialogTab() override;

    // Null until the page is built, and once a host's window deleted it.
    ChatDialogViewController* dialog() const;
    ChatDialogPage* page() const { return _page; }
    // A conference's members; null for anyone else.
    ChatDialogConferenceMembers* conferenceMembers() const { return _conferenceMembers.get(); }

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
    ChatDialogViewController* buildDialog(ChatDialogPage& page);
    // A hook reaches the dialog only once it is built.
    void ifBuilt(void (ChatDialogViewController::*hook)());
    // The dialog asks its host through this tab.
    bool isChatDialogVisible(ChatDialogViewController* dialog) override;

    PaneContext _context;
    ChatDialogContext _chat;
    ApplicationManager& _app;
    QObjectOwner<ChatDialogPage> _page;
    // The contact until the dialog keeps it.
    std::optional<Zorq::AgentContact> _contact;
    std::unique_ptr<ChatDialogHeaderViewController> _header;
    std::unique_ptr<ChatDialogUserPhoto> _userPhoto;
    std::unique_ptr<ChatDialogConferenceMembers> _conferenceMembers;  // conferences only
    // The host showed the dialog before its page was built.
    bool _shownBeforeBuilt = false;
};

// From now on the hosts make ChatDialogTabs.
// The chat part of every dialog's context; the preferences are the
// application's of the moment each dialog is made, the call session the
// pane's. The objects outlive every dialog.
void InstallChatDialogTabs(ChatDialogServices& services, ChatMessagesServices& messages, SmilePicker& smiles,
                           const CallWindowContext& callWindows);

}  // namespace Desktop
