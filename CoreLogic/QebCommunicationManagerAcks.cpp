// Answers to the client's requests: delivery and operation results,
// authorization grants, profile and search replies, file-transfer answers and
// call signalling, which goes on to the call controller.
#include "CoreLogic/QebCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/QebCommunicationManagerText.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentRecords.h"

#include "Platform/LogText.h"
#include "Platform/StringFormat.h"

#include <QStringDecoder>
#include <QUuid>

using QebText::Encoding;

namespace {

// The first value is compared with the status of a conference request, where it marks the
// conference as gone. The second bounds group numbers when an authorization grant arrives: a
// contact with a higher number goes to the default group.
enum : uint32_t {
    kConferenceUnknownUser = 0x8001,
    kLastOrdinaryGroupId = 0xFFFE,
};

// The key names a localized string and is not itself the text to show. statusText looks it up, and
// only for the entry that matches.
struct StatusText {
    uint32_t status;
    const char* key;
};

// The text of a status by the table, else the format key filled with the status.
QString statusText(uint32_t status, std::initializer_list<StatusText> table, const char* unknownFormat)
{
    // The first match wins. A status outside the table is put into the text of the unknown-status
    // key, so that text needs a place for one unsigned number: contact status 9, for example, has
    // no entry and shows up as 9 in the message.
    for (const StatusText& entry : table) {
        if (entry.status == status)
            return Zorq::loc(QString::fromLatin1(entry.key));
    }
    return Platform::StringWithFormat(Zorq::loc(QString::fromLatin1(unknownFormat)), status);
}

// The table has no entry for success, so callers must sort out their good statuses first: 1 for a
// proxy answer, 1 and 4 for a plain one. Passed here, either would come back as an unknown error.
QString fileTransferRefusal(uint32_t status)
{
    return statusText(status,
                      {{0, "SvrErrorFileTransferDecline"},
                       {2, "SvrErrorFileTransferError"},
                       {3, "SvrErrorFileTransferNotSupported"}},
                      "SvrErrorFileTransferUnkError");
}

QString decodeW(const TolvaneByteStream& value)
{
    return QebText::decode(value, Encoding::Windows1251);
}

// A call record's peer: UTF-8, as the call layer writes it, or code page
// 1251 from a server that relays call records like its other packets, so
// that no call is refused for the encoding of the caller's id.
QString callPeer(const TolvaneByteStream& value)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call, so a lone byte 0xE0 falls through to code page 1251. A plain ASCII id reads the
    // same either way.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The call operator only prepares the conversion. Storing it in a QString runs it, so hasError
    // has an answer only after this line.
    const QString text = utf8(QByteArrayView(value.data(), qsizetype(value.length())));
    return utf8.hasError() ? decodeW(value) : text;
}

// The invitation as the call layer reads it: its peer in UTF-8.
Qeb::UdpMedia withUtf8Peer(const Qeb::UdpMedia& invitation, const QString& peer)
{
    // The received record is const, so the peer is replaced in a copy and the other fields go on
    // as they came.
    Qeb::UdpMedia call = invitation;
    const QByteArray bytes = peer.toUtf8();
    call.peer.clear();
    // The size is that of the encoded bytes, not of the QString: a Cyrillic letter takes two bytes
    // here.
    call.peer.writeBytes(bytes.constData(), std::size_t(bytes.size()));
    return call;
}

using QebText::trimmedOrNull;

// One row of a profile or search reply, filled field by field.
class ProfileRow final {
public:
    // The client is held by reference, so a row must not outlive it. The time is handed in rather
    // than read here, which gives all rows of one reply the same update time.
    ProfileRow(const QebCommunicationManager& client, const QString& accountId, const Platform::Date& now)
        : _client(client), _info(std::make_unique<Zorq::AgentContactInfo>())
    {
        _info->setAccountId(accountId);
        _info->setUpdateTime(now);
    }

