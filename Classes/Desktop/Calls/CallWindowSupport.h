#pragma once
// What both call windows share: the call's contact, its large avatar, the
// status and duration texts, and what the ring tones and the avatars are
// asked (the application's are DesktopCalls's).
#include "CoreLogic/CallState.h"

#include <QImage>
#include <QString>

class AvatarManager;
class ContactAvatarSource;
class VOIPSession;

namespace Zorq {
class AgentContact;
}

namespace CallWindows {

// The contact in the list of the session's account; null when not there.
Zorq::AgentContact* contactOf(const VOIPSession& session, const QString& contactId);
// The contact's nickname, or empty.
QString contactName(const VOIPSession& session, const QString& contactId);

// The status line of the call window for a call state; empty for states
// without a text.
QString statusKeyForState(CallState state);
QString callStatusForState(CallState state);
// Whole minutes and remaining seconds, "%02ld:%02ld": 3725 s gives "62:05".
QString durationText(double seconds);

struct LargeAvatar {
    QImage image;
    // A picture is still to come: the avatar manager should be asked.
    bool missing = false;
    // The shown picture came from the avatar data.
    bool fromData = false;
    // The bundle picture shown otherwise.
    QString imageName;
};
inline constexpr int kLargeAvatarType = 3;
// The large avatar from the cache: the picture of the data when its info and
// photo are there and the data decodes, else "no_photo_large.png" (missing
// when there is no info or the photo's data is not there yet).
LargeAvatar largeAvatar(const ContactAvatarSource* source, const QString& contactId);

// The ring tones: the incoming one (8) and the outgoing one (9). This one is
// silent; the application's plays them with its sound manager, a check's
// records them.
class CallSounds {
public:
    virtual ~CallSounds() = default;
    virtual void play(int type, bool looping) {}
    virtual void stop(int type) {}
    virtual bool isPlaying(int type) const { return false; }
};

// The avatars of the call windows: the cache the large picture is read from,
// and the avatar manager that fetches what the cache lacks and tells of
// arrivals. This one has neither (null), as before the application starts.
class CallAvatars {
public:
    virtual ~CallAvatars() = default;
    virtual const ContactAvatarSource* cache() const { return nullptr; }
    virtual AvatarManager* manager() const { return nullptr; }
};

}  // namespace CallWindows
