/*
 * Builds and runs the birthday reminder window for one contact. The contact is copied and the
 * account is remembered by id, so both may be set before the window exists; loading the window
 * fills it from whatever is there, and later changes refresh it. The large photo is shown from a
 * holder and requested from the avatar manager when missing, whose notice then redraws it. Links
 * and buttons work out their address at the moment of the click and go through one opening method,
 * which ignores an empty address.
 */
#include "BirthdayWindowController.h"

#include "ContactInfoLinks.h"
#include "ContactWindowsServices.h"

#include "Classes/Desktop/Views/ContactAvatarHolder.h"
#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/PhotoViewWithFrame.h"
#include "Classes/Desktop/Views/WebPages.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "Platform/Localized.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

using Platform::loc;

QString birthdayEncoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The maker's counting redirect: a fixed segment, then the target address.
QUrl redirectUrl(const char* segment, const QString& target)
{
    // Strict mode does not repair a malformed address as the tolerant one would, so the parts put
    // into the target must be encoded beforehand.
    return QUrl(WebPagesSettings::current().redirectBase + QLatin1String(segment) + target, QUrl::StrictMode);
}

// The host part of a service's base ("https://host" gives "host").
QString hostOf(const QString& base)
{
    const QUrl url(base);
    return url.host().isEmpty() ? base : url.host() + (url.port() > 0 ? QStringLiteral(":%1").arg(url.port()) : QString());
}

}  // namespace

BirthdayWindowController::BirthdayWindowController(Desktop::ContactWindowsServices& services, QObject* parent)
    : QObject(parent), _services(services)
{
}

BirthdayWindowController::~BirthdayWindowController()
{
    // The manager was given a plain pointer to this object, which must be withdrawn before the
    // object goes. The application and its manager are looked up again, as either may be gone by
    // now.
    if (_avatarListening) {
        if (ApplicationManager* app = _services.application(); app && app->avatarManager())
            app->avatarManager()->removeEventDelegate(this);
    }
    deleteWindow();
}

// The window is made first, so that the controller can become its child and be deleted with it;
// only then is the window released from the controller's ownership. The returned pointer is good
// only until the window is closed.
BirthdayWindowController* BirthdayWindowController::createStandalone(Desktop::ContactWindowsServices& services)
{
    auto* controller = new BirthdayWindowController(services);
    QWidget* w = controller->window();
    controller->setParent(w);
    w->setAttribute(Qt::WA_DeleteOnClose, true);
    controller->releaseWindow();
    return controller;
}


void BirthdayWindowController::showWindow()
{
    QWidget* w = window();
    _services.showAndActivateWindow(w, true);
    // Covers the case where the services have not made the window visible.
    if (!w->isVisible())
        w->show();
}

