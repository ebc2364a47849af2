/*
 * Opens chats and archives for the rest of the application and decides which host shows them: the
 * pane in the main window if there is one, otherwise the main account's chat window. Unread
 * messages, saved dialogs, archive quotes and file transfers all open their chats through
 * openChatForContact. install() connects the full services to the dialog tabs and the file sharing
 * manager, uninstall() withdraws them, and outside that span the plain services are handed out.
 * Ids of open chats are saved per account under one preferences key and taken off it again as
 * their chats reopen.
 */
#include "ChatWindows.h"

#include "AccountWindowController.h"
#include "AccountWindows.h"
#include "ChatArchiveManagerWindowController.h"
#include "ChatManagerWindowController.h"
#include "ContactWindows.h"
#include "DesktopCalls.h"
#include "KelvorMacOSAppDelegate.h"
#include "MainWindowLayout.h"

#include "Classes/Desktop/FileSharing/FileSharingManager.h"
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveServices.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogServices.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogTab.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/SmileSelectorsManagerViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/WindowShowing.h"

#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/SoundManager.h"

#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QSet>
#include <QWidget>

namespace {

// A temporary contact, whose messages the server has not confirmed, has a negative number.
bool isTemporaryContact(const Zorq::AgentContact& contact)
{
    // The text must parse as a whole number: "-5" counts as temporary, while "5", "abc" and an
    // empty text do not.
    bool ok = false;
    const qlonglong number = contact.contactNumber().toLongLong(&ok);
    return ok && number < 0;
}

}  // namespace

// One object answers both service interfaces, passing each request to the part of the application
// that handles it. It keeps just a reference to the delegate and looks the part up at each call,
// so the delegate must outlive it.
class ChatWindows::Services final : public Desktop::ChatDialogServices,
                                                   public Desktop::ChatMessagesServices {
public:
    explicit Services(KelvorMacOSAppDelegate& d)
        : ChatDialogServices(d.shell(), d.contactWindows().menuServices()), ChatMessagesServices(&d.manager()), _d(d)
    {
    }

    // ---- the chat dialog ----
    void playWakeUpSound() override
    {
        // Without a sound manager the wake-up stays silent.
        if (SoundManager* sounds = _d.manager().soundManager())
            sounds->playSoundOfType(SoundManager::kWakeUpSound, false);
    }
    void openChatFullArchive(const Zorq::AgentContact& contact) override
    {
        _d.chats().openChatFullArchiveForContact(contact);
    }
    // Both the dialog's and the message list's.
    void openContactInfoWindow(AccountConnection* account, const Zorq::AgentContact& contact) override
    {
        _d.contactWindows().openContactInfoWindowForAccountConnection(account, nullptr, contact);
    }

    // ---- the message list and its info panel ----
    void startCall(const Zorq::AgentContact& contact, bool withVideo) override
    {
        _d.calls().placeCall(nullptr, contact, withVideo);
    }
    void setOpenLinksInBackground(bool background) override { _d.setOpenLinksInBackground(background); }
    void showAuthorizationSheet(QWidget*, const Zorq::AgentContact& contact) override
    {
        // The contact carries its account's id, from which the connection is looked up here.
        _d.contactWindows().openContactAdditionWindowControllerForAccountConnection(
            _d.manager().findAccountConnectionById(contact.accountId()), contact);
    }
    void openAntiSpamSettings() override
    {
        _d.windows().openSettingsWindowWithPage(QStringLiteral("AntispamSettingsViewController"));
    }

private:
    KelvorMacOSAppDelegate& _d;
};

