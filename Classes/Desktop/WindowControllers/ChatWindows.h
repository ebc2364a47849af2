#pragma once
// The application's chats: the full chat dialog in the tab hosts (the single
// window's chat pane, or the chat window of the classic layout), the archive
// viewer, the chats kept open across a quit, the chats of everything unread,
// and what the chat dialogs and their message lists ask of the application.
// Main thread only.
#include "Classes/Desktop/Views/WindowShowing.h"
#include <QStringList>

#include <functional>
#include <memory>

class AccountConnection;
class ChatManagerWindowController;
class CoreTimer;
class KelvorMacOSAppDelegate;
class QWidget;
class SmilePicker;

namespace Desktop {
class ChatArchiveServices;
struct ChatArchiveContext;
class ChatDialogServices;
class ChatDialogViewController;
class ChatMessagesServices;
}

namespace Zorq {
class AgentContact;
class AgentContactList;
}

class ChatWindows final {
public:
    // Account id -> contact ids of the chats open at the last quit, in the preferences.
    static constexpr const char* kClosedDialogsKey = "tolvane.agent.closedDialogsKey";
    static constexpr double kChatActivationCheckDelay = 0.1;

    explicit ChatWindows(KelvorMacOSAppDelegate& app);
    ~ChatWindows();
    ChatWindows(const ChatWindows&) = delete;
    ChatWindows& operator=(const ChatWindows&) = delete;

    // The full chat dialog in the tab hosts and the chat windows' services
    // (archive, profile, anti-spam page); before the core's members. Without
    // it (tests of the shell alone) the hosts show plain dialogs.
    void install();
    bool isInstalled() const { return _installed; }
    void uninstall();
    // The archive window's kind.
    void registerArchiveWindow();

    // Activation type 0 opens or finds the chat in the background, 1 brings it
    // forward. The chat's dialog; null when the contact cannot be shown.
    QWidget* openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest);
    // The contact's chat opened and brought forward; null when it cannot be shown.
    Desktop::ChatDialogViewController* openChatDialog(const Zorq::AgentContact& contact);
    // Null for a temporary contact (negative contact number): it has no archive.
    QWidget* openChatFullArchiveForContact(const Zorq::AgentContact& contact);
    // The chat dialog's SMS mode.
    void openSmsChatForContact(const Zorq::AgentContact& contact);
    // The file picker whose files go to the contact.
    void pickupFileAndSend(AccountConnection* account, const Zorq::AgentContact& contact);
    // Opens in the background the chats of every contact with something
    // unread and, for a user's action (`bringLatestForward`), brings the
    // latest forward unless the chat in front has unread messages too.
    void openChatsForAllUnreadMessages(bool bringLatestForward = true);
    // The number of chats open in the chat hosts.
    int numberOfChats() const;
    // Every chat of the hosts closed.
    void closeAll();
    // The chats of an account the application lets go close before the account goes.
    void closeChatsOfAccountsGone();
    // The account's chats close before its login changes: they are the old login's.
    void closeChatsOfAccount(const AccountConnection& account);
    void saveOpenedDialogs();
    // Reopens the saved chats whose contacts the list holds; the others stay saved.
    void openSavedDialogsFromContactList(const Zorq::AgentContactList& contactList);

    // What the chat dialogs, their message lists and the archive viewer ask
    // of the application: its own answers once installed, else the plain ones.
    Desktop::ChatDialogServices& dialogServices() const;
    Desktop::ChatMessagesServices& messagesServices() const;
    Desktop::ChatArchiveServices& archiveServices() const;
    // What the archive viewer may use: the preferences, the message list's and its own answers.
    Desktop::ChatArchiveContext archiveContext() const;

    // ---- activation ----
    // Soon after the application became active, the chat window in front hears of it.
    void scheduleActivationCheck();
    void cancelActivationCheck();
    bool isChatActivationCheckPending() const { return _activationCheckTimer != nullptr; }
    // The chat window in front, as a reopen request finds it.
    void notifyChatWindowOnActivation(ChatManagerWindowController& chat);

private:
    void closeChatsOfAccounts(const std::function<bool(const AccountConnection*)>& going);
    class Services;
    QStringList openedChatsContactIds(const AccountConnection& account) const;
    void activationCheck();

    KelvorMacOSAppDelegate& _app;
    // Live as long as the application: the windows made with them hold them.
    std::unique_ptr<Services> _services;
    std::unique_ptr<Desktop::ChatDialogServices> _plainDialogServices;
    std::unique_ptr<Desktop::ChatMessagesServices> _plainMessagesServices;
    std::unique_ptr<SmilePicker> _smiles;
    std::unique_ptr<Desktop::ChatArchiveServices> _archiveServices;
    std::unique_ptr<CoreTimer> _activationCheckTimer;
    bool _installed = false;
};
