// What the contact list's menus open, passed to the delegate, and the
// conference window in the account window table.
#include "KelvorMacOSAppDelegate.h"

#include "AccountWindowController.h"
#include "Statuses/OnlineStatusToolbarViewController.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/ContactAdditionRequestWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactListToolbarViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/ViewControllers/NewConferenceWindowController.h"
#include "Classes/Desktop/Views/PendingWindows.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QDialog>
#include <QLineEdit>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The conference window in the window table: its own window lives inside the table's.
class NewConferenceAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    explicit NewConferenceAccountWindow(KelvorMacOSAppDelegate& app)
        : AccountWindowController(QString::fromLatin1(KelvorMacOSAppDelegate::kNewConferenceWindow)),
          _controller(app, nullptr)
    {
        _controller.setCloseHandler([this] { close(); });
    }

protected:
    std::unique_ptr<QWidget> loadWindow() override
    {
        _controller.setAccountConnection(accountConnection());
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(_controller.window());
        window->setWindowTitle(_controller.window()->windowTitle());
        window->resize(640, 480);
        return window;
    }

private:
    NewConferenceWindowController _controller;
};

}  // namespace

// The menus' commands, passed to the delegate's windows.
class KelvorMacOSAppDelegate::ContactMenuBridge final : public ContactMenuServices {
public:
    explicit ContactMenuBridge(KelvorMacOSAppDelegate& d) : _d(d) { ContactMenuServices::setShared(this); }
    ~ContactMenuBridge() override
    {
        if (&ContactMenuServices::shared() == this)
            ContactMenuServices::setShared(nullptr);
    }

    void openChatForContact(const Zorq::AgentContact& contact, int activationType, bool isAuthRequest) override
    {
        _d.openChatForContact(contact, activationType, isAuthRequest);
    }
    void openSmsChatForContact(const Zorq::AgentContact& contact) override { _d.openSmsChatForContact(contact); }
    void openChatFullArchiveForContact(const Zorq::AgentContact& contact) override
    {
        _d.openChatFullArchiveForContact(contact);
    }
    void openContactInfoWindow(AccountConnection* account, const Zorq::AgentContact& contact) override
    {
        _d.openContactInfoWindowForAccountConnection(account, nullptr, contact);
    }
    void openContactAdditionWindow(AccountConnection* account, const Zorq::AgentContact& contact) override
    {
        _d.openContactAdditionWindowControllerForAccountConnection(account, contact);
    }
    void pickupFileAndSend(AccountConnection* account, const Zorq::AgentContact& contact) override
    {
        _d.pickupFileAndSend(account, contact);
    }
    void openContactAdditionRequest(AccountConnection*, const Zorq::AgentContact& contact, QWidget* window) override
    {
        // A sheet on the window; the controller goes when the sheet ends.
        auto* request = new ContactAdditionRequestWindowController;
        request->setContact(&contact);
        QObject::connect(request->window(), &QDialog::finished, request, &QObject::deleteLater);
        request->showForWindow(window);
    }
    void showErrorSheet(QWidget* window, const QString& message, const QString& description, bool playSound) override
    {
        _d.showErrorSheetForWindow(window, message, description, playSound);
    }

private:
    KelvorMacOSAppDelegate& _d;
};

void KelvorMacOSAppDelegate::installContactListEditing()
{
    _contactMenuBridge = std::make_shared<ContactMenuBridge>(*this);
    registerWindowControllerClass(QString::fromLatin1(kNewConferenceWindow),
                                  [this] { return new NewConferenceAccountWindow(*this); });
}

void KelvorMacOSAppDelegate::openConferenceMembersEditor(const Zorq::AgentContact& conference,
                                                         AccountConnection* account, QWidget* window)
{
    if (!account)
        return;
    // Only after the menu's check that this user may change the members.
    ContactMenuProcessor check(*this);
    check.setAccountConnection(account);
    check.setParentConferenceId(conference.getId());
    check.setWindow(window);
    if (!check.confirmAbilityConferenceMembersChanging())
        return;
    auto* editor = new NewConferenceWindowController(*this, nullptr);
    editor->setAccountConnection(account);
    editor->setConference(&conference);
    editor->showModalForWindow(window);
}

#include "KelvorMacOSAppDelegateContactList.moc"
