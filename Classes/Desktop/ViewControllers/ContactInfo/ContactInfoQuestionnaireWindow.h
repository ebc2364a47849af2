#pragma once
// The profile window of one account: photo, status, names, the copyable id
// with a link that writes a letter, the person's micro-post in a balloon
// (answer and read-all links), the detail block, the phones, and buttons for
// the person's photos and social page. For a listed contact it edits the
// contact's three SMS phones (saved on Save or when a close asks) and removes
// the contact; for a person not listed it adds them.
//
// One per account, reused through setContact / setContactInfo; it asks the
// server for the profile while the account is online. A host that takes the
// window (the application's window table) asks windowShouldClose() before a
// close; alone, the window asks itself.
#include "ContactCommunicationInfoViewController.h"
#include "ManagerOfAdditionTheContact.h"

#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "Classes/Desktop/Views/OwnedWindow.h"
#include "Platform/QObjectOwner.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class AccountConnection;
class BaloonView;
class BlogEditorWindowController;
class ContactStatusHolder;
class PhotoViewWithFrame;
class QLabel;

class QProgressBar;
class QPushButton;
class QWidget;
class UserInfoMetricDatasViewController;

namespace Desktop {
class ContactWindowsServices;
}

namespace Zorq {
class AgentContact;
class AgentContactInfo;
}  // namespace Zorq

