/*
 * Fills the block of a contact's place, phones and client program, with entry fields for phones
 * below. Setting a contact copies it and refills the block, while setting a profile only stores it
 * for the next fill. The phone labels read the profile held inside the contact, whereas the entry
 * fields prefer the separately set profile. Clicks on the labels come back through
 * didHyperlinkClick, and edits in the phone fields are passed on to the delegate.
 */
#include "ContactCommunicationInfoViewController.h"

#include "ContactInfoLinks.h"
#include "ContactWindowsServices.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogCommands.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/SystemUtils.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

namespace {

using Platform::loc;

// Compares identity only, the account and the id; two copies with different phones still count as
// the same profile.
bool sameProfile(const Zorq::AgentContactInfo& a, const Zorq::AgentContactInfo& b)
{
    return a.accountId() == b.accountId() && a.hasId(b.getId());
}

}  // namespace

ContactCommunicationInfoViewController::ContactCommunicationInfoViewController(Desktop::ContactWindowsServices& services,
                                                                               QWidget* parent)
    : _services(services), _view(new QWidget(parent))
{
    _view->setObjectName(QStringLiteral("ContactCommunicationInfoViewController"));
    auto* grid = new QGridLayout(_view);
    grid->setContentsMargins(0, 0, 0, 0);
    // Where the person is now, on the map; the profile's own location is the detail block's.
    auto* locationCaption = new QLabel(loc("GeoLocationCaption"), _view);
    _placementHLabel = new HyperLinkLabel(_view);
    _placementHLabel->setObjectName(QStringLiteral("placementHLabel"));
    // Long place names wrap inside the grid cell instead of resizing the label; the client label
    // is set up the same way.
    _placementHLabel->setAutoSize(false);
    _placementHLabel->setWordWrap(true);
    _mapIcon = new QLabel(_view);
    _mapIcon->setObjectName(QStringLiteral("mapIcon"));
    _mapIcon->setPixmap(QPixmap::fromImage(Zorq::ImageNamed(QStringLiteral("MapIconMac.png"))));
    auto* locationRow = new QHBoxLayout;
    locationRow->addWidget(_mapIcon);
    locationRow->addWidget(_placementHLabel, 1);
    grid->addWidget(locationCaption, 0, 0);
    grid->addLayout(locationRow, 0, 1);

    _phonesCaption = new QLabel(loc("PhoneNumbersCaption"), _view);
    auto* phones = new QVBoxLayout;
    for (size_t i = 0; i < _phoneLabels.size(); ++i) {
        _phoneLabels[i] = new HyperLinkLabel(_view);
        // Object names count from 1, so index 0 becomes contactPhoneFromInfoHLabel1.
        _phoneLabels[i]->setObjectName(QStringLiteral("contactPhoneFromInfoHLabel%1").arg(i + 1));
        phones->addWidget(_phoneLabels[i]);
    }
    grid->addWidget(_phonesCaption, 1, 0, Qt::AlignTop);
    grid->addLayout(phones, 1, 1);

    auto* clientCaption = new QLabel(loc("ClientTypeCaption"), _view);
    _clientTypeIcon = new QLabel(_view);
    _clientTypeIcon->setObjectName(QStringLiteral("clientTypeIcon"));
    _contactClientTypeHLabel = new HyperLinkLabel(_view);
    _contactClientTypeHLabel->setObjectName(QStringLiteral("contactClientTypeHLabel"));
    _contactClientTypeHLabel->setAutoSize(false);
    _contactClientTypeHLabel->setWordWrap(true);
    auto* clientRow = new QHBoxLayout;
    clientRow->addWidget(_clientTypeIcon, 0, Qt::AlignTop);
    clientRow->addWidget(_contactClientTypeHLabel, 1, Qt::AlignTop);
    grid->addWidget(clientCaption, 2, 0, Qt::AlignTop);
    grid->addLayout(clientRow, 2, 1);

    // The phone entry takes the phone box's place.
    _inputPhonesViewController = std::make_unique<ContactPhonesInputViewController>(_view);
    _inputPhonesViewController->setDelegate(this);
    grid->addWidget(_inputPhonesViewController->view(), 3, 0, 1, 2);
    // The value column takes the spare width and the captions keep theirs.
    grid->setColumnStretch(1, 1);
}

