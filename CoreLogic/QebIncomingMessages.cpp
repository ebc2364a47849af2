// Live messages and offline ones (read from their MIME text) take the same
// path; see the header for what they carry.
#include "CoreLogic/QebIncomingMessages.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AccountJournal.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "Platform/Base64.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "Platform/LogText.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/MessageRules.h"
#include "CoreLogic/QebCommunicationManagerText.h"
#include "CoreLogic/QebOfflineMessage.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/TextConversion.h"

#include "Platform/StringFormat.h"

#include <QDateTime>
#include <QtEndian>

#include <vector>

namespace {

using QebText::Encoding;
using Zorq::AgentChatMessage;
using Zorq::AgentContact;
using Zorq::AgentContactList;

// Service line kinds and their texts.
enum ServiceLine { kLineCame, kLineLeft, kLineAdded, kLineRemoved, kLineSelfRemoved, kLineGone };

// Callers reading an id test the result with isEmpty(), which catches both a missing id (empty)
// and one that does not decode (null).
QString text1251(const TolvaneByteStream& bytes)
{
    return QebText::decode(bytes, Encoding::Windows1251);
}

// Dates the service lines, and messages that bring no date of their own.
Platform::Date clockNow()
{
    return CoreClock::current().now();
}

// Placeholder members do not count as known ones: the callers neither compare, clear nor print
// them.
bool hasRealMembers(const AgentContact& conference)
{
    return conference.hasConferenceMembers() && !conference.hasPlaceholderMembers();
}

// The authorization payload: a count, then that many length-prefixed strings.
// The count is only believed as far as the bytes go.
struct AuthPayload {
    // The first string; null when the payload holds none, and decodeText then shows the sender's
    // id instead.
    QString nickname;
    // The strings after the first, joined by line breaks; null when there are none.
    QString text;
};

// In Windows-1251, a count of 2, then length 3 with "Ann" and length 2 with "Hi", gives the
// nickname "Ann" and the text "Hi". A count of 1000 over the same bytes gives the same, since the
// loop ends once fewer than four bytes remain. A payload cut short keeps the strings read before
// the cut.
AuthPayload readAuthPayload(const QByteArray& bytes, Encoding encoding, const QString& from)
{
    AuthPayload payload;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const auto* end = p + bytes.size();
    if (end - p < 4)
        return payload;
    uint32_t count = qFromLittleEndian<uint32_t>(p);
    p += 4;
    QStringList texts;
    for (uint32_t i = 0; i < count && end - p >= 4; ++i) {
        const uint32_t n = qFromLittleEndian<uint32_t>(p);
        p += 4;
        // Compares the bytes left instead of forming p + n, which could lie outside the buffer.
        // With 5 bytes left and n = 6 this string and whatever follows it are given up.
        if (uint64_t(end - p) < n)
            break;
        // This is text for the user, so faults are replaced and logged rather than costing the
        // whole request.
        const QString value = QebText::read(p, n, encoding, "authorization request from", from);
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


// FNV-1a, 64 bits: stable across runs, as the journal keeps the digests.
class Digest {
public:
    // The state carries over from call to call, so the order of the calls is part of the result.
    void add(const void* data, std::size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        // Xor before multiplying is what makes this FNV-1a; the product wraps at 64 bits, which
        // unsigned arithmetic defines.
        for (std::size_t i = 0; i < n; ++i)
            _h = (_h ^ p[i]) * 0x100000001B3ull;
    }
    void add(uint32_t v) { add(&v, sizeof v); }
    // The length goes in first so that neighbouring fields cannot run together: "ab" then "c"
    // hashes 2, ab, 1, c, while "a" then "bc" hashes 1, a, 2, bc.
    void add(const TolvaneByteStream& s)
    {
        add(uint32_t(s.length()));
        add(s.data(), s.length());
    }
    uint64_t value() const { return _h; }

private:
    // The FNV offset basis, which is also the value of a digest with nothing added.
    uint64_t _h = 0xCBF29CE484222325ull;
};

}  // namespace

// Identifies a live message by its content. The fields enter as received, undecoded, so a message
// whose sender cannot be read has a key too. Since the journal compares these keys with ones from
// earlier runs, adding, dropping or reordering a field would make known messages look new when
// they are delivered again.
uint64_t QebIncomingMessages::liveMessageKey(const Qeb::MessageAck& record)
{
    Digest d;
    d.add(record.from);
    d.add(record.msg_id);
    d.add(record.flags);
    d.add(record.message);
    d.add(record.rtf_message);
    if (record.has_multichat) {
        d.add(record.multichat_type);
        for (const TolvaneByteStream* part : {&record.multichat_name, &record.multichat_sender,
                                              &record.multichat_member, &record.multichat_owner})
            d.add(*part);
        // The number of members goes before them for the same reason as a length before its bytes:
        // it marks where the list ends.
        d.add(uint32_t(record.multichat_members.size()));
        for (const auto& member : record.multichat_members)
            d.add(member);
    }
    return d.value();
}

// Built from the server's id alone, so it can be computed before the MIME text is parsed.
uint64_t QebIncomingMessages::offlineMessageKey(const std::array<uint32_t, 2>& uidl)
{
    Digest d;
    d.add("offline id", 10);  // apart from the other keys
    d.add(uidl.data(), sizeof uidl);
    return d.value();
}

// Used for asking the journal, not for noting: a message recognised by this key is noted again
// under offlineMessageKey. The text is part of it, so the same id with a differently written text
// gives another key.
uint64_t QebIncomingMessages::earlierOfflineMessageKey(const std::array<uint32_t, 2>& uidl, const QByteArray& mime)
{
    Digest d;
    d.add("offline", 7);
    d.add(uidl.data(), sizeof uidl);
    d.add(mime.constData(), std::size_t(mime.size()));
    return d.value();
}

// Hashing the key once more under a label gives the "left" mark a value of its own. Without that,
// a message left on the server would pass for one already received, because wasLeftOnServer also
// looks among the received keys.
uint64_t QebIncomingMessages::leftOnServerKey(uint64_t key)
{
    Digest d;
    d.add("left", 4);
    d.add(&key, sizeof key);
    return d.value();
}

// What the message handler and its steps share about one message.
struct QebIncomingMessages::IncomingMessage {
    // Valid while the packet is being handled; what is needed after the group is stored must be
    // copied into a StoredItem.
    const Qeb::MessageAck& record;
    QString from;
    uint32_t flags = 0;
    bool sms = false;
    bool conference = false;
    // What the chat will show, unless an invitation or a file link later replaces the text in the
    // message itself.
    QString text{};
    QByteArray richText{};
    std::unique_ptr<AgentContact> sender{};  // a copy: the account's list is replaced on the way
    std::unique_ptr<AgentChatMessage> message{};
    // Holds the requester's name for an authorization request and the title for a conference; it
    // names the temporary contact when the sender is a stranger.
    QString nickname{};
    // Also set by takeConferenceInvitation, which sends an invitation down the path of an
    // authorization request at delivery.
    bool isAuth = false;
    // Flags the handling adds itself; they are joined after the mask that limits the sender's
    // flags.
    uint32_t extraFlags = 0;

    // The text as it will be shown: an authorization request's own text (its
    // nickname goes to `nickname`), else the message with its rich text.
    void decodeText()
    {
        if (isAuth) {
            // The request's own strings are its text; they come as Base64.
            const QByteArray payload = Base64::dataWithBase64EncodedString(text1251(record.message));
            const AuthPayload auth = readAuthPayload(
                payload, flags & Zorq::kMessageFlagText1251 ? Encoding::Windows1251 : Encoding::Utf16LE, from);
            // The nickname falls back to the sender's id, so the request can be shown under some
            // name.
            nickname = auth.nickname.isEmpty() ? from : auth.nickname;
            text = auth.text.isNull() ? QStringLiteral("") : auth.text;
            return;
        }
        const bool in1251 = flags & Zorq::kMessageFlagText1251;
        text = QebText::read(record.message, in1251 ? Encoding::Windows1251 : Encoding::Utf16LE, "message from", from);
        // The rich text travels as Base64 characters, so it is read as one-byte text first and
        // decoded afterwards.
        if (record.rtf_message.length() != 0)
            richText = Base64::dataWithBase64EncodedString(text1251(record.rtf_message));
    }

    // The member a typing note or a message of a conference comes from.
    QString conferenceAuthor() const
    {
        // Null outside a conference's member message. The typing note is started and stopped with
        // the same pair of sender and author, so both ends must get the author from here.
        return conference && record.multichat_type == Zorq::kConferenceMemberMessage
            ? text1251(record.multichat_sender)
            : QString();
    }
};

namespace {

// The sender as the account knows it: an SMS contact for SMS, else a listed one.
std::unique_ptr<AgentContact> knownSender(AccountConnection& account, const QString& from, bool sms)
{
    // An SMS sender is looked up by number within this account, while other senders come from the
    // contact list.
    const AgentContact* found = sms ? account.appManager()->findSmsContact(from, account.accountConnectionId())
                                    : account.contactList()->findContact(from);
    // Null for a stranger, for whom storeReceivedMessage adds a temporary contact.
    return found ? std::make_unique<AgentContact>(*found) : nullptr;
}

}  // namespace

// ---- messages ----

void QebIncomingMessages::processMessageAckMsg(const Qeb::MessageAck& record, const QString& receivedAt)
{
    AccountConnection* account = _client.account();
    if (!account)
        return;
    // What is acknowledged, stored, answered, dropped or left on the server:
    // MessageRules.h. A sender that does not decode (code page 1251 leaves
    // one byte undefined) names nobody; offline messages are sorted out before.
    IncomingMessage in{record, text1251(record.from)};
    in.flags = record.flags;
    // A delivery report counts as SMS too, so its sender is sought among the SMS contacts and the
    // stored message carries the number.
    in.sms = in.flags & (Zorq::kMessageFlagSms | Zorq::kMessageFlagSmsReport);
    in.conference = in.flags & Zorq::kMessageFlagConference;
    in.isAuth = in.flags & Zorq::kMessageFlagAuthRequest;
    const bool readable = !in.from.isEmpty();
    // An unreadable sender is not looked up; the rule below sees it as neither listed nor ignored.
    if (readable)
        in.sender = knownSender(*account, in.from, in.sms);
    const uint32_t kind = record.multichat_type;
    // The facts are gathered before anything is changed, and the rule's answer alone steers the
    // steps below. A conference packet that is neither a member's message nor an invitation counts
    // as a change of the conference.
    const ReceivedMessageRule rule = receivedMessageRuleOf({
        .flags = record.flags,
        .senderReadable = readable,
        .senderIgnored = readable && account->contactList()->findIgnoredContact(in.from) != nullptr,
        .senderListed = in.sender != nullptr,
        .senderTemporary = in.sender && in.sender->isTemporary(),
        .strangersAllowed = account->appManager()->dataHolder().allowTmpContactsMessages(),
        .conferenceChange =
            in.conference && kind != Zorq::kConferenceMemberMessage && kind != Zorq::kConferenceInvitation,
    });
    // Decided before the message is counted and an item opened, so nothing on this path can carry
    // a receipt.
    if (rule.fate == ReceivedFate::Dropped || rule.fate == ReceivedFate::LeftOnServer) {
        setAsideUnreadableSender(record, rule.fate == ReceivedFate::LeftOnServer);
        return;
    }
    _client.countReceivedMessage();
    const size_t item = openStoredItem();

    // The receipt goes once the message is stored (finishMessageGroup).
    if (rule.receipt) {
        // Filed before the early returns below, so a typing note or a repeated message is still
        // acknowledged when the rule asks for it.
        StoredItem& stored = _storedItems[item];
        stored.receipt = true;
        // Copied as raw bytes: the record is gone when the receipt is sent, and the server gets
        // the address back exactly as it wrote it.
        stored.receiptFrom = QByteArray(reinterpret_cast<const char*>(record.from.data()), qsizetype(record.from.length()));
        stored.receiptMsgId = record.msg_id;
    }
    if (rule.fate == ReceivedFate::Typing) {
        if (!in.from.isEmpty())
            account->typing().startContactIsTypingMessageNotification(in.from, in.conferenceAuthor());
        return;
    }
    // A repeat stops here with its receipt already filed; otherwise the server would go on
    // offering a message whose first receipt was lost.
    if (rule.oncePerDigest && !isFirstDelivery(*account, record))
        return;
    // Comes after the check for repeats, so the decoding faults of a message delivered twice are
    // logged once.
    in.decodeText();
    if (rule.fate == ReceivedFate::ReceiptOnly && !rule.wakeUp)
        return;
    // The localized wake-up text replaces whatever the message said, and is what gets stored if
    // the rule also wants it stored.
    if (rule.wakeUp && in.sender) {
        in.text = Zorq::loc(QStringLiteral("WakeupMessage"));
        account->appManager()->wakeUp(*in.sender);
    }
    // This fate presupposes a known sender, whose email is where the answer goes.
    if (rule.fate == ReceivedFate::AnsweredWithAuthorization)
        _client.sendAuthorize(in.sender->email());
    else if (rule.fate == ReceivedFate::Stored)
        storeReceivedMessage(in, receivedAt);
}

void QebIncomingMessages::setAsideUnreadableSender(const Qeb::MessageAck& record, bool leaveOnTheServer)
{
    // Without a wanted receipt the server is not waiting for anything, so there is nothing to
    // remember about the message.
    if (!leaveOnTheServer) {
        WriteToLog(QStringLiteral("own-service message without a readable sender (%1 bytes), no receipt "
                                  "wanted; dropped").arg(record.from.length()));
        return;
    }
    // Not acknowledged, so that the server keeps it with its address as it
    // came. It comes again at every sign-in and passes unnoticed then.
    if (leaveOnServer(liveMessageKey(record)))
        logLeftOnServer(QStringLiteral("own-service message without a readable sender (%1 bytes); left on the server")
                            .arg(record.from.length()));
}

// Asking also notes the key, so a second call for the same record returns false. It must therefore
// be called once per delivery.
bool QebIncomingMessages::isFirstDelivery(AccountConnection& account, const Qeb::MessageAck& record)
{
    const uint64_t key = liveMessageKey(record);
    if (account.journal().wasMessageReceived(key))
        return false;
    account.journal().noteMessageReceived(key);
    return true;
}

// The order matters: the title is read before a stranger is added, the sender exists before the
// conference part copies it, and the text is set before an invitation may replace it. An early
// return leaves the message out of the chat.
void QebIncomingMessages::storeReceivedMessage(IncomingMessage& in, const QString& receivedAt)
{
    AccountConnection* account = _client.account();
    if (in.flags & Zorq::kMessageFlagSmsReport)
        in.flags |= Zorq::kMessageFlagSystem;
    // Offline messages bring the text of their Date header; a null text means the moment of
    // handling is used.
    std::optional<Platform::Date> date;
    if (!receivedAt.isNull())
        date = DateFromMailDateString(receivedAt);
    in.message = std::make_unique<AgentChatMessage>();
    in.message->contacts().add(new AgentContact(*account->selfContact()));
    in.message->setTime(date ? *date : clockNow());
    in.message->setIsSms(in.sms);
    if (in.sms)
        in.message->setSmsPhone(in.from);
    // Read before the stranger is added below, because the title becomes the nickname of the new
    // conference contact.
    if (in.conference)
        in.nickname = QebText::read(in.record.multichat_name, Encoding::Utf16LE, "conference title from", in.from);
    if (!in.sender && !addStrangerAsTemporaryContact(in))
        return;
    in.message->setText(in.text);
    // False covers two cases: the part was refused, or it was a change of the conference with no
    // message to show.
    if (in.conference && !processConferencePart(in))
        return;
    deliverIncomingMessage(in);
}

// Gives the message a sender when the account knows none. The new contact is flagged as a
// conference when the message came from one; if it cannot be added, the message is not delivered.
bool QebIncomingMessages::addStrangerAsTemporaryContact(IncomingMessage& in)
{
    const AgentContact* added =
        _client.addTemporaryContact(in.from, in.nickname, in.conference ? uint32_t(Zorq::kContactFlagConference) : 0u, false);
    if (!added)
        return false;
    // Copied at once, since adding further contacts can replace the list this pointer comes from.
    in.sender = std::make_unique<AgentContact>(*added);
    return true;
}

// Last step for a message that is to be shown. It gives the message away, so in.message is empty
// afterwards and nothing may use it.
void QebIncomingMessages::deliverIncomingMessage(IncomingMessage& in)
{
    AccountConnection* account = _client.account();
    AgentChatMessage& message = *in.message;
    // The mask keeps the sender from setting flags that are not meant to be carried over.
    message.setFlags((in.flags & Zorq::kMessageFlagsCarried) | in.extraFlags);
    message.setContact(in.sender.get());
    if (!in.richText.isEmpty())
        message.setTextAttributesData(in.richText);
    const QString senderId = in.sender->getId();
    // Authorization requests and conference invitations go to the account's request handling, not
    // directly into the history.
    if (in.isAuth) {
        account->processUserAuthRequest(senderId, std::move(in.message));
        return;
    }
    // The message itself ends the typing note of its author.
    account->typing().stopContactIsTypingMessageNotification(senderId, in.conferenceAuthor());
    // Must run before the message joins the history: it derives the message's id from the number
    // of messages already there.
    checkFileLink(message, senderId);
    account->addUserChatMessageToHistory(senderId, std::move(in.message));
}

// ---- offline messages ----

// Each is read from its MIME text, handled as a live message dated by its
// Date header, and deleted on the server once stored.
void QebIncomingMessages::processOfflineMessageAckMsg(const Qeb::OfflineMessageAck& ack)
{
    AccountConnection* account = _client.account();
    const uint64_t key = offlineMessageKey(ack.uidl);
    // Left on the server before (no sender it could be shown under): nothing again.
    if (account && wasLeftOnServer(*account, key)) {
        // No item is opened on this path, so nothing asks the server to delete the message.
        account->journal().noteLeftOnServer(leftOnServerKey(key));
        return;
    }
    // Deleted on the server once its group is stored (finishMessageGroup).
    const size_t item = openStoredItem();
    // Set before the checks for repeats, so a message already known is deleted as well and stops
    // coming.
    _storedItems[item].offlineUidl = ack.uidl;
    const QByteArray mime(reinterpret_cast<const char*>(ack.message.data()), qsizetype(ack.message.length()));
    // Stored once, however often the server offers it (its delete was lost):
    // known by its id, however the server wrote the text this time. Noted
    // again, it stays among the keys remembered while it keeps coming.
    if (!account || account->journal().wasMessageReceived(key) ||
        account->journal().wasMessageReceived(earlierOfflineMessageKey(ack.uidl, mime))) {
        if (account)
            account->journal().noteMessageReceived(key);
        return;
    }
    QString date;
    Qeb::MessageAck record;
    QString unreadable;
    // Turns the MIME text into the same record a live message has, with its date and a description
    // of unreadable parts handed out separately.
    createAgentMessageAckFromMime(mime, &date, &record, &unreadable);
    // No sender, or one that does not decode: kept on the server, as a live
    // message is.
    if (text1251(record.from).isEmpty()) {
        // Takes back the deletion filed above; the item stays in the group but asks for nothing.
        _storedItems[item].offlineUidl.reset();
        if (leaveOnServer(key))
            logLeftOnServer(QStringLiteral("own-service offline message without a readable sender (%1 bytes); left on "
                                           "the server")
                                .arg(mime.size()));
        return;
    }
    // Noted before the record is handed on, in the same group as the message and its deletion.
    account->journal().noteMessageReceived(key);
    if (!unreadable.isNull())
        WriteToLog(QStringLiteral("own-service offline message from %1: %2")
                       .arg(PeerText(QebText::decode(record.from, Encoding::Windows1251)), unreadable));
    // Set before handing on, because both the rule and the content key read the flags.
    record.flags |= Zorq::kMessageFlagOffline;
    // This opens a second item in the group: the one above carries the deletion, the new one the
    // receipt if the rule wants it. That growth is also why the first is addressed by index.
    processMessageAckMsg(record, date);
}

// ---- conferences ----

// The conference's contact as the payload leaves it, and the payload's texts.
struct QebIncomingMessages::ConferencePart {
    // A working copy; the account sees its changes through storeConferenceChange and not before.
    AgentContact conference;
    QStringList members{};
    QString sender{};  // who sent the message or made the change
    QString member{};  // who joined or left
    // The contact differs from the stored one, for example in its flag, nickname or gone mark.
    bool changed = false;
    // What the payload did: a message or invitation taken, the member list changed.
    bool delivered = false;
    // Set for each of the member packets, even when the packet named nobody readable, and one of
    // the two conditions for clearing the gone mark.
    bool listChanged = false;

    // A member whose id does not decode names nobody: left out of every
    // change, never stored as an empty member.
    void readMembers(const Qeb::MessageAck& record)
    {
        // Counted rather than logged one by one, so a long unreadable list gives a single line.
        int unreadable = 0;
        for (const auto& m : record.multichat_members) {
            const QString id = text1251(m);
            if (id.isEmpty())
                ++unreadable;
            else
                members << id;
        }
        sender = text1251(record.multichat_sender);
        member = text1251(record.multichat_member);
        // An absent member field is normal; one with bytes that give no id counts as unreadable.
        if (member.isEmpty() && record.multichat_member.length() != 0)
            ++unreadable;
        if (unreadable != 0)
            WriteToLog(QStringLiteral("own-service conference %1: %2 members without a readable id left out")
                           .arg(PeerText(conference.getId()))
                           .arg(unreadable));
    }
};

// Returns whether there is a message to deliver. A change of the conference is stored either way,
// except when applyConferenceKind refuses the packet; then the edits to the copy are thrown away
// with it.
bool QebIncomingMessages::processConferencePart(IncomingMessage& in)
{
    ConferencePart part{*in.sender};
    AgentContact& copy = part.conference;
    // Asked before the flag is set below; afterwards the answer would be yes for any contact.
    part.changed = !copy.isConference();
    bool updateLocally = true;
    copy.setFlags(copy.flags() | Zorq::kContactFlagConference);

    const QString conferenceId = copy.getId();
    const QString title = in.nickname;
    // A name the contact already has is kept. With id "c1", nickname "c1" and title "Lunch", the
    // nickname becomes "Lunch"; with nickname "Friends" it stays.
    if (title != conferenceId && (in.sender->nickname().isEmpty() || in.sender->nickname() == conferenceId)) {
        copy.setNickname(title.isEmpty() ? conferenceId : title);
        part.changed = true;
        // A new name has to reach the server's list too, so storeConferenceChange may not settle
        // for the local one.
        updateLocally = false;
    }
    // An invitation only offers the conference: it joins the server's list
    // when the user accepts it, not before.
    const uint32_t kind = in.record.multichat_type;
    if (kind != Zorq::kConferenceInvitation)
        _client.autoAuthorizeConference(copy);
    // Has to precede applyConferenceKind, which works from the decoded ids.
    part.readMembers(in.record);
    if (!applyConferenceKind(in, part))
        return false;
    // A message taken from it, or its members naming this account again: the
    // conference goes on with the account in it, and its chat writes to it again.
    const uint32_t gone = copy.serverFlags() & Zorq::kServerFlagConferenceGone;
    // Holds the flag's bit or zero, so it serves both as the question and as the mask to clear.
    // Being listed is not enough on its own: the packet must have changed the members, or an old
    // list would revive the conference.
    if (gone && ((part.delivered && kind == Zorq::kConferenceMemberMessage) ||
                 (part.listChanged && copy.conferenceMembers().contains(_client.account()->selfContact()->getId())))) {
        copy.setServerFlags(copy.serverFlags() & ~gone);
        part.changed = true;
    }
    if (part.listChanged || part.changed)
        storeConferenceChange(copy, updateLocally);
    // The message is then delivered under the conference's updated name and flags.
    if (part.delivered)
        *in.sender = copy;
    return part.delivered;
}

// False means the packet was refused because the author or inviter is ignored or could not be
// added. An unknown kind returns true with nothing delivered: no message appears, but a new title
// is still stored.
bool QebIncomingMessages::applyConferenceKind(IncomingMessage& in, ConferencePart& part)
{
    const uint32_t kind = in.record.multichat_type;
    switch (kind) {
    case Zorq::kConferenceMemberMessage:
        part.delivered = takeConferenceMessage(in, part);
        return part.delivered;
    case Zorq::kConferenceInvitation:
        part.delivered = takeConferenceInvitation(in, part);
        return part.delivered;
    case Zorq::kConferenceMemberList:
    case Zorq::kConferenceMembersAdded:
    case Zorq::kConferenceMemberJoined:
    case Zorq::kConferenceMemberLeft:
    case Zorq::kConferenceMembersRemoved:
        applyConferenceMemberChange(in.record, part);
        part.listChanged = true;
        return true;
    case Zorq::kConferenceGone:
    case Zorq::kConferenceSelfRemoved:
        applyConferenceEnd(kind, part);
        return true;
    default:
        return true;
    }
}

// A message that names no sender is accepted without an author. One from an ignored member is
// refused.
bool QebIncomingMessages::takeConferenceMessage(IncomingMessage& in, const ConferencePart& part)
{
    if (part.sender.isEmpty())
        return true;
    const std::unique_ptr<AgentContact> author = checkToAddTemporaryConferenceContact(part.sender);
    if (!author)
        return false;
    in.message->setConferenceMember(author.get());
    return true;
}

// Builds the text the user is asked with and marks the message as a request. The conference is not
// changed on the server here; apart from that, named members are entered into the copy and become
// known as temporary contacts.
bool QebIncomingMessages::takeConferenceInvitation(IncomingMessage& in, ConferencePart& part)
{
    AgentContact& copy = part.conference;
    // Offline invitations name the inviter in a field of their own; live ones
    // as the member who acted.
    QString inviter = text1251(in.record.multichat_inviter);
    if (inviter.isEmpty())
        inviter = part.sender;
    if (!inviter.isEmpty()) {
        // Adding the inviter first also lets the text below find a nickname for that id. A null
        // result refuses the invitation.
        const std::unique_ptr<AgentContact> host = checkToAddTemporaryConferenceContact(inviter);
        if (!host)
            return false;
        in.message->setConferenceMember(host.get());
    } else {
        // With no inviter named, the conference itself stands as the author.
        in.message->setConferenceMember(&copy);
    }
    if (!part.members.isEmpty()) {
        part.changed = true;
        // Done before the text is put together, so the members can be listed in it.
        parseConferenceMembers(part.members, copy);
    }
    const QString name = copy.getDisplayName();
    // The format without an inviter takes one argument, the other takes the inviter and then the
    // conference name.
    QString text = inviter.isEmpty()
        ? Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceInvitationText")), name)
        : Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceInvitationFromText")),
                                     nickOfConferenceContact(inviter), name);
    if (hasRealMembers(copy))
        text += Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceInvitationMembersText")),
                                           copy.conferenceMembers().join(QStringLiteral(", ")));
    in.message->setText(text);
    // Both marks are needed: this one picks the path at delivery, the flag below stays with the
    // message.
    in.isAuth = true;
    in.extraFlags |= Zorq::kMessageFlagAuthRequest;
    return true;
}

