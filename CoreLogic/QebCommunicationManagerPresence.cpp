// Contacts' presence, extended statuses (location) and micro-posts, the
// account's own information at login, mail counters, server alerts and the
// web session key. Each handler changes a copy of the contact and hands it to
// the account, or tells the account or the application manager.
#include "CoreLogic/QebCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/QebCommunicationManagerText.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentRecords.h"

#include <cmath>

namespace {

using QebText::Encoding;
using Zorq::AgentChatMessage;
using Zorq::AgentContact;

// Micro-post flags.
enum : uint32_t { kPostOwnUpdate = 0x1, kPostMusic = 0x2, kPostHasExtra = 0x4, kPostOwnEcho = 0x10 };

// The marker item of a location in an extended status.
constexpr char kGeoPoint[] = "geo-point";

QString cp1251Text(const TolvaneByteStream& bytes)
{
    return QebText::decode(bytes, Encoding::Windows1251);
}

// What people write, as received: see QebText::read.
QString textUtf16(const TolvaneByteStream& bytes, const char* what, QStringView whose)
{
    return QebText::read(bytes, Encoding::Utf16LE, what, whose);
}

using QebText::trimmedOrNull;

// Looks for the id inside the message id instead of comparing the two, because a history message
// with an extra is stored as "id|extra" by processUserBlogStatusMsg. A post "1a2b" is thus found
// in "1a2b|extra".
bool isPostOf(const AgentChatMessage& message, const QString& idText)
{
    return message.id().contains(idText, Qt::CaseInsensitive);
}

}  // namespace

// ---- presence ----

void QebCommunicationManager::processUserStatusMsg(const Qeb::UserStatus& status)
{
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    // Lower-cased before the lookup, and stored on the contact in that form too.
    const QString uri = trimmedOrNull(cp1251Text(status.spec_status_uri).toLower());
    const QString user = cp1251Text(status.user);
    const AgentContact* found = account->contactList()->findContact(user);
    if (!found)
        return;
    AgentContact copy(*found);
    std::shared_ptr<AgentContactStatus> standard = account->standartStatusForUri(uri);
    // The status address takes precedence; the numeric code decides when the account knows no
    // standard status for that address. Code 4 from an Oscar contact is read as 1, while the same
    // code from another contact stays 4.
    if (!standard) {
        const uint32_t code = status.status == 4 && copy.isOscarContact() ? 1 : status.status;
        standard = AgentContactStatus::standardStatusForCode(code, 0);
    }
    copy.setStatus(standard);
    copy.setStatusUri(uri);
    copy.setStatusTitle(trimmedOrNull(textUtf16(status.status_title, "status title of", user)));
    copy.setStatusDescription(trimmedOrNull(textUtf16(status.status_desc, "status description of", user)));
    copy.setFeatureFlags(status.com_support);
    copy.setUserAgent(trimmedOrNull(QebText::read(status.user_agent, Encoding::Windows1251, "client name of", user)));
    // Asked of the copy after its new status is set, so a contact that goes offline loses its
    // micro-post and music track in the same update.
    if (!copy.isOnline()) {
        copy.clearBlogStatus();
        copy.clearMusicTrack();
    }
    account->contacts().updateContact(copy);
}

// Layout of the items: a "geo-point" item is followed by three items, the
// latitude and longitude as decimal text (code page 1251) and the description
// (UTF-16LE). A marker without its three items, or with both coordinates
// empty, clears the location; coordinates that are not numbers are ignored.
void QebCommunicationManager::parseContactExtStatus(const QString& contactId, AgentContact* contact,
                                                    const std::vector<Qeb::VeskByteStream>& items)
{
    // The target depends on the arguments: a non-empty contactId changes the location through the
    // account, which must then exist, while an empty one changes the passed contact in place and
    // leaves handing it on to the caller. With neither, the items have no effect. If several
    // locations are present, they are applied in order and the last one stands.
    AccountConnection* account = accountConnection();
    const auto apply = [&](const QString& description, double latitude, double longitude) {
        if (!contactId.isEmpty()) {
            account->contacts().setContactLocation(contactId, description, latitude, longitude);
        } else if (contact) {
            contact->setLatitude(latitude);
            contact->setLongitude(longitude);
            contact->setLocationDescription(description);
            contact->setLocationTime(CoreClock::current().now());
        }
    };
    const auto clear = [&] {
        if (!contactId.isEmpty())
            account->contacts().setContactLocation(contactId, QString(), 0, 0);
        else if (contact)
            contact->clearLocation();
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (cp1251Text(items[i]) != QLatin1String(kGeoPoint))
            continue;
        // The marker at i needs i + 3 to be a valid index. With i = 0, four items are enough and
        // three are not. Since i is below size(), the unsigned subtraction cannot wrap. Leaving
        // the loop loses nothing, as a later marker would have even fewer items after it.
        if (items.size() - i <= 3) {
            clear();
            return;
        }
        const QString latitudeText = cp1251Text(items[i + 1]).trimmed();
        const QString longitudeText = cp1251Text(items[i + 2]).trimmed();
        const QString description = textUtf16(items[i + 3], "location of", contactId);
        // Steps over the three items just read, so a description that happens to say "geo-point"
        // is not taken for a new marker. After a marker at 0 the loop goes on at 4.
        i += 3;
        // Both must be empty to clear the location. If one is empty, its conversion fails below
        // and the old location stays.
        if (latitudeText.isEmpty() && longitudeText.isEmpty()) {
            clear();
            continue;
        }
        bool latitudeOk = false;
        bool longitudeOk = false;
        const double latitude = latitudeText.toDouble(&latitudeOk);
        const double longitude = longitudeText.toDouble(&longitudeOk);
        if (latitudeOk && longitudeOk && std::isfinite(latitude) && std::isfinite(longitude))
            apply(description, latitude, longitude);
    }
}

