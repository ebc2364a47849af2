// Incoming chat messages: receipts, typing, SMS and their delivery reports,
// wake-ups, authorization requests, conference traffic with its member
// bookkeeping and service lines, and file-hosting links. Live messages and
// offline ones (read from their MIME text) take the same path.
#include "CoreLogic/QebCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "Platform/Base64.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/QebCommunicationManagerText.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/TextConversion.h"

#include "Platform/StringFormat.h"
#include "Platform/UserDefaults.h"

#include <unicode/regex.h>

#include <QDateTime>
#include <QScopeGuard>
#include <QtEndian>

namespace {

using QebText::Encoding;
using Zorq::AgentChatMessage;
using Zorq::AgentContact;
using Zorq::AgentContactList;

// Wire message flags this file acts on.
enum : uint32_t {
    kOffline = 0x1,
    // Withholds the receipt for a received message. The service lines built here carry it too.
    kNoReceipt = 0x4,
    kAuthRequest = 0x8,
    kSystem = 0x40,
    // Tested after the receipt is noted, so such a message is acknowledged but neither shown nor
    // stored.
    kDropAfterReceipt = 0x200,
    kTyping = 0x400,
    kSms = 0x800,
    // Either bit drops the message, but later than kDropAfterReceipt: a wake-up in the same packet
    // still takes effect.
    kDropLate = 0x1000 | 0x8000,
    kSmsReport = 0x2000,
    kWakeUp = 0x4000,
    // Chooses code page 1251 over UTF-16LE for the body and, in an authorization request, for the
    // strings inside the payload.
    kText1251 = 0x200000,
    kConference = 0x400000,
};

// Conference payload kinds.
enum ConferenceKind : uint32_t {
    // Value 1 has no name here. Like any value above 9 it reaches the default branch of
    // processConferencePart and is not delivered.
    kMemberMessage = 0, kMemberList = 2, kMembersAdded = 3, kMemberJoined = 4, kMemberLeft = 5,
    kConferenceGone = 6, kInvitation = 7, kMembersRemoved = 8, kSelfRemoved = 9,
};

// Service line kinds and their texts.
enum ServiceLine { kLineCame, kLineLeft, kLineAdded, kLineRemoved, kLineSelfRemoved, kLineGone };

// A download link of the web file-hosting service: such a message becomes a
// received file.
constexpr char16_t kFileHostingLink[] = u"http://files\\.zorq\\.zu/(get/)?\\w+";

QString text1251(const TolvaneByteStream& bytes)
{
    return QebText::decode(bytes, Encoding::Windows1251);
}

Platform::Date now()
{
    return CoreClock::current().now();
}

// Placeholder members count as none, so they are neither cleared nor listed in an invitation's
// text.
bool hasRealMembers(const AgentContact& conference)
{
    return conference.hasConferenceMembers() && !conference.hasPlaceholderMembers();
}

// The authorization payload: a count, then that many length-prefixed strings.
// The count is only believed as far as the bytes go.
struct AuthPayload {
    // The first string of the payload; null when there is none or it does not decode.
    QString nickname;
    // The strings after the first, joined by line breaks; null when the payload holds no second
    // string.
    QString text;
};

// Reads what createComplexLpsForAuthMessage writes. In UTF-16LE, the 18 bytes made of count 2,
// length 4, "AB", length 2, "C" give the nickname "AB" and the text "C". A payload cut short
// yields the strings that were complete.
AuthPayload readAuthPayload(const QByteArray& bytes, Encoding encoding)
{
    AuthPayload payload;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const auto* end = p + bytes.size();
    if (end - p < 4)
        return payload;
    uint32_t count = qFromLittleEndian<uint32_t>(p);
    p += 4;
    QStringList texts;
    // The loop also ends when fewer than four bytes remain, so a huge count costs no more steps
    // than the payload has room for.
    for (uint32_t i = 0; i < count && end - p >= 4; ++i) {
        const uint32_t n = qFromLittleEndian<uint32_t>(p);
        p += 4;
        // The length is checked before the pointer moves, so p never passes the end. A string
        // longer than what remains is dropped whole, and nothing after it is read.
        if (uint64_t(end - p) < n)
            break;
        // The request's text is kept with U+FFFD for unpaired surrogates; the
        // nickname, like every other name, is dropped when it does not decode.
        const QString value = i > 0 && encoding == Encoding::Utf16LE ? Qeb::decodeUtf16LE(p, n, true)
                                                                     : QebText::decode(p, n, encoding);
        p += n;
        if (i == 0)
            payload.nickname = value;
        else
            texts << value;
    }
    if (!texts.isEmpty())
        payload.text = texts.join(QLatin1Char('\n'));
    return payload;
}

bool isFileHostingLink(const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern(kFileHostingLink);
    // The matcher refers to this string rather than copying it, so the string has to be a named
    // local that outlives the matcher.
    const icu::UnicodeString input(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    icu::RegexMatcher matcher(pattern, input, 0, status);
    if (U_FAILURE(status))
        return false;
    // The whole text has to match. A link with a word before it or a space after it stays an
    // ordinary chat message.
    const bool matched = matcher.matches(status);
    return U_SUCCESS(status) && matched;
}

}  // namespace

// What the message handler and its conference step share about one message.
struct QebCommunicationManager::IncomingMessage {
    // A reference, so this structure must not outlive the record that the handler was given or has
    // read itself.
    const Qeb::MessageAck& record;
    QString from;
    std::unique_ptr<AgentContact> sender;  // a copy: the account's list is replaced on the way
    std::unique_ptr<AgentChatMessage> message;
    // The requester's name in an authorization request, the conference's title in conference
    // traffic. A new temporary contact is named by it.
    QString nickname;
    // Set by the wire flag or by a conference invitation. Either way the message goes to
    // processUserAuthRequest instead of the chat history.
    bool isAuth = false;
    // Joined to the message's flags after the wire flags are mapped, so these bits bypass
    // qebChatMessageFlagToZorq.
    uint32_t extraFlags = 0;
};

// ---- messages ----

void QebCommunicationManager::processMessageAckMsg(const Qeb::MessageAck* rawdata, const QString& receivedAt)
{
    // The steps run in a fixed order: note the receipt, handle typing, decode, find the sender,
    // apply the dropping flags, admit or refuse a stranger, do the conference work, deliver. A
    // return at any step leaves the earlier effects standing, the receipt among them.
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    // A statistic: written with the next change of the settings or at the
    // stop, not with a forced sync per message.
    const QString statKey = QStringLiteral("kZorqStatMsgRecvCnt");
    account->appManager()->dataHolder().userDefaults().setObject(
        Platform::PlistValue(quint64(statForKey(statKey) + 1)), statPathForKey(statKey));
    // Declared outside the branch because rawdata may point to it for the rest of the method.
    Qeb::MessageAck read;
    if (!rawdata) {
        if (!_connection || !_connection->readMessageAck(read)) {
            WriteToLog(QStringLiteral("chat message damaged; dropped"));
            return;
        }
        rawdata = &read;
    }
    const Qeb::MessageAck& record = *rawdata;
    // From here on, what gets stored is counted towards this message. Its receipt waits in the
    // item until finishMessageGroup knows whether storing succeeded.
    const size_t item = openStoredItem();
    // The guard closes the item on each of the many returns below. It keeps an index, not a
    // reference, because the vector may move its elements as it grows.
    const auto closeItem = qScopeGuard([&] { closeStoredItem(item); });
    uint32_t flags = record.flags;
    const bool sms = flags & (kSms | kSmsReport);
    const QString from = text1251(record.from);
    const bool conference = flags & kConference;
    const uint32_t kind = record.multichat_type;

    // Ignored people learn nothing, not even that the message arrived. The
    // receipt goes once the message is stored (finishMessageGroup).
    if (!(flags & kNoReceipt) && !account->contactList()->findIgnoredContact(from)) {
        StoredItem& stored = _storedItems[item];
        stored.receipt = true;
        // The address is kept as the bytes that came, not as decoded text, so the receipt names
        // the sender exactly as the server did.
        stored.receiptFrom = QByteArray(reinterpret_cast<const char*>(record.from.data()), qsizetype(record.from.length()));
        stored.receiptMsgId = record.msg_id;
    }

    // A typing notice has no text to store. In a conference, the member who types is named beside
    // the conference.
    if (flags & kTyping) {
        const QString child = conference && kind == kMemberMessage ? text1251(record.multichat_sender) : QString();
        account->startContactIsTypingMessageNotification(from, child);
        return;
    }

    IncomingMessage in{record, from};
    in.isAuth = flags & kAuthRequest;
    // The body of an authorization request is Base64 text and is read as code page 1251 whatever
    // kText1251 says. That flag then decides how the strings inside the payload are decoded.
    QString text = QebText::decodeKept(record.message, flags & (kText1251 | kAuthRequest) ? Encoding::Windows1251
                                                                                           : Encoding::Utf16LE);
    QByteArray richText;
    if (in.isAuth) {
        const QByteArray payload = Base64::dataWithBase64EncodedString(text);
        AuthPayload auth = readAuthPayload(payload, flags & kText1251 ? Encoding::Windows1251 : Encoding::Utf16LE);
        in.nickname = auth.nickname.isEmpty() ? from : auth.nickname;
        text = auth.text.isNull() ? QStringLiteral("") : auth.text;
    } else if (record.rtf_message.length() != 0) {
        richText = Base64::dataWithBase64EncodedString(text1251(record.rtf_message));
    }
    // Nothing has been stored for this item, so its range is empty, which finishMessageGroup
    // counts as success: the receipt still goes out.
    if (flags & kDropAfterReceipt)
        return;

    // An SMS names its sender by phone, so the application manager looks the contact up. Any other
    // message is matched against this account's own list.
    if (sms) {
        if (const AgentContact* found = account->appManager()->findSmsContact(from, account->accountConnectionId()))
            in.sender = std::make_unique<AgentContact>(*found);
    } else if (const AgentContact* found = account->contactList()->findContact(from)) {
        in.sender = std::make_unique<AgentContact>(*found);
    }

    // A known sender's text is replaced by the localized wake-up line. From a stranger the flag
    // has no effect, and the message goes on with its own text.
    if ((flags & kWakeUp) && in.sender) {
        text = Zorq::loc(QStringLiteral("WakeupMessage"));
        account->appManager()->wakeUp(*in.sender);
    }
    if (flags & kDropLate)
        return;
    // A delivery report is marked as a system message. The bit has to be set before the flags are
    // mapped below.
    if (flags & kSmsReport)
        flags |= kSystem;

    // Someone already on the list as a regular contact gets the authorization at once, and the
    // user is not asked. A temporary contact's request goes on to the user.
    if (in.isAuth && in.sender && !in.sender->isTemporary()) {
        sendAuthorizeMessage(in.sender->email());
        return;
    }

    std::optional<Platform::Date> date;
    if (!receivedAt.isNull())
        date = DateFromMailDateString(receivedAt);
    in.message = std::make_unique<AgentChatMessage>();
    in.message->contacts().add(new AgentContact(*account->selfContact()));
    // A message without a usable receipt date, as every live one is, takes the current time.
    in.message->setTime(date ? *date : now());
    in.message->setIsSms(sms);
    if (sms)
        in.message->setSmsPhone(from);

    if (conference) {
        in.nickname = QebText::decode(record.multichat_name, Encoding::Utf16LE);
        // A conference that is not on the list can be introduced by a member's message or an
        // invitation only. A mere membership change, such as kMemberLeft, must not create a
        // contact for it.
        if (!in.sender && kind != kMemberMessage && kind != kInvitation)
            return;
    }
    if (!in.sender) {
        const AgentContactList* list = account->contactList();
        // A stranger reaches the user only by asking for authorization, unless
        // the user accepts messages from people outside the list.
        if (sms || list->findIgnoredContact(from) ||
            (!in.isAuth && !account->appManager()->dataHolder().allowTmpContactsMessages()))
            return;
        const AgentContact* added = addTemporaryContact(from, in.nickname, conference ? 0x80 : 0, false);
        if (!added)
            return;
        // addTemporaryContact answers with a pointer into the account's list. The conference step
        // may replace that list, so a copy is taken straight away.
        in.sender = std::make_unique<AgentContact>(*added);
    }

    // Set before the conference step, because an invitation puts its own wording in place of this
    // text.
    in.message->setText(text);
    // False means that the packet is finished: it was a membership change, or its author or
    // inviter could not be taken as a contact.
    if (conference && !processConferencePart(in))
        return;

    AgentChatMessage& message = *in.message;
    // Mapped only now, after kSystem may have been added above and the conference step may have
    // filled extraFlags.
    message.setFlags(qebChatMessageFlagToZorq(flags) | in.extraFlags);
    message.setContact(in.sender.get());
    if (!richText.isEmpty())
        message.setTextAttributesData(richText);
    const QString senderId = in.sender->getId();
    if (in.isAuth) {
        account->processUserAuthRequest(senderId, std::move(in.message));
        return;
    }
    const QString child = conference && kind == kMemberMessage ? text1251(record.multichat_sender) : QString();
    // The arrived message ends the typing notice, with the member chosen by the same rule as when
    // the notice began.
    account->stopContactIsTypingMessageNotification(senderId, child);
    // Has to run before the message is moved into the history, since it may change the flags, id
    // and text.
    checkFileLink(message, senderId);
    account->addUserChatMessageToHistory(senderId, std::move(in.message));
}

// ---- conferences ----

bool QebCommunicationManager::processConferencePart(IncomingMessage& in)
{
    // All changes are made to a copy of the sender and stored once, after the switch. Only a
    // member's message and an invitation return true; the other kinds leave at most a service line
    // in the history.
    AccountConnection* account = accountConnection();
    const Qeb::MessageAck& record = in.record;
    AgentContact copy(*in.sender);
    const QString conferenceId = copy.getId();
    // True from the start for a contact not yet marked as a conference, so that the flag set below
    // gets stored.
    bool changed = !copy.isConference();
    // Turned off when the nickname changes: storeConferenceChange then sends a listed conference
    // through modifyContact instead of updating it only here.
    bool updateLocally = true;
    copy.setFlags(copy.flags() | Zorq::kContactFlagConference);

    const QString title = in.nickname;
    // The title is adopted only while the contact has no name of its own. A conference named by
    // its id becomes "Friends" when that title arrives; one already called "Work" keeps its name.
    if (title != conferenceId && (in.sender->nickname().isEmpty() || in.sender->nickname() == conferenceId)) {
        copy.setNickname(title.isEmpty() ? conferenceId : title);
        changed = true;
        updateLocally = false;
    }
    // An invitation only offers the conference: it joins the server's list
    // when the user accepts it, not before.
    const uint32_t kind = record.multichat_type;
    if (kind != kInvitation)
        autoAuthorizeConference(copy);

    QStringList members;
    for (const auto& m : record.multichat_members)
        members << text1251(m);
    const QString multichatSender = text1251(record.multichat_sender);
    const QString member = text1251(record.multichat_member);
    bool deliver = false;
    switch (kind) {
    case kMemberMessage:
        if (!multichatSender.isEmpty()) {
            const std::unique_ptr<AgentContact> author = checkToAddTemporaryConferenceContact(multichatSender);
            // No contact comes back for an ignored author. The message is dropped before anything
            // about the conference is stored.
            if (!author)
                return false;
            in.message->setConferenceMember(author.get());
        }
        deliver = true;
        break;
    case kMemberList: {
        // Runs while the copy still holds the old members, because it compares them with the new
        // ones.
        parseConferenceMembers(members, copy);
        const QString owner = text1251(record.multichat_owner);
        if (!owner.isEmpty() && owner != copy.conferenceOwner())
            copy.setConferenceOwner(owner);
        break;
    }
    case kMembersAdded:
        for (const QString& id : members) {
            copy.addConferenceMember(id);
            createMultichatAttachDetachServiceMessage(copy, id, multichatSender, kLineAdded);
            checkToAddTemporaryConferenceContact(id);
        }
        break;
    case kMemberJoined:
        copy.addConferenceMember(member);
        createMultichatAttachDetachServiceMessage(copy, member, QString(), kLineCame);
        checkToAddTemporaryConferenceContact(member);
        break;
    case kMemberLeft:
        copy.removeConferenceMember(member);
        // Written before the temporary contact goes. Afterwards the member's nickname could no
        // longer be found, and the line would show the bare id.
        createMultichatAttachDetachServiceMessage(copy, member, QString(), kLineLeft);
        checkToRemoveTemporaryConferenceContact(member, conferenceId);
        break;
    case kConferenceGone:
        if (hasRealMembers(copy)) {
            copy.setConferenceMembers({});
            // This kind is not among the list changes below, so the emptied member list is stored
            // only because of this mark.
            changed = true;
        }
        createMultichatAttachDetachServiceMessage(copy, QString(), QString(), kLineGone);
        break;
    case kInvitation: {
        const QString inviter = text1251(record.multichat_inviter);
        if (!inviter.isEmpty()) {
            const std::unique_ptr<AgentContact> host = checkToAddTemporaryConferenceContact(inviter);
            if (!host)
                return false;
            in.message->setConferenceMember(host.get());
        } else {
            // An invitation that names no inviter is shown as coming from the conference itself.
            in.message->setConferenceMember(&copy);
        }
        // An invitation without a member list leaves the known members as they are.
        if (!members.isEmpty()) {
            changed = true;
            parseConferenceMembers(members, copy);
        }
        const QString name = copy.getDisplayName();
        QString text = inviter.isEmpty()
            ? Platform::StringWithFormat(QStringLiteral("Вас пригласили в конференцию %@"), name)
            : Platform::StringWithFormat(QStringLiteral("%@ пригласил(а) вас в конференцию %@"),
                                         nickOfConferenceContact(inviter), name);
        if (hasRealMembers(copy))
            text += Platform::StringWithFormat(QStringLiteral(". В конференции участвуют: %@"),
                                               copy.conferenceMembers().join(QStringLiteral(", ")));
        in.message->setText(text);
        // Sends the invitation down the path of an authorization request, where the user can
        // accept it.
        in.isAuth = true;
        in.extraFlags |= kAuthRequest;
        deliver = true;
        break;
    }
    case kMembersRemoved:
        for (const QString& id : members) {
            copy.removeConferenceMember(id);
            // As with a member who left, the line needs the nickname and so comes before the
            // contact's removal.
            createMultichatAttachDetachServiceMessage(copy, id, multichatSender, kLineRemoved);
            checkToRemoveTemporaryConferenceContact(id, conferenceId);
        }
        break;
    case kSelfRemoved:
        if (hasRealMembers(copy)) {
            copy.removeConferenceMember(account->selfContact()->getId());
            changed = true;
        }
        createMultichatAttachDetachServiceMessage(copy, QString(), multichatSender, kLineSelfRemoved);
        break;
    // An unknown kind adds no service line. A new title or conference flag from the steps above is
    // still stored.
    default:
        break;
    }

    // These kinds are stored even when the name and flags stayed the same. An ordinary member
    // message from an unchanged conference stores nothing here.
    const bool listChanges = kind == kMemberList || kind == kMembersAdded || kind == kMemberJoined ||
                             kind == kMemberLeft || kind == kMembersRemoved;
    if (listChanges || changed)
        storeConferenceChange(copy, updateLocally);
    // The message and the invitation are then delivered with the title, flags and members just
    // taken over.
    if (deliver)
        *in.sender = copy;
    return deliver;
}

// The pending copy is brought up to date first. After that a local change, or any change to a
// temporary conference, is updated and saved here, while a listed conference with a new nickname
// goes through modifyContact.
void QebCommunicationManager::storeConferenceChange(const AgentContact& conference, bool updateLocally)
{
    AccountConnection* account = accountConnection();
    updatePendingConferenceContact(conference);
    if (updateLocally || account->contactList()->isTemporaryContactId(conference.getId())) {
        account->updateContact(conference);
        // The account stores the list only when what it shows changed; the
        // members and owner are not shown but must survive a restart.
        account->saveContactList();
        return;
    }
    account->appManager()->showActivityIndicator(false);
    modifyContact(&conference);
}

// Finds who a member is, or makes a temporary contact for them. The order is the account itself,
// the contact list, the ignored people, the known temporary members, and last a new entry. Null
// means ignored or not addable. The result is a copy because the account's list may be replaced at
// any later step; callers that ignore it want only the entry.
std::unique_ptr<AgentContact> QebCommunicationManager::checkToAddTemporaryConferenceContact(const QString& memberId)
{
    AccountConnection* account = accountConnection();
    const AgentContact* self = account->selfContact();
    if (self->getId() == memberId)
        return std::make_unique<AgentContact>(*self);
    const AgentContactList* list = account->contactList();
    if (const AgentContact* listed = list->findContact(memberId))
        return std::make_unique<AgentContact>(*listed);
    if (list->findIgnoredContact(memberId))
        return nullptr;
    if (const AgentContact* known = list->findTmpConferenceContact(memberId))
        return std::make_unique<AgentContact>(*known);
    const AgentContact* added = addTemporaryContact(memberId, memberId, 0, true);
    return added ? std::make_unique<AgentContact>(*added) : nullptr;
}

// The removal is tried on a copy of the list, which is handed back only when a contact was really
// removed, so an unchanged list is not set again. Pointers taken from the account's list before
// this call must not be used after it.
void QebCommunicationManager::checkToRemoveTemporaryConferenceContact(const QString& memberId,
                                                                      const QString& conferenceId)
{
    AccountConnection* account = accountConnection();
    AgentContactList list(*account->contactList());
    if (list.removeTemporaryConferenceContactIfUnused(memberId, conferenceId))
        account->setContactList(&list);
}

// Brings the temporary contacts in line with a complete new member list. With A, B, C known and B,
// D arriving, A and C are checked for removal, B and D are looked up or added, and the conference
// then holds B, D. The new list has to be set last, since the comparison needs the old one.
void QebCommunicationManager::parseConferenceMembers(const QStringList& memberIds, AgentContact& conference)
{
    if (hasRealMembers(conference)) {
        for (const QString& old : conference.conferenceMembers()) {
            if (!memberIds.contains(old))
                checkToRemoveTemporaryConferenceContact(old, conference.getId());
        }
    }
    for (const QString& id : memberIds)
        checkToAddTemporaryConferenceContact(id);
    conference.setConferenceMembers(memberIds);
}

void QebCommunicationManager::autoAuthorizeConference(const AgentContact& conference)
{
    // A request already pending keeps further packets of the same conference from sending another
    // one. A conference that is not temporary needs none.
    if (connectionState() != 4 || !conference.isTemporary() || hasPendingContact(conference.getId()))
        return;
    accountConnection()->appManager()->showActivityIndicator(false);
    const AgentContact copy(conference);
    authorizeContact(&copy, QStringLiteral(""), false);
}

void QebCommunicationManager::createMultichatAttachDetachServiceMessage(const AgentContact& conference,
                                                                        const QString& memberId,
                                                                        const QString& senderId, int kind)
{
    AccountConnection* account = accountConnection();
    // The name is looked up in the account's list, not taken from the conference passed in, whose
    // changes are stored only after the line is written.
    const QString conferenceName = nickOfConferenceContact(conference.getId());
    const auto nick = [&](const QString& id) { return nickOfConferenceContact(id); };
    QString text;
    switch (kind) {
    case kLineCame:
        text = Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceMemberCameText")), nick(memberId),
                                          conferenceName);
        break;
    case kLineLeft:
        text = Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceMemberLeaveText")), nick(memberId),
                                          conferenceName);
        break;
    case kLineAdded:
        // The arguments follow the order of the localized text: who added, who was added, where.
        // Only the added and removed kinds use senderId, the account's own removal included.
        text = Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceMemberWasAddedText")),
                                          nick(senderId), nick(memberId), conferenceName);
        break;
    case kLineRemoved:
        text = Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceMemberWasRemovedText")),
                                          nick(senderId), nick(memberId), conferenceName);
        break;
    case kLineSelfRemoved:
        text = Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceClientWasRemovedText")),
                                          nick(senderId), conferenceName);
        break;
    // Covers kLineGone, which names neither a member nor a sender.
    default:
        text = Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceNotExistsText")), conferenceName);
        break;
    }
    auto line = std::make_unique<AgentChatMessage>();
    line->contacts().add(new AgentContact(*account->selfContact()));
    line->setContact(&conference);
    line->setTime(now());
    // These values are set directly; only flags from the wire pass through the mapping.
    line->setFlags(kConference | kSystem | kNoReceipt);
    line->setText(text);
    account->addUserChatMessageToHistory(conference.getId(), std::move(line));
}

