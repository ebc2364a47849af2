#pragma once
#include <QString>

// Listener of the avatar manager; every operation is optional.
class AvatarManagerEventDelegate {
public:
    virtual ~AvatarManagerEventDelegate() = default;
    // A picture was downloaded and stored.
    virtual void amDidAvatarUpdated(const QString& email, int avatarType)
    {
        (void)email;
        (void)avatarType;
    }
    // Every answered request, also refusals of ids that have no avatar.
    virtual void amDidFinishRequest(bool success, const QString& email, int avatarType)
    {
        (void)success;
        (void)email;
        (void)avatarType;
    }
    // An update-check run ended.
    virtual void amDidFinishUpdatesCheck() {}
};
