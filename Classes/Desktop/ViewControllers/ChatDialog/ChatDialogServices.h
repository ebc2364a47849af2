#pragma once
// What the chat dialog asks of the rest of the client: the error sheet, file
// uploads, the archive window, the system beep and whether the application
// is in front. The shared object reaches the application (the archive window
// once the application installs its own); tests install a recorder.
#include <QString>

class AccountConnection;
class QWidget;

namespace Zorq {
class AgentContact;
}

namespace Desktop {

class ChatDialogServices {
public:
    virtual ~ChatDialogServices() = default;

    static ChatDialogServices& shared();
    // Not owned; null returns to the application's.
    static void setShared(ChatDialogServices* services);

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
};

}  // namespace Desktop
