#include "ContactListHeaderCellViewController.h"

#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "Classes/Desktop/Views/RoundedGradientView.h"
#include "Classes/Desktop/Views/WebPages.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/StringFormat.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

constexpr int kCellPhotoSize = 50;
const QColor kGreyText = QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.0f);

QPushButton* flatButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    // Borders only under the pointer.
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setGrey(HyperLinkLabel& label)
{
    label.setTextColor(kGreyText);
}

}  // namespace

ContactListHeaderCellViewController::ContactListHeaderCellViewController(ApplicationManager& application,
                                                                         DesktopShell& shell, QWidget* parent)
    : _application(application), _shell(shell)
{
    buildView(parent);
}

ContactListHeaderCellViewController::~ContactListHeaderCellViewController()
{
    detachAccount();
    if (_avatarRegistered) {
        if (AvatarManager* avatars = _application.avatarManager())
            avatars->removeEventDelegate(this);
    }
}

QWidget* ContactListHeaderCellViewController::view() const
{
    return _view;
}

void ContactListHeaderCellViewController::buildView(QWidget* parent)
{
    _view = new QWidget(parent);
    _view->setObjectName(QStringLiteral("ContactListHeaderCell"));
    auto* column = new QVBoxLayout(_view);
    column->setContentsMargins(6, 6, 6, 4);
    column->setSpacing(4);

    auto* top = new QHBoxLayout;
    _imageView = new RoundedGradientView(_view);
    _imageView->setFixedSize(kCellPhotoSize, kCellPhotoSize);
    _imageView->setBordered(true);
    _imageView->setCornerRadius(5);
    _imageView->setContentImage(Zorq::ImageNamed(QStringLiteral("no_photo_large.png")));
    top->addWidget(_imageView);
    auto* names = new QVBoxLayout;
    _signedOutCaption = Zorq::loc(QStringLiteral("EnterNegCaption"));
    _nickButton = flatButton(_signedOutCaption, _view);
    _nickButton->setObjectName(QStringLiteral("nickButton"));
    _nickButton->setStyleSheet(QStringLiteral("text-align: left; font-weight: bold;"));
    QObject::connect(_nickButton, &QPushButton::clicked, this, [this] { collapseHeaderAction(_nickButton); });
    names->addWidget(_nickButton, 0, Qt::AlignLeft);
    _onlineStatusButton = new QToolButton(_view);
    _onlineStatusButton->setObjectName(QStringLiteral("onlineStatusButton"));
    _onlineStatusButton->setAutoRaise(true);
    names->addWidget(_onlineStatusButton, 0, Qt::AlignLeft);
    top->addLayout(names, 1);
    column->addLayout(top);

    _bottomViewContainer = new QWidget(_view);
    _bottomViewContainer->setObjectName(QStringLiteral("bottomViewContainer"));
    auto* bottom = new QVBoxLayout(_bottomViewContainer);
    bottom->setContentsMargins(0, 0, 0, 0);
    auto* links = new QHBoxLayout;
    // An envelope: the counter beside it carries the word.
    _inboxButton = flatButton(QStringLiteral("\u2709"), _bottomViewContainer);
    QObject::connect(_inboxButton, &QPushButton::clicked, this, [this] { myEmailAction(); });
    links->addWidget(_inboxButton);
    _unreadEmailsInfoTextView = new HyperLinkLabel(_bottomViewContainer);
    _unreadEmailsInfoTextView->setObjectName(QStringLiteral("unreadEmailsInfoTextView"));
    links->addWidget(_unreadEmailsInfoTextView);
    links->addStretch(1);
    _druvoButton = flatButton(QString(), _bottomViewContainer);
    _druvoButton->setIcon(QIcon(QPixmap::fromImage(Zorq::ImageNamed(QStringLiteral("ApplicationIcon.png")))));
    QObject::connect(_druvoButton, &QPushButton::clicked, this, [this] { druvoAction(); });
    links->addWidget(_druvoButton);
    _druvoLink = new HyperLinkLabel(Zorq::loc(QStringLiteral("DruvoCLHCaption")), _bottomViewContainer);
    links->addWidget(_druvoLink);
    bottom->addLayout(links);

    _blogBaloonView = new BaloonView(_bottomViewContainer);
    _blogBaloonView->setPointerPos(1);
    _blogBaloonView->setPointerWidth(6);
    _blogBaloonView->setPointerHeight(6);
    _blogBaloonView->setPointerOffset(15);
    _blogBaloonView->setBorderColor(QColor(0xC8, 0xC8, 0xC8));
    auto* balloon = new QHBoxLayout(_blogBaloonView);
    balloon->setContentsMargins(8, 10, 4, 4);
    _blogTextView = new QLabel(_blogBaloonView);
    _blogTextView->setWordWrap(true);
    _blogTextView->setStyleSheet(QStringLiteral("color: rgb(102, 102, 102);"));
    balloon->addWidget(_blogTextView, 1);
    // The text view's placeholder serves as the edit button's title.
    _writeBlogText = Zorq::loc(QStringLiteral("TypeYourStatusCaption"));
    _blogEditButton = flatButton(_writeBlogText, _blogBaloonView);
    _blogEditButton->setObjectName(QStringLiteral("blogEditButton"));
    QObject::connect(_blogEditButton, &QPushButton::clicked, this, [this] { writeBlogAction(); });
    balloon->addWidget(_blogEditButton);
    _blogBaloonView->setCursor(Qt::PointingHandCursor);
    _blogBaloonView->installEventFilter(this);
    bottom->addWidget(_blogBaloonView);
    column->addWidget(_bottomViewContainer);

    _onlineStatusButtonManager = new OnlineStatusButtonManager(
        *_onlineStatusButton, AgentContactStatus::standardStatusForZorqCode(0, 0), -1, true, nullptr);

    const WebPagesSettings& pages = WebPagesSettings::current();
    for (HyperLinkLabel* label : {_unreadEmailsInfoTextView, _druvoLink}) {
        setGrey(*label);
        label->setHyperLinkUrl(pages.webMailStart());
        label->setLinkDelegate(this);
    }
    _unreadEmailsInfoTextView->setStringValue(counterPlaceholder());
    _unreadEmailsInfoTextView->setToolTip(Zorq::loc(QStringLiteral("MyEmailTitle")));
    _druvoLink->setToolTip(Zorq::loc(QStringLiteral("DruvoTitle")));
    updateButtonTooltips();
    resetAccountData();
}

