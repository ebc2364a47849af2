/*
 * Turns a session, a call state or a number of seconds into what the call windows show. The
 * functions keep no state of their own. What is lacking comes back as a null contact, an empty
 * text or the placeholder picture, and contactName and callStatusForState pass on the gaps that
 * contactOf and statusKeyForState report.
 */
#include "Classes/Desktop/Calls/CallWindowSupport.h"

#include "Classes/Desktop/Views/ContactAvatarHolder.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "Platform/Localized.h"

namespace CallWindows {

Zorq::AgentContact* contactOf(const VOIPSession& session, const QString& contactId)
{
    AccountConnection* account = session.currentAccountConnection();
    if (!account || contactId.isEmpty() || !account->contactList())
        return nullptr;
    return account->contactList()->findContact(contactId);
}

QString contactName(const VOIPSession& session, const QString& contactId)
{
    const Zorq::AgentContact* contact = contactOf(session, contactId);
    return contact ? contact->nickname() : QString();
}

QString statusKeyForState(CallState state)
{
    switch (state) {
    case CallState::Idle:
    case CallState::RequestingSession:
    case CallState::Inviting:
        return QStringLiteral("_voip_outgoing_call");
    case CallState::Connecting:
        return QStringLiteral("_voip_establishing_a_connection");
    case CallState::Ringing:
        return QStringLiteral("_voip_incoming_call");
    case CallState::MediaFlowing:
        return QStringLiteral("_voip_the_call_is_started");
    case CallState::EndedByPeer:
        return QStringLiteral("_voip_the_call_is_declined");
    case CallState::EndedLocally:
        return QStringLiteral("_voip_the_call_is_ended");
    case CallState::MediaLost:
        return QStringLiteral("_voip_lack_of_bond");
    }
    // Reached by a value the switch does not list; the empty key keeps callStatusForState from
    // looking up a text.
    return {};
}

QString callStatusForState(CallState state)
{
    const QString key = statusKeyForState(state);
    return key.isEmpty() ? QString() : Platform::LocalizedString(key);
}

QString durationText(double seconds)
{
    // The fraction is cut off, so 59.9 gives "00:59". Zero and negative values give "00:00", and
    // two digits are a minimum: 6000 gives "100:00".
    const long total = seconds > 0 ? long(seconds) : 0;
    return QStringLiteral("%1:%2").arg(total / 60, 2, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
}

LargeAvatar largeAvatar(const ContactAvatarSource* source, const QString& contactId)
{
    LargeAvatar avatar;
    const bool info = source && source->isAvatarInfoExist(contactId, kLargeAvatarType);
    const bool photo = info && source->isAvatarPhotoPresent(contactId, kLargeAvatarType);
    if (photo) {
        const QByteArray data = source->getAvatarById(contactId, kLargeAvatarType);
        if (!data.isEmpty() && avatar.image.loadFromData(data)) {
            avatar.fromData = true;
            return avatar;
        }
        // The photo is reported present here. Without bytes it is still to come, while bytes that
        // do not decode leave missing false.
        avatar.missing = data.isEmpty();
    } else {
        // Info without a photo is an answer in itself, so the placeholder is then not marked as
        // missing.
        avatar.missing = !info;
    }
    avatar.imageName = QStringLiteral("no_photo_large.png");
    avatar.image = Zorq::ImageNamed(avatar.imageName);
    return avatar;
}

}  // namespace CallWindows
