/*
 * Shows a pop-up card about one contact beside a contact list: status, account, photo, action
 * buttons, micro-post and location. The contact has to be set before the window loads, because
 * windowDidLoad builds the widgets at fixed frames and then shrinks or stretches the card around
 * what that contact has. Account and avatar reports refresh the open card, while a change that
 * would alter its shape closes it instead. Delayed closing goes through one timer and the
 * _inWindow flag, which pointer movements update. PlaceContactInfoToolTip is a free function that
 * works out the card's origin and the side and height of its pointer.
 */
#include "ContactInfoToolTipWindowController.h"

#include "Classes/Desktop/ViewControllers/ColorConversion.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/ContactAvatarHolder.h"
#include "Classes/Desktop/Views/ContactListCell.h"
#include "Classes/Desktop/Views/ContactStatusHolder.h"
#include "Classes/Desktop/Views/ControlDrawingHelper.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/PhotoViewWithFrame.h"
#include "Classes/Desktop/Views/WebPages.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/Color.h"
#include "CoreLogic/DataModel/SystemUtils.h"
#include "Platform/Localized.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// How far the card reaches over the edge of the list, whichever side it stands on.
constexpr qreal kListOverlap = 15;

// The card as drawn, y down: the status line, the status text and the account
// line on top, the photo with the two button rows right of it, the micro-post
// balloon below, the location last. Everything below a part that is left out
// moves up.
constexpr int kCardWidth = 300;
// The location row ends at 224 + 16 = 240, which leaves 10 below it. The frames hold only for the
// full card; later steps work from the widgets' current positions.
constexpr int kCardHeight = 250;
// The placeholder spans x 14 to 266, where the phone icon starts. The status image and nickname
// frames below are relative to it, and the nickname fills it: 20 + 232 = 252.
constexpr QRect kPlaceholderFrame(14, 10, 252, 18);
constexpr QRect kStatusImageFrame(0, 1, 16, 16);
constexpr QRect kNickFrame(20, 0, 232, 18);
constexpr QRect kPhoneFrame(266, 11, 16, 16);
constexpr QRect kStatusTextFrame(14, 30, 272, 16);
constexpr QRect kAccountFrame(14, 48, 272, 16);
constexpr QRect kPhotoFrame(14, 70, 82, 82);
constexpr QRect kPhotoButtonFrame(106, 78, 86, 22);
constexpr QRect kDruvoButtonFrame(198, 78, 86, 22);
constexpr QRect kInfoButtonFrame(106, 104, 86, 22);
constexpr QRect kArchiveButtonFrame(198, 104, 86, 22);
constexpr QRect kBlogBoxFrame(14, 160, 272, 56);
// This frame and the answer link's are relative to the micro-post balloon, so both move with it.
constexpr QRect kBlogLabelFrame(8, 12, 256, 18);
constexpr QRect kAnswerFrame(8, 34, 120, 16);
constexpr QRect kLocationIconFrame(14, 224, 16, 16);
constexpr QRect kLocationLabelFrame(34, 224, 252, 16);
// A conference's archive button sits this much below the photo button's place.
constexpr int kConferenceArchiveDrop = 5;
// Between the nickname and the phone icon.
constexpr int kPhoneGap = 2;

using Platform::loc;

// The first row below the view, one more than QRect::bottom() gives, so differences between two
// bottoms are plain heights.
int bottomOf(const QWidget* view)
{
    return view->y() + view->height();
}

// Both shifts are rounded up, not away from zero: 4.5 moves by 5, but -4.5 moves by -4.
void moveView(QWidget* view, qreal dx, qreal dy)
{
    view->move(view->x() + int(std::ceil(dx)), view->y() + int(std::ceil(dy)));
}

// Width of the text on a single line, even for a label that wraps.
int naturalWidth(const QLabel* label)
{
    return QFontMetrics(label->font()).horizontalAdvance(label->text());
}

// Either text set and the two differ.
bool textChanged(const QString& before, const QString& after)
{
    return before.isEmpty() != after.isEmpty() || (!before.isEmpty() && before != after);
}

// Buttons paint their title with ButtonText and labels with WindowText, so setting both lets one
// helper serve either kind.
void setTextColor(QWidget* view, const QColor& color)
{
    QPalette palette = view->palette();
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::WindowText, color);
    view->setPalette(palette);
}

