// Contact, group and conference operations: adding and changing entries of
// the server list (with the authorization the server wants first), the
// conference member changes, and the member-list requests with the timer
// that gives up on the unanswered ones.
#include "CoreLogic/QebCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "Platform/Base64.h"
#include "CoreLogic/QebCommunicationManagerOutgoing.h"
#include "CoreLogic/QebCommunicationManagerText.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentRecords.h"

#include <QVariantList>
#include <QtEndian>

using QebOutgoing::encoded;
using QebText::Encoding;

namespace {

enum : uint32_t {
    kConferenceRequestFlags = 0x400004,
    kActionInviteToSocialNetwork = 1,
};

// A number text as the service's integer reading takes it ("-1" wraps).
uint32_t numberOf(const QString& text)
{
    // Only the low 32 bits are kept, so "-1" goes out as 4294967295. Text that is not a number,
    // empty text included, gives 0, because toLongLong returns 0 when it fails.
    return uint32_t(text.trimmed().toLongLong());
}

// Picks the group number for an add or modify request, with 0 meaning no server group. A group
// entry is itself not inside a group, so it gets 0; an ordinary contact whose groupId is "7" gets
// 7.
uint32_t wireGroupId(const Zorq::AgentContact& contact)
{
    if (contact.flags() & Zorq::kContactFlagGroup)
        return 0;
    // Special-group contacts are in no server group, except those waiting
    // for authorization, which keep theirs.
    if (Zorq::IsSpecialGroupContact(contact) && !contact.isNotAuthorized())
        return 0;
    return numberOf(contact.groupId());
}

// Builds the common part of a conference operation: a message addressed to the conference whose
// text is a single space and whose real meaning is in multichat_type. The member changes append
// multichat_members to the result, while the member-list request sends it as it is.
Qeb::OutgoingMessage conferenceRequest(const Zorq::AgentContact& conference, uint32_t type)
{
    Qeb::OutgoingMessage out;
    out.flags = kConferenceRequestFlags;
    out.to = encoded(conference.getId(), Encoding::Windows1251);
    out.message = encoded(QStringLiteral(" "), Encoding::Utf16LE);
    out.multichat_type = type;
    return out;
}

}  // namespace

