#pragma once
// The birthday reminder: the contact's large photo, the reminder text, a
// message button, links to send a postcard, pick a gift, give a virtual gift
// and view the photos, the four small buttons (photos, social page, profile,
// archive) and Close.
//
// Opened alone (createStandalone) the window deletes itself, and the
// controller with it, when it closes; a host owning the window (the
// application's window table) keeps the controller instead. The account is
// looked up by its id whenever it is needed.
#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "Classes/Desktop/Views/OwnedWindow.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class AccountConnection;
class ContactAvatarHolder;
class PhotoViewWithFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace Desktop {
class ContactWindowsServices;
}

namespace Zorq {
class AgentContact;
}  // namespace Zorq

class BirthdayWindowController final : public QObject,
                                       public Desktop::OwnedWindow<QWidget>,
                                       public AvatarManagerEventDelegate,
                                       public HyperLinkLabelDelegate {
    Q_OBJECT
public:
    explicit BirthdayWindowController(Desktop::ContactWindowsServices& services, QObject* parent = nullptr);
    ~BirthdayWindowController() override;

    // A controller whose window deletes both on close.
    static BirthdayWindowController* createStandalone(Desktop::ContactWindowsServices& services);
    void showWindow();

    // The first contact is copied; a contact of another id replaces the copy,
    // the same id keeps the stored data. Null drops it.
    void setContact(const Zorq::AgentContact* contact);
    const Zorq::AgentContact* contact() const { return _contact.get(); }
    void setConnection(AccountConnection* account);
    AccountConnection* connection() const;

    // ---- actions ----
    void sendMessageAction();
    void openContactPhotosAction();
    void openContactWorldAction();
    void openContactQuestionaireAction();
    void openContactArchiveAction();
    bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) override;
    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;
    void amDidAvatarUpdated(const QString& email, int avatarType) override;

    // The link addresses; none without a contact (or, for the photos and the
    // gift, without the profile paths they need).
    QUrl postcardUrl() const;
    QUrl pickUpAGiftUrl() const;
    QUrl virtualGiftUrl() const;
    QUrl contactPhotosUrl() const;
    QUrl contactWorldUrl() const;

    // ---- the window's parts, for the tests ----
    QLabel* contactInfoLabel() const { return _contactInfoLabel; }
    PhotoViewWithFrame* photoFrameView() const { return _photoFrameView; }
    HyperLinkLabel* sendPostCartLabel() const { return _sendPostCartHLabel; }
    HyperLinkLabel* pickUpAGiftLabel() const { return _toPickUpAGiftHLabel; }
    HyperLinkLabel* virtualGiftLabel() const { return _toPresentAVirtualGiftHLabel; }
    HyperLinkLabel* zoomingPhotoLabel() const { return _toZoomingPhotoHLabel; }
    QPushButton* messageButton() const { return _messageButton; }
    QPushButton* closeButton() const { return _closeButton; }
    QPushButton* photosButton() const { return _viewPhotosSmallButton; }
    QPushButton* worldButton() const { return _viewContactWorldSmallButton; }
    QPushButton* infoButton() const { return _viewContactInfoSmallButton; }
    QPushButton* archiveButton() const { return _viewContactArchiveSmallButton; }

private:
    // What the window asks of the application.
    Desktop::ContactWindowsServices& _services;
    void windowDidLoad() override;
    void updateTheInterface();
    void updateContactAvatar();
    void openUrl(const QUrl& url) const;

    std::unique_ptr<Zorq::AgentContact> _contact;
    std::unique_ptr<ContactAvatarHolder> _avatarHolder;
    QString _accountConnectionId;
    bool _avatarListening = false;
    QLabel* _contactInfoLabel = nullptr;
    PhotoViewWithFrame* _photoFrameView = nullptr;
    HyperLinkLabel* _sendPostCartHLabel = nullptr;
    HyperLinkLabel* _toPickUpAGiftHLabel = nullptr;
    HyperLinkLabel* _toPresentAVirtualGiftHLabel = nullptr;
    HyperLinkLabel* _toZoomingPhotoHLabel = nullptr;
    QPushButton* _viewPhotosSmallButton = nullptr;
    QPushButton* _viewContactWorldSmallButton = nullptr;
    QPushButton* _viewContactInfoSmallButton = nullptr;
    QPushButton* _viewContactArchiveSmallButton = nullptr;
    QPushButton* _messageButton = nullptr;
    QPushButton* _closeButton = nullptr;
};