// The delegate's shell, contact windows and manager are used during construction, so they must
// exist before this object is made. The chats, calls and windows parts are reached only when a
// service is called.
ChatWindows::ChatWindows(KelvorMacOSAppDelegate& app)
    : _app(app),
      _services(std::make_unique<Services>(app)),
      _plainDialogServices(
          std::make_unique<Desktop::ChatDialogServices>(app.shell(), app.contactWindows().menuServices())),
      _plainMessagesServices(std::make_unique<Desktop::ChatMessagesServices>(&app.manager())),
      // The archive quotes into the chats, and switches them to SMS.
      _smiles(std::make_unique<SmilePicker>()),
      _archiveServices(std::make_unique<Desktop::ChatArchiveServices>(
          app.shell(), [this](const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest) {
              return openChatForContact(contact, cause, isAuthRequest);
          }))
{
}

// The opener given to the shared file sharing manager captures this, and that manager is not owned
// here, so it must be withdrawn before the members go.
ChatWindows::~ChatWindows()
{
    uninstall();
}

void ChatWindows::install()
{
    if (_installed)
        return;
    _installed = true;
    // The same object is passed twice, once for each of its interfaces. Dialogs opened from now on
    // work with it, so it has to outlive them.
    Desktop::InstallChatDialogTabs(*_services, *_services, *_smiles, _app.calls().windowContext());
    // Made before the accounts: each registers the manager with its client.
    Desktop::FileSharingManager& files = Desktop::FileSharingManager::sharedManager();
    files.setChatOpener(
        [this](AccountConnection*, const Zorq::AgentContact& contact) { return openChatForContact(contact, Desktop::ShowCause::UserAsked, false); });
    // The chats' transfers and drops go to it.
    _services->Desktop::ChatDialogServices::setFileSharing(&files);
    // Both bases have a setFileSharing, so each call names the base it means; an unqualified call
    // would be ambiguous.
    _services->Desktop::ChatMessagesServices::setFileSharing(&files);
    // The plain services get the manager too, because they are handed out again after uninstall().
    _plainDialogServices->setFileSharing(&files);
    _plainMessagesServices->setFileSharing(&files);
}

void ChatWindows::uninstall()
{
    if (!_installed)
        return;
    _installed = false;
    SetChatManagerDialogFactory(nullptr);
    // Once the application object is gone the shared manager is left untouched.
    if (QCoreApplication::instance())
        Desktop::FileSharingManager::sharedManager().setChatOpener(nullptr);
}

void ChatWindows::registerArchiveWindow()
{
    // The context is built when the window is made, not at registration, so it takes the message
    // services in force at that moment.
    _app.windows().registerWindowControllerClass(QString::fromLatin1(AccountWindows::kChatArchiveWindow),
                                                 [this] { return new ChatArchiveManagerWindowController(archiveContext()); });
}

Desktop::ChatDialogServices& ChatWindows::dialogServices() const
{
    // The full services are given out only between install() and uninstall(); callers should ask
    // again rather than keep the reference across either.
    if (_installed)
        return *_services;
    return *_plainDialogServices;
}

Desktop::ChatMessagesServices& ChatWindows::messagesServices() const
{
    if (_installed)
        return *_services;
    return *_plainMessagesServices;
}

Desktop::ChatArchiveServices& ChatWindows::archiveServices() const
{
    return *_archiveServices;
}

Desktop::ChatArchiveContext ChatWindows::archiveContext() const
{
    return {{_app.manager(), _app.manager().dataHolder(), messagesServices()}, *_archiveServices};
}

int ChatWindows::numberOfChats() const
{
    // The chat window answers alone if it exists, and the pane is asked only without it. With
    // neither, the count is 0.
    if (ChatManagerWindowController* chat = _app.windows().mainChatWindowController())
        return chat->numberOfTabs();
    IndependentChatManagerViewController* pane = _app.mainWindow().chatManagerViewController();
    return pane ? pane->numberOfChats() : 0;
}

void ChatWindows::closeAll()
{
    if (IndependentChatManagerViewController* pane = _app.mainWindow().chatManagerViewController()) {
        // The loop ends when no dialog is selected, so each call has to take a tab away. Passing
        // null leaves the choice of dialog to the pane, and false is passed because the main
        // window must not close with its last chat.
        while (pane->selectedDialog())
            pane->closeTabViewItemForDialog(nullptr, false);
    } else if (ChatManagerWindowController* chat = _app.windows().mainChatWindowController()) {
        chat->close();
    }
}