void QebIncomingMessages::applyConferenceMemberChange(const Qeb::MessageAck& record, ConferencePart& part)
{
    AgentContact& copy = part.conference;
    const QString conferenceId = copy.getId();
    switch (record.multichat_type) {
    case Zorq::kConferenceMemberList: {
        // A full list replaces the old one, so members missing from it are dropped.
        parseConferenceMembers(part.members, copy);
        const QString owner = text1251(record.multichat_owner);
        // An owner that is missing or unreadable leaves the known one in place.
        if (!owner.isEmpty() && owner != copy.conferenceOwner())
            copy.setConferenceOwner(owner);
        break;
    }
    case Zorq::kConferenceMembersAdded:
        for (const QString& id : part.members) {
            // Each member gets a service line of its own, so three added people give three lines.
            copy.addConferenceMember(id);
            createMultichatAttachDetachServiceMessage(copy, id, part.sender, kLineAdded);
            checkToAddTemporaryConferenceContact(id);
        }
        break;
    case Zorq::kConferenceMemberJoined:
        // Without a readable id there is no one to add and no line to write.
        if (part.member.isEmpty())
            break;
        copy.addConferenceMember(part.member);
        createMultichatAttachDetachServiceMessage(copy, part.member, QString(), kLineCame);
        checkToAddTemporaryConferenceContact(part.member);
        break;
    case Zorq::kConferenceMemberLeft:
        if (part.member.isEmpty())
            break;
        copy.removeConferenceMember(part.member);
        // The line is written before the temporary contact may go, since its nickname is looked up
        // for the text. The removal loop below keeps the same order.
        createMultichatAttachDetachServiceMessage(copy, part.member, QString(), kLineLeft);
        checkToRemoveTemporaryConferenceContact(part.member, conferenceId);
        break;
    case Zorq::kConferenceMembersRemoved:
        for (const QString& id : part.members) {
            copy.removeConferenceMember(id);
            createMultichatAttachDetachServiceMessage(copy, id, part.sender, kLineRemoved);
            checkToRemoveTemporaryConferenceContact(id, conferenceId);
        }
        break;
    default:
        break;
    }
}

