#pragma once
// The contact windows as the application opens them: the profile, the
// add-contact and authorization window, the micro-post editor, the people
// search, the birthday reminder, the visibility lists and the conference
// window, each a kind of the account window table; and what these windows and
// the contact list's menus ask of the application. Main thread only.
#include "Platform/QObjectOwner.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class AccountConnection;
class AccountWindowController;
class ContactMenuServices;
class KelvorMacOSAppDelegate;
class NewConferenceWindowController;
class QWidget;

namespace Desktop {
class ContactWindowsServices;
}

namespace Zorq {
class AgentContact;
class AgentContactInfo;
}

class ContactWindows final {
public:
    // Registers the kinds and answers the contact windows' and menus' services.
    explicit ContactWindows(KelvorMacOSAppDelegate& app);
    ~ContactWindows();
    ContactWindows(const ContactWindows&) = delete;
    ContactWindows& operator=(const ContactWindows&) = delete;

    // Each brings an open window of its kind forward or makes, registers and shows one.
    AccountWindowController* openSearchContactParamsWindowForAccount(AccountConnection* account);
    AccountWindowController* openContactAdditionWindowControllerForAccountConnection(AccountConnection* account,
                                                                                   const Zorq::AgentContact& contact);
    // With a profile it shows the profile, else the contact.
    AccountWindowController* openContactInfoWindowForAccountConnection(AccountConnection* account,
                                                                       const Zorq::AgentContactInfo* contactInfo,
                                                                       const Zorq::AgentContact& contact);
    AccountWindowController* openVisibilityListWindow();
    AccountWindowController* openNewConferenceWindowForAccountConnection(AccountConnection* account);
    // The conference window editing the conference's members, a sheet on the window.
    void openConferenceMembersEditor(const Zorq::AgentContact& conference, AccountConnection* account, QWidget* window);
    AccountWindowController* openCongratulationWindowForContact(const Zorq::AgentContact& contact,
                                                               AccountConnection* account);
    // A new birthday reminder of its own (not in the window table), brought up as an event's window.
    // True when it came up where the user sees it: up, and no other window of the application (the one
    // the user works in, which it stays below) has the keyboard.
    bool openBirthdayReminderForContact(const Zorq::AgentContact& contact, AccountConnection* account);
    // The reminders that are up come in front of the user's window, without the keyboard: nothing
    // else can tell the user of them (no notification server, no tray). Those waiting stay waiting.
    void bringBirthdayRemindersForward();
    // A new editor each time: the account's open one is closed. Without a
    // window the contact-list pane opens it from the account's header.
    AccountWindowController* openBlogEditorWindowInWindow(QWidget* window, AccountConnection* account,
                                                          QWidget* baloonView, const Zorq::AgentContact& originator);

    // The windows outside the window table (the reminders, the members' sheets) of
    // the accounts `going` answers true for (by connection id) close.
    void closeWindowsOfAccounts(const std::function<bool(const QString& connectionId)>& going);

    // What the contact windows and the contact list's menus ask of the application.
    Desktop::ContactWindowsServices& windowServices() const;
    ContactMenuServices& menuServices() const;

private:
    class ContactWindowsBridge;
    class ContactMenuBridge;
    // The contact-list pane's header of the account opens the editor from its balloon; false when it has none.
    bool openBlogEditorFromHeader(AccountConnection* account, const Zorq::AgentContact& originator);

    KelvorMacOSAppDelegate& _app;
    std::unique_ptr<ContactWindowsBridge> _windowsBridge;
    std::unique_ptr<ContactMenuBridge> _menuBridge;
    // Birthday reminders on their own: each window deletes itself as it
    // closes; those still open go first, while the services they use are here.
    std::vector<QObjectOwner<QWidget>> _birthdayReminders;
    // The members' sheets open, each with its account's connection id; a sheet deletes itself as it ends.
    std::vector<std::pair<QPointer<NewConferenceWindowController>, QString>> _membersEditors;
};