// The card's window: takes no focus and tells its owner every way it closes.
class CardWindow final : public QWidget {
    Q_OBJECT
public:
    // The window has no parent widget, so nothing in Qt deletes it on its own: the controller has
    // to.
    explicit CardWindow(std::function<void()> onClose)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), _onClose(std::move(onClose))
    {
        setObjectName(QStringLiteral("ContactInfoToolTipWindowController"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    // The callback comes last, after the base class has handled the event, and no member is
    // touched once it returns. Hiding the window sends no close event and so skips the callback,
    // which the controller's destructor relies on.
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        if (_onClose)
            _onClose();
    }

private:
    std::function<void()> _onClose;
};

// A button whose border shows only while the pointer is over it.
class BorderOnHover final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    // A flat button draws no border, so the filter only toggles that flag. It passes on the base
    // result, which leaves the event to the button as well; swallowing it would cost the button
    // its own hover handling.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto* button = qobject_cast<QPushButton*>(watched)) {
            if (event->type() == QEvent::Enter)
                button->setFlat(false);
            else if (event->type() == QEvent::Leave)
                button->setFlat(true);
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// Only stores what it is given; the widgets wait for windowDidLoad and the contact for setContact.
ContactInfoToolTipWindowController::ContactInfoToolTipWindowController(const Desktop::PaneContext& context,
                                                                       QObject* parent)
    : QObject(parent), _app(context.application), _shell(context.shell), _contactMenus(context.contactMenus)
{
}

ContactInfoToolTipWindowController::~ContactInfoToolTipWindowController()
{
    // The pending close goes first, so that it cannot fire into a controller that is being taken
    // apart.
    _closeTimer.reset();
    // The link label and the gradient view report to this object. Both are detached before the
    // window is deleted, so no event during teardown comes back here.
    if (_answerBlogHLabel)
        _answerBlogHLabel->setLinkDelegate(nullptr);
    if (_backgroundGradientView)
        _backgroundGradientView->setDelegate(nullptr);
    if (_joinedAvatars) {
        if (AvatarManager* avatars = _app.avatarManager())
            avatars->removeEventDelegate(this);
    }
    leaveAccount();
    if (_window) {
        // Gone with the controller: no close signal to an owner that is dropping it.
        _window->hide();
        deleteWindow();
    }
}

// ---- contact and account ----

AccountConnection* ContactInfoToolTipWindowController::account() const
{
    // The connection is looked up by id on each call and no pointer to it is kept, so callers must
    // allow for null.
    return _accountConnectionId.isEmpty() ? nullptr : _app.findAccountConnectionById(_accountConnectionId);
}

// Leaves the previous account first, so this object is registered with one account at a time. With
// null it stays unattached and the id stays empty.
void ContactInfoToolTipWindowController::joinAccount(AccountConnection* account)
{
    leaveAccount();
    if (!account)
        return;
    _accountConnectionId = account->accountConnectionId();
    account->addDelegate(this);
    _joinedAccount = true;
}

void ContactInfoToolTipWindowController::leaveAccount()
{
    // The lookup needs the id, so the delegate has to be removed before the id is cleared below.
    // The flag prevents removal where nothing was added.
    if (_joinedAccount) {
        if (AccountConnection* a = account())
            a->removeDelegate(this);
    }
    _joinedAccount = false;
    _accountConnectionId.clear();
}

// Keeps a copy, not the caller's pointer. Passing the same contact again changes nothing, not even
// its data: fresh data arrives through onContactNotice. Null drops the contact, the status holder
// and the account.
void ContactInfoToolTipWindowController::setContact(const Zorq::AgentContact* contact)
{
    if (contact && _contact && _contact->isSameContact(*contact))
        return;
    leaveAccount();
    if (!contact) {
        // The holder was given a pointer to _contact, so it goes before the contact does.
        _statusHolder.reset();
        _contact.reset();
        return;
    }
    // An existing copy is overwritten in place, so the pointer the old status holder has stays
    // valid until that holder is replaced below.
    if (_contact)
        _contact->assign(*contact);
    else
        _contact = std::make_unique<Zorq::AgentContact>(*contact);
    AccountConnection* owner = _app.findAccountConnectionById(_contact->accountId());
    joinAccount(owner);
    _statusHolder = std::make_unique<ContactStatusHolder>(_contact.get(), owner);
    if (owner) {
        // Both flags start from the account's counters. updateCountMessages and
        // updateCountAuthRequests later compare against them to tell whether anything changed.
        _statusHolder->setHasNewMessages(owner->counters().read(_contact->getId()).unreadChat > 0);
        _statusHolder->setIsAuthRequest(owner->counters().read(_contact->getId()).unreadAuth > 0);
    }
    _statusHolder->updateStatusInfo();
    // With the window already built, only the status line is refreshed here. Photo, micro-post and
    // location are filled in by windowDidLoad, which is why the contact should be set before it.
    if (_window)
        updateStatusInfo();
}

bool ContactInfoToolTipWindowController::isOwnContact(const Zorq::AgentContact* contact) const
{
    // Compares identity through isSameContact and not addresses, since _contact is a private copy
    // and never the object a report carries. Null on either side gives false.
    return contact && _contact && _contact->isSameContact(*contact);
}

// ---- the card ----


void ContactInfoToolTipWindowController::windowDidLoad()
{
    // Runs on each close of the window, whether by close(), the timer or the window system. It
    // drops the pending timer before the owner hears of it through windowClosed.
    auto* window = new CardWindow([this] {
        _closeTimer.reset();
        emit windowClosed(this);
    });
    setWindow(window);
    // The window holds the transparent tracking view, and that holds the balloon on which the
    // whole card lies. The tracking view reports the pointer entering and leaving, which drives
    // the closing logic.
    _backgroundGradientView = new TrackingGradientView(QRect(0, 0, kCardWidth, kCardHeight), window);
    _backgroundGradientView->setStartColor(Qt::transparent);
    _backgroundGradientView->setEndColor(Qt::transparent);
    _backgroundGradientView->setDelegate(this);
    _backgroundWindowView = new BaloonView(QRect(0, 0, kCardWidth, kCardHeight), _backgroundGradientView);
    QWidget* card = _backgroundWindowView;

    _statusImageAndUserNamePlaceholder = new QWidget(card);
    _statusImageAndUserNamePlaceholder->setGeometry(kPlaceholderFrame);
    _statusImageView = new QLabel(_statusImageAndUserNamePlaceholder);
    _statusImageView->setGeometry(kStatusImageFrame);
    _userNickLabel = new QLabel(_statusImageAndUserNamePlaceholder);
    _userNickLabel->setObjectName(QStringLiteral("userNickLabel"));
    _userNickLabel->setTextFormat(Qt::PlainText);
    _userNickLabel->setGeometry(kNickFrame);
    QFont bold = _userNickLabel->font();
    bold.setBold(true);
    _userNickLabel->setFont(bold);
    _phoneImageView = new QLabel(card);
    _phoneImageView->setGeometry(kPhoneFrame);
    _phoneImageView->setPixmap(QPixmap::fromImage(Zorq::ImageNamed(QStringLiteral("PhoneIndicatorMac.png"))));
    _statusTextLabel = new QLabel(card);
    _statusTextLabel->setObjectName(QStringLiteral("statusTextLabel"));
    _statusTextLabel->setTextFormat(Qt::PlainText);
    _statusTextLabel->setGeometry(kStatusTextFrame);
    _accountNameLabel = new QLabel(card);
    _accountNameLabel->setObjectName(QStringLiteral("accountNameLabel"));
    _accountNameLabel->setTextFormat(Qt::PlainText);
    _accountNameLabel->setGeometry(kAccountFrame);

    _imageView = new PhotoViewWithFrame(card);
    _imageView->setGeometry(kPhotoFrame);
    // Buttons start flat and get a border only from the hover filter installed further down. They
    // refuse focus because the card must not take it from the window the user works in.
    const auto makeButton = [card](const QRect& frame, const char* key, const char* name) {
        auto* button = new QPushButton(loc(key), card);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(frame);
        button->setFlat(true);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    _photoButton = makeButton(kPhotoButtonFrame, "PhotoButtonCaption", "photoButton");
    _druvoButton = makeButton(kDruvoButtonFrame, "DruvoButtonCaption", "druvoButton");
    _contactInfoButton = makeButton(kInfoButtonFrame, "ContactInfoButtonCaption", "contactInfoButton");
    _chatArchiveButton = makeButton(kArchiveButtonFrame, "ChatArchiveButtonCaption", "chatArchiveButton");

    _statusTitleBox = new BaloonView(kBlogBoxFrame, card);
    _statusTitleLabel = new QLabel(_statusTitleBox);
    _statusTitleLabel->setObjectName(QStringLiteral("statusTitleLabel"));
    _statusTitleLabel->setTextFormat(Qt::PlainText);
    _statusTitleLabel->setWordWrap(true);
    _statusTitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _statusTitleLabel->setGeometry(kBlogLabelFrame);
    _answerBlogHLabel = new HyperLinkLabel(_statusTitleBox);
    _answerBlogHLabel->setGeometry(kAnswerFrame);
    _answerBlogHLabel->setStringValue(loc("AnswerLabel"));

    _locationIcon = new QLabel(card);
    _locationIcon->setGeometry(kLocationIconFrame);
    _locationIcon->setPixmap(QPixmap::fromImage(Zorq::ImageNamed(QStringLiteral("MapIconMac.png"))));
    _locationLabel = new HyperLinkLabel(card);
    _locationLabel->setAutoSize(false);
    _locationLabel->setWordWrap(true);
    _locationLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _locationLabel->setGeometry(kLocationLabelFrame);
    _locationLabel->setStringValue(loc("LocationLabel"));
    setCardSize(QSize(kCardWidth, kCardHeight));

    // The pointer state starts afresh, with the children at their unshifted frames. A side chosen
    // before loading is lost here, so setArrowOrientation belongs after it; a height given to
    // setArrowY earlier is kept.
    _isSettedOrientation = false;
    _arrowOrientation = kArrowRight;
    _inWindow = false;
    tuningBackgroundWindowView();

    // Photo, status line, phone icon.
    if (AvatarManager* avatars = _app.avatarManager()) {
        // Registered before the photo is asked for below, so that the report on that request
        // cannot be missed.
        avatars->addEventDelegate(this);
        _joinedAvatars = true;
    }
    updatePhotoExistInfo();
    updateStatusInfo();
    updatePhoneImage();

    QFont small = QApplication::font();
    // A font sized in pixels reports a point size of -1, and setPointSizeF needs a value above
    // zero, hence the floor of 1.
    small.setPointSizeF(std::max<qreal>(1, small.pointSizeF() - 1));
    _accountNameLabel->setFont(small);
    _statusTextLabel->setFont(small);
    setTextColor(_statusTextLabel, QColor::fromRgbF(0.4f, 0.4f, 0.4f));
    // Called again because the status text is cut to fit using the label's font, which has just
    // become smaller.
    updateStatusInfo();
    AccountConnection* owner = account();
    // Without an account the placeholder is replaced by an empty string.
    setAccountInfoString(loc("ContactInfoToolTipAccountFormat")
                             .replace(QLatin1String("%@"), owner ? owner->userAccount() : QString()));

    auto* hover = new BorderOnHover(window);
    for (QPushButton* button : {_photoButton, _druvoButton, _contactInfoButton, _chatArchiveButton})
        button->installEventFilter(hover);
    // All four in the link colour: a grey title reads as a disabled button.
    const QColor linkText = _locationLabel->textColor();
    for (QPushButton* button : {_photoButton, _druvoButton, _contactInfoButton, _chatArchiveButton})
        setTextColor(button, linkText);
    connect(_photoButton, &QPushButton::clicked, this, &ContactInfoToolTipWindowController::contactDruvoPhotosAction);
    connect(_druvoButton, &QPushButton::clicked, this, &ContactInfoToolTipWindowController::contactDruvoAction);
    connect(_contactInfoButton, &QPushButton::clicked, this, &ContactInfoToolTipWindowController::contactInfoAction);
    connect(_chatArchiveButton, &QPushButton::clicked, this, &ContactInfoToolTipWindowController::chatArchiveAction);

    _answerBlogHLabel->setTextColor(QColor(52, 129, 179));
    _answerBlogHLabel->setHyperLinkUrl(QUrl(WebPagesSettings::current().productBase + QStringLiteral("/")));
    _answerBlogHLabel->setUnderlineLabel(false);
    _answerBlogHLabel->setLinkDelegate(this);

    _statusTitleBox->setPointerPos(BaloonView::kPointerTop);
    _statusTitleBox->setPointerHeight(6.0);
    _statusTitleBox->setPointerWidth(6.0);
    // A quarter of the photo's width, 82 * 0.25 = 20.5, rounded up to 21. The balloon and the
    // photo start at the same x, so the pointer lands under the photo.
    _statusTitleBox->setPointerOffset(std::ceil(_imageView->width() * 0.25));
    _statusTitleBox->setBordered(true);
    _statusTitleBox->setBorderColor(QColor(Qt::lightGray));
    const Color grey = Color::calibratedWhite(0.925);
    _statusTitleBox->setStartColor(CGColorWithRGBColorSpace(ScaledColor(grey, 1.075)));
    _statusTitleBox->setEndColor(CGColorWithRGBColorSpace(grey));

    // The order matters from here on. The micro-post decides whether its balloon is hidden, the
    // location step reads that to see how much height to give up, and the width step depends on
    // both results.
    setBlogText(_contact ? _contact->blogText() : QString());
    // A contact whose messages are not yet confirmed has no archive.
    bool numbered = false;
    const qlonglong number = _contact ? _contact->contactNumber().toLongLong(&numbered) : 0;
    // Only a number below zero hides the button: "-5" does, while "0", "17" or text that is no
    // number leave it in place.
    _chatArchiveButton->setHidden(numbered && number < 0);
    updateLocationInfo();
    adjustWindowWidth();
    // A conference gets its own button arrangement; the other contacts may lose the upper button
    // row. Running both would move the archive button twice.
    if (_contact && _contact->isConference())
        updateViewForConference();
    else
        hidePexaExtraButtons();

    // The card stays above other windows, so it has to go when the user switches to another
    // application. Since this object is the receiver, Qt drops the connection when the controller
    // is destroyed.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            forceClose();
    });
}

