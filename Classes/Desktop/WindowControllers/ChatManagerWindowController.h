#pragma once
// The chat window of the classic layout: one window holding the chats of every
// account in tabs, registered under the main account's connection id. Its
// content is the same tabbed chat pane the single window shows on its right.
#include "AccountWindowController.h"

#include <QStringList>

class IndependentChatManagerViewController;

class ChatManagerWindowController : public AccountWindowController {
public:
    static constexpr const char* kClassName = "ChatManagerWindowController";

    explicit ChatManagerWindowController(QString className = QString::fromLatin1(kClassName));
    ~ChatManagerWindowController() override;

    // Null until the window is loaded.
    IndependentChatManagerViewController* chatManagerViewController() const { return _pane.get(); }

    QWidget* addUserChat(const Zorq::AgentContact& contact, int activationType, bool isAuthRequest) override;
    // Contact ids of the open chats of one account connection, in tab order.
    virtual QStringList openedChatsContactIds(const QString& accountConnectionId) const;
    virtual int numberOfTabs() const;

    // The application became active with this window in front: the chat in
    // front counts as read. Standalone dialog windows are told the same way.
    virtual void windowDidBecomeKey() {}
    virtual void notifyKeyDialogWindowOnActivation() {}
    // Brings every standalone dialog window forward.
    virtual void showAndActivateDialodWindows() {}

protected:
    std::unique_ptr<QWidget> loadWindow() override;

private:
    std::unique_ptr<IndependentChatManagerViewController> _pane;
};