    // Fields are known by name, in any letter case, and unknown names are passed over. User name
    // and domain may come in either order, because each branch tries to join them. Text that
    // people typed is mostly read as UTF-16LE, while names, numbers and codes go through code page
    // 1251.
    void take(const QString& name, const TolvaneByteStream& value)
    {
        const QString n = name.toLower();
        // Both readers are lambdas so that a value is decoded only in the branch that takes it,
        // and in that branch's encoding.
        const auto w = [&] { return decodeW(value); };
        const auto u = [&] { return QebText::read(value, Encoding::Utf16LE, "profile field", n); };
        Zorq::AgentContactInfo& info = *_info;
        if (n == u"username") {
            _user = w();
            joinEmail();
        } else if (n == u"domain") {
            // The added sign makes the domain non-null as soon as the field has come, even with no
            // text in it. User a and domain b give a@b.
            _domain = QStringLiteral("@") + w();
            joinEmail();
        } else if (n == u"nickname") {
            info.setNickname(trimmedOrNull(u()));
        } else if (n == u"firstname") {
            info.setFirstName(trimmedOrNull(u()));
        } else if (n == u"lastname") {
            info.setLastName(trimmedOrNull(u()));
        } else if (n == u"sex") {
            // toInt gives 0 for text that is not a number, so unreadable and out-of-range values
            // alike leave the sex unset.
            const int sex = w().toInt();
            if (sex == 1 || sex == 2)
                info.setSex(sex);
        } else if (n == u"birthday") {
            info.setBirthday(DateFromDayString(w()));
        } else if (n == u"city_id") {
            // Zero covers both a sent 0 and unreadable text; neither is stored as a city.
            if (const int city = w().toInt())
                info.setCityId(city);
        } else if (n == u"location") {
            info.setLocation(u());
        } else if (n == u"zodiac") {
            const int zodiac = w().toInt();
            if (zodiac >= 1 && zodiac <= 12)
                info.setZodiac(zodiac);
        } else if (n == u"bmonth") {
            info.setBirthMonth(w().toInt());
        } else if (n == u"bday") {
            info.setBirthDayOfMonth(w().toInt());
        } else if (n == u"country_id") {
            if (const int country = w().toInt())
                info.setCountryId(country);
        } else if (n == u"phone") {
            info.setPhonesString(w());
        } else if (n == u"vesk_status") {
            // The status code is hexadecimal text: "10" means 16. Unreadable text gives 0, which
            // still counts as a code that has come.
            _wireStatus = w().trimmed().toUInt(nullptr, 16);
            if (!_uriRead) {
                info.setStatus(info.email().endsWith(QLatin1String("@uin.pexa"), Qt::CaseInsensitive)
                                   ? AgentContactStatus::standardStatusForCode(*_wireStatus, 1)
                                   : _client.qebOnlineStatusToZorq(*_wireStatus, QString()));
            }
        } else if (n == u"status_uri") {
            _uriRead = true;
            const QString uri = trimmedOrNull(w());
            info.setStatusUri(uri);
            // With the code already known, the status is worked out again together with the URI
            // and replaces the one set from the code alone.
            if (_wireStatus)
                info.setStatus(_client.qebOnlineStatusToZorq(*_wireStatus, uri));
        } else if (n == u"status_title") {
            info.setStatusTitle(trimmedOrNull(u()));
        } else if (n == u"status_desc") {
            info.setStatusDescription(trimmedOrNull(u()));
        }
    }

    const Zorq::AgentContactInfo& info() const { return *_info; }
    // Ownership passes to the caller and the row is left without a profile, so info() must not be
    // called afterwards.
    Zorq::AgentContactInfo* release() { return _info.release(); }

private:
    void joinEmail()
    {
        // The test is for null, which means not yet received. An empty user name that did arrive
        // still gets joined.
        if (!_user.isNull() && !_domain.isNull())
            _info->setEmail(_user + _domain);
    }

    const QebCommunicationManager& _client;
    std::unique_ptr<Zorq::AgentContactInfo> _info;
    QString _user;
    QString _domain;
    // Optional, so that a received code of 0 differs from no code at all.
    std::optional<uint32_t> _wireStatus;
    bool _uriRead = false;
};

}  // namespace

// ---- delivery and operation results ----