// Marks the conference as gone in both cases. If it no longer exists, the known members are
// cleared; if only this account was taken out, only its own id leaves the list. The line in the
// chat is written even when the mark was already set.
void QebIncomingMessages::applyConferenceEnd(uint32_t kind, ConferencePart& part)
{
    AgentContact& copy = part.conference;
    // Its chat keeps what the user typed but writes to it no more.
    if (!(copy.serverFlags() & Zorq::kServerFlagConferenceGone)) {
        copy.setServerFlags(copy.serverFlags() | Zorq::kServerFlagConferenceGone);
        part.changed = true;
    }
    if (kind == Zorq::kConferenceGone) {
        if (hasRealMembers(copy)) {
            copy.setConferenceMembers({});
            part.changed = true;
        }
        createMultichatAttachDetachServiceMessage(copy, QString(), QString(), kLineGone);
        return;
    }
    if (hasRealMembers(copy)) {
        copy.removeConferenceMember(_client.account()->selfContact()->getId());
        part.changed = true;
    }
    createMultichatAttachDetachServiceMessage(copy, QString(), part.sender, kLineSelfRemoved);
}

// Chooses where a change is written. A conference whose name stayed the same, or one that is
// temporary, is changed in the local list; a renamed listed one goes through modifyConference.
void QebIncomingMessages::storeConferenceChange(const AgentContact& conference, bool updateLocally)
{
    AccountConnection* account = _client.account();
    // Runs for both branches, so a conference still pending gets the change as well.
    _client.updatePendingConferenceContact(conference);
    if (updateLocally || account->contactList()->isTemporaryContactId(conference.getId())) {
        account->contacts().updateContact(conference);
        // The account stores the list only when what it shows changed; the
        // members and owner are not shown but must survive a restart.
        account->contacts().saveContactList();
        return;
    }
    _client.modifyConference(conference);
}

