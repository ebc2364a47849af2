#pragma once
// The user's own photo beside a chat dialog's editor, from the avatar cache of
// the dialog's account, kept current as the avatar arrives. Main thread only.
#include "Classes/Desktop/Views/RoundedGradientView.h"
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"

#include <QImage>
#include <QObject>
#include <QPointer>

class AccountConnection;
class ApplicationManager;
class AvatarManager;
class QBoxLayout;
class QWidget;

namespace Zorq {
class AgentContact;
}

// The cached picture of an id: "wait_photo.png" (and a request when `request`)
// while there is no entry or its data is empty, "no_photo_large.png" when the
// id has no photo or its data does not decode. Without an avatar manager:
// "wait_photo.png".
QImage ChatAvatarImage(AvatarManager* avatars, const QString& email, int avatarType, bool request = true);

class ChatDialogUserPhoto final : public QObject, public AvatarManagerEventDelegate {
    Q_OBJECT
public:
    static constexpr int kPhotoSize = 48;
    static constexpr int kAvatarType = 1;

    // The photo goes below the controls of `column` (the send buttons' column
    // beside the editor), above its closing stretch.
    ChatDialogUserPhoto(ApplicationManager& app, QBoxLayout* column);
    ~ChatDialogUserPhoto() override;

    // The dialog's contact: its account's own contact is the one shown.
    void setContact(const Zorq::AgentContact* contact);
    void updateUserPhoto();
    RoundedGradientView* userImageView() const { return _userImageView; }

    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;

private:
    QString userEmail() const;
    void showUserPhoto(bool request);

    ApplicationManager& _app;
    QString _accountId;
    QPointer<RoundedGradientView> _userImageView;
};
