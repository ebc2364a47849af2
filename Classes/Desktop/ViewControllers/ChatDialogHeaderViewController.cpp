/*
 * Builds and runs the strip above a chat, in an ordinary layout that can collapse or in a one-row
 * conference layout. setContact() is the way in: it copies the contact, joins its account's
 * notices and picks the layout, and later notices overwrite the copy and refresh the widgets. The
 * collapse button only writes a preference, and the notice of its change does the collapsing, so
 * headers sharing the store follow together. A rename is edited in place and sent to the
 * application as a modified copy. The view is a child of the given parent and can go before this
 * object does.
 */
#include "ChatDialogHeaderViewController.h"

#include "ChatDialogUserPhoto.h"
#include "ContactMenuProcessor.h"

#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/CallPlacement.h"
#include "Classes/Desktop/Views/ContactStatusHolder.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/HeldEdit.h"
#include "Classes/Desktop/Views/HoverButton.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountViewSettings.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/NotificationCenter.h"
#include "Platform/StringFormat.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>

namespace {

// The expanded layout, y measured from the top.
constexpr int kPhotoX = 8, kPhotoY = 8, kPhotoSize = 95, kCollapsedPhotoSize = 47, kPhotoBorder = 1;
constexpr int kStatusX = 111, kStatusY = 10, kStatusSize = 16;
constexpr int kNickX = 131, kNickY = 8, kNickHeight = 20;
constexpr int kToolbarX = 111, kToolbarY = 34, kToolbarHeight = 18;
// The step leaves 4 points between links: they start at 0, 70, 140 and 210.
constexpr int kLinkWidth = 66, kLinkStep = 70;
constexpr int kBlogX = 111, kBlogY = 56, kBlogHeight = 46;
constexpr int kButtonSize = 20, kCallButtonSize = 24;
constexpr int kAvatarLarge = 3, kAvatarSmall = 1;
constexpr int kStatusTagOffline = 6;

// Peer texts (nicknames, status texts, micro-posts) never read as markup.
QLabel* plainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Child widgets have no window opacity: an effect fades them.
void setAlpha(QWidget* widget, double alpha)
{
    // One effect is kept per widget and only its opacity changes on later calls.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

QToolButton* flatToolButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);  // the border only under the mouse
    return button;
}

QString nicknameOf(const Zorq::AgentContact& contact)
{
    return contact.nickname().isEmpty() ? contact.getId() : contact.nickname();
}

bool isTemporaryNumber(const Zorq::AgentContact& contact)
{
    // Only a text that parses as a negative number counts as temporary: "-12" does, while "12",
    // "abc" and an empty text do not.
    bool ok = false;
    const qlonglong number = contact.contactNumber().toLongLong(&ok);
    return ok && number < 0;
}

}  // namespace

ChatDialogHeaderViewController::ChatDialogHeaderViewController(const Desktop::PaneContext& context, QWidget& parent,
                                                               Desktop::CallPlacement::CallStarter startCall)
    : _context(context), _startCall(std::move(startCall)), _app(context.application)
{
    _view = new QWidget(&parent);
    _view->setObjectName(QStringLiteral("ChatDialogHeaderView"));
    buildView();
    // Joined after buildView(), because the notices work on the widgets made there.
    _app.dataHolder().addDelegate(this);
    _headerCollapsed = false;
    // The phone buttons rest while a call is under way.
    Platform::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(kVOIPSessionStateChangedNotification), [this](const Platform::Notification& note) {
            const bool free = isCallFree(callStateOf(note.userInfo.value(QStringLiteral("newState"))));
            // The buttons are children of the view, so they can be touched only while it lives.
            if (_view) {
                _callVoiceButton->setEnabled(free);
                _callVideoButton->setEnabled(free);
            }
        });
}

ChatDialogHeaderViewController::~ChatDialogHeaderViewController()
{
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    // A stop in mid-course does not emit finished(), so animationDidStop() does not run during
    // destruction.
    if (_animation)
        _animation->stop();
    // The menus go with their processor; the button (when its view still lives) lets go of them first.
    if (_view)
        _menuButton->setMenu(nullptr);
    _menuProcessor.reset();
    _app.dataHolder().removeDelegate(this);
    leaveAccount();
    // Matches the single registration made in setContact(), however many contacts were shown
    // since.
    if (_joinedAvatars && _app.avatarManager())
        _app.avatarManager()->removeEventDelegate(this);
    if (_view)
        _view->removeEventFilter(this);
}

QWidget* ChatDialogHeaderViewController::view() const
{
    return _view;
}