// Gives the balloon its pointer and colours without moving the content. The pointer height set
// here is the one setArrowOrientation later halves for its shift.
void ContactInfoToolTipWindowController::tuningBackgroundWindowView()
{
    _backgroundWindowView->setPointerPos(_arrowOrientation);
    _backgroundWindowView->setPointerHeight(kPointerHeight);
    _backgroundWindowView->setBordered(true);
    _backgroundWindowView->setBorderColor(Qt::white);
    _backgroundWindowView->setStartColor(Qt::white);
    _backgroundWindowView->setEndColor(QColor::fromRgbF(0.93f, 0.93f, 0.93f));
    _backgroundWindowView->setCornerRadius(6);
}

// There is no layout, so the window and the two nested views are resized together by hand.
// setArrowY must follow, because the pointer's place is counted from the bottom edge; it also
// renews the window's mask.
void ContactInfoToolTipWindowController::setCardSize(const QSize& size)
{
    _window->resize(size);
    _backgroundGradientView->resize(size);
    _backgroundWindowView->resize(size);
    setArrowY(_arrowY);
}

// Opens or, with a negative delta, closes a band at height y: direct children whose top is at y or
// below move by delta, and the card's height changes with them. Children higher up stay, and
// nested widgets follow their parents. Hidden children move too, so their positions stay
// consistent with the rest.
void ContactInfoToolTipWindowController::growCard(int y, int delta)
{
    if (delta == 0)
        return;
    for (QWidget* view : _backgroundWindowView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (view->y() >= y)
            moveView(view, 0, delta);
    }
    setCardSize(QSize(_window->width(), _window->height() + delta));
}

