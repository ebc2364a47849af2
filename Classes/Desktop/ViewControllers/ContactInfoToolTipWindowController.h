#pragma once
// The contact hover card beside the contact list: the contact's large photo,
// status icon and nickname, its status in words with its description, its account, a phone icon, its micro-post in a
// balloon with a reply link, its location as a map link, and buttons for its
// photo album, social page, profile and chat archive. The list makes one per
// hovered contact and drops it when its window closes.
//
// Closing: half a second after the pointer left both the row and the card,
// unless it came back; a tenth of a second after a forced close (the list's
// window or the application lost focus, or the shown data changed shape),
// which nothing cancels any more. The timers go with the controller.
#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "Classes/Desktop/Views/TrackingGradientView.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Classes/Desktop/Views/OwnedWindow.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QUrl>

#include <functional>
#include <memory>

class ApplicationManager;
class BaloonView;
class ContactStatusHolder;
class CoreTimer;
class PhotoViewWithFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace Zorq {
class AgentContact;
}  // namespace Zorq

class ContactInfoToolTipWindowController final : public QObject,
                                                 public Desktop::OwnedWindow<QWidget>,
                                                 public PropertyNoticeAdaptor,
                                                 public AvatarManagerEventDelegate,
                                                 public TrackingGradientViewDelegate,
                                                 public HyperLinkLabelDelegate {
    Q_OBJECT
public:
    // The edge carrying the card's pointer: left when the card stands right of the list.
    enum ArrowOrientation : int { kArrowLeft = 1, kArrowRight = 3 };
    static constexpr qreal kMinArrowY = 7;
    static constexpr qreal kPointerHeight = 6;
    static constexpr double kCloseDelay = 0.5;
    static constexpr double kForcedCloseDelay = 0.1;
    static constexpr int kAvatarTypeLarge = 3;

    explicit ContactInfoToolTipWindowController(const Desktop::PaneContext& context, QObject* parent = nullptr);
    ~ContactInfoToolTipWindowController() override;

    // Keeps a copy; the same contact again changes nothing, null drops it.
    // The card joins the contact's account as its listener.
    void setContact(const Zorq::AgentContact* contact);
    const Zorq::AgentContact* contact() const { return _contact.get(); }
    // Loads the card on first use, laid out for the contact it has then.

    // From the card's top edge, at least kMinArrowY.
    void setArrowY(qreal y);
    qreal arrowY() const { return _arrowY; }
    // Moves the card's content by half the pointer's height away from the pointer's edge.
    void setArrowOrientation(int orientation);
    int arrowOrientation() const { return _arrowOrientation; }
    bool isOrientationApplied() const { return _isSettedOrientation; }

    // Where the pointer is, in global coordinates; tests set it by hand.
    void setPointerLocationProvider(std::function<QPoint()> provider) { _pointerLocation = std::move(provider); }
    // Asks for a photo; unless set, the application's avatar manager.
    void setAvatarRequester(std::function<void(const QString& contactId, int avatarType)> requester)
    {
        _avatarRequester = std::move(requester);
    }

    void showWindow();
    void close();
    bool isVisible() const;

    // ---- closing ----
    // The pointer left the row: closes kCloseDelay later unless the pointer is on the card by then.
    void performClose();
    // The pointer came back to the row.
    void cancelClose();
    void forceClose();
    void closeIfNotInWindow();
    bool isClosePending() const { return _closeTimer != nullptr; }
    bool isForcedClosePending() const { return _forcedClosePending; }
    bool isPointerInside() const { return _inWindow; }

    // ---- actions ----
    void contactDruvoPhotosAction();
    void contactDruvoAction();
    void contactInfoAction();
    void chatArchiveAction();
    // The contact's photo album and social page; none without a profile path.
    QUrl photosUrl() const;
    QUrl druvoUrl() const;

    // ---- reports ----
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact, Zorq::AgentChatMessage*) override;
    void onChatMessageProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                Zorq::AgentChatMessage*) override;
    void onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact, Zorq::AgentChatMessage*) override;
    void onAuthRequestProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                Zorq::AgentChatMessage*) override;
    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;
    void trackingGradientViewMouseEntered(TrackingGradientView* view, const QPointF& windowPoint) override;
    void trackingGradientViewMouseExited(TrackingGradientView* view, const QPointF& windowPoint) override;
    bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) override;

    // ---- the card's parts, for the tests ----
    BaloonView* backgroundWindowView() const { return _backgroundWindowView; }
    TrackingGradientView* backgroundGradientView() const { return _backgroundGradientView; }
    PhotoViewWithFrame* imageView() const { return _imageView; }
    QWidget* statusImageAndUserNamePlaceholder() const { return _statusImageAndUserNamePlaceholder; }
    QLabel* statusImageView() const { return _statusImageView; }
    QLabel* userNickLabel() const { return _userNickLabel; }
    QLabel* phoneImageView() const { return _phoneImageView; }
    // The status's title and the contact's description of it.
    QLabel* statusTextLabel() const { return _statusTextLabel; }
    QLabel* accountNameLabel() const { return _accountNameLabel; }
    QPushButton* photoButton() const { return _photoButton; }
    QPushButton* druvoButton() const { return _druvoButton; }
    QPushButton* contactInfoButton() const { return _contactInfoButton; }
    QPushButton* chatArchiveButton() const { return _chatArchiveButton; }
    BaloonView* statusTitleBox() const { return _statusTitleBox; }
    QLabel* statusTitleLabel() const { return _statusTitleLabel; }
    HyperLinkLabel* answerBlogLabel() const { return _answerBlogHLabel; }
    QLabel* locationIcon() const { return _locationIcon; }
    HyperLinkLabel* locationLabel() const { return _locationLabel; }