void ChatDialogHeaderViewController::buildView()
{
    _view->setFixedHeight(kExpandedHeight);
    _writeBlogText = Zorq::loc(QStringLiteral("MoveOnToRemarkCaption"));

    _imageView = new QLabel(_view);
    _imageView->setScaledContents(true);
    _imageView->setFrameShape(QFrame::Box);
    _imageView->setLineWidth(kPhotoBorder);
    _statusImageView = new QLabel(_view);
    _nickButton = plainLabel(_view);
    _nickButton->setObjectName(QStringLiteral("nickButton"));
    QFont bold = _nickButton->font();
    bold.setBold(true);
    _nickButton->setFont(bold);
    _nickButton->setStyleSheet(QStringLiteral("color: rgb(26, 26, 26)"));
    // There are two nickname labels: _nickButton serves the ordinary layout and this one the
    // conference row. Both are given the same text, and the layouts decide which is shown.
    _nickTextView = plainLabel(_view);
    _nickTextView->setFont(bold);
    _nickTextView->hide();
    _nickEditTextField = new QLineEdit(_view);
    _nickEditTextField->setObjectName(QStringLiteral("nickEditField"));
    _nickEditTextField->hide();
    // Qt emits editingFinished on Return and also when the field loses the focus, so one rename
    // can report its end twice; finishRenaming() allows for that.
    connect(_nickEditTextField, &QLineEdit::editingFinished, this, &ChatDialogHeaderViewController::finishRenaming);

    _toolbarView = new QWidget(_view);
    _photosLink = new HyperLinkLabel(_toolbarView);
    _druvoLink = new HyperLinkLabel(_toolbarView);
    _infoLink = new HyperLinkLabel(_toolbarView);
    _archiveLink = new HyperLinkLabel(_toolbarView);
    prepareHyperLink(_photosLink, QStringLiteral("ChatHeaderPhotosLinkCaption"));
    prepareHyperLink(_druvoLink, QStringLiteral("ChatHeaderDruvoLinkCaption"));
    prepareHyperLink(_infoLink, QStringLiteral("ChatHeaderInfoLinkCaption"));
    prepareHyperLink(_archiveLink, QStringLiteral("ChatHeaderArchiveLinkCaption"));
    // The links sit side by side in their own strip, so a layout moves them together by placing
    // the strip.
    int x = 0;
    for (HyperLinkLabel* link : {_photosLink, _druvoLink, _infoLink, _archiveLink}) {
        link->setGeometry(x, 0, kLinkWidth, kToolbarHeight);
        x += kLinkStep;
    }

    _blogBaloonView = new BaloonView(_view);
    _blogBaloonView->setPointerPos(BaloonView::kPointerLeft);
    _blogBaloonView->setPointerHeight(6);
    _blogBaloonView->setPointerWidth(6);
    _blogBaloonView->setPointerOffset(18);
    _blogTextView = plainLabel(_blogBaloonView);
    _blogTextView->setWordWrap(true);
    _blogTextView->setStyleSheet(QStringLiteral("color: rgb(102, 102, 102)"));
    // Made after the balloon, so it lies on top of it and takes the clicks meant for the text
    // underneath.
    _blogEditButton = new QPushButton(_view);
    _blogEditButton->setFlat(true);
    connect(_blogEditButton, &QPushButton::clicked, this, &ChatDialogHeaderViewController::answerBlogAction);

    // The contact's (or the conference's) menu, prepared for the contact as it opens.
    _menuButton = flatToolButton(_view);
    _menuButton->setObjectName(QStringLiteral("menuButton"));
    _menuButton->setText(QStringLiteral("▾"));
    _menuButton->setPopupMode(QToolButton::InstantPopup);
    setAlpha(_menuButton, 0.6);
    _collapseHeaderButton = flatToolButton(_view);
    _collapseHeaderButton->setObjectName(QStringLiteral("collapseHeaderButton"));
    setAlpha(_collapseHeaderButton, 0.9);
    connect(_collapseHeaderButton, &QToolButton::clicked, this, &ChatDialogHeaderViewController::collapseHeaderAction);
    _conferenceMembersButton = flatToolButton(_view);
    _conferenceMembersButton->setObjectName(QStringLiteral("conferenceMembersButton"));
    _conferenceMembersButton->setIcon(QPixmap::fromImage(Zorq::ImageNamed(QStringLiteral("ConferenceMac.png"))));
    _conferenceMembersButton->hide();
    connect(_conferenceMembersButton, &QToolButton::clicked, this,
            &ChatDialogHeaderViewController::conferenceMembersAction);

    // Both call buttons share one container, so that they are shown, hidden and placed together.
    _callControlsView = new QWidget(_view);
    _callVoiceButton = new HoverButton(_callControlsView);
    _callVoiceButton->setNormalImage(QPixmap::fromImage(Zorq::ImageNamed(QStringLiteral("chat_button_audio_normal"))));
    _callVoiceButton->setHoverImage(QPixmap::fromImage(Zorq::ImageNamed(QStringLiteral("chat_button_audio_hover"))));
    _callVideoButton = new HoverButton(_callControlsView);
    _callVideoButton->setNormalImage(QPixmap::fromImage(Zorq::ImageNamed(QStringLiteral("chat_button_video_normal"))));
    _callVideoButton->setHoverImage(QPixmap::fromImage(Zorq::ImageNamed(QStringLiteral("chat_button_video_hover"))));
    _callVoiceButton->setGeometry(0, 0, kCallButtonSize, kCallButtonSize);
    _callVideoButton->setGeometry(kCallButtonSize + 4, 0, kCallButtonSize, kCallButtonSize);
    _callControlsView->hide();
    connect(_callVoiceButton, &QPushButton::clicked, this, [this] { startCall(false); });
    connect(_callVideoButton, &QPushButton::clicked, this, [this] { startCall(true); });
    // The observer hears only of changes, so a call already under way when the header is made has
    // to be read here.
    const bool callFree = isCallFree(_context.calls.state());
    _callVoiceButton->setEnabled(callFree);
    _callVideoButton->setEnabled(callFree);

    _view->installEventFilter(this);
    // The application-wide filter is what lets eventFilter() see the rename field's keys before
    // the field does, and the deactivation of whichever window holds the header.
    qApp->installEventFilter(this);
    applyCollapsedState();
    applyLayout();
}