// Shows at once whatever picture the holder can give and asks for the real photo only if the
// holder wants one. When that request finishes, amDidFinishRequest calls this again to swap the
// picture.
void ContactInfoToolTipWindowController::updatePhotoExistInfo()
{
    if (!_imageView || !_contact)
        return;
    ContactAvatarHolder holder(_contact->getId(), kAvatarTypeLarge);
    holder.setIsPhoneContact(_contact->isPhoneContact());
    holder.setIsConference(_contact->isConference());
    holder.setIsUseConferenceAndPhoneAvatars(false);
    _imageView->setContentImage(holder.getAvatarImage());
    if (!holder.isNeedsAvatarPhoto())
        return;
    // A requester that has been set takes the place of the avatar manager.
    if (_avatarRequester)
        _avatarRequester(_contact->getId(), kAvatarTypeLarge);
    else if (AvatarManager* avatars = _app.avatarManager())
        avatars->retrieveAvatarById(_contact->getId(), kAvatarTypeLarge);
}

// Does nothing until the widgets, the contact and the holder all exist, so it may be called at any
// stage.
void ContactInfoToolTipWindowController::updateStatusInfo()
{
    if (!_userNickLabel || !_contact || !_statusHolder)
        return;
    _statusHolder->setContact(_contact.get());
    // The holder gets the connection as looked up now, because the account may have gone since the
    // holder was made.
    _statusHolder->setAccountConnection(account());
    _statusHolder->updateStatusInfo();
    _statusImageView->setPixmap(QPixmap::fromImage(_statusHolder->statusImage()));
    _statusImageView->setToolTip(_statusHolder->statusTitle());
    _userNickLabel->setText(_contact->nickname().isEmpty() ? _contact->getId() : _contact->nickname());
    // The status in words, with the contact's own description after it.
    QString status = ShownStatusTitle(*_contact);
    if (const QString description = _contact->statusDescription().trimmed(); !description.isEmpty())
        status = status.isEmpty() ? description : status + QStringLiteral(" \u2014 ") + description;
    // The label may show a shortened text, so the tool tip carries it in full.
    _statusTextLabel->setToolTip(status);
    _statusTextLabel->setText(
        QFontMetrics(_statusTextLabel->font()).elidedText(status, Qt::ElideRight, _statusTextLabel->width()));
}