void ChatWindows::closeChatsOfAccountsGone()
{
    // The account is looked up among the live connections and nothing is read from it here, so the
    // test also suits a pointer whose account is already gone.
    closeChatsOfAccounts([](const AccountConnection* account) { return !IsLiveAccountConnection(account); });
}

void ChatWindows::closeChatsOfAccount(const AccountConnection& account)
{
    // Accounts are compared by address, so another connection with the same account id keeps its
    // chats.
    closeChatsOfAccounts([&account](const AccountConnection* each) { return each == &account; });
}

void ChatWindows::closeChatsOfAccounts(const std::function<bool(const AccountConnection*)>& going)
{
    // Both hosts are asked, unlike in closeAll, where a pane in the main window leaves the chat
    // window alone.
    if (IndependentChatManagerViewController* pane = _app.mainWindow().chatManagerViewController())
        pane->closeChatsOfAccounts(going);
    ChatManagerWindowController* chat = _app.windows().mainChatWindowController();
    // The chat window may exist before its content is loaded; its pane is null then and there is
    // nothing to close.
    if (IndependentChatManagerViewController* pane = chat ? chat->chatManagerViewController() : nullptr)
        pane->closeChatsOfAccounts(going);
}

void ChatWindows::scheduleActivationCheck()
{
    // Replacing the handle cancels a check still pending.
    _activationCheckTimer =
        CoreClock::current().schedule(kChatActivationCheckDelay, false, [this] { activationCheck(); });
}

void ChatWindows::cancelActivationCheck()
{
    _activationCheckTimer.reset();
}

// Returns the view of the contact's chat, or null when no host could show it. The cause decides
// how far windows come forward: a chat the user asked for activates its window, one opened by an
// event does not.
QWidget* ChatWindows::openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest)
{
    MainWindowLayout& main = _app.mainWindow();
    QWidget* dialog = nullptr;
    if (IndependentChatManagerViewController* pane = main.chatManagerViewController()) {
        ChatTabDialog* opened = pane->addUserChat(contact, cause, isAuthRequest);
        dialog = opened ? opened->view() : nullptr;
        if (dialog && cause == Desktop::ShowCause::UserAsked)
            main.showAndActivateWindow(main.window(), false);
        return dialog;
    }
    // A new chat window comes up below as the activation says: a chat opened
    // in the background leaves the keyboard where the user types.
    AccountWindowController* chat =
        _app.windows().mainAccountWindow(QString::fromLatin1(AccountWindows::kChatWindow), false);
    // No chat window could be had, so there is no host left to try.
    if (!chat)
        return nullptr;
    dialog = chat->addUserChat(contact, cause, isAuthRequest);
    // A standalone dialog's own window was shown by the host; the tab window stays hidden.
    if (_app.manager().dataHolder().useStandaloneChatDialogs())
        return dialog;
    if (cause == Desktop::ShowCause::UserAsked)
        main.showAndActivateWindow(chat, false);
    else if (chat->window())  // in the background: the windows as the user left them
        Desktop::ShowWindow(*chat->window(), Desktop::ShowCause::Event, main.applicationView());
    return dialog;
}

QWidget* ChatWindows::openChatFullArchiveForContact(const Zorq::AgentContact& contact)
{
    // Such a contact gets no archive window, and the caller receives null.
    if (isTemporaryContact(contact))
        return nullptr;
    AccountWindowController* archive =
        _app.windows().mainAccountWindow(QString::fromLatin1(AccountWindows::kChatArchiveWindow));
    return archive ? archive->addUserChat(contact, Desktop::ShowCause::UserAsked, false) : nullptr;
}

