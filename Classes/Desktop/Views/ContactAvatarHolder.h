#pragma once
// Picks the picture of a contact id for an avatar type: the cached avatar, a
// fixed picture for phone contacts and conferences, a no-photo picture, or a
// waiting picture while the avatar is not cached; and says whether the
// avatar still has to be requested.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

class AvatarManager;

// What the holder reads of the avatar cache.
class ContactAvatarSource {
public:
    virtual ~ContactAvatarSource() = default;
    virtual bool isAvatarInfoExist(const QString& contactId, int avatarType) const = 0;
    virtual bool isAvatarPhotoPresent(const QString& contactId, int avatarType) const = 0;
    virtual QByteArray getAvatarById(const QString& contactId, int avatarType) const = 0;
};

// The application's avatar manager as a source.
class AvatarManagerSource final : public ContactAvatarSource {
public:
    explicit AvatarManagerSource(const AvatarManager& manager) : _manager(manager) {}
    bool isAvatarInfoExist(const QString& contactId, int avatarType) const override;
    bool isAvatarPhotoPresent(const QString& contactId, int avatarType) const override;
    QByteArray getAvatarById(const QString& contactId, int avatarType) const override;
    const AvatarManager& manager() const { return _manager; }

private:
    const AvatarManager& _manager;
};

class ContactAvatarHolder final {
public:
    enum : int64_t { kAvatarSmall = 1, kAvatarNormal = 2, kAvatarLarge = 3 };

    // The source every holder reads (not owned); unless set, the shared
    // application manager's avatar cache; none: nothing is cached.
    static void setAvatarSource(const ContactAvatarSource* source);
    static const ContactAvatarSource* avatarSource();

    ContactAvatarHolder(const QString& contactId, int64_t avatarType);

    const QString& contactId() const { return _contactId; }
    int64_t avatarType() const { return _avatarType; }
    bool returnSmallAvatarsIfThereIsNoBig() const { return _returnSmallAvatarsIfThereIsNoBig; }
    void setReturnSmallAvatarsIfThereIsNoBig(bool value) { _returnSmallAvatarsIfThereIsNoBig = value; }
    bool isPhoneContact() const { return _isPhoneContact; }
    // A phone contact is never a conference.
    void setIsPhoneContact(bool value);
    bool isConference() const { return _isConference; }
    void setIsConference(bool value) { _isConference = value; }
    bool isUseConferenceAndPhoneAvatars() const { return _isUseConferenceAndPhoneAvatars; }
    void setIsUseConferenceAndPhoneAvatars(bool value) { _isUseConferenceAndPhoneAvatars = value; }
    // Of the last pick.
    bool isAvatarPresent() const { return _isAvatarPresent; }
    bool isNeedsAvatarPhoto() const { return _isNeedsAvatarPhoto; }

    QImage getAvatarImage();
    // The cached avatar of the id and type; null when there is none.
    QImage getExistAvatarImageWithAvatarType(int64_t avatarType) const;
    static QString noPhotoImageNameWithAvatarType(int64_t avatarType);
    static QString waitPhotoImageNameWithAvatarType(int64_t avatarType);
    // The name of the fixed picture the last pick chose; empty for a cached avatar.
    const QString& pickedImageName() const { return _pickedImageName; }

private:
    QImage imageNamed(const QString& name);

    QString _contactId;
    int64_t _avatarType = kAvatarSmall;
    bool _returnSmallAvatarsIfThereIsNoBig = true;
    bool _isPhoneContact = false;
    bool _isConference = false;
    bool _isUseConferenceAndPhoneAvatars = true;
    bool _isAvatarPresent = false;
    bool _isNeedsAvatarPhoto = false;
    QString _pickedImageName;
};