// Gives the phone icon's room to the nickname when there is no phone. At the initial frames the
// placeholder is 266 - 14 = 252 wide with the icon and 282 - 14 = 268 without, and the nickname
// 232 or 248. Reading current positions keeps this right after the card has been narrowed.
void ContactInfoToolTipWindowController::updatePhoneImage()
{
    if (!_phoneImageView || !_contact)
        return;
    const bool phones = ContactHasPhones(*_contact);
    _phoneImageView->setHidden(!phones);
    const int end = phones ? _phoneImageView->x() : _phoneImageView->x() + _phoneImageView->width();
    const int width = std::max(0, end - _statusImageAndUserNamePlaceholder->x());
    _statusImageAndUserNamePlaceholder->resize(width, _statusImageAndUserNamePlaceholder->height());
    _userNickLabel->resize(std::max(0, width - _userNickLabel->x()), _userNickLabel->height());
}

// Only the step between none and some unread messages matters: going from 1 to 2 leaves the card
// alone, going from 1 to 0 redraws the status.
void ContactInfoToolTipWindowController::updateCountMessages()
{
    AccountConnection* owner = account();
    if (!owner || !_contact || !_statusHolder)
        return;
    const bool unread = owner->counters().read(_contact->getId()).unreadChat > 0;
    if (unread == _statusHolder->hasNewMessages())
        return;
    _statusHolder->setHasNewMessages(unread);
    updateStatusInfo();
}

// Works like updateCountMessages, with the counter and the flag for authorization requests.
void ContactInfoToolTipWindowController::updateCountAuthRequests()
{
    AccountConnection* owner = account();
    if (!owner || !_contact || !_statusHolder)
        return;
    const bool pending = owner->counters().read(_contact->getId()).unreadAuth > 0;
    if (pending == _statusHolder->isAuthRequest())
        return;
    _statusHolder->setIsAuthRequest(pending);
    updateStatusInfo();
}

void ContactInfoToolTipWindowController::setAccountInfoString(const QString& text)
{
    _accountNameLabel->setText(text);
    AccountConnection* owner = account();
    if (!owner || owner != _app.mainAccountConnection())
        return;
    // The main account goes without saying: its line goes, and the card loses its band.
    _accountNameLabel->hide();
    // At the initial frames this is 64 - 46 = 18, so the photo rises from 70 to 52 and the card
    // goes from 250 to 232 high.
    const int lost = bottomOf(_accountNameLabel) - bottomOf(_statusTextLabel);
    growCard(_accountNameLabel->y(), -lost);
}

void ContactInfoToolTipWindowController::setBlogText(const QString& text)
{
    if (text.isEmpty()) {
        _statusTitleBox->hide();
        // The balloon ends at 216 and the photo at 152, so 64 is lost: the location rises from 224
        // to 160. The gap between photo and balloon goes too.
        const int lost = bottomOf(_statusTitleBox) - bottomOf(_imageView);
        growCard(bottomOf(_statusTitleBox), -lost);
        return;
    }
    _statusTitleLabel->setText(text);
    // Measured 4 narrower than the label, so the text is not assumed to fill the full width.
    const qreal needed =
        ControlDrawingHelper::heightOfStringForDrawing(text, _statusTitleLabel->font(), _statusTitleLabel->width() - 4);
    const int delta = int(std::ceil(needed - _statusTitleLabel->height()));
    // The rows below move before the balloon is resized, because its old bottom edge marks where
    // they begin. For a text 50 high, delta is 50 - 18 = 32: the balloon grows from 56 to 88 and
    // the answer link moves from 34 to 66. A text lower than 18 gives a negative delta and shrinks
    // them.
    growCard(bottomOf(_statusTitleBox), delta);
    _statusTitleBox->resize(_statusTitleBox->width(), _statusTitleBox->height() + delta);
    _statusTitleLabel->resize(_statusTitleLabel->width(), _statusTitleLabel->height() + delta);
    moveView(_answerBlogHLabel, 0, delta);
}

// The location shows only for a contact that is online and has a description; otherwise its row is
// given up.
void ContactInfoToolTipWindowController::updateLocationInfo()
{
    const QString text = _contact ? _contact->locationDescription() : QString();
    if (_contact && _contact->isOnline() && !text.isEmpty()) {
        _locationLabel->setStringValue(text);
        _locationLabel->setUnderlineLabel(false);
        _locationLabel->setHyperLinkUrl(
            QUrl(MapUrlForCoordinates(text, _contact->latitude(), _contact->longitude())));
        const qreal needed = ControlDrawingHelper::heightOfStringForDrawing(text, _locationLabel->font(), _locationLabel->width() - 4);
        if (needed > _locationLabel->height()) {
            // Remembered because adjustWindowWidth must not narrow a label whose height was worked
            // out for its present width. Nothing lies below the location, so only the card has to
            // grow.
            _locationExtraHeight = int(std::ceil(needed - _locationLabel->height()));
            _locationLabel->resize(_locationLabel->width(), _locationLabel->height() + _locationExtraHeight);
            setCardSize(QSize(_window->width(), _window->height() + _locationExtraHeight));
        }
        return;
    }
    _locationIcon->hide();
    _locationLabel->hide();
    // isHidden() is true only after an explicit hide. isVisible() would not do here, as it is
    // false for the children of a window that has not been shown yet.
    const QWidget* above = _statusTitleBox->isHidden() ? static_cast<QWidget*>(_imageView) : _statusTitleBox;
    // Either way 24 at the initial sizes: 240 - 216 under the balloon, or 176 - 152 under the
    // photo once the balloon's band is gone.
    const int lost = bottomOf(_locationIcon) - bottomOf(above);
    setCardSize(QSize(_window->width(), _window->height() - lost));
}