// Builds the widgets, wires them, starts listening for avatars and fills the window last, since
// filling needs the label and the photo view to exist. Child widgets belong to the window; the
// fields just point at them.
void BirthdayWindowController::windowDidLoad()
{
    setWindow(new QWidget(nullptr, Qt::Window));
    _window->setObjectName(QStringLiteral("BirthdayWindowController"));
    _window->setWindowTitle(loc("BirthdayCaption"));
    _services.prepareWindowBackground(_window);
    auto* layout = new QVBoxLayout(_window.data());

    auto* top = new QHBoxLayout;
    _photoFrameView = new PhotoViewWithFrame(_window);
    _photoFrameView->setFixedSize(96, 96);
    top->addWidget(_photoFrameView, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    _contactInfoLabel = new QLabel(_window);
    _contactInfoLabel->setWordWrap(true);
    right->addWidget(_contactInfoLabel);
    _messageButton = new QPushButton(loc("MessageButtonCaption"), _window);
    right->addWidget(_messageButton, 0, Qt::AlignLeft);
    _sendPostCartHLabel = new HyperLinkLabel(_window);
    _toPickUpAGiftHLabel = new HyperLinkLabel(_window);
    _toPresentAVirtualGiftHLabel = new HyperLinkLabel(_window);
    _toZoomingPhotoHLabel = new HyperLinkLabel(_window);
    const std::pair<HyperLinkLabel*, const char*> links[] = {{_sendPostCartHLabel, "SendPostCartHCaption"},
                                                            {_toPickUpAGiftHLabel, "PickUpAGiftHCaption"},
                                                            {_toPresentAVirtualGiftHLabel, "ToPresentAVirtualGiftHCaption"},
                                                            {_toZoomingPhotoHLabel, "ToZoomingPhotoHCaption"}};
    // All four links report to this object, and didHyperlinkClick() tells them apart by the
    // label's pointer.
    for (const auto& [label, key] : links) {
        label->setStringValue(loc(key));
        Desktop::TuneAccessedHyperLinkLabel(*label, this);
        right->addWidget(label);
    }
    right->addStretch();
    top->addLayout(right, 1);
    layout->addLayout(top);

    auto* bottom = new QHBoxLayout;
    _viewPhotosSmallButton = new QPushButton(loc("PhotoButtonCaption"), _window);
    _viewContactWorldSmallButton = new QPushButton(loc("DruvoButtonCaption"), _window);
    _viewContactInfoSmallButton = new QPushButton(loc("ContactInfoButtonCaption"), _window);
    _viewContactArchiveSmallButton = new QPushButton(loc("ChatArchiveButtonCaption"), _window);
    for (QPushButton* button : {_viewPhotosSmallButton, _viewContactWorldSmallButton, _viewContactInfoSmallButton,
                                _viewContactArchiveSmallButton}) {
        button->setFlat(true);  // the border only while the pointer is inside
        button->setToolTip(button->text());
        bottom->addWidget(button);
    }
    bottom->addStretch();
    _closeButton = new QPushButton(loc("CloseButtonCaption"), _window);
    ControlUtils::clickOnEscape(_closeButton);
    // Writing to the person is what the window is for: its main control and
    // Enter's (but where an event brought it up, until the user picks a control).
    _messageButton->setDefault(true);
    _messageButton->setFocus(Qt::OtherFocusReason);
    // Qt handles a default button's Enter key in dialogs; this window is a plain widget, so the
    // key has to be connected separately.
    ControlUtils::clickDefaultOnEnter(_window);
    bottom->addWidget(_closeButton);
    layout->addLayout(bottom);

    connect(_messageButton, &QPushButton::clicked, this, &BirthdayWindowController::sendMessageAction);
    connect(_viewPhotosSmallButton, &QPushButton::clicked, this, &BirthdayWindowController::openContactPhotosAction);
    connect(_viewContactWorldSmallButton, &QPushButton::clicked, this, &BirthdayWindowController::openContactWorldAction);
    connect(_viewContactInfoSmallButton, &QPushButton::clicked, this,
            &BirthdayWindowController::openContactQuestionaireAction);
    connect(_viewContactArchiveSmallButton, &QPushButton::clicked, this,
            &BirthdayWindowController::openContactArchiveAction);
    connect(_closeButton, &QPushButton::clicked, _window.data(), &QWidget::close);

    if (ApplicationManager* app = _services.application(); app && app->avatarManager()) {
        app->avatarManager()->addEventDelegate(this);
        // Remembered so that the destructor unregisters just when a registration was made.
        _avatarListening = true;
    }
    // The contact may have been set before the window was loaded. Without one the text stays empty
    // and the photo view gets the placeholder picture.
    if (_contact)
        updateTheInterface();
    else
        updateContactAvatar();
    _window->adjustSize();
}

// ---- record ----

void BirthdayWindowController::setContact(const Zorq::AgentContact* contact)
{
    // Dropping a contact that is not there changes nothing, so the window is not refreshed for it.
    if (!contact) {
        if (!_contact)
            return;
        _contact.reset();
        _avatarHolder.reset();
    } else {
        if (!_contact || _contact->getId() != contact->getId())
            _contact = std::make_unique<Zorq::AgentContact>(*contact);
        // The holder is compared by its own id, apart from the contact copy, and is kept for the
        // same id so that the photo it stands for need not be set up again.
        if (!_avatarHolder || _avatarHolder->contactId() != contact->getId())
            _avatarHolder = std::make_unique<ContactAvatarHolder>(contact->getId(), ContactAvatarHolder::kAvatarLarge);
    }
    // Before the window is loaded there is nothing to refresh; windowDidLoad() picks the contact
    // up.
    if (_window)
        updateTheInterface();
}

void BirthdayWindowController::setConnection(AccountConnection* account)
{
    // Keeping the id instead of the pointer means that an account removed meanwhile is simply not
    // found by connection(), rather than being reached through a stale pointer.
    _accountConnectionId = account ? account->accountConnectionId() : QString();
}

AccountConnection* BirthdayWindowController::connection() const
{
    ApplicationManager* app = _services.application();
    return app && !_accountConnectionId.isEmpty() ? app->findAccountConnectionById(_accountConnectionId) : nullptr;
}

// Needs a loaded window, as the label is used without a check; both callers see to that.
void BirthdayWindowController::updateTheInterface()
{
    updateContactAvatar();
    _contactInfoLabel->setText(_contact ? BirthdayReminderText(*_contact) : QString());
}

void BirthdayWindowController::updateContactAvatar()
{
    if (!_photoFrameView)
        return;
    if (!_avatarHolder || !_contact) {
        _photoFrameView->setContentImage(Zorq::ImageNamed(QStringLiteral("no_photo_large.png")));
        return;
    }
    // Whatever image the holder has now is shown at once. If the real photo is still needed it is
    // requested, and amDidAvatarUpdated() comes back here when the manager reports it.
    _photoFrameView->setContentImage(_avatarHolder->getAvatarImage());
    ApplicationManager* app = _services.application();
    if (_avatarHolder->isNeedsAvatarPhoto() && app && app->avatarManager())
        app->avatarManager()->retrieveAvatarById(_contact->getId(), ContactAvatarHolder::kAvatarLarge);
}

void BirthdayWindowController::amDidFinishRequest(bool, const QString& email, int avatarType)
{
    amDidAvatarUpdated(email, avatarType);
}

void BirthdayWindowController::amDidAvatarUpdated(const QString& email, int avatarType)
{
    // Notices for other people and other sizes arrive here too. The address is compared without
    // regard to case, so "Ann@host" matches "ann@host".
    if (_window && _contact && avatarType == ContactAvatarHolder::kAvatarLarge &&
        email.compare(_contact->getId(), Qt::CaseInsensitive) == 0)
        updateContactAvatar();
}

// ---- links and buttons ----

QUrl BirthdayWindowController::postcardUrl() const
{
    if (!_contact)
        return {};
    return redirectUrl("/cln9170/", hostOf(WebPagesSettings::current().postcardBase) + QLatin1Char('/'));
}

QUrl BirthdayWindowController::pickUpAGiftUrl() const
{
    AccountConnection* account = connection();
    const Zorq::AgentContact* self = account ? account->selfContact() : nullptr;
    // The gift page lies under the user's own profile, so the account's profile path is needed and
    // not the contact's. The contact goes into the "send" parameter, encoded.
    if (!_contact || !self || self->getProfilePath().isEmpty())
        return {};
    return redirectUrl("/cln9172/", hostOf(WebPagesSettings::current().socialBase) + QLatin1Char('/') +
                                        EncodedProfilePath(self->getProfilePath()) + QStringLiteral("/gifts?send=") +
                                        birthdayEncoded(_contact->getId()));
}

QUrl BirthdayWindowController::virtualGiftUrl() const
{
    if (!_contact)
        return {};
    return redirectUrl("/cln9171/", hostOf(WebPagesSettings::current().giftShopBase) + QLatin1Char('/'));
}

QUrl BirthdayWindowController::contactPhotosUrl() const
{
    if (!_contact)
        return {};
    // A contact whose page address cannot be formed yields an empty address, which openUrl()
    // passes over.
    return Desktop::ProfilePageUrl(WebPagesSettings::current().photoBase, _contact->getProfilePath()).value_or(QUrl());
}

QUrl BirthdayWindowController::contactWorldUrl() const
{
    if (!_contact)
        return {};
    return Desktop::ProfilePageUrl(WebPagesSettings::current().socialBase, _contact->getProfilePath()).value_or(QUrl());
}

void BirthdayWindowController::openUrl(const QUrl& url) const
{
    ApplicationManager* app = _services.application();
    // The account id goes along because the page is opened with that account's authorization.
    if (!url.isEmpty() && app)
        app->confirmAndOpenUrl(url, ApplicationManager::kOpenUrlWithAuth, _accountConnectionId);
}

void BirthdayWindowController::sendMessageAction()
{
    if (!_contact)
        return;
    // The chat is opened before the window closes: in a standalone window closing also brings the
    // end of this controller and its contact copy.
    _services.openChatForContact(*_contact, Desktop::ShowCause::UserAsked, false);
    if (_window)
        _window->close();
}

void BirthdayWindowController::openContactPhotosAction()
{
    openUrl(contactPhotosUrl());
}

void BirthdayWindowController::openContactWorldAction()
{
    openUrl(contactWorldUrl());
}

void BirthdayWindowController::openContactQuestionaireAction()
{
    // The account may be null here, if it was not set or is no longer found; the contact is
    // required.
    if (_contact)
        _services.openContactInfoWindow(connection(), nullptr, *_contact);
}

void BirthdayWindowController::openContactArchiveAction()
{
    if (_contact)
        _services.openChatFullArchiveForContact(*_contact);
}

bool BirthdayWindowController::didHyperlinkClick(HyperLinkLabel* label, const QUrl&)
{
    // The address passed with the click is not used; the target follows from the label and the
    // current contact. The photo link leads to the same page as the photos button.
    if (!_contact)
        return true;
    if (label == _sendPostCartHLabel)
        openUrl(postcardUrl());
    else if (label == _toPickUpAGiftHLabel)
        openUrl(pickUpAGiftUrl());
    else if (label == _toPresentAVirtualGiftHLabel)
        openUrl(virtualGiftUrl());
    else if (label == _toZoomingPhotoHLabel)
        openUrl(contactPhotosUrl());
    return true;
}