// The balloon gets the clicks on the micro-post's text too, which takes none.
bool ContactListHeaderCellViewController::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched != _blogBaloonView || !_blogEditButton->isEnabled() ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease))
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    if (type == QEvent::MouseButtonRelease && _blogBaloonView->rect().contains(mouse->position().toPoint()))
        writeBlogAction();
    return true;
}

QString ContactListHeaderCellViewController::counterPlaceholder() const
{
    return Zorq::loc(QStringLiteral("MailCLHCaption"));
}

// ---- account ----

void ContactListHeaderCellViewController::detachAccount()
{
    if (!IsLiveAccountConnection(_accountConnection))
        return;
    _accountConnection->removeDelegate(this);
    if (CommunicationManager* client = _accountConnection->communicationManager())
        client->removeDelegate(this);
}

void ContactListHeaderCellViewController::setAccountConnection(AccountConnection* account)
{
    if (account == _accountConnection)
        return;
    if (!_avatarRegistered && account) {
        if (AvatarManager* avatars = _application.avatarManager()) {
            avatars->addEventDelegate(this);
            _avatarRegistered = true;
        }
    }
    detachAccount();
    _accountConnection = account;
    if (account) {
        account->addDelegate(this);
        if (CommunicationManager* client = account->communicationManager())
            client->addDelegate(this);
    }
    _onlineStatusButtonManager->setAccountConnection(account);
    updateButtonTooltips();
    if (account)
        updateAccountData();
    else
        resetAccountData();
}

bool ContactListHeaderCellViewController::wasAuthorized() const
{
    return _accountConnection && !_lastAuthorizedAccountId.isEmpty() &&
           _lastAuthorizedAccountId == _accountConnection->accountId();
}

void ContactListHeaderCellViewController::updateAccountData()
{
    if (!wasAuthorized()) {
        resetAccountData();
        return;
    }
    Zorq::AgentContact* self = _accountConnection->selfContact();
    _nickButton->setText(self->nickname().isEmpty() ? self->getId() : self->nickname());
    _nickButton->setToolTip(self->getId());
    if (!self->blogText().isEmpty()) {
        _blogTextView->setText(self->blogText());
        _blogEditButton->setText(QString());
        _blogEditButton->setIcon(QIcon::fromTheme(QStringLiteral("document-edit")));
        _blogEditButton->setToolTip(_writeBlogText);
    } else {
        _blogTextView->clear();
        _blogEditButton->setText(_writeBlogText);
        _blogEditButton->setIcon(QIcon());
        _blogEditButton->setToolTip(QString());
    }
    const int64_t unread = _accountConnection->unreadEmailCount();
    if (unread < 1)
        _unreadEmailsInfoTextView->setStringValue(counterPlaceholder());
    else if (unread == 1)
        _unreadEmailsInfoTextView->setStringValue(Zorq::loc(QStringLiteral("UnreadEmailsCnt1Title")));
    else
        _unreadEmailsInfoTextView->setStringValue(Platform::StringWithFormat(
            Zorq::loc(QStringLiteral("UnreadEmailsCntMultipleTitle")), static_cast<long long>(unread)));
    for (QWidget* control : {static_cast<QWidget*>(_druvoButton), static_cast<QWidget*>(_druvoLink),
                             static_cast<QWidget*>(_inboxButton), static_cast<QWidget*>(_unreadEmailsInfoTextView)})
        control->setEnabled(true);
    updatePhoto();
}

