#pragma once
// What the contact windows ask of the application, which lies in a layer
// above them: chats, the other contact windows, alerts and window styling.
// Each contact window is given the application's answer when it is made; this
// class itself does nothing (a view shown alone), and tests give a recorder.
// Account operations (add, modify, delete, posts, links) go to the
// application manager it carries.
#include "Classes/Desktop/Views/WindowShowing.h"
#include <QString>

class AccountConnection;
class ApplicationManager;
class BaloonView;
class BlogEditorWindowController;
class QWidget;

namespace Zorq {
class AgentContact;
class AgentContactInfo;
}  // namespace Zorq

namespace Desktop {

class ContactWindowsServices {
public:
    virtual ~ContactWindowsServices() = default;

    // The running application's manager; null for a view shown alone.
    virtual ApplicationManager* application() const { return nullptr; }

    // Activation type 1 brings the chat forward. The chat's dialog (its
    // ChatDialogCommands switch SMS mode); null when the contact cannot be shown.
    virtual QWidget* openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest)
    {
        return nullptr;
    }
    // The account's profile window for the profile, else for the contact.
    virtual void openContactInfoWindow(AccountConnection* account, const Zorq::AgentContactInfo* contactInfo,
                                       const Zorq::AgentContact& contact)
    {
    }
    // The contact's whole chat archive.
    virtual void openChatFullArchiveForContact(const Zorq::AgentContact& contact) {}
    // A new micro-post editor grown out of the balloon; null when none opened.
    virtual BlogEditorWindowController* openBlogEditorWindowInWindow(QWidget* window, AccountConnection* account,
                                                                     BaloonView* baloonView,
                                                                     const Zorq::AgentContact* originator)
    {
        return nullptr;
    }
    // The application's error alert (or notice).
    virtual void showErrorAlertMessage(const QString& text) {}
    // A warning sheet on the window; with the sound also a notice when the window is not the main one.
    virtual void showErrorSheetForWindow(QWidget* window, const QString& message, const QString& description,
                                         bool playSound)
    {
    }
    virtual void prepareWindowBackground(QWidget* window) {}
    virtual void showAndActivateWindow(QWidget* window, bool ignoreAppHiddenStatus) {}
};

}  // namespace Desktop