ContactCommunicationInfoViewController::~ContactCommunicationInfoViewController()
{
    // The entry controller was built inside _view, so it goes first, while its parent still
    // exists.
    _inputPhonesViewController.reset();
    _view.reset();
}

// The same contact set again returns early, so the phone entry fields are not refilled. Null drops
// the copy without refilling.
void ContactCommunicationInfoViewController::setContact(const Zorq::AgentContact* contact)
{
    if (!contact) {
        _contact.reset();
        return;
    }
    if (_contact && _contact->isSameContact(*contact))
        return;
    if (_contact)
        *_contact = *contact;
    else
        _contact = std::make_unique<Zorq::AgentContact>(*contact);
    updateTheInterface();
}

// Does not refill the block. For the entry fields to show this profile's phones, it has to be set
// before the setContact call that triggers the fill.
void ContactCommunicationInfoViewController::setContactInfo(const Zorq::AgentContactInfo* contactInfo)
{
    if (!contactInfo)
        _contactInfo.reset();
    else if (!_contactInfo || !sameProfile(*_contactInfo, *contactInfo))
        _contactInfo = std::make_unique<Zorq::AgentContactInfo>(*contactInfo);
}

void ContactCommunicationInfoViewController::updateTheInterface()
{
    ++_fillCount;
    updateContactInfoPhones();
    updateLocationDesc();
    updateClientVersion();
    updateUserInputPhonesValue();
}

// Depends on setPhoneValue showing or hiding each label, and reads that back to decide about the
// caption. With phones "" and "-" and nothing else, all labels are hidden and the caption goes
// too.
void ContactCommunicationInfoViewController::updateContactInfoPhones()
{
    const Zorq::AgentContactInfo* profile = _contact ? _contact->contactInfo() : nullptr;
    bool any = false;
    for (size_t i = 0; i < _phoneLabels.size(); ++i) {
        setPhoneValue(profile ? profile->getPhoneAt(int(i)) : QString(), _phoneLabels[i]);
        // isHidden() is the label's own state; isVisible() would be false for all of them while
        // the view is not on screen yet.
        any = any || !_phoneLabels[i]->isHidden();
    }
    // Without a phone the caption would stand over an empty row.
    _phonesCaption->setVisible(any);
}

void ContactCommunicationInfoViewController::setPhoneValue(const QString& phone, HyperLinkLabel* label)
{
    // A lone "-" counts as no phone, just like an empty string.
    if (!phone.isEmpty() && phone != u"-") {
        const QString shown = FormatPhoneNumber(phone);
        label->setStringValue(shown);
        label->setToolTip(Platform::StringWithFormat(loc("SmsSelfMessageHeader"), shown));
        Desktop::TuneAccessedHyperLinkLabel(*label, this);
        label->show();
    } else {
        label->setStringValue(loc("NoData"));
        label->setToolTip(QString());
        Desktop::TuneEmptyHyperLinkLabel(*label, this);
        label->hide();
    }
}

void ContactCommunicationInfoViewController::updateLocationDesc()
{
    // A place is shown only for a contact who is online and has a description; an offline contact
    // gets "no data" even if an old description is still stored.
    const bool known = _contact && _contact->isOnline() && !_contact->locationDescription().isEmpty();
    // The map's icon stands beside a place, not beside "no data".
    _mapIcon->setVisible(known);
    if (known) {
        const QString text = _contact->locationDescription();
        _placementHLabel->setStringValue(text);
        _placementHLabel->setToolTip(loc("ShowOnMap"));
        Desktop::TuneAccessedHyperLinkLabel(*_placementHLabel, this);
        _placementHLabel->setHyperLinkUrl(
            QUrl(MapUrlForCoordinates(text, _contact->latitude(), _contact->longitude())));
    } else {
        _placementHLabel->setStringValue(loc("NoData"));
        _placementHLabel->setToolTip(QString());
        Desktop::TuneEmptyHyperLinkLabel(*_placementHLabel, this);
    }
}

