#pragma once
// The add-contact flow for a profile (a search result or an open profile):
// a person already listed is offered the chat, an ignored one the way back
// off the ignore list, anyone else gets the addition window as a sheet on the
// parent window. The manager keeps its own copy of the profile and looks the
// account up by id each time, so a new search reply or a main-account change
// leaves nothing dangling.
#include "ContactAdditionRequestWindowController.h"
#include "Platform/QObjectOwner.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class AccountConnection;

class QWidget;

namespace Desktop {
class ContactWindowsServices;
}

namespace Zorq {
class AgentContactInfo;
}

class ManagerOfAdditionTheContact;

class ManagerOfAdditionTheContactDelegate {
public:
    virtual ~ManagerOfAdditionTheContactDelegate() = default;
    virtual void managerOfAdditionTheContact(ManagerOfAdditionTheContact* manager, bool finishAddContactSuccess) {}
    virtual void managerOfAdditionTheContactDidOpenChatWindow(ManagerOfAdditionTheContact* manager) {}
};

class ManagerOfAdditionTheContact final : public QObject, public ContactAdditionRequestWindowControllerDelegate {
    Q_OBJECT
public:
    // The alerts' contexts.
    enum AlertContext : int { kAlreadyListed = 1, kIgnored = 2 };

    ManagerOfAdditionTheContact(Desktop::ContactWindowsServices& services, AccountConnection* account,
                                const Zorq::AgentContactInfo& contactInfo, QWidget* parentWindow,
                                QObject* parent = nullptr);
    ~ManagerOfAdditionTheContact() override;

    AccountConnection* accountConnection() const;
    void setAccountConnection(AccountConnection* account);
    const Zorq::AgentContactInfo& contactInfo() const { return *_contactInfo; }
    void setContactInfo(const Zorq::AgentContactInfo& contactInfo);
    QWidget* parentWindow() const { return _parentWindow; }
    ManagerOfAdditionTheContactDelegate* delegate() const { return _delegate; }
    // Not owned.
    void setDelegate(ManagerOfAdditionTheContactDelegate* delegate) { _delegate = delegate; }

    void tryAddContact();
    // The alert's end: the first button is 1000, the second 1001.
    void alertDidEnd(int returnCode, int context);

    // The open alert, or null; the addition window once made.
    QMessageBox* alert() const { return _alert; }
    ContactAdditionRequestWindowController* additionWindow() const { return _additionWindow.get(); }

    void contactAdditionRequestWindowController(ContactAdditionRequestWindowController* controller,
                                                bool userSendRequest) override;

private:
    // What the window asks of the application.
    Desktop::ContactWindowsServices& _services;
    const Zorq::AgentContact* findContactInAccountContactList() const;
    const Zorq::AgentContact* findContactInAccountIgnoreList() const;
    void restoreFromIgnored();
    void tryAgainLater();
    void showAlert(const char* messageKey, const char* defaultButtonKey, int context);
    void notifDelegate(bool success);

    QString _accountConnectionId;
    std::unique_ptr<Zorq::AgentContactInfo> _contactInfo;
    QPointer<QWidget> _parentWindow;
    std::unique_ptr<ContactAdditionRequestWindowController> _additionWindow;
    QObjectOwner<QMessageBox> _alert;
    ManagerOfAdditionTheContactDelegate* _delegate = nullptr;
};
