#pragma once
// What the archive viewer asks of the rest of the client: the keyboard state
// of a click, the chat to quote into, questions, sheets and the save dialog.
// The application makes one over the desktop and its shell, and gives it to
// each archive viewer it makes; tests give a recorder.
//
// The chat dialog is reached through ChatDialogCommands, so that this layer
// needs none of its headers.
#include "Classes/Desktop/Views/WindowShowing.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"

#include <QString>
#include <Qt>

#include <functional>

class DesktopShell;
class QWidget;

namespace Zorq {
class AgentContact;
}

namespace Desktop {

class ChatArchiveServices {
public:
    // How the application opens a chat: the dialog, or null.
    using ChatOpener = std::function<QWidget*(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest)>;

    // Error sheets go to the shell; without an opener no chat opens.
    explicit ChatArchiveServices(DesktopShell& shell, ChatOpener opener = {});
    virtual ~ChatArchiveServices() = default;

    virtual Qt::KeyboardModifiers keyboardModifiers() const;
    virtual void beep();
    virtual QWidget* openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest);
    virtual void appendTextToEditor(QWidget* dialog, const QString& text);
    virtual bool isSmsMode(QWidget* dialog);
    virtual void changeModeAction(QWidget* dialog);
    // The question before messages go for good: the first button answers
    // true, the second is the default.
    virtual bool confirm(QWidget* window, const QString& message, const QString& informative, const QString& yes,
                         const QString& no);
    virtual void showErrorSheet(QWidget* window, const QString& message, const QString& description, bool playSound);
    // The chosen file, or null when the dialog was cancelled.
    virtual QString chooseExportFile(QWidget* window, const QString& proposedName, const QString& title);

private:
    DesktopShell& _shell;
    ChatOpener _chatOpener;
};

// What an archive viewer may use, given when it is made: what its message
// list may use, and the answers above.
struct ChatArchiveContext {
    ChatMessagesContext messages;
    ChatArchiveServices& services;
};

}  // namespace Desktop