signals:
    // The card's window closed; the owner drops the controller.
    void windowClosed(ContactInfoToolTipWindowController* controller);

private:
    void windowDidLoad() override;
    AccountConnection* account() const;
    void joinAccount(AccountConnection* account);
    void leaveAccount();
    // A status, data or location notice about a contact of the card's account.
    void onContactNotice(int32_t property, const Zorq::AgentContact& contact);
    bool isOwnContact(const Zorq::AgentContact* contact) const;
    void scheduleClose(double delay);

    void updatePhotoExistInfo();
    void updateStatusInfo();
    void updatePhoneImage();
    void updateCountMessages();
    void updateCountAuthRequests();
    void updateLocationInfo();
    void setBlogText(const QString& text);
    void setAccountInfoString(const QString& text);
    void adjustWindowWidth();
    void updateViewForConference();
    void hidePexaExtraButtons();
    void tuningBackgroundWindowView();
    void openUrl(const QUrl& url) const;

    // The card's height changes by `delta`; views whose top is at or below `y` move with it.
    void growCard(int y, int delta);
    void setCardSize(const QSize& size);
    void updateWindowMask();

    ApplicationManager& _app;
    DesktopShell& _shell;
    ContactMenuServices& _contactMenus;
    std::unique_ptr<Zorq::AgentContact> _contact;
    QString _accountConnectionId;
    bool _joinedAccount = false;
    bool _joinedAvatars = false;
    std::unique_ptr<ContactStatusHolder> _statusHolder;
    qreal _arrowY = kMinArrowY;
    int _arrowOrientation = kArrowRight;
    bool _isSettedOrientation = false;
    bool _inWindow = false;
    bool _forcedClosePending = false;
    int _locationExtraHeight = 0;
    std::unique_ptr<CoreTimer> _closeTimer;
    std::function<QPoint()> _pointerLocation;
    std::function<void(const QString&, int)> _avatarRequester;
    TrackingGradientView* _backgroundGradientView = nullptr;
    BaloonView* _backgroundWindowView = nullptr;
    PhotoViewWithFrame* _imageView = nullptr;
    QWidget* _statusImageAndUserNamePlaceholder = nullptr;
    QLabel* _statusImageView = nullptr;
    QLabel* _userNickLabel = nullptr;
    QLabel* _phoneImageView = nullptr;
    QLabel* _statusTextLabel = nullptr;
    QLabel* _accountNameLabel = nullptr;
    QPushButton* _photoButton = nullptr;
    QPushButton* _druvoButton = nullptr;
    QPushButton* _contactInfoButton = nullptr;
    QPushButton* _chatArchiveButton = nullptr;
    BaloonView* _statusTitleBox = nullptr;
    QLabel* _statusTitleLabel = nullptr;
    HyperLinkLabel* _answerBlogHLabel = nullptr;
    QLabel* _locationIcon = nullptr;
    HyperLinkLabel* _locationLabel = nullptr;
};

// Where a hover card goes, in screen coordinates with y down. The card is
// centred on the anchor's height and kept inside the visible frame
// vertically; it stands left of the list overlapping it by 15 points, or
// right of it (overlapping likewise) when that would leave the visible frame,
// moved left again when it would pass the frame's right edge.
struct ContactInfoToolTipPlacement {
    QPointF origin;
    int orientation = ContactInfoToolTipWindowController::kArrowRight;
    qreal arrowY = 0;  // the anchor's height in the card
};
ContactInfoToolTipPlacement PlaceContactInfoToolTip(const QPointF& anchor, const QSizeF& cardSize,
                                                    const QRectF& listRect, const QRectF& visibleFrame);