void ChatDialogHeaderViewController::prepareHyperLink(HyperLinkLabel* link, const QString& titleKey)
{
    link->setStringValue(Zorq::loc(titleKey));
    link->setTextColor(QColor::fromRgbF(0.4, 0.4, 0.4));
    link->setUnderlineLabel(false);
    link->setTrackAlways(false);
    // Never opened: the header performs the link's command instead.
    link->setHyperLinkUrl(QUrl(QStringLiteral("zorq://header")));
    link->setLinkDelegate(this);
}

// ---- contact ----

void ChatDialogHeaderViewController::setContact(const Zorq::AgentContact* contact)
{
    // Setting the same contact again changes nothing; new data for it arrives through the
    // account's notices instead.
    if (contact && _contact && _contact->isSameContact(*contact))
        return;
    // The holder was given pointers to the old contact and account, so it goes before either is
    // replaced.
    _statusHolder.reset();
    if (_accountConnection)
        leaveAccount();
    else if (!_joinedAvatars && _app.avatarManager()) {
        _app.avatarManager()->addEventDelegate(this);
        _joinedAvatars = true;
    }
    // With no contact the handlers that need one return at once, and the account has been left
    // already.
    if (!contact) {
        _contact.reset();
        return;
    }
    // The header keeps its own copy, so the caller's object need not outlive this call. Later
    // notices assign into this same object, which keeps the pointer given to the status holder
    // valid.
    _contact = std::make_unique<Zorq::AgentContact>(*contact);
    _leftContactList = false;
    _menuButton->setEnabled(true);
    // The result may be null, and then the header works without counters, account notices or
    // stored view settings.
    _accountConnection = _app.findAccountConnectionById(contact->accountId());
    if (_accountConnection)
        _accountConnection->addDelegate(this);
    _statusHolder = std::make_unique<ContactStatusHolder>(_contact.get(), _accountConnection);
    // The counters are read once here, and onContactChanged() keeps the same three values up to
    // date afterwards.
    if (_accountConnection) {
        const QString id = _contact->getId();
        _statusHolder->setHasNewMessages(_accountConnection->counters().read(id).unreadChat > 0);
        _statusHolder->setLastChatMessageFlags(_accountConnection->counters().read(id).lastMessageFlags);
        _statusHolder->setIsAuthRequest(_accountConnection->counters().read(id).unreadAuth > 0);
    }
    prepareMenu();
    hidePexaExtraButtons();
    updateContactInfo();
    updateContactPhoto();
    // A contact with a temporary number has no archive link yet; onContactChanged() shows it once
    // a real number arrives.
    _archiveLink->setVisible(!isTemporaryNumber(*_contact));
    if (_contact->isConference())
        prepareConferenceView();
    else
        prepareOrdinalView();
    _callControlsView->setVisible(Desktop::CallPlacement::takesCalls(_accountConnection, *_contact));
}

void ChatDialogHeaderViewController::prepareMenu()
{
    // The processor and its two menus are made once and then pointed at each new contact, so the
    // connections below are made only once too.
    if (!_menuProcessor) {
        _menuProcessor = std::make_unique<ContactMenuProcessor>(_context, this);
        // Rename edits the nickname here, in place.
        _menuProcessor->setRenameCommand([this](const QVariant&) { renameContactAction(); });
        for (QMenu* menu : {_menuProcessor->contactMenu(), _menuProcessor->conferenceMenu()})
            connect(menu, &QMenu::aboutToShow, this, [this, menu] { prepareMenuForShowing(*menu); });
    }
    _menuProcessor->setAccountConnection(_accountConnection);
    _menuProcessor->setContactId(_contact ? _contact->getId() : QString());
    _menuProcessor->setWindow(_view ? _view->window() : nullptr);
    const bool conference = _contact && _contact->isConference();
    // Only the menu that fits the contact is attached. Its entries are prepared each time it is
    // about to open.
    _menuButton->setMenu(conference ? _menuProcessor->conferenceMenu() : _menuProcessor->contactMenu());
}

void ChatDialogHeaderViewController::prepareMenuForShowing(QMenu& menu)
{
    if (!_menuProcessor)
        return;
    // The window may have changed since the contact was set (a tab moved to its own window).
    _menuProcessor->setWindow(_view ? _view->window() : nullptr);
    // The two menus are told apart by address, since one handler serves both.
    if (&menu == _menuProcessor->conferenceMenu())
        _menuProcessor->prepareConferenceMenu(menu);
    else
        _menuProcessor->prepareContactMenu(menu);
}

QMenu* ChatDialogHeaderViewController::contactMenu() const
{
    return _menuButton ? _menuButton->menu() : nullptr;
}

void ChatDialogHeaderViewController::leaveAccount()
{
    // The account may have been removed meanwhile, which leaves this pointer stale, so it is
    // checked against the live connections before it is used.
    if (_accountConnection && IsLiveAccountConnection(_accountConnection))
        _accountConnection->removeDelegate(this);
    _accountConnection = nullptr;
}