// Trims unused width on the right. A card with a micro-post or a location of several lines keeps
// its width, since those heights were computed for it.
void ContactInfoToolTipWindowController::adjustWindowWidth()
{
    if (!_statusTitleBox->isHidden() || _locationExtraHeight != 0)
        return;
    // The space between photo and buttons, 106 - 96 = 10, is reused as the right margin.
    const int gap = kPhotoButtonFrame.x() - (kPhotoFrame.x() + kPhotoFrame.width());
    int needed = 0;
    for (const QLabel* label : {static_cast<const QLabel*>(_accountNameLabel), static_cast<const QLabel*>(_locationLabel),
                               static_cast<const QLabel*>(_userNickLabel), static_cast<const QLabel*>(_statusTextLabel)}) {
        if (label->isHidden())
            continue;
        const int natural = naturalWidth(label);
        if (natural >= label->width())
            return;  // it already needs its whole width
        // Mapped to the card's coordinates because the nickname lies inside the placeholder while
        // the other labels lie on the card itself.
        int right = label->mapTo(_backgroundWindowView, QPoint(natural, 0)).x();
        if (label == _userNickLabel && !_phoneImageView->isHidden())
            right += kPhoneGap + _phoneImageView->width();
        needed = std::max(needed, right + gap);
    }
    // Hidden buttons count as well. The right column ends at 198 + 86 = 284, so at least 294 is
    // needed and a card 300 wide loses at most 6.
    for (const QPushButton* button : {_photoButton, _druvoButton, _contactInfoButton, _chatArchiveButton})
        needed = std::max(needed, button->x() + button->width() + gap);
    const int spare = _window->width() - needed;
    if (spare <= 0)
        return;
    // What spans the card narrows with it; the phone icon keeps to the right edge.
    moveView(_phoneImageView, -spare, 0);
    // The placeholder and the nickname inside it narrow by the same amount, so the nickname still
    // ends where the placeholder does.
    for (QWidget* view : {_statusImageAndUserNamePlaceholder, static_cast<QWidget*>(_userNickLabel),
                          static_cast<QWidget*>(_statusTextLabel), static_cast<QWidget*>(_accountNameLabel),
                          static_cast<QWidget*>(_locationLabel), static_cast<QWidget*>(_statusTitleBox)})
        view->resize(std::max(0, view->width() - spare), view->height());
    setCardSize(QSize(_window->width() - spare, _window->height()));
}

void ContactInfoToolTipWindowController::updateViewForConference()
{
    _photoButton->hide();
    _druvoButton->hide();
    _contactInfoButton->hide();
    // Placed relative to the photo button's current position and not its initial frame, so it is
    // right with or without the account line: y is 78 + 5 = 83, or 60 + 5 = 65 once that line's 18
    // are gone.
    _chatArchiveButton->move(_photoButton->x(), _photoButton->y() + kConferenceArchiveDrop);
}

void ContactInfoToolTipWindowController::hidePexaExtraButtons()
{
    const bool hide = _contact && _contact->isOscarContact();
    // The photo button's hidden state records what was done last. Without this test a second call
    // would move the buttons again.
    if (hide == _photoButton->isHidden())
        return;
    _photoButton->setHidden(hide);
    _druvoButton->setHidden(hide);
    const int rows = kInfoButtonFrame.y() - kPhotoButtonFrame.y();
    // The rows are 104 - 78 = 26 apart, so the lower row lands where the upper one was. The hidden
    // pair moves along, which lets the opposite call restore all four.
    for (QPushButton* button : {_photoButton, _druvoButton, _contactInfoButton, _chatArchiveButton})
        moveView(button, 0, hide ? -rows : rows);
}

// ---- pointer ----

void ContactInfoToolTipWindowController::setArrowY(qreal y)
{
    // Takes the distance from the card's top and keeps it at kMinArrowY or more. Before the window
    // is loaded only the value is stored; the setCardSize call in windowDidLoad applies it.
    _arrowY = std::max(y, kMinArrowY);
    if (!_backgroundWindowView)
        return;
    // The balloon counts its pointer's place from the bottom.
    const qreal fromBottom = _backgroundWindowView->height() - _arrowY - _backgroundWindowView->pointerWidth() / 2;
    // With a card 250 high, the pointer at 100 and a pointer width of 10, the offset is 250 - 100
    // - 5 = 145. The lower limit keeps the pointer off the bottom corner too.
    _backgroundWindowView->setPointerOffset(std::max(kMinArrowY, fromBottom));
    _backgroundWindowView->update();
    updateWindowMask();
}