void QebCommunicationManager::processMessageStatusMsg(uint32_t status)
{
    // The answer names its request only by the sequence number of the packet being handled.
    // Conference requests are looked up first; any other number belongs to a pending contact
    // operation or a chat message.
    const uint32_t sequence = _connection->currentSequence();
    const auto request = _sentConferenceRequests.find(sequence);
    if (request != _sentConferenceRequests.end()) {
        // Copied before the erase, which destroys the entry that holds it.
        const QString conferenceId = request->second.conferenceId;
        // The entry goes whatever the status says and before the account is looked at, so an
        // answered request does not stay waiting.
        _sentConferenceRequests.erase(request);
        if (_sentConferenceRequests.empty())
            dropConferenceRequests();
        AccountConnection* account = accountConnection();
        // Success needs no change to the contact, so the lookup is made only for a failure. A
        // missing account or contact ends the matter quietly.
        const Zorq::AgentContact* conference =
            status != 0 && account ? account->contactList()->findContact(conferenceId) : nullptr;
        if (conference) {
            Zorq::AgentContact copy(*conference);
            // An unknown user means the conference no longer exists on the server, which is
            // recorded as a flag. Other failures keep the conference and reset its members.
            if (status == kConferenceUnknownUser)
                copy.setServerFlags(copy.serverFlags() | Zorq::kServerFlagConferenceGone);
            else
                copy.resetConferenceMembers();
            account->contacts().updateContact(copy);
        }
        // Without this return the sequence number would also be reported as the status of a chat
        // message or a contact operation.
        return;
    }
    const QString text = status == 0 ? QString()
                                     : statusText(status,
                                                  {{0x8001, "SvrErrorSendingChatNoSuchUser"},
                                                   {0x8003, "SvrErrorSendingChatInrernalError"},
                                                   {0x8004, "SvrErrorSendingChatOfflineLimit"},
                                                   {0x8005, "SvrErrorSendingChatTooLarge"},
                                                   {0x8007, "SvrErrorSendingChatRestrictOffMsg"}},
                                                  "SvrErrorSendingChatUnkError");
    // Operations and messages share one id scheme, so the list of pending operations decides which
    // of the two hears the result.
    const QString id = nativeMsgIdToAbstract(sequence);
    if (isPendingOperation(id))
        onContactOperationStatusGotten(id, QString(), status == 0, text);
    else
        onChatMessageStatusGotten(id, status == 0, text);
}

void QebCommunicationManager::processSmsStatusMsg(uint32_t status)
{
    const QString id = nativeMsgIdToAbstract(_connection->currentSequence());
    // Success is 1 here, unlike the chat status, where it is 0. An SMS status of 0 is therefore a
    // failure and gets the unknown-error text.
    const QString text = status == 1 ? QString()
                                     : statusText(status,
                                                  {{0x10000, "SvrErrorSendingSmsInvalidParams"},
                                                   {2, "SvrErrorSendingSmsServiceUnavailable"}},
                                                  "SvrErrorSendingSmsUnkError");
    onChatMessageStatusGotten(id, status == 1, text);
}

// Additions and changes share the error table, and 0 is success for both. They differ only on
// success, where an addition also reports the new contact's number.
void QebCommunicationManager::processAddOrModifyContactAckMsg(const Qeb::ContactAck& ack, bool isAddition)
{
    const QString id = nativeMsgIdToAbstract(_connection->currentSequence());
    if (ack.status != 0) {
        const QString text = statusText(ack.status,
                                        {{1, "SvrErrorContactOperationCommonError"},
                                         {2, "SvrErrorContactOperationInternalSvrError"},
                                         {3, "SvrErrorContactOperationNoSuchUser"},
                                         {4, "SvrErrorContactOperationInvalidParameters"},
                                         {5, "SvrErrorContactOperationUserExists"},
                                         {6, "SvrErrorContactOperationGroupLimit"}},
                                        "SvrErrorContactOperationUnkError");
        onContactOperationStatusGotten(id, QString(), false, text);
        return;
    }
    if (!isAddition) {
        onContactOperationStatusGotten(id, QString(), true, QString());
        return;
    }
    // A new conference comes back with its id in place of a message.
    const QString conferenceId = decodeW(ack.multichat_id);
    // The number is padded to ten digits, so contact 42 becomes 0000000042. The last argument, an
    // error text in the failure case, carries the conference id here and is null for an ordinary
    // contact.
    onContactOperationStatusGotten(id, QString::asprintf("%010u", ack.contact_id), true,
                                   conferenceId.isEmpty() ? QString() : conferenceId);
}