QImage ChatDialogHeaderViewController::statusImage() const
{
    if (!_statusHolder)
        return {};
    const int64_t tag = _statusHolder->statusTag();
    // A negative tag or the offline one takes the holder's own image, for a conference as well;
    // only the other tags go on to the cases below.
    if (tag < 0 || tag == kStatusTagOffline)
        return _statusHolder->statusImage();
    if (_contact && _contact->isConference())
        return Zorq::ImageNamed(QStringLiteral("ConferenceMac.png"));
    const bool oscar = _contact && _contact->isOscarContact();
    return OnlineStatusButtonManager::preparedStatusImage(StatusImageForType(int(tag), oscar, false));
}

QString ChatDialogHeaderViewController::statusText() const
{
    // The tool tip doubles as the store of the last status title, so this is as fresh as the last
    // updateStatusImage().
    return _statusImageView->toolTip();
}

void ChatDialogHeaderViewController::updateStatusImage()
{
    if (!_statusHolder)
        return;
    // Refreshed first, because the image and the title are read from the holder just after.
    _statusHolder->updateStatusInfo();
    _statusImageView->setPixmap(QPixmap::fromImage(_statusHolder->statusImage()));
    _statusImageView->setToolTip(_statusHolder->statusTitle());
}

void ChatDialogHeaderViewController::updateContactInfo()
{
    if (!_contact)
        return;
    updateStatusImage();
    const QString nickname = nicknameOf(*_contact);
    _nickTextView->setText(nickname);
    _nickButton->setText(nickname);
    _nickButton->setToolTip(_contact->getId());
    _nickTextView->setToolTip(_contact->getId());
    const QString blog = _contact->blogText();
    // With a post, the button is a nearly clear, clickable sheet over the text. Without one it is
    // opaque and disabled, and serves as a label whose sentence applyLayout() fills in.
    if (!blog.isEmpty()) {
        _blogTextView->setText(blog);
        _blogEditButton->setText(QString());
        _blogEditButton->setToolTip(_writeBlogText);
        setAlpha(_blogEditButton, 0.1);
        _blogEditButton->setEnabled(true);
    } else {
        _blogTextView->clear();
        _blogEditButton->setToolTip(QString());
        setAlpha(_blogEditButton, 1.0);
        _blogEditButton->setEnabled(false);
    }
    // The nickname label is as wide as its text and the empty-post sentence contains the name, so
    // new data needs a new layout.
    applyLayout();
}

void ChatDialogHeaderViewController::answerBlogAction()
{
    if (_contact)
        _app.links().openDruvoForContactBlog(*_contact);
}

QImage ChatDialogHeaderViewController::photoFor(int avatarType)
{
    // The order of the cases counts: phone contacts and conferences get fixed pictures, and only
    // the rest are looked up, by email or, failing that, by id.
    if (!_contact)
        return Zorq::ImageNamed(QStringLiteral("no_photo_large.png"));
    if (_contact->isPhoneContact())
        return Zorq::ImageNamed(QStringLiteral("phone_photo.png"));
    if (_contact->isConference())
        return Zorq::ImageNamed(QStringLiteral("ConferenceAvatarMac.png"));
    const QString email = _contact->email().isEmpty() ? _contact->getId() : _contact->email();
    return ChatAvatarImage(_app.avatarManager(), email, avatarType);
}

void ChatDialogHeaderViewController::updateContactPhoto()
{
    _imageView->setPixmap(QPixmap::fromImage(photoFor(_headerCollapsed ? kAvatarSmall : kAvatarLarge)));
    // The photo is hidden by the user's preference or by the conference layout; either one is
    // enough.
    const bool hidden = _app.dataHolder().userDefaults().boolForKey(QString::fromLatin1(kHidePhotoKey));
    _imageView->setVisible(!hidden && !_isConferenceLayout);
}

void ChatDialogHeaderViewController::amDidAvatarUpdated(const QString& email, int avatarType)
{
    // Both keys are accepted because photoFor() asks by id when the contact has no email.
    if (!_contact || (email != _contact->email() && email != _contact->getId()))
        return;
    // Only the size on show matters: a large picture arriving while the header is collapsed is
    // fetched again when it expands.
    if (avatarType == (_headerCollapsed ? kAvatarSmall : kAvatarLarge))
        updateContactPhoto();
}

// ---- layouts ----

void ChatDialogHeaderViewController::prepareOrdinalView()
{
    // Cleared first, because applyCollapsedState() and currentHeight() both read it.
    _isConferenceLayout = false;
    _collapseHeaderButton->show();
    _nickButton->show();
    applyCollapsedState();
    _nickTextView->hide();
    _conferenceMembersButton->hide();
    _infoLink->show();
    // A new chat takes the stored state at once, without animation. The call returns early when
    // the state already matches, which is why applyLayout() follows on its own.
    setHeaderCollapsed(_app.dataHolder().isChatDialogHeaderCollapsed(), false);
    applyLayout();
}