// Gives the name to show for an id: the account's own nickname, then that of the listed contact,
// then that of a temporary member. An unknown contact, or one without a nickname, is shown by its
// id.
QString QebCommunicationManager::nickOfConferenceContact(const QString& contactId)
{
    AccountConnection* account = accountConnection();
    const AgentContact* self = account->selfContact();
    if (self->getId() == contactId && !self->nickname().isEmpty())
        return self->nickname();
    const AgentContactList* list = account->contactList();
    const AgentContact* known = list->findContact(contactId);
    if (!known)
        known = list->findTmpConferenceContact(contactId);
    if (known && !known->nickname().isEmpty())
        return known->nickname();
    return contactId;
}

// ---- temporary contacts ----

const AgentContact* QebCommunicationManager::addTemporaryContact(const QString& contactId, const QString& nickname,
                                                                 uint32_t flags, bool isTmpConferenceContact)
{
    // Builds the entry in a copy of the list and hands that to the account. The pointer returned
    // belongs to the account's list and holds until the list is next replaced, so the callers copy
    // the contact at once.
    AccountConnection* account = accountConnection();
    if (!account || contactId.isEmpty())
        return nullptr;
    AgentContactList list(*account->contactList());
    AgentContact contact;
    if (isTmpConferenceContact) {
        const Zorq::AgentContactGroup* group = list.getDefaultGroup();
        contact.setGroupId(group ? group->id() : QStringLiteral("0"));
    } else {
        // Asked before getTemporaryGroup, which creates the group when it is absent. If it was
        // created just now for a conference, it is removed again and the contact keeps only its
        // id.
        const bool existed = list.findTemporaryGroup();
        contact.setGroupId(list.getTemporaryGroup()->id());
        if (!existed && (flags & Zorq::kContactFlagConference))
            list.removeGroup(contact.groupId());
    }
    contact.setServerFlags(Zorq::kServerFlagTemporary);
    contact.setEmail(contactId);
    contact.setNickname(nickname.isEmpty() ? contactId : nickname);
    contact.setFlags(flags);
    // One more than the last number, padded to ten digits: after "0000000041" comes "0000000042".
    // A last number that does not parse counts as 0.
    contact.setContactNumber(QStringLiteral("%1").arg(list.lastContactNumber().toUInt() + 1, 10, 10, QLatin1Char('0')));
    const bool isConference = flags & Zorq::kContactFlagConference;
    if (isConference)
        contact.setStatus(account->standartStatusForZorqCode(1));
    contact.setMessagesConfirmed(isConference);
    if (isTmpConferenceContact)
        list.addTemporaryConferenceContact(contact);
    else
        list.addOrUpdateContact(&contact);
    account->setContactList(&list);
    // A person's details are always asked for, a conference's only when its id serves as its name.
    if (!isConference || nickname == contactId)
        requestContactInfo(contact);
    // A new conference member is answered too: its first message is delivered
    // with it instead of being lost.
    const AgentContactList* stored = account->contactList();
    // Looked up anew in the account's list, because the local list and contact end with this
    // method.
    return isTmpConferenceContact ? stored->findTmpConferenceContact(contactId) : stored->findContact(contactId);
}