// Returns the abstract id made from the sequence number of the request, by which the caller can
// recognise the operation later. The result is a null string when the operation is not handled
// here, when there is no connection or account, or when sending fails. The shape of userData
// depends on the operation: a string list of member ids for member changes, and a list of text and
// invite flag for adding and authorizing.
QString QebCommunicationManager::performContactAdditionOrModification(const Zorq::AgentContact& contact,
                                                                      int32_t operationId, const QVariant& userData)
{
    if (operationId == kOperationAddMembers || operationId == kOperationRemoveMembers)
        return performConferenceMembersModification(contact, userData.toStringList(),
                                                    operationId == kOperationAddMembers);
    if (operationId != kOperationAdd && operationId != kOperationModify && operationId != kOperationAuthorize)
        return QString();
    // Declared outside the lambda, because a return inside the lambda leaves only the lambda; on
    // such an early exit the string is still null.
    QString result;
    runReporting("Error changing a contact: %@.", [&] {
        AccountConnection* account = accountConnection();
        if (!_connection || !account)
            return;
        const QString id = contact.getId();
        // Authorizing takes two steps: the authorize message goes out here, then the add request
        // below carries the text for the other side. The condition further down tests for
        // kOperationAdd, so this message is not sent twice.
        if (operationId == kOperationAuthorize)
            sendAuthorizeMessage(id);
        const uint32_t flags = zorqContactFlagToQeb(contact.flags());
        const uint32_t groupId = wireGroupId(contact);
        uint32_t sequence = 0;
        bool sent = false;
        if (operationId == kOperationModify) {
            Qeb::ModifyContactRequest request;
            // A modify request names the existing entry by its contact number. The add request has
            // no such field to fill, since the entry is not on the list yet.
            request.id = numberOf(contact.contactNumber());
            request.flags = flags;
            request.group_id = groupId;
            request.contact = encoded(id, Encoding::Windows1251);
            request.name = encoded(contact.nickname(), Encoding::Utf16LE);
            request.phone = encoded(contact.getPhonesString(), Encoding::Windows1251);
            sent = _connection->sendModifyContact(request, &sequence);
        } else {
            // QVariantList::value gives an invalid variant for a missing position, so absent user
            // data means an empty text and no invitation.
            const QVariantList data = userData.toList();
            const QString text = data.value(0).toString();
            const bool invite = data.value(1).toInt() != 0;
            // False in just one case, the adding of a group. That case sends its text as plain
            // UTF-16LE and skips the authorize message.
            const bool authorizing =
                operationId == kOperationAuthorize || !(contact.flags() & Zorq::kContactFlagGroup);
            Qeb::AddContactRequest request;
            request.flags = flags;
            request.group_id = groupId;
            request.contact = encoded(id, Encoding::Windows1251);
            request.name = encoded(contact.nickname(), Encoding::Utf16LE);
            request.phone = encoded(contact.getPhonesString(), Encoding::Windows1251);
            if (!authorizing) {
                request.message = encoded(text, Encoding::Utf16LE);
            } else if (!contact.isConference()) {
                // The packed text is base64, so it is plain ASCII and the Windows-1251 encoding
                // loses nothing, whatever letters the nickname and the text contain.
                request.message = encoded(
                    createComplexLpsForAuthMessage(account->selfContact()->nickname(), text),
                    Encoding::Windows1251);
                request.actions = invite ? uint32_t(kActionInviteToSocialNetwork) : 0u;
            } else if (operationId == kOperationAdd && !contact.hasPlaceholderMembers()) {
                const QString self = account->selfContact()->getId();
                for (const QString& member : contact.conferenceMembers()) {
                    if (member != self)
                        request.members.push_back(Qeb::VeskByteStream(encoded(member, Encoding::Windows1251)));
                }
            }
            // Goes out before the add request for an ordinary contact or a conference. An ignored
            // contact is still added to the list, but is not authorized.
            if (operationId == kOperationAdd && authorizing && !contact.isIgnored())
                sendAuthorizeMessage(id);
            sent = _connection->sendAddContact(request, &sequence);
        }
        // The sequence number is turned into an id only after a successful send; otherwise the
        // null result tells the caller that nothing is under way.
        if (sent)
            result = nativeMsgIdToAbstract(sequence);
    });
    return result;
}

QString QebCommunicationManager::performConferenceMembersModification(const Zorq::AgentContact& conference,
                                                                      const QStringList& memberIds, bool isAddition)
{
    QString result;
    runReporting("Error changing conference members: %@.", [&] {
        if (!_connection)
            return;
        // Must come before the member change, so that a conference which is still temporary is
        // authorized first.
        autoAuthorizeConference(conference);
        Qeb::OutgoingMessage out = conferenceRequest(
            conference, isAddition ? QebOutgoing::kConferenceAddMembers : QebOutgoing::kConferenceRemoveMembers);
        for (const QString& member : memberIds)
            out.multichat_members.push_back(Qeb::VeskByteStream(encoded(member, Encoding::Windows1251)));
        uint32_t sequence = 0;
        if (_connection->sendMessage(out, &sequence))
            result = nativeMsgIdToAbstract(sequence);
    });
    return result;
}

// ---- member-list requests ----

void QebCommunicationManager::requestConferenceMembers(const Zorq::AgentContact& conference)
{
    runReporting("Error requesting conference members: %@.", [&] {
        if (!_connection)
            return;
        autoAuthorizeConference(conference);
        uint32_t sequence = 0;
        if (!_connection->sendMessage(conferenceRequest(conference, QebOutgoing::kConferenceMemberListRequest), &sequence))
            return;
        // Recorded under the sequence number once the request has really been sent, so a failed
        // send leaves nothing for the timer to expire. The conference is kept by id, not by
        // pointer, and is looked up again on each tick.
        _sentConferenceRequests[sequence] = ConferenceRequest{conference.getId(), CoreClock::current().now()};
        // One repeating timer serves all the pending requests. The first request starts it, and
        // dropConferenceRequests resets it, which lets a later request start a new one.
        if (!_conferenceRequestsTimer)
            _conferenceRequestsTimer =
                CoreClock::current().schedule(1.0, true, [this] { onConferenceRequestsTimer(); });
    });
}