void ChatDialogHeaderViewController::prepareConferenceView()
{
    if (_isConferenceLayout)
        return;
    const int before = currentHeight();
    _isConferenceLayout = true;
    for (QWidget* w : {static_cast<QWidget*>(_collapseHeaderButton), static_cast<QWidget*>(_photosLink),
                       static_cast<QWidget*>(_druvoLink), static_cast<QWidget*>(_infoLink),
                       static_cast<QWidget*>(_imageView), static_cast<QWidget*>(_nickButton),
                       static_cast<QWidget*>(_blogBaloonView), static_cast<QWidget*>(_blogEditButton)})
        w->hide();
    _nickTextView->show();
    _conferenceMembersButton->show();
    // Without an account there is no stored choice, and the panel counts as not collapsed.
    const bool collapsed = _accountConnection && _contact &&
                           _accountConnection->viewSettings().isChatDialogConferencePanelCollapsed(_contact->getId());
    setIsConferenceMembersShown(!collapsed);
    const int after = currentHeight();
    // One row: the top edge stays and the height shrinks to it.
    _view->setFixedHeight(after);
    applyLayout();
    // The owner is told the difference, negative when the header became lower, and hears nothing
    // when the height stayed the same.
    if (after != before && _resizeAction)
        _resizeAction(after - before);
}

// The second service's contacts have no photos and no social-network page:
// the remaining links close the gap.
void ChatDialogHeaderViewController::hidePexaExtraButtons()
{
    if (!_contact || _contact->isConference())
        return;
    const bool hide = _contact->isOscarContact();
    if (hide == _pexaButtonsHidden)
        return;
    _pexaButtonsHidden = hide;
    _photosLink->setVisible(!hide);
    _druvoLink->setVisible(!hide);
    const int d = std::min(_infoLink->x(), _archiveLink->x()) - std::min(_photosLink->x(), _druvoLink->x());
    for (HyperLinkLabel* link : {_infoLink, _archiveLink})
        link->move(link->x() + (hide ? -d : d), link->y());
}

int ChatDialogHeaderViewController::currentHeight() const
{
    // The conference layout comes first: there the collapsed flag is ignored, though it keeps its
    // value.
    if (_isConferenceLayout)
        return kConferenceHeight;
    return _headerCollapsed ? kExpandedHeight - kCollapseDelta : kExpandedHeight;
}

// Everything is placed from the recorded expanded layout, the collapse shift
// and the view's width, so a resize keeps the right-hand parts at the edge.
void ChatDialogHeaderViewController::applyLayout()
{
    const int width = _view->width();
    const int rightEdge = width - 6;
    _menuButton->setGeometry(rightEdge - kButtonSize, _isConferenceLayout ? 6 : kToolbarY - 2, kButtonSize, kButtonSize);
    _collapseHeaderButton->setGeometry(rightEdge - kButtonSize, 4, kButtonSize, kButtonSize);
    // For a view 400 wide the right edge is 394, the menu button starts at 374 and the two call
    // buttons take 52 points from 314.
    _callControlsView->setGeometry(rightEdge - kButtonSize - 8 - (2 * kCallButtonSize + 4), 4,
                                   2 * kCallButtonSize + 4, kCallButtonSize);
    if (_isConferenceLayout) {
        _statusImageView->setGeometry(kPhotoX, (kConferenceHeight - kStatusSize) / 2, kStatusSize, kStatusSize);
        // The row is laid out from right to left. At width 400 the menu button is at 374, so the
        // links' strip, 66 + 70 = 136 wide, starts at 233 and the members button at 209. The title
        // then runs from 28 for 177 points.
        const int toolbarRight = _menuButton->x() - 5;
        const int toolbarWidth = _archiveLink->width() + kLinkStep;
        _toolbarView->setGeometry(toolbarRight - toolbarWidth, (kConferenceHeight - kToolbarHeight) / 2, toolbarWidth,
                                  kToolbarHeight);
        // The archive link takes the social-network link's place, 2 points higher.
        _archiveLink->move(kLinkStep, -2);
        _conferenceMembersButton->setGeometry(_toolbarView->x() - kButtonSize - 4, 6, kButtonSize, kButtonSize);
        const int titleX = kPhotoX + kStatusSize + 4;
        _nickTextView->setGeometry(titleX, (kConferenceHeight - kNickHeight) / 2,
                                   qMax(0, _conferenceMembersButton->x() - 4 - titleX), kNickHeight);
        return;
    }
    const int s = _headerCollapsed ? kCollapseShift : 0;
    const int height = currentHeight();
    // When collapsed, the full height cancels out of the photo's y, which comes to 8 + 95 + 3 - 47
    // = 59, less kCollapseDelta.
    if (_headerCollapsed) {
        // Three points further out than the expanded photo's corner, from the bottom.
        const int y = height - (kExpandedHeight - kPhotoY - kPhotoSize - 3) - kCollapsedPhotoSize;
        _imageView->setGeometry(kPhotoX - 3, y, kCollapsedPhotoSize, kCollapsedPhotoSize);
    } else {
        _imageView->setGeometry(kPhotoX, kPhotoY, kPhotoSize, kPhotoSize);
    }
    _statusImageView->setGeometry(kStatusX - s, kStatusY, kStatusSize, kStatusSize);
    const int nickX = kNickX - s;
    // isVisibleTo() asks whether the controls would show along with the view, so the answer is
    // right even before the window is on screen. At width 400 the nickname ends at 310 with the
    // call buttons and at 395 without them.
    const int nickRight = _callControlsView->isVisibleTo(_view) ? _callControlsView->x() - 4 : width - 5;
    // The label is as wide as its text, up to the free room, and never negative in a very narrow
    // window.
    _nickButton->setGeometry(nickX, kNickY, qMax(0, qMin(_nickButton->sizeHint().width(), nickRight - nickX)),
                             kNickHeight);
    _toolbarView->setGeometry(kToolbarX - s, kToolbarY, qMax(0, _menuButton->x() - 5 - (kToolbarX - s)), kToolbarHeight);
    const QRect blog(kBlogX, kBlogY, qMax(0, width - kBlogX - 8), kBlogHeight);
    _blogBaloonView->setGeometry(blog);
    // The text is a child of the balloon, so its rectangle starts from 0, 0 and not from the
    // balloon's place in the header. The wider left margin leaves space on the pointer's side.
    _blogTextView->setGeometry(QRect(QPoint(0, 0), blog.size()).adjusted(14, 4, -6, -4));
    if (_blogTextView->text().isEmpty()) {
        _blogEditButton->setGeometry(blog.adjusted(8, 0, -8, 0));  // 8 right, 16 narrower
        if (_contact) {
            // A long name is shortened, not the sentence around it cut off.
            const Zorq::AgentContactInfo* profile = _contact->contactInfo();
            const QString format =
                Zorq::locForSex(QStringLiteral("ChatBlogNoTextCaption"), profile ? profile->sex() : 0);
            const QFontMetrics metrics(_blogEditButton->font());
            // What the name may take is the button's width less 16 and less the sentence without a
            // name: with a button of 300 and a sentence of 180 that is 104 points. At zero or
            // below the name gets no room.
            const int room = _blogEditButton->width() - 16 -
                             metrics.horizontalAdvance(Platform::StringWithFormat(format, QString()));
            const QString nickname = metrics.elidedText(nicknameOf(*_contact), Qt::ElideRight, qMax(0, room));
            _blogEditButton->setText(Platform::StringWithFormat(format, nickname));
        }
    } else {
        _blogEditButton->setGeometry(blog);
    }
    // A rename in progress follows the nickname when the header is resized or collapses.
    if (_nickEditTextField->isVisible())
        updateNickEditFieldSize();
}