class ContactInfoQuestionnaireWindow final : public QObject,
                                             public Desktop::OwnedWindow<QWidget>,
                                             public PropertyNoticeAdaptor,
                                             public CommunicationManagerDelegate,
                                             public AvatarManagerEventDelegate,
                                             public HyperLinkLabelDelegate,
                                             public ContactCommunicationInfoViewControllerDelegate {
    Q_OBJECT
public:
    explicit ContactInfoQuestionnaireWindow(Desktop::ContactWindowsServices& services, QObject* parent = nullptr);
    ~ContactInfoQuestionnaireWindow() override;

    // Loads the window on first use (and asks for the profile).
    void showWindow();

    // Copies; null drops the record and the account.
    void setContact(const Zorq::AgentContact* contact);
    void setContactInfo(const Zorq::AgentContactInfo* contactInfo);
    const Zorq::AgentContact* contact() const { return _contact.get(); }
    const Zorq::AgentContactInfo* contactInfo() const { return _contactInfo.get(); }
    AccountConnection* accountConnection() const;

    // ---- values ----
    QString getContactFirstName() const;
    QString getContactLastName() const;
    QString getContactNickName() const;
    QString getContactEmail() const;
    QString getContactId() const;
    QString getContactBlogName() const;

    // ---- actions ----
    void saveChangedPhonesAction();
    void removeContactAction();
    void addContactForSingleAccountAction();
    void photosAction();
    void druvoAction();
    // False while unsaved phone edits are asked about (a sheet then asks).
    bool windowShouldClose();
    // Closes through windowShouldClose().
    void performClose();
    // Trimmed, without a leading "+", empty and repeated entries dropped, in order.
    static QStringList getNotNullPhonesFromArray(const ContactPhonesInputViewController::PhoneEntries& phones);

    // ---- reactions ----
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onAccountChanged(AccountConnection& account, const AccountNotice& notice) override;
    void onPropertyError(void* sender, int32_t propertyIndex, const QVariant& context,
                         const QString& errorMessage) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;
    void onConnectionError(CommunicationManager* client, const QString& message, bool& handled) override;
    void onContactOperationResult(CommunicationManager* client, const QString& contactId, bool succeeded,
                                  const QString& errorMessage) override;
    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;
    bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) override;
    void contactCommunicationInfoViewControllerPhoneDidChange(ContactCommunicationInfoViewController* controller) override;

    // ---- the window's parts, for the tests ----
    ContactCommunicationInfoViewController* communicationInfo() const { return _communicationInfoViewController.get(); }
    UserInfoMetricDatasViewController* metricInfo() const { return _metricInfoViewController.get(); }
    bool isPhonesSectionShown() const;
    // The phone section holds what the user typed, or the keyboard.
    bool holdsUsersPhones() const;
    // The contact left the list: says so, and that the phones typed cannot be saved when some were.
    void showLeftListNote();
    QLabel* contactIdView() const { return _contactIdHLabelCopyable; }
    QLabel* contactInfoPhonesLabel() const { return _contactInfoPhonesLabel; }
    QPushButton* saveButton() const { return _saveButton; }
    // Says why the phones typed for a contact that left the list cannot be saved.
    QLabel* leftListNote() const { return _leftListNote; }
    QPushButton* addContactButton() const { return _addContactButton; }
    QPushButton* removeContactButton() const { return _removeContactButton; }
    QPushButton* photoButton() const { return _photoButton; }
    QPushButton* druvoButton() const { return _druvoButton; }
    BaloonView* blogBaloonView() const { return _blogBaloonBackgroundView; }
    QLabel* blogTextField() const { return _blogTextField; }
    HyperLinkLabel* answerBlogLabel() const { return _answerBlogLabel; }
    HyperLinkLabel* viewCompleteBlogLabel() const { return _viewCompleteBlogLabel; }
    PhotoViewWithFrame* avatarView() const { return _avatarView; }
    ManagerOfAdditionTheContact* contactAddManager() const { return _contactAddManager.get(); }
    BlogEditorWindowController* blogEditor() const;
    bool isActivityShown() const;
    // The open question (save on close, remove), or null.
    QMessageBox* openAlert() const { return _alert; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the window asks of the application.
    Desktop::ContactWindowsServices& _services;
    // Notices count from the window's own account while the window is up.
    bool hears(const AccountConnection& account) const;
    void windowDidLoad() override;
    void setAccountConnection(const QString& accountId);
    void requestContactInfo();
    void updateTheInterface();
    void updateContactAvatar();
    void updateStatusInfo();
    void updateBlogInfo();
    void updateAddButton();
    void hidePexaExtraButtons();
    void setHiddenSaveButton(bool hidden);
    void startActivityAnimation();
    void stopActivityAnimation();
    void tryAddContact();
    void makeStatusHolder();
    bool isTemporaryConferenceContact() const;
    void openPage(const QString& base);
    void alertDidEndSaveAlert(int returnCode);
    void blogEditorDidHide();

    std::unique_ptr<Zorq::AgentContact> _contact;
    std::unique_ptr<Zorq::AgentContactInfo> _contactInfo;
    std::unique_ptr<ContactStatusHolder> _statusHolder;
    QString _accountConnectionId;
    AccountConnection* _listened = nullptr;
    std::unique_ptr<ManagerOfAdditionTheContact> _contactAddManager;
    QPointer<BlogEditorWindowController> _blogEditor;
    bool _userNotWantToSaveChanges = false;
    // The phones a save sent, until its answer: that answer alone closes the
    // window or shows the refusal, not the contact's reports meanwhile (a
    // profile answer reports the contact too), and it keeps the indicator.
    std::optional<QStringList> _savingPhones;
    bool _isChangeAccountList = false;
    bool _avatarListening = false;
    // The contact left the list while the user typed its phones: they stay, unsaved.
    bool _phonesKeptAfterRemoval = false;
    QLabel* _leftListNote = nullptr;
    QObjectOwner<QMessageBox> _alert;
    PhotoViewWithFrame* _avatarView = nullptr;
    QLabel* _nameLabel = nullptr;
    QLabel* _surnameLabel = nullptr;
    QLabel* _nicknameLabel = nullptr;
    QLabel* _contactNameLabel = nullptr;
    QLabel* _contactLastNameLabel = nullptr;
    QLabel* _contactNickLabel = nullptr;
    QLabel* _contactIdHLabelCopyable = nullptr;
    QLabel* _statusImageView = nullptr;
    QLabel* _statusTitleLabel = nullptr;
    QPushButton* _photoButton = nullptr;
    QPushButton* _druvoButton = nullptr;
    BaloonView* _blogBaloonBackgroundView = nullptr;
    QLabel* _blogTextField = nullptr;
    HyperLinkLabel* _answerBlogLabel = nullptr;
    HyperLinkLabel* _viewCompleteBlogLabel = nullptr;
    std::unique_ptr<UserInfoMetricDatasViewController> _metricInfoViewController;
    std::unique_ptr<ContactCommunicationInfoViewController> _communicationInfoViewController;
    QProgressBar* _activityIndicator = nullptr;
    QPushButton* _addContactButton = nullptr;
    QPushButton* _removeContactButton = nullptr;
    QPushButton* _saveButton = nullptr;
    QPushButton* _leftCancelButton = nullptr;
    QPushButton* _rightCancelButton = nullptr;
    QWidget* _contactInfoPhonesBackgroundView = nullptr;
    QLabel* _contactInfoPhonesLabel = nullptr;
    QColor _contactInforPhonesLabelInitColor;
};
