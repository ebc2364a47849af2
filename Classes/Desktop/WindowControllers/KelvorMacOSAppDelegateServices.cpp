// What the chat windows ask of the application, answered by the delegate:
// the full chat dialog in the tab hosts, the file-sharing manager with the
// chat its picker opens, the archive, profile, authorization and anti-spam
// windows of the message list, the call layer, what shows the caller's call
// window for every call placed, and the incoming-call window.
#include "KelvorMacOSAppDelegate.h"
#include "ContactWindows.h"
#include "AccountWindows.h"

#include "MainWindowLayout.h"

#include "Classes/Desktop/Calls/CallWindowSupport.h"
#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "Classes/Desktop/Calls/VOIPVideoController.h"
#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"
#include "Classes/Desktop/FileSharing/FileSharingManager.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogServices.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogTab.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"
#include "Classes/Desktop/Views/CallPlacement.h"
#include "Classes/Desktop/Views/PendingWindows.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/Calls/CallLayer.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

class KelvorMacOSAppDelegate::ChatServices final : public Desktop::ChatDialogServices,
                                                   public Desktop::ChatMessagesServices {
public:
    explicit ChatServices(KelvorMacOSAppDelegate& d) : _d(d), _calls(callSettings(d))
    {
        Desktop::ChatDialogServices::setShared(this);
        Desktop::ChatMessagesServices::setShared(this);
    }
    ~ChatServices() override
    {
        if (&Desktop::ChatDialogServices::shared() == this)
            Desktop::ChatDialogServices::setShared(nullptr);
        if (&Desktop::ChatMessagesServices::shared() == this)
            Desktop::ChatMessagesServices::setShared(nullptr);
    }

    // ---- the chat dialog ----
    void openChatFullArchive(const Zorq::AgentContact& contact) override { _d.openChatFullArchiveForContact(contact); }
    // Both the dialog's and the message list's.
    void openContactInfoWindow(AccountConnection* account, const Zorq::AgentContact& contact) override
    {
        _d.contactWindows().openContactInfoWindowForAccountConnection(account, nullptr, contact);
    }

    // ---- the message list and its info panel ----
    void setOpenLinksInBackground(bool background) override { _d.setOpenLinksInBackground(background); }
    void showAuthorizationSheet(QWidget*, const Zorq::AgentContact& contact) override
    {
        _d.contactWindows().openContactAdditionWindowControllerForAccountConnection(_d.findAccountConnectionById(contact.accountId()),
                                                                   contact);
    }
    void openAntiSpamSettings() override
    {
        _d.windows().openSettingsWindowWithPage(QStringLiteral("AntispamSettingsViewController"));
    }

private:
    // A ringing call asks for attention through the main window.
    static VOIPCallSession::Settings callSettings(KelvorMacOSAppDelegate& d)
    {
        VOIPCallSession::Settings settings;
        settings.requestAttention = [&d] {
            if (QWidget* window = d.mainWindow().window())
                QApplication::alert(window);
        };
        return settings;
    }

    KelvorMacOSAppDelegate& _d;
    CallLayer _calls;
};

void KelvorMacOSAppDelegate::installChatWindows()
{
    if (_chatServices)
        return;
    Desktop::InstallChatDialogTabs();
    _chatServices = std::make_shared<ChatServices>(*this);
    // Every call the interface places shows its window in the contact's chat.
    Desktop::CallPlacement::setCallStarter([this](AccountConnection*, const Zorq::AgentContact& contact, bool withVideo) {
        Desktop::ChatDialogViewController* dialog = openChatDialog(contact);
        if (!dialog || !dialog->callsAndFiles())
            return false;
        dialog->callsAndFiles()->startCallWithWindow(withVideo);
        return true;
    });
    // Made before the accounts: each registers the manager with its client.
    Desktop::FileSharingManager::sharedManager().setChatOpener(
        [this](AccountConnection*, const Zorq::AgentContact& contact) { return openChatForContact(contact, 1, false); });
}

// The helper hears the accounts' clients made by then; answering opens the
// contact's chat, whose call window is prepared once the session has answered.
void KelvorMacOSAppDelegate::installCallWindows()
{
    if (!_chatServices || _incomingCalls)
        return;
    VOIPVideoController::install();
    _incomingCalls = std::make_shared<DesktopIncomingCallViewHelper>();
    _incomingCalls->setChatOpener([this](const QString& contactId) -> std::function<void()> {
        const Zorq::AgentContact* contact = CallWindows::contactOf(contactId);
        if (!contact)
            return {};
        QPointer<Desktop::ChatDialogViewController> dialog = openChatDialog(*contact);
        return [dialog] {
            if (dialog && dialog->callsAndFiles())
                dialog->callsAndFiles()->prepareVideoWindow();
        };
    });
}

void KelvorMacOSAppDelegate::uninstallChatWindows()
{
    _incomingCalls.reset();
    CallVideoController::setFactory(nullptr);
    if (!_chatServices)
        return;
    _chatServices.reset();
    Desktop::CallPlacement::setCallStarter(nullptr);
    SetChatManagerDialogFactory(nullptr);
    if (QCoreApplication::instance())
        Desktop::FileSharingManager::sharedManager().setChatOpener(nullptr);
}

Desktop::ChatDialogViewController* KelvorMacOSAppDelegate::openChatDialog(const Zorq::AgentContact& contact)
{
    auto* page = qobject_cast<Desktop::ChatDialogPage*>(openChatForContact(contact, 1, false));
    return page ? page->dialog() : nullptr;
}

void KelvorMacOSAppDelegate::openSmsChatForContact(const Zorq::AgentContact& contact)
{
    Desktop::ChatDialogViewController* dialog = openChatDialog(contact);
    if (dialog && !dialog->isSmsMode())
        dialog->changeModeAction();
}

void KelvorMacOSAppDelegate::pickupFileAndSend(AccountConnection* account, const Zorq::AgentContact& contact)
{
    Desktop::FileSharingManager::sharedManager().pickupFileAndSendWithAccountConnection(account, contact);
}
