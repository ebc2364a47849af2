#pragma once
// The add-contact and authorization window: who is added, the name the
// contact gets, its group, the request text and the offer of friendship on
// the social network. Send adds the contact, or, for a contact that has not
// authorized this account yet (server flag 0x1) or a temporary one the list
// holds, asks for or grants authorization (and renames or moves it when the
// name or group changed). The window closes when the account reports the
// contact listed (or authorized); a refusal shows an error sheet and leaves
// it open for another try.
//
// Shown as a sheet on another window (showForWindow) or as an ordinary
// window; a host that owns the window (the application's window table) sets
// setCloseHandler and takes the window (takeWindow). The account is looked up
// by the record's account id whenever it is used.
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "Classes/Desktop/Views/OwnedWindow.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class AccountConnection;
class HyperLinkLabel;
class QAction;
class QCheckBox;

class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QToolButton;
class QWidget;

namespace Desktop {
class ContactWindowsServices;
}

namespace Zorq {
class AgentContact;
class AgentContactInfo;
}  // namespace Zorq

class ContactAdditionRequestWindowController;

class ContactAdditionRequestWindowControllerDelegate {
public:
    virtual ~ContactAdditionRequestWindowControllerDelegate() = default;
    // The window ended: with a request sent (true) or cancelled.
    virtual void contactAdditionRequestWindowController(ContactAdditionRequestWindowController* controller,
                                                        bool userSendRequest)
    {
    }
};

class ContactAdditionRequestWindowController final : public QObject,
                                                     public Desktop::OwnedWindow<QDialog>,
                                                     public PropertyNoticeAdaptor,
                                                     public CommunicationManagerDelegate {
    Q_OBJECT
public:
    explicit ContactAdditionRequestWindowController(Desktop::ContactWindowsServices& services, QObject* parent = nullptr);
    ~ContactAdditionRequestWindowController() override;
    // Runs instead of closing the window, for a host that holds it.
    void setCloseHandler(std::function<void()> handler) { _closeHandler = std::move(handler); }

    // Copies; each takes the other record's base fields from it. Null drops both and the account.
    void setContact(const Zorq::AgentContact* contact);
    void setContactInfo(const Zorq::AgentContactInfo* contactInfo);
    const Zorq::AgentContact* contact() const { return _contact.get(); }
    const Zorq::AgentContactInfo* contactInfo() const { return _contactInfo.get(); }
    // The record's account; null when it is gone.
    AccountConnection* accountConnection() const;
    ContactAdditionRequestWindowControllerDelegate* delegate() const { return _delegate; }
    // Not owned.
    void setDelegate(ContactAdditionRequestWindowControllerDelegate* delegate) { _delegate = delegate; }

    // A window-modal sheet on the window.
    void showForWindow(QWidget* parentWindow);
    // An ordinary window.
    void showWindow();
    bool isAuthRequestView() const;
    QString userName() const;

    // ---- actions ----
    void sendRequestAction();
    void cancelAction() { endSheetWithReturnCode(0); }
    void openContactInfoAction();
    void groupsMenuItemSelected(QAction* item);
    // 0 cancelled, 1 done: the delegate hears it, then the window ends.
    void endSheetWithReturnCode(int code);

    // ---- reactions ----
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onContactOperationResult(CommunicationManager* client, const QString& contactId, bool succeeded,
                                  const QString& errorMessage) override;

    // ---- the window's parts, for the tests ----
    QLabel* contactInfoLabel() const { return _contactInfoLabel; }
    QLineEdit* userNameTextField() const { return _userNameTextField; }
    QTextEdit* requestTextView() const { return _requestTextView; }
    QToolButton* groupsButton() const { return _groupsButton; }
    // The group entry shown on the pull-down; null when none.
    QAction* displayedGroupItem() const { return _displayedGroupItem; }
    QCheckBox* offerFriendshipButton() const { return _offerFriendshipButton; }
    QLabel* accountIdLabel() const { return _accountIdLabel; }
    QPushButton* requestAuthorButton() const { return _requestAuthorButton; }
    bool isBusy() const;

private:
    // What the window asks of the application.
    Desktop::ContactWindowsServices& _services;
    void windowDidLoad() override;
    void leaveAccount();
    void takeAccountOf(const QString& accountId);
    void updateInterfaceWithContactInfo();
    void checkToHideFriendshipButton();
    void updateAccountGroups();
    void showActivity(bool show);

    std::unique_ptr<Zorq::AgentContact> _contact;
    std::unique_ptr<Zorq::AgentContactInfo> _contactInfo;
    QString _accountConnectionId;
    // The account listened to, while the application holds it.
    AccountConnection* _listened = nullptr;
    QPointer<QWidget> _parentWindow;
    QString _contactInfoTemplate;
    ContactAdditionRequestWindowControllerDelegate* _delegate = nullptr;
    std::function<void()> _closeHandler;
    QLabel* _contactInfoLabel = nullptr;
    QTextEdit* _requestTextView = nullptr;
    QToolButton* _groupsButton = nullptr;
    QMenu* _groupsMenu = nullptr;
    QAction* _displayedGroupItem = nullptr;
    QLineEdit* _userNameTextField = nullptr;
    QLabel* _accountCaptionLabel = nullptr;
    QLabel* _accountIdLabel = nullptr;
    QCheckBox* _offerFriendshipButton = nullptr;
    HyperLinkLabel* _helpLabel = nullptr;
    QToolButton* _contactInfoButton = nullptr;
    QProgressBar* _activityIndicator = nullptr;
    QLabel* _requestTextLabel = nullptr;
    QLabel* _addToGrouptLabel = nullptr;
    QLabel* _underNameTextLabel = nullptr;
    QPushButton* _cancelButton = nullptr;
    QPushButton* _requestAuthorButton = nullptr;
    bool _friendshipHidden = false;
    bool _ending = false;
};