// Opens a chat for each contact with unread messages or authorization requests, all as events so
// that no window takes the keyboard. Afterwards, if asked to, it brings the most recently written
// one forward, unless the chat in front is itself unread.
void ChatWindows::openChatsForAllUnreadMessages(bool bringLatestForward)
{
    ApplicationManager& manager = _app.manager();
    const Zorq::AgentContact* latest = nullptr;
    for (AccountConnection* account : manager.accountConnections()) {
        const Zorq::AgentContactList* list = account->contactList();
        if (!list)
            continue;
        for (qsizetype i = 0; i < list->users().count(); ++i) {
            const Zorq::AgentContact* contact = list->users().at(i);
            if (!contact || contact->isRemoved())
                continue;
            const bool messages = account->counters().read(contact->getId()).unreadChat > 0;
            // Messages take precedence over requests: 2 unread messages and 1 request open a
            // normal chat, 0 and 1 open an authorization request, and 0 and 0 skip the contact.
            if (!messages && account->counters().read(contact->getId()).unreadAuth <= 0)
                continue;
            openChatForContact(*contact, Desktop::ShowCause::Event, !messages);
            // The comparison is strict, so of two contacts with the same time the first one found
            // stays the latest.
            if (!latest || contact->lastMessageTime() > latest->lastMessageTime())
                latest = contact;
        }
    }
    if (!latest || !bringLatestForward)
        return;
    // The chat in front keeps its place while it has something unread itself.
    const ChatTabDialog* selected = nullptr;
    IndependentChatManagerViewController* pane = _app.mainWindow().chatManagerViewController();
    if (pane)
        selected = pane->selectedDialog();
    else if (ChatManagerWindowController* chat = _app.windows().mainChatWindowController())
        selected = chat->chatManagerViewController() ? chat->chatManagerViewController()->selectedDialog() : nullptr;
    // A pane with nothing selected ends the matter here, whereas a chat window with nothing
    // selected goes on to bring the latest chat forward.
    if (!selected && pane)
        return;
    if (selected) {
        AccountConnection* account =
            manager.findAccountConnectionById(IndependentChatManagerViewController::accountConnectionIdOfDialog(*selected));
        const QString contactId = IndependentChatManagerViewController::contactIdOfDialog(*selected);
        const ContactCounters counters = account ? account->counters().read(contactId) : ContactCounters();
        if (counters.unreadChat > 0 || counters.unreadAuth > 0)
            return;
    }
    AccountConnection* account = manager.findAccountConnectionById(latest->accountId());
    // The chat was already opened above as an event; opening it again as asked by the user is what
    // activates its window.
    openChatForContact(*latest, Desktop::ShowCause::UserAsked,
                       account && account->counters().read(latest->getId()).unreadChat <= 0);
}

QStringList ChatWindows::openedChatsContactIds(const AccountConnection& account) const
{
    // The chat hosts hold every account's chats: each connection saves its own.
    if (IndependentChatManagerViewController* pane = _app.mainWindow().chatManagerViewController())
        return pane->openedChatsContactIds(account.accountConnectionId());
    if (ChatManagerWindowController* chat = _app.windows().mainChatWindowController())
        return chat->openedChatsContactIds(account.accountConnectionId());
    // With neither host present no chat is open.
    return {};
}

// Merges the open chats of each account into the ids saved earlier, then writes the whole map back
// once.
void ChatWindows::saveOpenedDialogs()
{
    QVariantMap saved = _app.manager().dataHolder().dictionaryForKey(QString::fromLatin1(kClosedDialogsKey));
    for (AccountConnection* account : _app.manager().accountConnections()) {
        // The account id is the key in the map, so a connection without one has nowhere to be
        // saved.
        if (account->accountId().isEmpty())
            continue;
        const QStringList open = openedChatsContactIds(*account);
        // An account with no open chats keeps the ids it had, which may still be waiting to be
        // reopened.
        if (open.isEmpty())
            continue;
        // With A and B open and B and C saved before, the result is A, B, C.
        QStringList ids = open;
        // An id saved before and open again is kept once, in front.
        for (const QString& id : saved.value(account->accountId()).toStringList()) {
            if (!ids.contains(id))
                ids << id;
        }
        saved.insert(account->accountId(), ids);
    }
    _app.manager().dataHolder().setObject(saved, QString::fromLatin1(kClosedDialogsKey));
}