void QebCommunicationManager::processAuthorizeAckMsg(const TolvaneByteStream& wireId)
{
    // Counted before the checks, so a grant from someone outside the contact list counts too.
    statIncForKey(QStringLiteral("kZorqStatAuthRecvCnt"));
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    const QString id = decodeW(wireId);
    Zorq::AgentContactList* list = account->contactList();
    const Zorq::AgentContact* stored = list->findContact(id);
    if (!stored)
        return;
    // The list hands out const contacts, so the changes gather in a copy. The stored contact stays
    // as it was until updateContact at the end.
    Zorq::AgentContact copy(*stored);
    copy.setServerFlags(copy.serverFlags() & ~uint32_t(Zorq::kServerFlagTemporary));
    // The list is asked by id because the copy has already lost its temporary flag. The new number
    // is one past the last in use: after 0000000041 comes 0000000042.
    if (list->isTemporaryContactId(id))
        copy.setContactNumber(QString::asprintf("%010u", uint32_t(list->lastContactNumber().toLongLong() + 1)));
    if (!copy.isOnline())
        copy.setStatus(account->standartStatusForZorqCode(1));
    // Tested before the flag is cleared, so the system line enters the history once. A repeated
    // grant finds the contact authorized and adds none.
    if (copy.isNotAuthorized()) {
        copy.setServerFlags(copy.serverFlags() & ~uint32_t(Zorq::kServerFlagNotAuthorized));
        auto line = std::make_unique<Zorq::AgentChatMessage>();
        line->setFlags(Zorq::kMessageFlagSystem);
        line->setContact(&copy);
        line->contacts().add(new Zorq::AgentContact(*account->selfContact()));
        line->setTime(CoreClock::current().now());
        line->setText(Zorq::loc(QStringLiteral("AuthGrantedCaption")));
        account->addUserChatMessageToHistory(id, std::move(line));
    }
    // A contact may not stay in a group that is missing or numbered above 65534. Group 65534
    // itself is kept, 65535 is not. If there is no default group, the old number remains.
    const Zorq::AgentContactGroup* group = list->findGroup(copy.groupId());
    if (!group || copy.groupId().toLongLong() > kLastOrdinaryGroupId) {
        if (const Zorq::AgentContactGroup* fallback = list->getDefaultGroup())
            copy.setGroupId(fallback->id());
    }
    account->contacts().updateContact(copy);
}

// ---- profile and search replies ----

// Replies carry no request id. A reply that names contacts answers the oldest
// profile request for one of them, else the oldest search; a reply without
// rows (a refusal, or nothing found) answers the oldest request. A reply
// that answers nothing (none waiting, or rows nobody asked for) is dropped,
// so an unsolicited or extra reply does not shift later ones onto the wrong
// request.
bool QebCommunicationManager::takeRequestedContactInfo(const std::vector<QString>& replyIds, bool succeeded,
                                                       QString& requestedId)
{
    // Cleared first, so a false return leaves no id behind from the caller's variable.
    requestedId = QString();
    if (_requestedContactsInfo.isEmpty())
        return false;
    if (succeeded && !replyIds.empty()) {
        // Requests are walked in the outer loop so that age decides, not the order of the rows.
        // With requests for a, then b, and a reply listing b before a, the request for a is taken
        // and b goes on waiting.
        for (qsizetype i = 0; i < _requestedContactsInfo.size(); ++i) {
            const QString& asked = _requestedContactsInfo.at(i);
            for (const QString& id : replyIds) {
                // A search is skipped here, or a row without an id would match it ahead of a later
                // profile request that really fits.
                if (!asked.isEmpty() && asked.compare(id, Qt::CaseInsensitive) == 0) {
                    requestedId = _requestedContactsInfo.takeAt(i);
                    return true;
                }
            }
        }
        const qsizetype search = _requestedContactsInfo.indexOf(QString(""));
        if (search < 0)
            return false;
        _requestedContactsInfo.removeAt(search);
        return true;
    }
    // With no rows to compare, the oldest request is taken whatever its kind, and its id tells the
    // caller whom an error concerns.
    requestedId = _requestedContactsInfo.takeFirst();
    if (requestedId.isEmpty())
        requestedId = QString();  // a search has no context
    return true;
}