// ---- collapsing ----

void ChatDialogHeaderViewController::collapseHeaderAction()
{
    // Clicks during the animation are dropped, so the preference cannot flip again before the
    // header has settled.
    if (!_contact || _contact->isConference() || isAnimating())
        return;
    AgentDataHolder& prefs = _app.dataHolder();
    // Nothing is collapsed here: the store reports the change and onPreferenceChanged() acts on
    // it.
    prefs.setChatDialogHeaderCollapsed(!prefs.isChatDialogHeaderCollapsed());
}

bool ChatDialogHeaderViewController::isAnimating() const
{
    return _animation && _animation->state() == QAbstractAnimation::Running;
}

void ChatDialogHeaderViewController::setHeaderCollapsed(bool collapsed)
{
    // Conferences ignore the shared collapse preference, as their row has a single height.
    if (_contact && !_contact->isConference())
        setHeaderCollapsed(collapsed, true);
}

void ChatDialogHeaderViewController::setHeaderCollapsed(bool collapsed, bool animated)
{
    if (collapsed == _headerCollapsed)
        return;
    // The height is taken on both sides of the flag's change, since currentHeight() depends on it.
    const int from = currentHeight();
    _headerCollapsed = collapsed;
    const int to = currentHeight();
    applyCollapsedState();
    // A collapsed photo is loaded once the header is small.
    if (!collapsed || !animated)
        updateContactPhoto();
    // The owner gets the whole difference in one call before the animation starts, not step by
    // step.
    if (_resizeAction)
        _resizeAction(collapsed ? -kCollapseDelta : kCollapseDelta);
    // A hidden view has nothing to animate, so it takes its final height directly.
    if (!animated || !_view->isVisible()) {
        _view->setFixedHeight(to);
        applyLayout();
        return;
    }
    if (_animation)
        _animation->stop();
    _animation = new QPropertyAnimation(_view, "maximumHeight", this);
    _animation->setDuration(kAnimationMs);
    _animation->setStartValue(from);
    _animation->setEndValue(to);
    // The animation drives the maximum height and this sets the minimum to the same value, which
    // pins the view to each step's height. The parts are placed again at every step.
    connect(_animation, &QPropertyAnimation::valueChanged, this, [this](const QVariant& value) {
        _view->setMinimumHeight(value.toInt());
        applyLayout();
    });
    connect(_animation, &QPropertyAnimation::finished, this, &ChatDialogHeaderViewController::animationDidStop);
    _animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ChatDialogHeaderViewController::animationDidStop()
{
    // Fixes the height to the one the flags call for, whatever value the last step left.
    _view->setFixedHeight(currentHeight());
    applyLayout();
    // The small picture is fetched only now; until then the large one is scaled into the small
    // frame.
    if (_headerCollapsed)
        updateContactPhoto();
}

void ChatDialogHeaderViewController::applyCollapsedState()
{
    // The tip and the icon name what a click will do, so they show the opposite of the present
    // state.
    _collapseHeaderButton->setToolTip(
        Zorq::loc(_headerCollapsed ? QStringLiteral("ChatExpandHeaderTip") : QStringLiteral("ChatCollapseHeaderTip")));
    _collapseHeaderButton->setIcon(QPixmap::fromImage(Zorq::ImageNamed(
        _headerCollapsed ? QStringLiteral("ExpandHeaderMac.png") : QStringLiteral("CollapseHeaderMac.png"))));
    // A phone number posts nothing: its chat has no micro-post balloon.
    const bool showBlog = !_headerCollapsed && !_isConferenceLayout && !(_contact && _contact->isPhoneContact());
    _blogBaloonView->setVisible(showBlog);
    _blogEditButton->setVisible(showBlog);
}

// ---- conference members ----

bool ChatDialogHeaderViewController::isConferenceMembersShown() const
{
    // The state lives in a property of the button. Before it is first set it reads as 0, which
    // means not shown.
    return _conferenceMembersButton->property("tag").toInt() == 1;
}

void ChatDialogHeaderViewController::setIsConferenceMembersShown(bool shown)
{
    // This only records the state and its tip. Since it calls no action, the popover's side can
    // reset the button on closing without starting another round.
    _conferenceMembersButton->setProperty("tag", shown ? 1 : 0);
    _conferenceMembersButton->setToolTip(Zorq::loc(shown ? QStringLiteral("ChatHideConferenceMembersTip")
                                                         : QStringLiteral("ChatShowConferenceMembersTip")));
}

void ChatDialogHeaderViewController::conferenceMembersAction()
{
    // The state is flipped before the action runs, because the receiver reads it to decide between
    // opening and closing.
    const bool shown = !isConferenceMembersShown();
    setIsConferenceMembersShown(shown);
    // The setting is kept as "collapsed", the reverse of "shown".
    if (_accountConnection && _contact)
        _accountConnection->viewSettings().setChatDialogConferencePanelCollapsedState(_contact->getId(), !shown);
    if (_contactsAction)
        _contactsAction(this);
}

// ---- renaming ----

void ChatDialogHeaderViewController::renameContactAction()
{
    // A second request while the field is open is ignored, so it cannot overwrite what the user
    // has typed.
    if (!_contact || _leftContactList || _nickEditTextField->isVisible())
        return;
    _nickButton->setEnabled(false);
    _nickEditTextField->setText(nicknameOf(*_contact));
    _nickEditTextField->show();
    // While this is set, the deactivation of that window ends the rename through eventFilter().
    _renamingWindow = _view->window();
    // Taken before the field gets the focus, or the field itself would be remembered.
    _focusBeforeRename = QApplication::focusWidget();
    updateNickEditFieldSize();
    _nickEditTextField->selectAll();
    _nickEditTextField->setFocus();
}

void ChatDialogHeaderViewController::updateNickEditFieldSize()
{
    const QLabel* nick = _isConferenceLayout ? _nickTextView : _nickButton;
    const int height = _nickEditTextField->sizeHint().height();
    // The field is centred on the label even when it is the taller one: a label at 8 of height 20
    // and a field of 24 give 6.
    const int y = nick->y() + (nick->height() - height) / 2;
    if (_isConferenceLayout) {
        _nickEditTextField->setGeometry(nick->x(), y, nick->width(), height);
    } else {
        // In the ordinary layout the field ignores the label's width and runs to 10 points from
        // the view's edge, so a short name still leaves room to type. A label at 131 in a view of
        // 400 gives x 136 and width 254.
        const int x = nick->x() + 5;
        _nickEditTextField->setGeometry(x, y, qMax(0, _view->width() - 10 - x), height);
    }
}

void ChatDialogHeaderViewController::finishRenaming()
{
    // A hidden field means that no rename is open. This also stops the second end reported while
    // the field is being hidden below.
    if (!_nickEditTextField->isVisible())
        return;
    _renamingWindow = nullptr;
    // The text is read before anything below changes the field.
    const QString text = _nickEditTextField->text();
    _nickButton->setEnabled(true);
    // Hidden first: the focus leaving it reports its end again, which then
    // finds nothing to end.
    const bool hadKeyboard = _nickEditTextField->hasFocus();
    _nickEditTextField->hide();
    // Ended by the user's key: the keyboard goes back where the rename took
    // it from (the chat's editor), not to the next button of the header.
    if (hadKeyboard && _focusBeforeRename && _focusBeforeRename->isVisible() &&
        _focusBeforeRename->window() == _nickEditTextField->window())
        _focusBeforeRename->setFocus(Qt::OtherFocusReason);
    // A held rename has no contact left to apply to, so its text is dropped. The field is made
    // editable again for the next rename, and the empty note takes the message away.
    if (std::exchange(_renameHeld, false)) {
        _nickEditTextField->setReadOnly(false);
        _nickEditTextField->setStyleSheet(QString());
        if (_renameNoteAction)
            _renameNoteAction(QString());
        return;
    }
    if (!_contact || _leftContactList)
        return;
    // An emptied field does not erase the nickname, and an unchanged one sends nothing.
    if (!text.isEmpty() && text != _contact->nickname()) {
        // Only the copy carries the new name. The header goes on showing the old one until a
        // notice brings the changed contact back.
        Zorq::AgentContact copy(*_contact);
        copy.setNickname(text);
        _app.modifyContact(copy);
    }
}

// ---- calls ----

void ChatDialogHeaderViewController::startCall(bool video)
{
    if (_contact)
        Desktop::CallPlacement::placeCall(_context.calls, _accountConnection, *_contact, video, _startCall);
}

// ---- links ----

void ChatDialogHeaderViewController::setLinkCommand(HyperLinkLabel* link, std::function<void()> command)
{
    // Each link has at most one command: setting it again replaces the old one, and an empty
    // function switches it off.
    for (auto& entry : _linkCommands) {
        if (entry.first == link) {
            entry.second = std::move(command);
            return;
        }
    }
    _linkCommands.emplace_back(link, std::move(command));
}

bool ChatDialogHeaderViewController::didHyperlinkClick(HyperLinkLabel* label, const QUrl&)
{
    // A label that is not one of the header's four links is left to the caller.
    if (label != _photosLink && label != _druvoLink && label != _infoLink && label != _archiveLink)
        return false;
    for (const auto& entry : _linkCommands) {
        if (entry.first == label && entry.second)
            entry.second();
    }
    // The click counts as handled even when no command is set for the link.
    return true;
}

// ---- notices ----

void ChatDialogHeaderViewController::onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                                                         PreferenceValue value)
{
    // Notices of other stores, of other properties or without a flag value are ignored.
    if (_contact && &store == &_app.dataHolder() && property == AgentDataHolder::kPropChatDialogHeaderCollapsed &&
        value.flag())
        setHeaderCollapsed(*value.flag());
}

