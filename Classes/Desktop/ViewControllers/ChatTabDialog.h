#pragma once
// What the chat tab hosts need of a chat dialog: the page they show, the
// contact and account it is for, the icon and text of its tab, whether it
// holds unsent text, its header, and the hooks they call as tabs are shown,
// hidden, closed and typed into. A host owns its dialogs.
//
// PlainChatTabDialog is the dialog the hosts make until a fuller one is
// installed (ChatManagerDialogFactory): the header on top and an empty area
// for the messages below it.
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Platform/QObjectOwner.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AccountConnection;
class ApplicationManager;
class ChatDialogConferenceMembers;
class ChatDialogHeaderViewController;
class ChatTabDialog;
class QImage;
class QWidget;

namespace Zorq {
class AgentContact;
}

class ChatDialogViewControllerDelegate {
public:
    virtual ~ChatDialogViewControllerDelegate() = default;
    // Whether the dialog is in front of the user: its window key and its tab the selected one.
    virtual bool isChatDialogVisible(const ChatTabDialog* dialog) const = 0;
};

class ChatTabDialog {
public:
    virtual ~ChatTabDialog() = default;

    // The dialog's page; the dialog owns it until a host or window takes it.
    virtual QWidget* view() const = 0;
    // Null once cleared.
    virtual const Zorq::AgentContact* contact() const = 0;
    // A copy is kept; null clears it (the host does so when its window closes).
    virtual void setContact(const Zorq::AgentContact* contact) = 0;
    virtual AccountConnection* accountConnection() const = 0;
    virtual QImage statusImage() const = 0;
    virtual QString statusText() const = 0;
    // Empty when the dialog cannot tell (no question is asked then).
    virtual std::optional<bool> hasUnsentText() const { return std::nullopt; }
    virtual ChatDialogHeaderViewController* header() const { return nullptr; }
    virtual void setDelegate(ChatDialogViewControllerDelegate* delegate) { _delegate = delegate; }
    ChatDialogViewControllerDelegate* delegate() const { return _delegate; }

    virtual void willCloseByManagerWindow() {}
    virtual void didShowByManagerWindow() {}
    virtual void didHideByManagerWindow() {}
    virtual void resetUnreadMessagesCount() {}
    virtual void updateTypingNotifications() {}

private:
    ChatDialogViewControllerDelegate* _delegate = nullptr;
};

// Makes the dialog of a contact for a host; installed once by whoever builds
// the full chat dialog. Unset: PlainChatTabDialog.
using ChatManagerDialogFactory =
    std::function<std::unique_ptr<ChatTabDialog>(const Desktop::PaneContext& context,
                                                 const Zorq::AgentContact& contact, bool isAuthRequest)>;
void SetChatManagerDialogFactory(ChatManagerDialogFactory factory);
std::unique_ptr<ChatTabDialog> MakeChatTabDialog(const Desktop::PaneContext& context, const Zorq::AgentContact& contact,
                                                 bool isAuthRequest);

class PlainChatTabDialog final : public ChatTabDialog {
public:
    PlainChatTabDialog(const Desktop::PaneContext& context, const Zorq::AgentContact& contact);
    ~PlainChatTabDialog() override;

    QWidget* view() const override;
    const Zorq::AgentContact* contact() const override;
    void setContact(const Zorq::AgentContact* contact) override;
    AccountConnection* accountConnection() const override;
    QImage statusImage() const override;
    QString statusText() const override;
    std::optional<bool> hasUnsentText() const override { return !_unsentText.isEmpty(); }
    ChatDialogHeaderViewController* header() const override { return _header.get(); }

    // Stands for the editor's text until the editor is here.
    void setUnsentText(const QString& text) { _unsentText = text; }
    // The area the messages take; it grows as the header shrinks.
    QWidget* messagesView() const { return _messagesView; }
    // A conference's members; null for anyone else.
    ChatDialogConferenceMembers* conferenceMembers() const { return _conferenceMembers.get(); }

private:
    QObjectOwner<QWidget> _view;
    QWidget* _messagesView = nullptr;
    std::unique_ptr<ChatDialogHeaderViewController> _header;
    std::unique_ptr<ChatDialogConferenceMembers> _conferenceMembers;  // conferences only
    QString _unsentText;
};