void QebCommunicationManager::processUserExtStatusMsg(const Qeb::UserExtStatus& status)
{
    if (!accountConnection())
        return;
    // An empty item list leaves the known location as it is, and so does a list without a marker.
    // Removing a location takes a marker with missing or empty items.
    if (!status.items.empty())
        parseContactExtStatus(cp1251Text(status.from), nullptr, status.items);
}

// ---- micro-posts ----

void QebCommunicationManager::processUserBlogStatusMsg(const Qeb::UserBlogStatus& post)
{
    AccountConnection* account = accountConnection();
    ApplicationManagerInterface* app = account ? account->appManager() : nullptr;
    if (!account)
        return;
    const uint32_t flags = post.flags;
    const QString user = cp1251Text(post.user);
    const QString text = textUtf16(post.text, "micro-post of", user);
    const QString extra = flags & kPostHasExtra ? textUtf16(post.originator, "micro-post extra of", user) : QString();
    // Post ids are kept as lower-case hexadecimal text, so 6699 becomes "1a2b". The comparison
    // with blogId and the history search both use this form.
    const QString idText = QString::number(post.id, 16);
    const Platform::Date date = Platform::Date::fromTimeIntervalSince1970(post.time);
    // Set for an own post that must not be added to the history below; the contact itself may
    // still be updated.
    bool skipHistory = false;

    const AgentContact* self = account->selfContact();
    if (self->hasId(user)) {
        if (flags & kPostOwnUpdate) {
            // An own update with a new id is taken over as the current micro-post or track and
            // kept out of the history. If the id is already the current one, nothing is set here
            // and the history step below stays open.
            if (self->blogId() != idText) {
                skipHistory = true;
                if (flags & kPostMusic) {
                    account->ownContact().setSelfContactMusicTrackName(text);
                } else {
                    account->ownContact().setSelfContactBlogId(idText, date, text);
                    app->hideActivityIndicator();
                }
            }
        } else if (flags & kPostOwnEcho) {
            // The echo of a post written here: written to the history once.
            const QString selfId = self->getId();
            // Searches the own contact's history from the newest message back and stops at the
            // first match. Micro-posts grouped as child messages are compared as well. If the own
            // contact is not listed or the history cannot be had, the post counts as unknown and
            // will be written.
            bool known = false;
            if (const AgentContact* listed = account->contactList()->findContact(selfId)) {
                if (const ChatHistoryLease history(*account, listed->getId()); history) {
                    for (qsizetype i = history->count() - 1; i >= 0 && !known; --i) {
                        const AgentChatMessage* m = history->at(i);
                        if (!m->isBlog() || !m->contact() || !m->contact()->hasId(selfId))
                            continue;
                        known = isPostOf(*m, idText);
                        // The result is or-ed, so a child that does not match cannot undo a match
                        // found before it.
                        for (const AgentChatMessage* child : m->childMessages())
                            known = known || isPostOf(*child, idText);
                    }
                }
            }
            if (known)
                skipHistory = true;
            else if (flags & kPostMusic)
                account->ownContact().setSelfContactMusicTrackName(QString(self->musicTrack()));
            else {
                // Sets the own contact's current values again, not those of the received post.
                // They are passed as separate strings, so the arguments do not refer to fields of
                // the contact being changed.
                account->ownContact().setSelfContactBlogId(QString(self->blogId()), self->blogTime(),
                                                           QString(self->blogText()));
                app->hideActivityIndicator();
            }
        }
    }

    const AgentContact* found = account->contactList()->findContact(user);
    if (!found)
        return;
    AgentContact copy(*found);
    // A post with no flags comes from another contact or carries nothing special, and updates the
    // contact, as do own updates and music. A bare echo (0x10) leaves the contact alone and
    // matters for the history alone.
    if (flags == 0 || (flags & (kPostOwnUpdate | kPostMusic))) {
        if (flags & kPostMusic) {
            copy.setMusicTrack(text);
        } else {
            copy.setBlogId(idText);
            copy.setBlogTime(date);
            copy.setBlogText(text);
            copy.setBlogExtra(extra);
        }
        account->contacts().updateContact(copy);
    }
    // What reaches the history is a text post marked as own update or own echo that was not ruled
    // out above. A contact's post with flags 0 therefore changes the contact but writes no
    // message.
    if (skipHistory || (flags & kPostMusic) || !(flags & (kPostOwnUpdate | kPostOwnEcho)))
        return;
    auto message = std::make_unique<AgentChatMessage>();
    // The extra is joined to the id, and isPostOf relies on the id staying readable inside the
    // result.
    message->setId(extra.isEmpty() ? idText : idText + QLatin1Char('|') + extra);
    message->setIsBlog(true);
    message->setContact(&copy);
    message->contacts().add(new AgentContact(*account->selfContact()));
    const Platform::Date now = CoreClock::current().now();
    // A post dated ahead of the local clock gets the current time, so it cannot stand in the
    // future: 12:05 received at 12:00 is stored as 12:00, while 11:50 is kept.
    message->setTime(date.timeIntervalSince(now) > 0 ? now : date);
    message->setText(text);
    message->setFlags(0x4);
    account->addUserChatMessageToHistory(copy.getId(), std::move(message));
}