// The window takes the balloon's shape: where no compositor blends the
// transparent corners and the pointer's sides into what lies behind, they
// would show black over the list.
void ContactInfoToolTipWindowController::updateWindowMask()
{
    // An image of empty size cannot be painted on, so there is no shape to take.
    if (!_window || !_backgroundWindowView || _window->size().isEmpty())
        return;
    QImage shape(_window->size(), QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    // The empty flags leave out the children and the window background. The default flags include
    // both, and a painted background could fill the corners that have to stay transparent.
    _backgroundWindowView->render(&shape, _backgroundWindowView->mapTo(_window.data(), QPoint()), QRegion(),
                                  QWidget::RenderFlags());
    // The threshold gives a hard edge. Dithering would turn half-transparent pixels into scattered
    // holes along the border.
    _window->setMask(QRegion(QBitmap::fromImage(shape.createAlphaMask(Qt::ThresholdAlphaDither))));
}

void ContactInfoToolTipWindowController::setArrowOrientation(int orientation)
{
    // The side already in use needs no move; it is only marked as chosen.
    if (orientation == _arrowOrientation) {
        _isSettedOrientation = true;
        return;
    }
    const qreal half = (_backgroundWindowView ? _backgroundWindowView->pointerHeight() : kPointerHeight) / 2;
    qreal shift = 0;
    // Takes back the shift of the side chosen before, then adds that of the new one. With a
    // pointer height of 10, going from a chosen left to right gives -5 - 5 = -10; a first choice
    // of left gives just +5.
    if (_isSettedOrientation)
        shift += _arrowOrientation == kArrowLeft ? -half : _arrowOrientation == kArrowRight ? half : 0;
    shift += orientation == kArrowLeft ? half : orientation == kArrowRight ? -half : 0;
    _arrowOrientation = orientation;
    _isSettedOrientation = true;
    if (!_backgroundWindowView)
        return;
    _backgroundWindowView->setPointerPos(orientation);
    // These are the balloon's direct children. The nickname, the status image and the micro-post's
    // labels follow their parents and would move twice if listed.
    for (QWidget* view : {static_cast<QWidget*>(_imageView), _statusImageAndUserNamePlaceholder,
                          static_cast<QWidget*>(_phoneImageView), static_cast<QWidget*>(_statusTextLabel),
                          static_cast<QWidget*>(_accountNameLabel),
                          static_cast<QWidget*>(_photoButton), static_cast<QWidget*>(_druvoButton),
                          static_cast<QWidget*>(_contactInfoButton), static_cast<QWidget*>(_chatArchiveButton),
                          static_cast<QWidget*>(_statusTitleBox), static_cast<QWidget*>(_locationIcon),
                          static_cast<QWidget*>(_locationLabel)})
        moveView(view, shift, 0);
    // The pointer now sticks out on another side, and the old mask would cut it off.
    updateWindowMask();
    _window->update();
}

// ---- showing and closing ----

void ContactInfoToolTipWindowController::showWindow()
{
    QWidget* w = window();
    w->show();
}

bool ContactInfoToolTipWindowController::isVisible() const
{
    return _window && _window->isVisible();
}

void ContactInfoToolTipWindowController::close()
{
    // Closing by hand also calls off a pending delayed close. The window's close event then leads
    // to windowClosed.
    _closeTimer.reset();
    if (_window)
        _window->close();
}

void ContactInfoToolTipWindowController::scheduleClose(double delay)
{
    // Assigning replaces an earlier timer, so at most one close is pending and its delay starts
    // over. Whether the card really closes is decided when the timer fires, not here.
    _closeTimer = CoreClock::current().schedule(delay, false, [this] {
        _closeTimer.reset();
        closeIfNotInWindow();
    });
}

void ContactInfoToolTipWindowController::performClose()
{
    // Asks where the pointer is now. Both the cursor position and frameGeometry are in screen
    // coordinates, so they compare directly. If the pointer is over the card, the timer fires
    // without effect and the card stays until the pointer leaves it. A forced close skips the
    // question, so _inWindow stays false.
    if (!_forcedClosePending && _window) {
        const QPoint pointer = _pointerLocation ? _pointerLocation() : QCursor::pos();
        _inWindow = QRect(pointer, QSize(1, 1)).intersects(_window->frameGeometry());
    }
    scheduleClose(kCloseDelay);
}

void ContactInfoToolTipWindowController::cancelClose()
{
    // Once a forced close is pending, moving onto the card no longer saves it.
    if (_forcedClosePending)
        return;
    _inWindow = true;
    _closeTimer.reset();
}

// Closes the card even under the pointer: the flag stops cancelClose, performClose and the pointer
// handlers from setting _inWindow again. The short wait still runs through the common timer, so a
// repeated call restarts it.
void ContactInfoToolTipWindowController::forceClose()
{
    _inWindow = false;
    _forcedClosePending = true;
    scheduleClose(kForcedCloseDelay);
}

void ContactInfoToolTipWindowController::closeIfNotInWindow()
{
    if (!_inWindow)
        close();
}

void ContactInfoToolTipWindowController::trackingGradientViewMouseEntered(TrackingGradientView*, const QPointF&)
{
    cancelClose();
}

void ContactInfoToolTipWindowController::trackingGradientViewMouseExited(TrackingGradientView*,
                                                                         const QPointF& windowPoint)
{
    if (_forcedClosePending || !_window)
        return;
    // Tests the reported point instead of assuming the pointer is outside. If it is still within
    // the window, _inWindow stays true and the timer closes nothing.
    _inWindow = _window->rect().contains(windowPoint.toPoint());
    scheduleClose(kCloseDelay);
}

// ---- reports ----

void ContactInfoToolTipWindowController::onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                                                          AccountProperty property)
{
    // The parameter hides the method of the same name, hence this->account(). Reports from an
    // account other than the contact's own are ignored.
    if (!_contact || &account != this->account())
        return;
    switch (property) {
    case kAccountPropContactStatus:
    case kAccountPropContact:
    case kAccountPropContactLocation:
        onContactNotice(property, contact);
        break;
    default:
        break;
    }
}

void ContactInfoToolTipWindowController::onContactNotice(int32_t property, const Zorq::AgentContact& contact)
{
    if (!isOwnContact(&contact))
        return;
    if (property == kAccountPropContactLocation) {
        // A location report closes the card without copying the new data, since the location row
        // shapes the card.
        forceClose();
        return;
    }
    // Both texts are saved first, because assign overwrites the contact they are compared with
    // afterwards. A changed status alone keeps the card open and only refreshes it.
    const QString blog = _contact->blogText();
    const QString location = _contact->locationDescription();
    _contact->assign(contact);
    updateStatusInfo();
    updatePhoneImage();
    // The card's shape depends on these two: it goes rather than show them wrong.
    if (textChanged(blog, _contact->blogText()) || textChanged(location, _contact->locationDescription()))
        forceClose();
}