// Reopens the saved chats whose contacts are in the given list and keeps the other ids for a later
// call, so it can be run once for each list that arrives.
void ChatWindows::openSavedDialogsFromContactList(const Zorq::AgentContactList& contactList)
{
    AgentDataHolder& preferences = _app.manager().dataHolder();
    const QVariant stored = preferences.userDefaults().objectForKey(QString::fromLatin1(kClosedDialogsKey)).toVariant();
    // A missing value or one of another type is left as it is, with nothing opened or written.
    if (stored.typeId() != QMetaType::QVariantMap)
        return;
    QVariantMap saved = stored.toMap();
    QSet<QString> seen;
    for (AccountConnection* account : _app.manager().accountConnections()) {
        const QString accountId = account->accountId();
        // Connections can share an account id. Its ids are handled once, because a second pass
        // would try again those that just failed.
        if (accountId.isEmpty() || seen.contains(accountId))
            continue;
        seen.insert(accountId);
        const QStringList ids = saved.value(accountId).toStringList();
        if (ids.isEmpty())
            continue;
        QStringList remaining;
        for (const QString& id : ids) {
            const Zorq::AgentContact* contact = contactList.findContact(id);
            // An id is kept when its contact is not in this list or its chat did not open. From A,
            // B and C, with B not in the list and C failing to open, B and C remain.
            if (!contact || !openChatForContact(*contact, Desktop::ShowCause::Event, false))
                remaining << id;
        }
        // An account with nothing left loses its entry, so no empty lists pile up in the
        // preferences.
        if (remaining.isEmpty())
            saved.remove(accountId);
        else
            saved.insert(accountId, remaining);
    }
    preferences.setObject(saved, QString::fromLatin1(kClosedDialogsKey));
}

void ChatWindows::activationCheck()
{
    // The handle is dropped before the notification, so that a check scheduled during it is not
    // cancelled here.
    _activationCheckTimer.reset();
    if (ChatManagerWindowController* chat = _app.windows().mainChatWindowController())
        notifyChatWindowOnActivation(*chat);
}

void ChatWindows::notifyChatWindowOnActivation(ChatManagerWindowController& chat)
{
    // With standalone dialogs the tab window is hidden and cannot be the active one, so the pane
    // is told without that test. Otherwise the window is told only if it is in front, and chats
    // behind other windows stay unread.
    if (_app.manager().dataHolder().useStandaloneChatDialogs())
        chat.notifyKeyDialogWindowOnActivation();
    else if (chat.window()->isActiveWindow())
        chat.windowDidBecomeKey();
}

Desktop::ChatDialogViewController* ChatWindows::openChatDialog(const Zorq::AgentContact& contact)
{
    // The cast gives null both when no chat opened and when the view is not a ChatDialogPage, so
    // callers have one case to test.
    auto* page = qobject_cast<Desktop::ChatDialogPage*>(openChatForContact(contact, Desktop::ShowCause::UserAsked, false));
    return page ? page->dialog() : nullptr;
}

void ChatWindows::openSmsChatForContact(const Zorq::AgentContact& contact)
{
    Desktop::ChatDialogViewController* dialog = openChatDialog(contact);
    // The mode is tested first, so a dialog already in SMS mode is left alone.
    if (dialog && !dialog->isSmsMode())
        dialog->changeModeAction();
}

void ChatWindows::pickupFileAndSend(AccountConnection* account, const Zorq::AgentContact& contact)
{
    Desktop::FileSharingManager::sharedManager().pickupFileAndSendWithAccountConnection(account, contact);
}