// ---- the account's own information ----

void QebCommunicationManager::processUserInfoMsg(const Qeb::AccountInfo& info)
{
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    const QString self = account->accountConnectionId();
    // An empty nickname is treated as not given and leaves the present one unchanged.
    const QString nickname = textUtf16(info.nickname, "own nickname on", self);
    if (!nickname.isEmpty())
        account->ownContact().setSelfContactNick(nickname);
    account->setTotalEmailCount(info.messages_total);
    // A zero count is not passed on at login. The total above is set in either case.
    if (info.messages_unread != 0)
        account->appManager()->setUnreadEmailsCount(info.messages_unread, account->accountConnectionId(), true,
                                                    QString(), QString(), QString());
    if (info.has_druvo)
        account->setHasDruvo(true);
    const QString postText = textUtf16(info.post_text, "own micro-post on", self);
    // The id, the time and the text must all be present; a partly filled record does not replace
    // the current micro-post.
    if (info.post_id != 0 && info.post_time != 0 && !postText.isEmpty())
        account->ownContact().setSelfContactBlogId(QString::number(info.post_id, 16),
                                                   Platform::Date::fromTimeIntervalSince1970(info.post_time), postText);
    const QString address = QebText::decode(info.client_endpoint, Encoding::Utf16LE);
    // Keeps what stands before the first colon, so "host:port" gives "host". A text without a
    // colon is taken whole.
    if (!address.isEmpty())
        account->setSelfIp(address.section(QLatin1Char(':'), 0, 0));
}

void QebCommunicationManager::processMailBoxStatusMsg(uint32_t unread)
{
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    // The message brings the unread count but no total, so the total is moved by the difference:
    // 100 in total with 3 unread becomes 102 when 5 are unread. This has to come before the new
    // count is announced, while unreadEmailCount() still gives the old one.
    account->setTotalEmailCount(account->totalEmailCount() + unread - account->unreadEmailCount());
    account->appManager()->setUnreadEmailsCount(unread, account->accountConnectionId(), true, QString(), QString(),
                                                QString());
}

void QebCommunicationManager::processMailBoxStatus2Msg(const Qeb::MailboxStatus2& status)
{
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    // Here status.status is the new unread count, and the total is shifted by the difference as in
    // processMailBoxStatusMsg.
    account->setTotalEmailCount(account->totalEmailCount() + status.status - account->unreadEmailCount());
    // Joins the two halves into one decimal text, the low one padded to ten digits: 12 and 345
    // give "120000000345". Without the padding, the pairs 1, 23 and 12, 3 would give the same id.
    const QString messageId = QStringLiteral("%1%2").arg(status.id_hi).arg(status.id_lo, 10, 10, QLatin1Char('0'));
    const QString self = account->accountConnectionId();
    account->appManager()->setUnreadEmailsCount(
        status.status, self, true, QebText::read(status.from, Encoding::Windows1251, "mail sender on", self),
        QebText::read(status.subject, Encoding::Windows1251, "mail subject on", self), messageId);
}

void QebCommunicationManager::processAlertsMsg(const std::vector<Qeb::VeskByteStream>& alerts)
{
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    for (const Qeb::VeskByteStream& alert : alerts) {
        // fromRawData does not copy: the array points into the alert's own bytes and is valid only
        // as long as the alerts are. A receiver that keeps the XML must make a deep copy.
        const QByteArray xml = QByteArray::fromRawData(reinterpret_cast<const char*>(alert.data()),
                                                       qsizetype(alert.length()));
        account->appManager()->notifyOnAlertXml(xml, account->accountConnectionId());
    }
}

void QebCommunicationManager::processMpopSessionMsg(const Qeb::MpopSession& session)
{
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    // Any status but 1 means there is no session key, and the null value tells the delegates so.
    if (session.status != 1) {
        account->notifyDelegatesOnPropertyChange(kAccountPropAuthKey, nullptr);
        return;
    }
    const QString key = cp1251Text(session.session);
    // The delegates get a pointer to a local string, so they must copy the key before they return.
    account->notifyDelegatesOnPropertyChange(kAccountPropAuthKey, &key);
}