void QebCommunicationManager::processAnketaInfoMsg(const Qeb::AnketaInfo& reply)
{
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    // Hidden before the reply is matched, so a reply that gets dropped still ends the indicator.
    account->appManager()->hideActivityIndicator();
    const bool succeeded = reply.status == 1;
    Zorq::AgentContactInfos profiles;
    std::vector<QString> replyIds;
    // The test for zero fields also guards the modulo below. A good reply without fields counts as
    // one without rows.
    if (succeeded && reply.fields_num != 0) {
        // Value i belongs to name i mod fields_num; a row starts at each multiple.
        const Platform::Date now = CoreClock::current().now();
        std::unique_ptr<ProfileRow> row;
        // Closes the row in progress, if there is one. The id is read before release, which
        // empties the row.
        const auto finish = [&] {
            if (!row)
                return;
            replyIds.push_back(row->info().getId());
            profiles.append(row->release());
            row.reset();
        };
        // With 3 fields and 7 values, rows start at values 0, 3 and 6, and the last one holds a
        // single field.
        for (size_t i = 0; i < reply.values.size(); ++i) {
            const size_t field = i % reply.fields_num;
            if (field == 0) {
                finish();
                row = std::make_unique<ProfileRow>(*this, account->accountConnectionId(), now);
            }
            // The stated field count may exceed the names that came. A value without a name is
            // left out but keeps its place, so later rows stay aligned.
            if (field < reply.fields.size())
                row->take(decodeW(reply.fields[field]), reply.values[i]);
        }
        // No later value starts a new row after the last one, so it has to be closed here or it
        // would be lost.
        finish();
    }
    QString requestedId;
    if (!takeRequestedContactInfo(replyIds, succeeded, requestedId)) {
        WriteToLog(QStringLiteral("profile reply without a request; dropped"));
        return;
    }
    // Reached only when a request was matched, so a dropped reply changes neither the server time
    // nor the stored profiles.
    if (succeeded) {
        account->setServerTimeWithUnixTime(reply.server_time);
        account->profiles().setContactInfos(&profiles);
        return;
    }
    const QString reason = statusText(reply.status,
                                      {{0, "ErrorFindingContactsNoUser"},
                                       {2, "ErrorFindingContactsDbError"},
                                       {3, "ErrorFindingContactsRateLimit"}},
                                      "ErrorFindingContactsUnkError");
    // A failed search has no contact to name and sends an empty QVariant; a failed profile request
    // sends the id that was asked for.
    account->notifyDelegatesOnPropertyError(
        kAccountPropContactInfos, requestedId.isNull() ? QVariant() : QVariant(requestedId),
        Platform::StringWithFormat(Zorq::loc(QStringLiteral("ErrorFindingContacts")), reason));
}

// ---- file transfer ----

void QebCommunicationManager::processFileTransferMsg(const Qeb::FileTransfer& offer)
{
    // This client takes files through the file-hosting service only. The
    // refusal names the sender as it came: one whose id does not decode
    // would otherwise be named by nothing and never hear of it.
    declineFileTransfer(offer.to_from, offer.id_request);
}

void QebCommunicationManager::processFileTransferAckMsg(const Qeb::FileTransferAck& ack)
{
    const QString contactId = decodeW(ack.to_from);
    // Two statuses mean success. With 4 the description goes along as the host text, with 1 that
    // text stays null, and for others it holds the refusal. Delegates therefore have to read it
    // together with the success flag.
    const bool succeeded = ack.status == 1 || ack.status == 4;
    QString hostInfo;
    if (ack.status == 4)
        hostInfo = decodeW(ack.description);
    else if (ack.status != 1)
        hostInfo = fileTransferRefusal(ack.status);
    forEachDelegate([&](CommunicationManagerDelegate* d) {
        d->onFileTransferAckReceived(this, contactId, ack.id_request, succeeded, hostInfo);
    });
}