void ChatDialogHeaderViewController::onContactListChanged(AccountConnection& account,
                                                          const Zorq::AgentContactList& list)
{
    // The header may hear of several lists; only the one of its contact's own account can tell
    // whether the contact is still there.
    if (!_contact || &account != _accountConnection || list.accountId() != _contact->accountId())
        return;
    const Zorq::AgentContact* same = list.findSameContact(*_contact);
    // Kept for later: while it is set, no rename can begin and none is sent.
    _leftContactList = !same;
    // Nothing of the menu acts on someone the list no longer holds.
    _menuButton->setEnabled(!_leftContactList);
    if (same) {
        *_contact = *same;
        updateContactInfo();
        return;
    }
    // A rename of a contact the server removed has nothing left to change,
    // but it stays where the user typed, with the keyboard, until the user
    // leaves it: ended here, the next keys would go to the header's buttons
    // (space opening the contact menu). The chat's note says it was not sent.
    if (_nickEditTextField->isVisible() && !_renameHeld) {
        // Set once for each rename, so that further lists without the contact do not hold the
        // field again.
        _renameHeld = true;
        Desktop::HoldEdit(*_nickEditTextField);
        showHeldRenameNote();
    }
}

void ChatDialogHeaderViewController::showHeldRenameNote()
{
    if (_renameNoteAction)
        _renameNoteAction(Zorq::loc(QStringLiteral("RenameInChatLeftListNote")));
}

