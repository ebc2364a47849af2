/*
 * Builds the chat messages and the notification that a call leaves, taking its wording from
 * localized strings. Both record functions fill a message through one helper and hand it to the
 * account's history under the peer's id. A peer missing from the contact list does not stop
 * either: the record is stored without that contact, and the notice falls back to the id.
 */
#include "CoreLogic/Calls/CallRecords.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"

#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "Platform/StringFormat.h"

#include <algorithm>
#include <cmath>

namespace {

QString loc(const char* key)
{
    return Platform::LocalizedString(QString::fromLatin1(key));
}

// Negative durations count as zero. Minutes are not folded into hours: 125.4 seconds gives 02:05,
// and 3725 gives 62:05.
QString durationText(double seconds)
{
    // To the nearest second: the two sides of a call measure it a little apart.
    const long whole = std::lround(std::max(seconds, 0.0));
    return QString::asprintf("%02ld:%02ld", whole / 60, whole % 60);
}

// Sets the fields that call records share; the caller adds the contacts, which depend on the
// direction.
std::unique_ptr<Zorq::AgentChatMessage> callMessage(Platform::Date time, bool outgoing, bool missed,
                                                    const QString& text)
{
    auto message = std::make_unique<Zorq::AgentChatMessage>();
    message->setTime(time);
    message->setIsCallRecord(true);
    message->setCallOutgoing(outgoing);
    message->setCallMissed(missed);
    message->setText(text);
    return message;
}

}  // namespace

QString callRecordText(CallEnding ending, double seconds)
{
    switch (ending) {
    case CallEnding::Talked: return durationText(seconds);
    case CallEnding::CutOff: return Platform::StringWithFormat(loc("_voip_record_cut_off"), durationText(seconds));
    case CallEnding::NotAnswered: return loc("_voip_record_not_answered");
    case CallEnding::Declined: return loc("_voip_record_declined");
    case CallEnding::Offline: return loc("_voip_record_offline");
    case CallEnding::Failed: return loc("_voip_record_failed");
    case CallEnding::Cancelled: return loc("_voip_record_cancelled");
    }
    // Reached only by a value that no case above names; the text is then empty.
    return {};
}

void addCallRecord(AccountConnection& account, const QString& peerId, bool initiator, Platform::Date time,
                   const QString& text, bool missed)
{
    auto message = callMessage(time, initiator, missed, text);
    const Zorq::AgentContact* peer = account.contactList()->findContact(peerId);
    // In a placed call the user is the message's contact and a copy of the peer's contact is added
    // to its list. In a call that came, the peer is the message's contact.
    if (initiator) {
        message->setContact(account.selfContact());
        if (peer)
            message->contacts().add(new Zorq::AgentContact(*peer));
    } else if (peer) {
        message->setContact(peer);
    }
    account.addUserChatMessageToHistory(peerId, std::move(message));
}

void addBusyRecord(AccountConnection& account, const QString& callerId)
{
    // The refused invitation never became a call with a start time, so the record takes the
    // present moment, and it is marked as incoming and missed.
    auto message = callMessage(CoreClock::current().now(), false, true, loc("_voip_busy"));
    if (const Zorq::AgentContact* contact = account.contactList()->findContact(callerId))
        message->setContact(contact);
    account.addUserChatMessageToHistory(callerId, std::move(message));
}

void postCallNotice(const void* sender, CallNotice notice, AccountConnection* account, const QString& peerId)
{
    if (notice == CallNotice::None)
        return;
    // The kind is a fixed word that observers can compare or log, unlike the text, which changes
    // with the language. A notice that is neither Offline nor NoAnswer counts as failed, here and
    // for the key below.
    const char* kind = notice == CallNotice::Offline    ? "offline"
                       : notice == CallNotice::NoAnswer ? "no-answer"
                                                        : "failed";
    const char* key = notice == CallNotice::Offline    ? "_voip_notice_offline"
                      : notice == CallNotice::NoAnswer ? "_voip_notice_no_answer"
                                                       : "_voip_notice_failed";
    // The account may have gone by the time the notice is posted; the peer's id then stands in for
    // the nickname, as it does when the nickname is empty.
    const Zorq::AgentContact* peer = account ? account->contactList()->findContact(peerId) : nullptr;
    const QString name = peer && !peer->nickname().isEmpty() ? peer->nickname() : peerId;
    Platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kVOIPCallNoticeNotification), sender,
                                                       {{QStringLiteral("contactId"), peerId},
                                                        {QStringLiteral("kind"), QString::fromLatin1(kind)},
                                                        {QStringLiteral("text"), Platform::StringWithFormat(loc(key), name)}});
}