void ContactListHeaderCellViewController::resetAccountData()
{
    _imageView->setContentImage(Zorq::ImageNamed(QStringLiteral("no_photo_large.png")));
    _nickButton->setText(_signedOutCaption);
    _nickButton->setToolTip(QString());
    _blogTextView->clear();
    _blogEditButton->setText(_writeBlogText);
    _blogEditButton->setIcon(QIcon());
    _blogEditButton->setToolTip(QString());
    _unreadEmailsInfoTextView->setStringValue(QString());
    for (QWidget* control : {static_cast<QWidget*>(_druvoButton), static_cast<QWidget*>(_druvoLink),
                             static_cast<QWidget*>(_inboxButton), static_cast<QWidget*>(_unreadEmailsInfoTextView)})
        control->setEnabled(false);
}

void ContactListHeaderCellViewController::updatePhoto()
{
    AvatarManager* avatars = _application.avatarManager();
    if (!_accountConnection || !avatars)
        return;
    const QString id = _accountConnection->selfContact()->getId();
    QString fallback;
    if (!avatars->isAvatarInfoExist(id, kSelfAvatarType)) {
        fallback = QStringLiteral("wait_photo.png");
        avatars->retrieveAvatarById(id, kSelfAvatarType);
    } else if (!avatars->isAvatarPhotoPresent(id, kSelfAvatarType)) {
        fallback = QStringLiteral("no_photo_large.png");
    } else {
        const QByteArray data = avatars->getAvatarById(id, kSelfAvatarType);
        if (data.isEmpty()) {
            fallback = QStringLiteral("wait_photo.png");
            avatars->retrieveAvatarById(id, kSelfAvatarType);
        } else {
            const QImage photo = QImage::fromData(data);
            if (!photo.isNull()) {
                _imageView->setContentImage(photo);
                return;
            }
            fallback = QStringLiteral("no_photo_large.png");
        }
    }
    _imageView->setContentImage(Zorq::ImageNamed(fallback));
}

void ContactListHeaderCellViewController::updateButtonTooltips()
{
    _druvoButton->setToolTip(Zorq::loc(QStringLiteral("DruvoTitle")));
    _inboxButton->setToolTip(Zorq::loc(QStringLiteral("MyEmailTitle")));
    _onlineStatusButton->setToolTip(_onlineStatusButton->text());
}

void ContactListHeaderCellViewController::enableControls(bool enable)
{
    _blogEditButton->setEnabled(enable);
}

void ContactListHeaderCellViewController::hideBlogView(bool hide)
{
    _blogBaloonView->setHidden(hide);
}

bool ContactListHeaderCellViewController::isCollapsed() const
{
    return _bottomViewContainer->isHidden();
}

// ---- collapse and expand ----

void ContactListHeaderCellViewController::collapseHeaderAction(QObject* sender)
{
    if (sender && sender != this) {
        if (_changing)
            return;  // a click during a change does nothing
        _changing = true;
        if (sender == _nickButton) {
            _animated = true;
            QTimer::singleShot(int(kCollapseStartDelay * 1000), this, [this] { collapseHeaderAction(nullptr); });
        } else {
            _animated = false;
            collapseHeaderAction(nullptr);
        }
        return;
    }
    if (!sender) {
        if (!_changing)
            return;
        const bool collapsing = !_bottomViewContainer->isHidden();
        _application.dataHolder().setIsContactListHeaderCollapsed(collapsing);
        const double height = _bottomViewContainer->isHidden() ? _bottomViewContainer->sizeHint().height()
                                                                : _bottomViewContainer->height();
        const double dy = collapsing ? -height : height;
        if (_startResize)
            _startResize(this, dy);
        _lastDy = dy;
        if (!_animated) {
            _bottomViewContainer->setHidden(collapsing);
            collapseHeaderAction(this);
            return;
        }
        const int full = int(height);
        _bottomViewContainer->setMaximumHeight(collapsing ? full : 0);
        _bottomViewContainer->setHidden(false);
        _animation = new QVariantAnimation(this);
        _animation->setDuration(kCollapseDurationMs);
        _animation->setStartValue(collapsing ? full : 0);
        _animation->setEndValue(collapsing ? 0 : full);
        QObject::connect(_animation, &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& value) { _bottomViewContainer->setMaximumHeight(value.toInt()); });
        QObject::connect(_animation, &QVariantAnimation::finished, this, [this, collapsing] {
            _animation->deleteLater();
            _animation = nullptr;
            _bottomViewContainer->setMaximumHeight(QWIDGETSIZE_MAX);
            _bottomViewContainer->setHidden(collapsing);
            _animated = false;
            QTimer::singleShot(int(kCollapseFinishDelay * 1000), this, [this] { collapseHeaderAction(this); });
        });
        _animation->start();
        return;
    }
    // The end of the change.
    if (_animated)
        return;
    finishCollapse();
}