void ChatDialogHeaderViewController::onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                                                      AccountProperty property)
{
    if (!_contact || &account != _accountConnection || !contact.isSameContact(*_contact))
        return;
    switch (property) {
    case kAccountPropContactStatus:
    case kAccountPropContact: {
        // Read before the copy is overwritten, as afterwards the old number is gone.
        const bool wasTemporary = isTemporaryNumber(*_contact);
        *_contact = contact;
        updateContactInfo();
        if (wasTemporary && !isTemporaryNumber(*_contact))
            _archiveLink->show();
        return;
    }
    case kAccountPropUnreadChat:
    case kAccountPropUnreadAuth: {
        if (!_statusHolder)
            return;
        const QString id = _contact->getId();
        // The two counters arrive as separate notices, and each refreshes only its own flags
        // before the image is redrawn.
        if (property == kAccountPropUnreadChat) {
            _statusHolder->setHasNewMessages(_accountConnection->counters().read(id).unreadChat > 0);
            _statusHolder->setLastChatMessageFlags(_accountConnection->counters().read(id).lastMessageFlags);
        } else {
            _statusHolder->setIsAuthRequest(_accountConnection->counters().read(id).unreadAuth > 0);
        }
        updateStatusImage();
        return;
    }
    default:
        return;
    }
}

bool ChatDialogHeaderViewController::eventFilter(QObject* watched, QEvent* event)
{
    // This comes into play only while a rename is held. Qt sends ShortcutOverride ahead of the key
    // press, and accepting it keeps a window shortcut from taking the key.
    if (watched == _nickEditTextField && _renameHeld &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (Desktop::IsKeyTakenWhileHeld(*key)) {
            // Taken, said again why, acted on nowhere.
            event->accept();
            if (event->type() == QEvent::KeyPress)
                showHeldRenameNote();
            // Only the key press is swallowed; for the override, accepting it is enough. The note
            // is likewise repeated on the press alone, so one key shows it once.
            return event->type() == QEvent::KeyPress;
        }
        // Escape is the field's (the window's shortcut would close the chat): it ends the rename.
        if (key->key() == Qt::Key_Escape) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                finishRenaming();
            return event->type() == QEvent::KeyPress;
        }
        // Keys that are neither taken nor Escape still reach the read-only field.
        return false;
    }
    // The parts are placed by code and not by a Qt layout, so each change of the view's size has
    // to place them again.
    if (watched == _view && event->type() == QEvent::Resize) {
        applyLayout();
    } else if (watched == _renamingWindow && event->type() == QEvent::WindowDeactivate && _view) {
        // The window lost the keyboard: the edit ends and what was typed stands.
        finishRenaming();
    }
    return false;
}