// Finds a conference member among the known contacts or adds a temporary one. Null means the
// member is ignored or could not be added; callers handling a message refuse it then, while those
// updating a member list go on.
std::unique_ptr<AgentContact> QebIncomingMessages::checkToAddTemporaryConferenceContact(const QString& memberId)
{
    AccountConnection* account = _client.account();
    const AgentContact* self = account->selfContact();
    const AgentContactList* list = account->contactList();
    const AgentContact* listed = list->findContact(memberId);
    const AgentContact* temporary = list->findTmpConferenceContact(memberId);
    // Copies are returned because a pointer into the list would not outlive its replacement.
    const auto copyOf = [](const AgentContact* c) { return c ? std::make_unique<AgentContact>(*c) : nullptr; };
    switch (conferenceMemberFateOf({
        .own = self->getId() == memberId,
        .listed = listed != nullptr,
        .ignored = list->findIgnoredContact(memberId) != nullptr,
        .temporary = temporary != nullptr,
    })) {
    case MemberFate::Own:
        return copyOf(self);
    case MemberFate::Listed:
        return copyOf(listed);
    case MemberFate::Ignored:
        return nullptr;
    case MemberFate::Temporary:
        return copyOf(temporary);
    case MemberFate::Added:
        // The id serves as the nickname too, since nothing else is known about the member.
        return copyOf(_client.addTemporaryContact(memberId, memberId, 0, true));
    }
    return nullptr;
}