void ContactInfoToolTipWindowController::onChatMessageCame(AccountConnection*, Zorq::AgentContact* contact,
                                                           Zorq::AgentChatMessage*)
{
    // The message itself is not looked at: the flag is read again from the account's counters, so
    // they have to be up to date when this report comes.
    if (isOwnContact(contact))
        updateCountMessages();
}

void ContactInfoToolTipWindowController::onChatMessageProcessed(AccountConnection*, Zorq::AgentContact* contact,
                                                                Zorq::AgentChatMessage*)
{
    if (isOwnContact(contact))
        updateCountMessages();
}

void ContactInfoToolTipWindowController::onAuthRequestCame(AccountConnection*, Zorq::AgentContact* contact,
                                                           Zorq::AgentChatMessage*)
{
    if (isOwnContact(contact))
        updateCountAuthRequests();
}

void ContactInfoToolTipWindowController::onAuthRequestProcessed(AccountConnection*, Zorq::AgentContact* contact,
                                                                Zorq::AgentChatMessage*)
{
    if (isOwnContact(contact))
        updateCountAuthRequests();
}

void ContactInfoToolTipWindowController::amDidFinishRequest(bool, const QString& email, int avatarType)
{
    // Reports for other contacts and picture sizes arrive here too. Case is ignored because the
    // same address may be written differently in the report and in the contact.
    if (_contact && avatarType == kAvatarTypeLarge && email.compare(_contact->getId(), Qt::CaseInsensitive) == 0)
        updatePhotoExistInfo();
}

// ---- actions ----

QUrl ContactInfoToolTipWindowController::photosUrl() const
{
    return _contact ? WebPagesSettings::profilePage(WebPagesSettings::current().photoBase, _contact->getProfilePath())
                    : QUrl();
}

QUrl ContactInfoToolTipWindowController::druvoUrl() const
{
    return _contact ? WebPagesSettings::profilePage(WebPagesSettings::current().socialBase, _contact->getProfilePath())
                    : QUrl();
}

void ContactInfoToolTipWindowController::openUrl(const QUrl& url) const
{
    // Without a contact the page addresses are empty, and that case ends here, so the two page
    // actions need no test of their own.
    if (!url.isEmpty())
        _app.confirmAndOpenUrl(url, ApplicationManager::kOpenUrlWithAuth, _accountConnectionId);
}

void ContactInfoToolTipWindowController::contactDruvoPhotosAction()
{
    openUrl(photosUrl());
}

void ContactInfoToolTipWindowController::contactDruvoAction()
{
    openUrl(druvoUrl());
}

void ContactInfoToolTipWindowController::contactInfoAction()
{
    // The account is looked up at the moment of the click and may be null.
    if (_contact)
        _contactMenus.openContactInfoWindow(account(), *_contact);
}

void ContactInfoToolTipWindowController::chatArchiveAction()
{
    if (_contact)
        _contactMenus.openChatFullArchiveForContact(*_contact);
}

bool ContactInfoToolTipWindowController::didHyperlinkClick(HyperLinkLabel* label, const QUrl&)
{
    // Only the answer link leads to the editor, and its address is not used. A click without a
    // contact does nothing, though it is reported back in the same way.
    if (label != _answerBlogHLabel || !_contact)
        return true;
    // The card may be released once its window is closed: keep what the editor needs.
    const Zorq::AgentContact originator(*_contact);
    AccountConnection* owner = account();
    if (_window)
        _window->close();
    _shell.openBlogEditorWindowInWindow(nullptr, owner, nullptr, originator);
    return true;
}

// ---- placement ----

ContactInfoToolTipPlacement PlaceContactInfoToolTip(const QPointF& anchor, const QSizeF& cardSize,
                                                    const QRectF& listRect, const QRectF& visibleFrame)
{
    // Coordinates run downwards. The card is centred on the anchor, then pushed up if it passes
    // the bottom, and the top edge is checked last so that it wins when the card is taller than
    // the screen area. With the anchor at 700, a card 250 high and a frame from 0 to 768, top goes
    // from 575 to 518.
    ContactInfoToolTipPlacement out;
    qreal top = anchor.y() - cardSize.height() / 2;
    if (top + cardSize.height() > visibleFrame.bottom())
        top = visibleFrame.bottom() - cardSize.height();
    if (top < visibleFrame.top())
        top = visibleFrame.top();
    // Left of the list is tried first. A list at 1000 and a card 300 wide give 1000 - 300 + 15 =
    // 715, with the pointer on the right.
    qreal left = listRect.left() - cardSize.width() + kListOverlap;
    out.orientation = ContactInfoToolTipWindowController::kArrowRight;
    if (left < visibleFrame.left()) {
        // No room on the left: a list at 100 and 200 wide would put the card at -185, so it goes
        // to 100 + 200 - 15 = 285 with the pointer on the left. If it then passes the right edge
        // it is pulled back and covers more of the list.
        left = listRect.left() + listRect.width() - kListOverlap;
        out.orientation = ContactInfoToolTipWindowController::kArrowLeft;
        if (left + cardSize.width() > visibleFrame.right())
            left = visibleFrame.right() - cardSize.width();
    }
    out.origin = QPointF(left, top);
    // Measured from the card's final top, as setArrowY expects, so the pointer still meets the
    // anchor after the card was pushed: 700 - 518 = 182 in the example above.
    out.arrowY = anchor.y() - top;
    return out;
}

#include "ContactInfoToolTipWindowController.moc"