void QebCommunicationManager::processProxyAckMsg(const Qeb::ProxyAck& ack)
{
    const QString contactId = decodeW(ack.to_from);
    const bool succeeded = ack.status == 1;
    // Stays empty on a refusal, so the delegates get a null pointer rather than an all-zero id.
    std::optional<QUuid> sessionId;
    QString filesDesc;
    QString hostInfo;
    if (succeeded) {
        filesDesc = QebText::read(ack.user_data, Encoding::Windows1251, "file description from", contactId);
        hostInfo = decodeW(ack.hosts);
        // The 16 bytes as they came: the two words of each half little-endian.
        QByteArray raw;
        // Each word is taken apart from its lowest byte up, so 0x04030201 gives 01 02 03 04 on a
        // machine of either byte order. fromRfc4122 then takes the 16 bytes in just that sequence.
        for (uint32_t word : {ack.session_id_0[0], ack.session_id_0[1], ack.session_id_1[0], ack.session_id_1[1]}) {
            for (int i = 0; i < 4; ++i)
                raw.append(char((word >> (8 * i)) & 0xFF));
        }
        sessionId = QUuid::fromRfc4122(raw);
    } else {
        hostInfo = fileTransferRefusal(ack.status);
    }
    forEachDelegate([&](CommunicationManagerDelegate* d) {
        // The pointer leads to a local of this method, so a delegate that needs the id later must
        // copy it.
        d->onFileTransferProxyAckReceived(this, contactId, sessionId ? &*sessionId : nullptr, ack.id_request,
                                          succeeded, filesDesc, hostInfo);
    });
}

// ---- calls ----

void QebCommunicationManager::processUdpMedia(const Qeb::UdpMedia& invitation)
{
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    // Decoded once, so the lookup, the log and the refusal all speak of the same name.
    const QString peer = callPeer(invitation.peer);
    const Zorq::AgentContact* caller = account->contactList()->findContact(peer);
    if (caller && caller->acceptsCalls()) {
        // The call layer gets the peer in UTF-8 even if it arrived in code page 1251, so the name
        // it reads is the one just found in the contact list.
        VOIPSession::sharedInstance().udpMediaReceived(withUtf8Peer(invitation, peer), account);
        return;
    }
    // Only contacts whose client can call may ring here; the caller hears of
    // the refusal at once, and the log says why.
    const QString why =
        caller ? QStringLiteral("its client takes no calls") : QStringLiteral("not in the contact list");
    WriteToLog(QStringLiteral("the call of %1 on %2 refused: %3")
                   .arg(PeerText(peer), account->accountConnectionId(), why));
    Qeb::UdpMediaAck refusal;
    // In UTF-8 as every call record this client sends: the server routes it by that name.
    refusal.peer = withUtf8Peer(invitation, peer).peer;
    // Both session ids are returned unchanged, since they tell the caller which call is refused.
    refusal.session_guid = invitation.session_guid;
    refusal.session_id = invitation.session_id;
    // Zero is the decline that processUdpMediaAck acts on when such an answer comes the other way.
    refusal.status = 0;
    account->sendUdpMediaAck(&refusal);
}

void QebCommunicationManager::processUdpMediaAck(const Qeb::UdpMediaAck& answer)
{
    VOIPSession& calls = VOIPSession::sharedInstance();
    const QString peer = callPeer(answer.peer);
    // Statuses 0 and 6 both end the call, 1 carries it forward, and any other is ignored without
    // touching the call.
    switch (answer.status) {
    case 0:
    case 6:
        calls.callDeclined(answer.session_guid, peer);
        // The call controller ends the session, while the incoming-call window is closed
        // separately by contact id.
        IncomingCallViewHelper::shared().cancelWindowForContactId(peer);
        break;
    case 1:
        // Status 1 has two uses. An answer with JSON delivers data for the call and is not
        // reported as an acceptance; only one without JSON is.
        if (answer.json.length() != 0)
            calls.jsonReceived(answer.json, answer.session_guid, peer);
        else
            calls.callAccepted(answer.session_guid, peer);
        break;
    default:
        break;
    }
}

void QebCommunicationManager::processVOIPSession(const Qeb::VoipSession& reply)
{
    // The session id and call type stay 0: the call controller draws its own.
    Qeb::UdpMedia session;
    // The strings are known by position alone: session guid, call data, STUN servers, UDP relays,
    // TCP relays. The first fills both guid fields.
    session.session_guid = reply.strings[0];
    session.session_guid_2 = reply.strings[0];
    session.call_data = reply.strings[1];
    session.stun_servers = reply.strings[2];
    session.udp_relays = reply.strings[3];
    session.tcp_relays = reply.strings[4];
    VOIPSession::sharedInstance().receivedVoipSession(session);
}