void QebCommunicationManager::onConferenceRequestsTimer()
{
    AccountConnection* account = accountConnection();
    // Requests of a session that went offline are not answered any more.
    if (_sentConferenceRequests.empty() || !isConnected() || !account) {
        dropConferenceRequests();
        return;
    }
    const Platform::Date now = CoreClock::current().now();
    const double timeout = messageDeliveryTimeout();
    // The loop below erases entries and calls into the account, so it walks a copy of the keys and
    // looks each one up again. An entry that has gone in the meantime is skipped.
    std::vector<uint32_t> sequences;
    for (const auto& [sequence, request] : _sentConferenceRequests)
        sequences.push_back(sequence);
    for (uint32_t sequence : sequences) {
        const auto it = _sentConferenceRequests.find(sequence);
        if (it == _sentConferenceRequests.end())
            continue;
        const Zorq::AgentContact* conference = account->contactList()->findContact(it->second.conferenceId);
        // The conference has left the contact list, so there is nothing to update and the request
        // is simply forgotten.
        if (!conference) {
            _sentConferenceRequests.erase(it);
            continue;
        }
        // Younger requests wait for a later tick. With a timeout of 30, a request sent 12 ago
        // stays, and one sent exactly 30 ago is given up.
        if (now.timeIntervalSince(it->second.sent) < timeout)
            continue;
        // Erased before the account is told, so the iterator is not needed after a call that may
        // lead to other changes of the map.
        _sentConferenceRequests.erase(it);
        Zorq::AgentContact copy(*conference);
        copy.resetConferenceMembers();
        account->contacts().updateContact(copy);
    }
    if (_sentConferenceRequests.empty())
        dropConferenceRequests();
}

void QebCommunicationManager::dropConferenceRequests()
{
    _sentConferenceRequests.clear();
    _conferenceRequestsTimer.reset();
}

// ---- temporary contacts ----

void QebCommunicationManager::setUpTemporaryContact(Zorq::AgentContact& contact, const Zorq::AgentContactList& list) const
{
    // Takes the number after the list's last one, padded with zeros to ten digits: "0000000041"
    // leads to "0000000042". A last number that cannot be read counts as 0 and gives "0000000001".
    contact.setContactNumber(QStringLiteral("%1").arg(list.lastContactNumber().toUInt() + 1, 10, 10, QLatin1Char('0')));
}

// ---- authorization ----

void QebCommunicationManager::autoAuthorizeConference(const Zorq::AgentContact& conference)
{
    // Just a temporary conference needs this step. The check for a pending contact keeps a second
    // request from starting while the first is unanswered, since both the member changes and the
    // member-list request come through here.
    if (!isConnected() || !conference.isTemporary() || hasPendingContact(conference.getId()))
        return;
    accountConnection()->appManager()->showActivityIndicator(false);
    const Zorq::AgentContact copy(conference);
    authorizeContact(&copy, QStringLiteral(""), false);
}

// Packs both texts into one block: a 32-bit count of 2, then for each text its 32-bit length and
// its UTF-16LE bytes, and the whole in base64. The lengths count bytes, not characters. Two texts
// of two letters take 4 bytes each, so the payload is 4 + (4 + 4) + (4 + 4) = 20 bytes before
// base64.
QString QebCommunicationManager::createComplexLpsForAuthMessage(const QString& nickname, const QString& text)
{
    QByteArray payload;
    const auto append = [&](const QByteArray& bytes) {
        uint8_t length[4];
        qToLittleEndian<uint32_t>(uint32_t(bytes.size()), length);
        payload.append(reinterpret_cast<const char*>(length), 4);
        payload.append(bytes);
    };
    const auto utf16 = [](const QString& s) {
        TolvaneByteStream bytes;
        QebText::assign(bytes, s, Encoding::Utf16LE);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    };
    uint8_t count[4];
    // The count must match the number of append calls below. It is written as little-endian
    // explicitly, so the layout does not depend on the processor.
    qToLittleEndian<uint32_t>(2, count);
    payload.append(reinterpret_cast<const char*>(count), 4);
    append(utf16(nickname));
    append(utf16(text));
    return Base64::base64Encoding(payload);
}

void QebCommunicationManager::sendAuthorizeMessage(const QString& contactId)
{
    if (contactId.isEmpty() || !_connection)
        return;
    TolvaneByteStream contact;
    QebText::assign(contact, contactId, Encoding::Windows1251);
    _connection->sendAuthorize(contact);
}
