#pragma once
// The profile window's communication block for a listed contact: the
// location as a map link (online contacts only), up to three phones of the
// contact's profile as links that open an SMS chat, the peer's client with
// its icon and page, and the phone entry holding the contact's own three
// editable numbers. The window saves the edited numbers itself.
#include "ContactPhonesInputViewController.h"

#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "Platform/QObjectOwner.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <memory>

class QLabel;
class QWidget;

namespace Desktop {
class ContactWindowsServices;
}

namespace Zorq {
class AgentContact;
class AgentContactInfo;
}  // namespace Zorq

class ContactCommunicationInfoViewController;

class ContactCommunicationInfoViewControllerDelegate {
public:
    virtual ~ContactCommunicationInfoViewControllerDelegate() = default;
    virtual void contactCommunicationInfoViewControllerPhoneDidChange(ContactCommunicationInfoViewController* controller) = 0;
};

class ContactCommunicationInfoViewController final : public QObject,
                                                     public HyperLinkLabelDelegate,
                                                     public ContactPhonesInputViewControllerDelegate {
    Q_OBJECT
public:
    explicit ContactCommunicationInfoViewController(Desktop::ContactWindowsServices& services, QWidget* parent = nullptr);
    ~ContactCommunicationInfoViewController() override;

    QWidget* view() const { return _view; }
    const Zorq::AgentContact* contact() const { return _contact.get(); }
    const Zorq::AgentContactInfo* contactInfo() const { return _contactInfo.get(); }
    // A copy; the same contact again changes nothing; another refills the
    // block; null drops the copy.
    void setContact(const Zorq::AgentContact* contact);
    // A copy kept as long as it is the same person; never refills.
    void setContactInfo(const Zorq::AgentContactInfo* contactInfo);
    ContactCommunicationInfoViewControllerDelegate* delegate() const { return _delegate; }
    // Not owned.
    void setDelegate(ContactCommunicationInfoViewControllerDelegate* delegate) { _delegate = delegate; }

    bool isPhonesChanged() const { return _inputPhonesViewController->isPhonesChanged(); }
    ContactPhonesInputViewController::PhoneEntries newPhonesArray() const
    {
        return _inputPhonesViewController->phonesArray();
    }
    void takeFocus() { _inputPhonesViewController->takeFocus(); }
    void updateTheInterface();

    bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) override;
    void contactPhonesInputViewControllerPhoneDidChange(ContactPhonesInputViewController* controller) override;

    // ---- the block's parts, for the window and the tests ----
    ContactPhonesInputViewController* phonesInput() const { return _inputPhonesViewController.get(); }
    HyperLinkLabel* placementHLabel() const { return _placementHLabel; }
    const std::array<HyperLinkLabel*, 3>& contactPhoneFromInfoHLabels() const { return _phoneLabels; }
    QLabel* phonesCaption() const { return _phonesCaption; }
    HyperLinkLabel* contactClientTypeHLabel() const { return _contactClientTypeHLabel; }
    QLabel* clientTypeIcon() const { return _clientTypeIcon; }
    QLabel* mapIcon() const { return _mapIcon; }
    // Of the icon shown: the client's own, or the default's name.
    const QImage& clientIcon() const { return _clientIcon; }
    static QString defaultClientIconName() { return QStringLiteral("ClientTypeWinIconMac.png"); }
    // How often the block was filled (a repeated contact fills nothing).
    int fillCount() const { return _fillCount; }

private:
    // What the window asks of the application.
    Desktop::ContactWindowsServices& _services;
    void updateContactInfoPhones();
    void setPhoneValue(const QString& phone, HyperLinkLabel* label);
    void updateLocationDesc();
    void updateClientVersion();
    void updateUserInputPhonesValue();

    QObjectOwner<QWidget> _view;
    std::unique_ptr<Zorq::AgentContact> _contact;
    std::unique_ptr<Zorq::AgentContactInfo> _contactInfo;
    ContactCommunicationInfoViewControllerDelegate* _delegate = nullptr;
    std::unique_ptr<ContactPhonesInputViewController> _inputPhonesViewController;
    HyperLinkLabel* _placementHLabel = nullptr;
    QLabel* _mapIcon = nullptr;
    std::array<HyperLinkLabel*, 3> _phoneLabels{};
    QLabel* _phonesCaption = nullptr;
    HyperLinkLabel* _contactClientTypeHLabel = nullptr;
    QLabel* _clientTypeIcon = nullptr;
    QImage _clientIcon;
    int _fillCount = 0;
};
