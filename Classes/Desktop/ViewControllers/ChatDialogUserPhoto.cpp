/*
 * Shows the user's own photo in a column of the chat dialog and refreshes it as avatar requests
 * finish. The contact handed in only selects an account; the picture belongs to that account's
 * self contact, looked up again on every refresh. Setting a contact draws what the cache has and
 * may request the rest, while a finished request redraws without requesting.
 */
#include "ChatDialogUserPhoto.h"

#include "Classes/Desktop/Views/RoundedGradientView.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/BundleImages.h"

#include <QBoxLayout>
#include <QWidget>

// Gives the waiting picture while avatar info or bytes are missing, and the no-photo picture when
// no photo is present or its bytes can't be decoded. Without a manager the result is the waiting
// picture and nothing is requested.
QImage ChatAvatarImage(AvatarManager* avatars, const QString& email, int avatarType, bool request)
{
    if (!avatars || !avatars->isAvatarInfoExist(email, avatarType)) {
        if (avatars && request)
            avatars->retrieveAvatarById(email, avatarType);
        return Zorq::ImageNamed(QStringLiteral("wait_photo.png"));
    }
    if (avatars->isAvatarPhotoPresent(email, avatarType)) {
        const QByteArray data = avatars->getAvatarById(email, avatarType);
        if (data.isEmpty()) {
            if (request)
                avatars->retrieveAvatarById(email, avatarType);
            return Zorq::ImageNamed(QStringLiteral("wait_photo.png"));
        }
        QImage image;
        if (image.loadFromData(data))
            return image;
    }
    return Zorq::ImageNamed(QStringLiteral("no_photo_large.png"));
}

ChatDialogUserPhoto::ChatDialogUserPhoto(ApplicationManager& app, QBoxLayout* column) : _app(app)
{
    QWidget* holder = column ? column->parentWidget() : nullptr;
    _userImageView = new RoundedGradientView(holder);
    _userImageView->setObjectName(QStringLiteral("ChatDialogUserPhoto"));
    _userImageView->setFixedSize(kPhotoSize, kPhotoSize);
    _userImageView->setCornerRadius(5);
    if (column) {
        // Below the column's controls, above its closing stretch.
        int at = column->count();
        // With two controls and a stretch the count is 3, so the photo goes in at index 2 and the
        // stretch moves to 3.
        if (at > 0 && column->itemAt(at - 1)->spacerItem())
            --at;
        column->insertWidget(at, _userImageView, 0, Qt::AlignHCenter);
    }
    if (AvatarManager* avatars = _app.avatarManager())
        avatars->addEventDelegate(this);
}

ChatDialogUserPhoto::~ChatDialogUserPhoto()
{
    // Pairs with the constructor's registration, so the manager doesn't call a destroyed delegate.
    if (AvatarManager* avatars = _app.avatarManager())
        avatars->removeEventDelegate(this);
}

void ChatDialogUserPhoto::setContact(const Zorq::AgentContact* contact)
{
    // Only the id is kept, so the contact needn't outlive this call; null clears it and leads to
    // the no-photo picture.
    _accountId = contact ? contact->accountId() : QString();
    updateUserPhoto();
}

QString ChatDialogUserPhoto::userEmail() const
{
    AccountConnection* account = _accountId.isEmpty() ? nullptr : _app.findAccountConnectionById(_accountId);
    const Zorq::AgentContact* self = account ? account->selfContact() : nullptr;
    if (!self)
        return QString();
    return self->email().isEmpty() ? self->getId() : self->email();
}

void ChatDialogUserPhoto::updateUserPhoto()
{
    showUserPhoto(true);
}

void ChatDialogUserPhoto::showUserPhoto(bool request)
{
    if (!_userImageView)
        return;
    const QString email = userEmail();
    _userImageView->setContentImage(email.isEmpty()
                                        ? Zorq::ImageNamed(QStringLiteral("no_photo_large.png"))
                                        : ChatAvatarImage(_app.avatarManager(), email, kAvatarType, request));
}

// What the finished request left is shown as it is: asking again from here
// would never end while the answer stays empty (and the cache answers at once).
void ChatDialogUserPhoto::amDidFinishRequest(bool, const QString& email, int avatarType)
{
    // The success flag is ignored, so failures redraw too. Comparing with the current email drops
    // late answers for a previously set account.
    if (avatarType == kAvatarType && !email.isEmpty() && email == userEmail())
        showUserPhoto(false);
}