// Works on a copy of the list and sets it only if something was removed, so an unneeded check does
// not replace the list. The account still holds the conference as it was before the change, so its
// id is passed to tell which one the member is leaving.
void QebIncomingMessages::checkToRemoveTemporaryConferenceContact(const QString& memberId, const QString& conferenceId)
{
    AccountConnection* account = _client.account();
    AgentContactList list(*account->contactList());
    if (list.removeTemporaryConferenceContactIfUnused(memberId, conferenceId))
        account->setContactList(&list);
}

// With members a and b known and the new list b and c, a is checked for removal, b and c are
// looked up or added, and the list becomes b and c. Ignored ids stay in the list, although no
// contact is made for them.
void QebIncomingMessages::parseConferenceMembers(const QStringList& memberIds, AgentContact& conference)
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

// Writes a system line about the conference into its own chat. The names are resolved now and
// become fixed text, so later renames do not alter it.
void QebIncomingMessages::createMultichatAttachDetachServiceMessage(const AgentContact& conference,
                                                                    const QString& memberId, const QString& senderId,
                                                                    int kind)
{
    AccountConnection* account = _client.account();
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
    // A packet that names nobody as the one who did it (the account taken
    // out says nobody) has the line without its subject.
    case kLineAdded:
    case kLineRemoved:
    case kLineSelfRemoved: {
        // The rows follow the order of kLineAdded, kLineRemoved and kLineSelfRemoved, which must
        // stay adjacent in the enum. The second column is for an unnamed actor: a removal without
        // a sender takes row 1, column 1.
        static const char* const kKeys[][2] = {
            {"ChatConferenceMemberWasAddedText", "ChatConferenceMemberWasAddedBySomeoneText"},
            {"ChatConferenceMemberWasRemovedText", "ChatConferenceMemberWasRemovedBySomeoneText"},
            {"ChatConferenceClientWasRemovedText", "ChatConferenceClientWasRemovedBySomeoneText"}};
        const bool bySomeone = senderId.isEmpty();
        const QString format = Zorq::loc(QString::fromLatin1(kKeys[kind - kLineAdded][bySomeone]));
        // The arguments must match the chosen format: actor, member, conference, with the absent
        // ones left out. A removal by a named person has three, the account's own removal by
        // nobody has just the conference.
        std::vector<Platform::FormatArg> args;
        if (!bySomeone)
            args.emplace_back(nick(senderId));
        if (kind != kLineSelfRemoved)
            args.emplace_back(nick(memberId));
        args.emplace_back(conferenceName);
        text = Platform::StringWithFormatArgs(format, args);
        break;
    }
    default:
        text = Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceNotExistsText")), conferenceName);
        break;
    }
    auto line = std::make_unique<AgentChatMessage>();
    line->contacts().add(new AgentContact(*account->selfContact()));
    line->setContact(&conference);
    // The line is dated by its handling, even when the change arrived as an offline message.
    line->setTime(clockNow());
    line->setFlags(Zorq::kMessageFlagConference | Zorq::kMessageFlagSystem | Zorq::kMessageFlagNoReceipt);
    line->setText(text);
    account->addUserChatMessageToHistory(conference.getId(), std::move(line));
}