void ContactListHeaderCellViewController::finishCollapse()
{
    _changing = false;
    if (_stopResize)
        _stopResize(this, _lastDy);
    if (!_pendingBlogOriginator)
        return;
    const QString originatorId = *std::exchange(_pendingBlogOriginator, std::nullopt);
    if (originatorId.isEmpty()) {
        openBlogEditorForOriginator(nullptr);
    } else if (_accountConnection) {
        if (Zorq::AgentContact* originator = _accountConnection->contactList()->findContact(originatorId))
            openBlogEditorForOriginator(originator);
    }
}

// ---- actions ----

void ContactListHeaderCellViewController::druvoAction()
{
    if (_accountConnection)
        _shell.performApplicationAction(QStringLiteral("druvoAction"),
                                                        _accountConnection->accountConnectionId());
}

void ContactListHeaderCellViewController::myEmailAction()
{
    if (_accountConnection && _inboxButton->isEnabled())
        _shell.performApplicationAction(QStringLiteral("myEmailAction"),
                                                        _accountConnection->accountConnectionId());
}

void ContactListHeaderCellViewController::writeBlogAction()
{
    if (!_accountConnection)
        return;
    hideBlogView(true);
    _shell.openBlogEditorWindowInWindow(_view ? _view->window() : nullptr, _accountConnection,
                                                        _blogBaloonView, Zorq::AgentContact());
    hideBlogView(false);
}

void ContactListHeaderCellViewController::openBlogEditorForOriginator(const Zorq::AgentContact* originator)
{
    if (isCollapsed()) {
        // Expanded first, as by a click on the nick; the editor opens after the animation.
        _pendingBlogOriginator = originator ? originator->getId() : QString();
        collapseHeaderAction(_nickButton);
        return;
    }
    if (_accountConnection)
        _shell.openBlogEditorWindowInWindow(_view ? _view->window() : nullptr, _accountConnection,
                                                            _blogBaloonView,
                                                            originator ? *originator : Zorq::AgentContact());
}

bool ContactListHeaderCellViewController::didHyperlinkClick(HyperLinkLabel* label, const QUrl&)
{
    if (label == _unreadEmailsInfoTextView) {
        myEmailAction();
        return true;
    }
    if (label == _druvoLink) {
        druvoAction();
        return true;
    }
    return false;
}

// ---- listeners ----

void ContactListHeaderCellViewController::onAccountChanged(AccountConnection& account, const AccountNotice& notice)
{
    if (&account != _accountConnection)
        return;
    switch (notice.property()) {
    case kAccountPropCustomStatuses:
        _onlineStatusButtonManager->updateCustomStatusesMenu();
        break;
    case kAccountPropSelfStatus:
    case kAccountPropSelfNick:
    case kAccountPropSelfBlog:
    case kAccountPropUnreadEmailCount:
        updateAccountData();
        if (notice.property() == kAccountPropSelfStatus && _accountConnection->communicationManager() &&
            _accountConnection->communicationManager()->connectionState() == CommunicationManager::kStateOnline)
            onConnectionStateChanged(_accountConnection->communicationManager(), CommunicationManager::kStateOnline);
        break;
    default:
        break;
    }
}

void ContactListHeaderCellViewController::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    if (!_accountConnection || client != _accountConnection->communicationManager())
        return;
    _onlineStatusButtonManager->updateWithConnectionState(state);
    if (state == CommunicationManager::kStateOnline) {
        _lastAuthorizedAccountId = _accountConnection->accountId();
        updateAccountData();
        _onlineStatusButtonManager->refreshForConnectionState(state);
    } else if (state == CommunicationManager::kStateFailed) {
        _onlineStatusButtonManager->setCurrentOnlineStatus(AgentContactStatus::standardStatusForZorqCode(0, 0));
    }
}

void ContactListHeaderCellViewController::amDidFinishRequest(bool, const QString& email, int avatarType)
{
    if (avatarType == kSelfAvatarType && wasAuthorized() && email == _accountConnection->selfContact()->getId())
        updatePhoto();
}