// ---- authorization ----

QString QebCommunicationManager::createComplexLpsForAuthMessage(const QString& nickname, const QString& text)
{
    // The counterpart of readAuthPayload: count 2, then nickname and text, each behind its length,
    // all in Base64. "AB" and "C" make 18 bytes, which become 24 characters.
    QByteArray payload;
    const auto append = [&](const QByteArray& bytes) {
        uint8_t length[4];
        // The length counts bytes, not characters: "AB" in UTF-16LE is written with length 4.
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
    qToLittleEndian<uint32_t>(2, count);
    payload.append(reinterpret_cast<const char*>(count), 4);
    append(utf16(nickname));
    append(utf16(text));
    return Base64::base64Encoding(payload);
}

// Grants the contact's request. The id goes out in code page 1251, the encoding in which addresses
// are read from messages. Without an id or a connection nothing is sent.
void QebCommunicationManager::sendAuthorizeMessage(const QString& contactId)
{
    if (contactId.isEmpty() || !_connection)
        return;
    TolvaneByteStream contact;
    QebText::assign(contact, contactId, Encoding::Windows1251);
    _connection->sendAuthorize(contact);
}

// ---- file-hosting links ----

void QebCommunicationManager::checkFileLink(AgentChatMessage& message, const QString& contactId)
{
    // Kept apart from the message, whose text may be replaced below while the download still needs
    // the link.
    const QString link = message.text();
    if (!isFileHostingLink(link))
        return;
    AccountConnection* account = accountConnection();
    const Zorq::AgentChatMessagesList* history = account->getUserChatHistory(contactId);
    const qsizetype chatSize = history ? history->count() : 0;
    // Pairs with getUserChatHistory above. The count is taken first, so the history is not touched
    // after its release.
    account->releaseUserChatHistory(contactId);
    message.setFlags(message.flags() | Zorq::kMessageFlagFileTransfer);
    // The id is the history's length before this message, in hexadecimal: with 26 messages stored
    // it is "1a".
    message.setId(QString::number(chatSize, 16));

    QVariantMap info;
    info.insert(QStringLiteral("chatSize"), qlonglong(chatSize));
    info.insert(QStringLiteral("fileURL"), link);
    // Travels as an untyped pointer, so whoever reads the entry has to cast it back to
    // AccountConnection. The map does not own the account.
    info.insert(QStringLiteral("accountConnection"), QVariant::fromValue(static_cast<void*>(account)));
    info.insert(QStringLiteral("messageTime"), message.time() ? message.time()->toDateTime() : QDateTime());
    info.insert(QStringLiteral("contactId"), contactId);
    FileSharingManager& files = FileSharingManager::sharedManager();
    // With automatic download the message keeps the link as its text; the clickable caption is
    // built only for a download the user starts.
    if (files.isAutoDownload()) {
        files.downloadFileWithDict(info);
        return;
    }
    // The hidden span holds the link without its first seven characters, the scheme, which the
    // pattern guarantees to be there. The visible span shows the localized caption and starts the
    // download.
    message.setText(Platform::StringWithFormat(
        QStringLiteral("<span style=\"display:none\">%@</span><span onclick=\"performDownload(this);\" "
                       "style=\"color: blue;text-decoration: underline;\" class=\"pointer\">%@</span>"),
        link.mid(7), Zorq::loc(QStringLiteral("IncomeFileCaption"))));
    files.requstPreviewInfo(info);
}

// ---- grouped storing ----

size_t QebCommunicationManager::openStoredItem()
{
    // The first message opens the account's group, and later ones join it until
    // finishMessageGroup. Each item remembers which part of the group's stored contacts is its
    // own: if three were stored before it and five after, its range is 3 up to but not including
    // 5.
    AccountConnection* account = accountConnection();
    if (account && !_groupOpen) {
        account->beginMessageGroup();
        _groupOpen = true;
    }
    StoredItem item;
    item.storedBegin = account ? account->groupStoredContacts().size() : 0;
    // Until closeStoredItem runs the range is empty.
    item.storedEnd = item.storedBegin;
    _storedItems.push_back(std::move(item));
    return _storedItems.size() - 1;
}

// Sets the end of the item's range. The index is checked because the items may have been taken by
// finishMessageGroup in the meantime.
void QebCommunicationManager::closeStoredItem(size_t item)
{
    AccountConnection* account = accountConnection();
    if (account && item < _storedItems.size())
        _storedItems[item].storedEnd = account->groupStoredContacts().size();
}

void QebCommunicationManager::onReceivedPacketsHandled()
{
    finishMessageGroup();
}

// Ends the group and settles its messages: those whose contacts were all stored are acknowledged,
// and offline ones are deleted from the server. The rest are counted and reported.
void QebCommunicationManager::finishMessageGroup()
{
    AccountConnection* account = accountConnection();
    // The items are taken out first, so the member is empty for the next group even when the
    // method returns early.
    std::vector<StoredItem> items = std::move(_storedItems);
    _storedItems.clear();
    if (!_groupOpen || !account)
        return;
    _groupOpen = false;
    // Read before the group ends, since the items' ranges are positions in this list.
    const QStringList stored = account->groupStoredContacts();
    const QSet<QString> failed = account->endMessageGroup();
    int notStored = 0;
    for (const StoredItem& item : items) {
        bool ok = true;
        // One failed contact in the range is enough to hold the item back. Failure is known by
        // contact, so all messages of the group that touched that contact share it. An empty range
        // passes.
        for (qsizetype i = item.storedBegin; i < item.storedEnd && i < stored.size(); ++i)
            ok = ok && !failed.contains(stored.at(i));
        if (!ok) {
            ++notStored;
            continue;
        }
        // Without a connection neither receipts nor deletions are sent, though the messages are
        // stored.
        if (!_connection)
            continue;
        if (item.receipt) {
            TolvaneByteStream from;
            from.writeBytes(item.receiptFrom.constData(), std::size_t(item.receiptFrom.size()));
            _connection->sendMessageRecv(from, item.receiptMsgId);
        }
        // Deleting only after storing matters: the server's copy would otherwise be gone while
        // this client had none.
        if (item.offlineUidl)
            _connection->sendDeleteOfflineMessage(*item.offlineUidl);
    }
    if (notStored == 0)
        return;
    // Neither acknowledged nor deleted: the server keeps them for later.
    WriteToLog(QStringLiteral("%1 incoming messages not stored").arg(notStored));
    // The user is told once for the whole group, however many messages failed.
    notifyDelegatesOnError(Zorq::loc(QStringLiteral("ErrorIncomingMessagesNotStored")));
}