// Tries the account's own nickname, then a listed contact, then a temporary conference contact. A
// contact without a nickname falls through to the id, so the result is not empty for a non-empty
// id.
QString QebIncomingMessages::nickOfConferenceContact(const QString& contactId) const
{
    AccountConnection* account = _client.account();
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

// ---- file-hosting links ----

void QebIncomingMessages::checkFileLink(AgentChatMessage& message, const QString& contactId)
{
    // Kept apart because the message's text may be replaced below while the link is still needed.
    const QString link = message.text();
    if (!isFileHostingLink(link))
        return;
    AccountConnection* account = _client.account();
    // Counted in a scope of its own, so the lease on the history is given back before the message
    // is added. No history counts as 0.
    const qsizetype chatSize = [&] {
        const ChatHistoryLease history(*account, contactId);
        return history ? history->count() : 0;
    }();
    message.setFlags(message.flags() | Zorq::kMessageFlagFileTransfer);
    // The count so far, in hexadecimal, is the id: after 26 messages the new one gets "1a".
    message.setId(QString::number(chatSize, 16));

    QVariantMap info;
    info.insert(QStringLiteral("chatSize"), qlonglong(chatSize));
    info.insert(QStringLiteral("fileURL"), link);
    info.insert(QStringLiteral("accountConnection"), QVariant::fromValue(static_cast<void*>(account)));
    info.insert(QStringLiteral("messageTime"), message.time() ? message.time()->toDateTime() : QDateTime());
    info.insert(QStringLiteral("contactId"), contactId);
    FileSharingManager& files = FileSharingManager::sharedManager();
    // With automatic download the message keeps the plain link as its text; otherwise it becomes a
    // clickable caption with the link hidden beside it.
    if (files.isAutoDownload()) {
        files.downloadFileWithDict(info);
        return;
    }
    message.setText(Platform::StringWithFormat(
        QStringLiteral("<span style=\"display:none\">%@</span><span onclick=\"performDownload(this);\" "
                       "style=\"color: blue;text-decoration: underline;\" class=\"pointer\">%@</span>"),
        link.mid(7), Zorq::loc(QStringLiteral("IncomeFileCaption"))));
    files.requstPreviewInfo(info);
}

// ---- construction and batched storing ----

QebIncomingMessages::QebIncomingMessages(Client& client) : _client(client) {}

QebIncomingMessages::~QebIncomingMessages() = default;

bool QebIncomingMessages::wasLeftOnServer(AccountConnection& account, uint64_t key)
{
    // Earlier runs kept these keys among the received ones.
    const uint64_t left = leftOnServerKey(key);
    return account.journal().wasLeftOnServer(left) || account.journal().wasMessageReceived(left);
}

bool QebIncomingMessages::leaveOnServer(uint64_t key)
{
    AccountConnection* account = _client.account();
    // Asked before the key is noted below, as the answer would be yes afterwards. The result tells
    // the caller whether this is the first time, and so whether to log.
    const bool known = wasLeftOnServer(*account, key);
    // Among the newest while it keeps coming; durable with the read's batch.
    _client.beginReceivedPackets();
    account->journal().noteLeftOnServer(leftOnServerKey(key));
    return !known;
}

// Limits the log lines per sign-in; what goes beyond is counted for endSession. If the limit were
// 10, 13 new messages would give ten lines and a closing one about 3 more.
void QebIncomingMessages::logLeftOnServer(const QString& line)
{
    if (_leftLogged < kLeftLinesPerSession) {
        ++_leftLogged;
        WriteToLog(line);
    } else {
        ++_leftUnlogged;
    }
}

// Reports the uncounted rest and resets both counters, so the next sign-in starts with its full
// allowance of lines.
void QebIncomingMessages::endSession()
{
    if (_leftUnlogged > 0)
        WriteToLog(QStringLiteral("own-service: %1 more messages without a readable sender left on the server at this "
                                  "sign-in")
                       .arg(_leftUnlogged));
    _leftLogged = 0;
    _leftUnlogged = 0;
}

// Opens the storing group if needed and adds an empty item to it. The index is returned because a
// reference would dangle once another item makes the vector grow.
size_t QebIncomingMessages::openStoredItem()
{
    _client.beginReceivedPackets();
    _storedItems.emplace_back();
    return _storedItems.size() - 1;
}

void QebIncomingMessages::finishMessageGroup()
{
    // Emptied first, so messages arriving while this group is being stored collect in a new list.
    std::vector<StoredItem> items = std::exchange(_storedItems, {});
    // Without an open group there is nothing to store, and the items taken above are dropped.
    if (!_client.isReceivingPackets())
        return;
    // The receipts go on the connection that brought the messages; after a
    // reconnect the server delivers them again, and they are known.
    const Qeb::AgentConnection* connection = _client.connection();
    // The items move into the callback, as receipts and deletions may go out only after storing
    // has succeeded. Sent earlier, they could make the server forget a message that is then lost
    // here.
    _client.endReceivedPackets([this, connection, items = std::move(items)](bool stored) {
        if (!stored) {
            // A failed group without messages had nothing the user needs to hear about.
            if (items.empty())
                return;
            // Neither acknowledged nor deleted: the server keeps them for later.
            WriteToLog(QStringLiteral("%1 incoming messages not stored").arg(items.size()));
            _client.reportError(Zorq::loc(QStringLiteral("ErrorIncomingMessagesNotStored")));
            _client.waitForStorage();
            return;
        }
        Qeb::AgentConnection* current = _client.connection();
        if (!current || current != connection)
            return;
        // An item may ask for a receipt, a deletion or neither.
        for (const StoredItem& item : items) {
            if (item.receipt) {
                TolvaneByteStream from;
                from.writeBytes(item.receiptFrom.constData(), std::size_t(item.receiptFrom.size()));
                current->sendMessageRecv(from, item.receiptMsgId);
            }
            if (item.offlineUidl)
                current->sendDeleteOfflineMessage(*item.offlineUidl);
        }
        // Sends the queued answers together after the loop instead of waiting for a later write.
        current->writeQueuedNow();
    });
}
