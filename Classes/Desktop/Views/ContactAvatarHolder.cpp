/*
 * Chooses the picture for one contact and records along the way whether the avatar still has to be
 * fetched. getAvatarImage() settles phone contacts and conferences with fixed pictures, then asks
 * the shared source for the wanted type, then may borrow a smaller size, and last falls back to a
 * waiting picture. The presence flag, the request flag and the picked name describe the latest
 * getAvatarImage() call, so read them after it. The source is process-wide, and one that was set
 * explicitly wins over the application's avatar manager.
 */
#include "Classes/Desktop/Views/ContactAvatarHolder.h"

#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/DataModel/BundleImages.h"

#include <memory>

namespace {

const ContactAvatarSource* gAvatarSource = nullptr;

}  // namespace

bool AvatarManagerSource::isAvatarInfoExist(const QString& contactId, int avatarType) const
{
    return _manager.isAvatarInfoExist(contactId, avatarType);
}

bool AvatarManagerSource::isAvatarPhotoPresent(const QString& contactId, int avatarType) const
{
    return _manager.isAvatarPhotoPresent(contactId, avatarType);
}

QByteArray AvatarManagerSource::getAvatarById(const QString& contactId, int avatarType) const
{
    return _manager.getAvatarById(contactId, avatarType);
}

void ContactAvatarHolder::setAvatarSource(const ContactAvatarSource* source)
{
    gAvatarSource = source;
}

const ContactAvatarSource* ContactAvatarHolder::avatarSource()
{
    if (gAvatarSource)
        return gAvatarSource;
    // The running application's avatar cache.
    auto* application = dynamic_cast<ApplicationManager*>(&SharedApplicationManager());
    AvatarManager* manager = application ? application->avatarManager() : nullptr;
    if (!manager)
        return nullptr;
    // The wrapper is kept between calls and rebuilt when the application has a different manager,
    // because it holds a reference to the old one. Rebuilding destroys the earlier wrapper, so
    // fetch the pointer anew instead of keeping it.
    static std::unique_ptr<AvatarManagerSource> shared;
    if (!shared || &shared->manager() != manager)
        shared = std::make_unique<AvatarManagerSource>(*manager);
    return shared.get();
}

ContactAvatarHolder::ContactAvatarHolder(const QString& contactId, int64_t avatarType)
    : _contactId(contactId), _avatarType(avatarType)
{
}

void ContactAvatarHolder::setIsPhoneContact(bool value)
{
    _isPhoneContact = value;
    if (value)
        _isConference = false;
}

QString ContactAvatarHolder::noPhotoImageNameWithAvatarType(int64_t)
{
    return QStringLiteral("no_photo_large.png");
}

QString ContactAvatarHolder::waitPhotoImageNameWithAvatarType(int64_t)
{
    return QStringLiteral("wait_photo.png");
}

QImage ContactAvatarHolder::getExistAvatarImageWithAvatarType(int64_t avatarType) const
{
    const ContactAvatarSource* source = avatarSource();
    if (!source)
        return {};
    const QByteArray data = source->getAvatarById(_contactId, int(avatarType));
    return data.isEmpty() ? QImage() : QImage::fromData(data);
}

QImage ContactAvatarHolder::imageNamed(const QString& name)
{
    _pickedImageName = name;
    return Zorq::ImageNamed(name);
}

QImage ContactAvatarHolder::getAvatarImage()
{
    // Phone contacts and conferences leave with these values: their fixed picture counts as
    // present and nothing is requested.
    _isNeedsAvatarPhoto = false;
    _isAvatarPresent = true;
    _pickedImageName.clear();
    if (_isPhoneContact || _isConference) {
        if (!_isUseConferenceAndPhoneAvatars)
            return imageNamed(noPhotoImageNameWithAvatarType(_avatarType));
        return imageNamed(_isPhoneContact ? QStringLiteral("phone_photo.png")
                                          : QStringLiteral("ConferenceAvatarMac.png"));
    }
    _isNeedsAvatarPhoto = true;
    _isAvatarPresent = false;
    const ContactAvatarSource* source = avatarSource();
    const int type = int(_avatarType);
    QImage picture;
    // Info with a decodable photo returns that photo; info without a photo settles on the no-photo
    // picture and needs no request. No info, or data that does not decode, leaves the request flag
    // up.
    if (source && source->isAvatarInfoExist(_contactId, type)) {
        if (source->isAvatarPhotoPresent(_contactId, type)) {
            picture = getExistAvatarImageWithAvatarType(_avatarType);
            if (!picture.isNull()) {
                _isNeedsAvatarPhoto = false;
                _isAvatarPresent = true;
            }
        } else {
            _isNeedsAvatarPhoto = false;
            picture = imageNamed(noPhotoImageNameWithAvatarType(_avatarType));
        }
    }
    if (!_isNeedsAvatarPhoto)
        return picture;
    // A missing large avatar borrows the normal one, else the small one, provided the small type
    // has info. The request flag stays true and the picked name stays empty.
    if (source && _returnSmallAvatarsIfThereIsNoBig && _avatarType == kAvatarLarge &&
        source->isAvatarInfoExist(_contactId, kAvatarSmall)) {
        QImage smaller;
        if (source->isAvatarPhotoPresent(_contactId, kAvatarNormal))
            smaller = getExistAvatarImageWithAvatarType(kAvatarNormal);
        else if (source->isAvatarPhotoPresent(_contactId, kAvatarSmall))
            smaller = getExistAvatarImageWithAvatarType(kAvatarSmall);
        // Shown while the large one is still requested.
        if (!smaller.isNull())
            return smaller;
    }
    return imageNamed(waitPhotoImageNameWithAvatarType(_avatarType));
}
