#pragma once
// What the archive viewer asks of the rest of the client: the keyboard state
// of a click, the chat to quote into, questions, sheets and the save dialog.
// The shared object uses the desktop; tests install a recorder.
//
// The chat dialog is reached through ChatDialogCommands, so that this layer
// needs none of its headers.
#include <QString>
#include <Qt>

#include <functional>

class QWidget;

namespace Zorq {
class AgentContact;
}

namespace Desktop {

class ChatArchiveServices {
public:
    virtual ~ChatArchiveServices() = default;

    static ChatArchiveServices& shared();
    // Not owned; null returns to the application's.
    static void setShared(ChatArchiveServices* services);
    // How the application opens a chat (the delegate sets it): the dialog, or null.
    using ChatOpener = std::function<QWidget*(const Zorq::AgentContact& contact, int activationType, bool isAuthRequest)>;
    static void setChatOpener(ChatOpener opener);

    virtual Qt::KeyboardModifiers keyboardModifiers() const;
    virtual void beep();
    virtual QWidget* openChatForContact(const Zorq::AgentContact& contact, int activationType, bool isAuthRequest);
    virtual void appendTextToEditor(QWidget* dialog, const QString& text);
    virtual bool isSmsMode(QWidget* dialog);
    virtual void changeModeAction(QWidget* dialog);
    // A warning whose first button answers true.
    virtual bool confirm(QWidget* window, const QString& message, const QString& informative, const QString& yes,
                         const QString& no);
    virtual void showErrorSheet(QWidget* window, const QString& message, const QString& description, bool playSound);
    // The chosen file, or null when the dialog was cancelled.
    virtual QString chooseExportFile(QWidget* window, const QString& proposedName, const QString& title);
};

}  // namespace Desktop
