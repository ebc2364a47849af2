#pragma once
// What the chat dialog asks of the rest of the client: the error sheet, file
// uploads, the archive window, the system beep and whether the application
// is in front. This class reaches the application through the shell and the
// contact menus it is given (the archive window only once the application
// answers with its own); a dialog is given its answer when it is made, tests
// give a recorder.
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"

#include <QString>

class AccountConnection;
class AgentDataHolder;
class ContactMenuServices;
class DesktopShell;
class FileSharingManager;
class QWidget;
class SmilePicker;
class VOIPSession;

namespace Zorq {
class AgentContact;
}

namespace Desktop {

struct CallWindowContext;

class ChatDialogServices {
public:
    // Uploads go to `files` (not owned); null: nothing is sent.
    ChatDialogServices(DesktopShell& shell, ContactMenuServices& contactMenus, ::FileSharingManager* files = nullptr);
    virtual ~ChatDialogServices() = default;
    void setFileSharing(::FileSharingManager* files) { _files = files; }

    // A window-modal alert with the error sound.
    virtual void showError(QWidget* window, const QString& message, const QString& description);
    // Sends the file through the file-hosting service (`flag` as the upload's own).
    virtual void uploadFile(const QString& path, AccountConnection* account, const Zorq::AgentContact& contact,
                            bool flag);
    virtual void openChatFullArchive(const Zorq::AgentContact& contact);
    // The contact's profile window (where phones are added), when the application offers one.
    virtual void openContactInfoWindow(AccountConnection* account, const Zorq::AgentContact& contact);
    virtual void beep();
    // The wake-up sound, once (the sound preferences may silence it).
    virtual void playWakeUpSound();
    // Shakes the window in place.
    virtual void shakeWindow(QWidget* window);
    // One of the application's windows is active.
    virtual bool isApplicationActive() const;

private:
    DesktopShell& _shell;
    ContactMenuServices& _contactMenus;
    ::FileSharingManager* _files;
};

// What a chat dialog may use, given when it is made: the preferences store,
// the answers above, those of its message list, the smile picker the dialogs
// share, and for its call window the call session and the call windows'
// context (Classes/Desktop/Calls/CallWindowContext.h).
struct ChatDialogContext {
    ApplicationManagerInterface& application;
    AgentDataHolder& preferences;
    ChatDialogServices& services;
    ChatMessagesServices& messages;
    SmilePicker& smiles;
    VOIPSession& calls;
    const CallWindowContext& callWindows;

    ChatMessagesContext messagesContext() const { return {application, preferences, messages}; }
};

}  // namespace Desktop