void ContactCommunicationInfoViewController::updateClientVersion()
{
    // The page address decides, not the title or the icon: a client with a title but no page is
    // shown as "no data". Without a contact the pair is a null image and an empty address, which
    // leads to the same branch.
    const QString title = _contact ? _contact->getClientTitle() : QString();
    auto [icon, page] = _contact ? _contact->getClientIconAndAboutUrl() : std::pair<QImage, QString>();
    // A missing icon is replaced by the default one, so _clientIcon is set even when the label
    // beside it stays hidden.
    _clientIcon = icon.isNull() ? Zorq::ImageNamed(defaultClientIconName()) : icon;
    if (!page.isEmpty()) {
        _contactClientTypeHLabel->setStringValue(title);
        _contactClientTypeHLabel->setToolTip(loc("LoadAgent"));
        Desktop::TuneAccessedHyperLinkLabel(*_contactClientTypeHLabel, this);
        _contactClientTypeHLabel->setHyperLinkUrl(QUrl(page));
    } else {
        _contactClientTypeHLabel->setStringValue(loc("NoData"));
        _contactClientTypeHLabel->setToolTip(QString());
        Desktop::TuneEmptyHyperLinkLabel(*_contactClientTypeHLabel, this);
    }
    _clientTypeIcon->setPixmap(QPixmap::fromImage(_clientIcon));
    // Beside "no data" the icon would name a program nobody knows.
    _clientTypeIcon->setVisible(!page.isEmpty());
}

void ContactCommunicationInfoViewController::updateUserInputPhonesValue()
{
    // The separately set profile comes first and the contact is the fallback; both share the base
    // type that holds the phones.
    const Zorq::AgentContactInfoBase* source = _contactInfo.get();
    if (!source)
        source = _contact.get();
    ContactPhonesInputViewController::PhoneEntries entries;
    // Each phone keeps its position: if only the second is known, entry 0 stays empty and entry 1
    // is filled. With no source the loop does not run and all the fields are cleared.
    for (int i = 0; source && i < int(entries.size()); ++i) {
        const QString phone = source->getPhoneAt(i);
        if (!phone.isEmpty())
            entries[size_t(i)] = PhoneWithPlus(phone);
    }
    _inputPhonesViewController->setPhonesArray(entries);
}

bool ContactCommunicationInfoViewController::didHyperlinkClick(HyperLinkLabel* label, const QUrl&)
{
    // The place and client labels carry their own page address, set during the fill, so the click
    // is not handled here.
    if (label == _placementHLabel || label == _contactClientTypeHLabel)
        return false;
    // Clicks without a contact, or from a label that is not one of the phones, are reported as
    // handled and do nothing.
    if (!_contact || std::find(_phoneLabels.begin(), _phoneLabels.end(), label) == _phoneLabels.end())
        return true;
    // A phone click opens the contact's chat and changes it to SMS mode. The mode check keeps a
    // second click from changing a chat that is already in it, and a chat without commands is left
    // as it opened.
    QWidget* chat = _services.openChatForContact(*_contact, Desktop::ShowCause::UserAsked, false);
    if (ChatDialogCommands* commands = ChatDialogCommandsOf(chat); commands && !commands->isSmsMode())
        commands->changeModeAction();
    return true;
}

void ContactCommunicationInfoViewController::contactPhonesInputViewControllerPhoneDidChange(
    ContactPhonesInputViewController*)
{
    // Passes the edit on with this controller as the sender, so the delegate does not deal with
    // the inner phone controller.
    if (_delegate)
        _delegate->contactCommunicationInfoViewControllerPhoneDidChange(this);
}
