// The outgoing operations: chat, SMS and wake-up messages, spam reports,
// authorization requests, the own status, profile and people searches, the
// web session key, micro-posts, the location, file-transfer refusals and the
// call packets. Contact and conference operations are in
// ...OutgoingContacts.cpp.
#include "CoreLogic/QebCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "Platform/Base64.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/KeyValuePair.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/QebCommunicationManagerOutgoing.h"
#include "CoreLogic/QebCommunicationManagerText.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentRecords.h"

#include "Platform/Bundle.h"

#include <QFile>
#include <QTextDocument>

#include <stdexcept>

using QebOutgoing::encoded;
using QebText::Encoding;

namespace {

// An authorization request wants no receipt.
constexpr uint32_t kAuthRequestFlags = Zorq::kMessageFlagAuthRequest | Zorq::kMessageFlagNoReceipt;

// Micro-post flags.
enum : uint32_t {
    // setBlogText sends exactly one of these two values: kBlogAlsoStatus when its changeStatus
    // argument is true, kBlogOnly otherwise. They are never combined there.
    kBlogAlsoStatus = 1,
    kBlogOnly = 0x10,
};

// Peers on the maker's Windows client, and those whose client is not known,
// show fonts two points larger than this client writes them.
constexpr double kPeerFontAdjustment = -2.0;

// Keeps a message body from going out empty: text without characters becomes one space, other text
// passes through unchanged. Chat messages and spam reports both rely on it, for instance when a
// message has formatting data but no text.
QString spaceWhenEmpty(const QString& text)
{
    return text.isEmpty() ? QStringLiteral(" ") : text;
}

// The wake-up's rich text as the peers expect it, sent unchanged.
QString wakeUpRtf()
{
    // The file is opened without text mode, so its line ends are not translated. If the resource
    // can't be opened the result is a null string, and performMessageSending still sends the
    // wake-up with its plain text.
    QFile file(Platform::Bundle::mainBundle().pathForResource(QStringLiteral("WakeupRtf"), QStringLiteral("txt")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // At most 64 KiB are read; anything beyond that in the resource would be cut off.
    return QString::fromUtf8(file.read(64 * 1024));
}

// Key of a search pair -> the record field it fills.
void applySearchPair(Qeb::SearchRequest& request, int key, const QVariant& value)
{
    // Both readings of the value are prepared and the key decides which one is used. A value that
    // is no number reads as 0, and the casts below keep just the low bits: 300 stored in an 8-bit
    // field would become 44, so callers must pass values in range.
    const QString text = value.toString();
    const qlonglong number = value.toLongLong();
    switch (key) {
    // The two halves of the mail address travel in Windows-1251, while the nickname and the names
    // below are UTF-16LE. The encoding belongs to the field, so a new text key has to pick the
    // right one.
    case 0: request.email_user = encoded(text, Encoding::Windows1251); break;
    case 1: request.email_domain = encoded(text, Encoding::Windows1251); break;
    case 2: request.nickname = encoded(text, Encoding::Utf16LE); break;
    case 3: request.first_name = encoded(text, Encoding::Utf16LE); break;
    case 4: request.last_name = encoded(text, Encoding::Utf16LE); break;
    case 5: request.sex = uint8_t(number); break;
    case 6: request.age_from = uint8_t(number); break;
    case 7: request.age_to = uint8_t(number); break;
    case 8: request.online_only = number != 0; break;
    case 9:
    case 14: request.city = uint16_t(number); break;  // one field, see findContacts
    case 10: request.zodiac = uint8_t(number); break;
    case 11: request.param13 = uint8_t(number); break;
    case 12: request.param14 = uint8_t(number); break;
    case 13: request.country = uint16_t(number); break;
    // An unknown key leaves the request as it was, so one unrecognized pair does not spoil the
    // rest of the search.
    default: break;
    }
}

}  // namespace

namespace QebOutgoing {

// Returns a fresh stream by value, so a converted text can be written directly as a call argument
// or assigned to a record field.
TolvaneByteStream encoded(const QString& text, Encoding encoding)
{
    TolvaneByteStream out;
    QebText::assign(out, text, encoding);
    return out;
}

}  // namespace QebOutgoing

// Runs the operation at once, on the caller's stack, which is why the callers' lambdas may capture
// their locals by reference. A return inside such a lambda ends just the operation. Exceptions
// thrown by it are handed to handleMsgAccessError with the context text instead of reaching the
// caller, so a caller gets no sign of failure from here.
void QebCommunicationManager::runReporting(const char* contextFormat, const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const std::exception& e) {
        handleMsgAccessError(e, QString::fromLatin1(contextFormat));
    } catch (...) {
        // Something thrown that is not a std::exception has no text to show, so a localized
        // general error is wrapped in one to suit the same handler.
        handleMsgAccessError(std::runtime_error(Zorq::loc(QStringLiteral("ErrorUnknown")).toStdString()),
                             QString::fromLatin1(contextFormat));
    }
}

// ---- messages ----

void QebCommunicationManager::performMessageSending(Zorq::AgentChatMessage& message)
{
    runReporting("Error sending message: %@.", [&] {
        // Only the first contact is addressed. An SMS needs it to be non-null too, although its
        // destination is the phone number held by the message.
        const Zorq::AgentContact* recipient = message.contacts().first();
        if (!_connection || !recipient)
            return;
        // Counted before the send, so the figure covers attempts, including those the connection
        // then refuses.
        statIncForKey(QStringLiteral("kZorqStatMsgSendCnt"));
        const uint32_t flags = zorqChatMessageFlagToQeb(message.flags());
        uint32_t sequence = 0;
        bool sent = false;
        if (message.isSms()) {
            sent = _connection->sendSms(0, encoded(PhoneWithPlus(message.smsPhone()), Encoding::Windows1251),
                                        encoded(message.text(), Encoding::Utf16LE), &sequence);
        } else {
            // Either sign is enough. The result decides three things below: whether the fonts are
            // rebuilt, whether the conference is authorized, and whether the packet is marked as a
            // conference message.
            const bool conference = message.isConference() || recipient->isConference();
            Qeb::OutgoingMessage out;
            out.to = encoded(recipient->getId(), Encoding::Windows1251);
            // A wake-up ignores the text and formatting of the message: the plain part is a
            // localized phrase and the rich part comes from wakeUpRtf, with the rich text flag
            // always added.
            if (flags & Zorq::kMessageFlagWakeUp) {
                out.flags = flags | Zorq::kMessageFlagRichText;
                out.message = encoded(Zorq::loc(QStringLiteral("WakeupMessageOriginalText")), Encoding::Utf16LE);
                out.rtf_message = encoded(wakeUpRtf(), Encoding::Windows1251);
            } else {
                QString richText;
                // A typing notice carries no formatting, so richText stays empty and the flag is
                // not added for it.
                if (!(flags & Zorq::kMessageFlagTyping)) {
                    QByteArray attributes = message.textAttributesData();
                    if (conference || recipient->isWindowsAgentPeer()) {
                        // Rebuilt for what such peers show: every font two points smaller.
                        // Only on the wire: the message is kept and shown as it was written.
                        if (std::unique_ptr<QTextDocument> text = message.attributedText()) {
                            // For example, a 12 point font is sent as 10 points. When
                            // attributedText returns null this step is skipped and the stored
                            // attributes go out as they are.
                            ChatDialogMessagesViewProcessor::shared().resizeFontOfAttributedString(
                                *text, kPeerFontAdjustment);
                            Zorq::AgentChatMessage wire;
                            wire.setAttributedText(*text, message.textColor());
                            attributes = wire.textAttributesData();
                        }
                    }
                    // Base64 turns the binary attributes into plain ASCII, which survives the
                    // Windows-1251 conversion below unchanged.
                    if (!attributes.isEmpty())
                        richText = Base64::base64Encoding(attributes);
                }
                out.flags = richText.isEmpty() ? flags : flags | Zorq::kMessageFlagRichText;
                if (conference) {
                    autoAuthorizeConference(*recipient);
                    // Names the own account as the author within the conference, but keeps a
                    // member that is already set. This changes the caller's message, not just the
                    // packet.
                    if (!message.conferenceMember() && accountConnection())
                        message.setConferenceMember(accountConnection()->selfContact());
                }
                out.message = encoded(spaceWhenEmpty(message.text()), Encoding::Utf16LE);
                out.rtf_message = encoded(richText, Encoding::Windows1251);
            }
            // Placed after both branches so that a wake-up sent to a conference is marked as well.
            if (conference)
                out.multichat_type = QebOutgoing::kConferenceMessage;
            sent = _connection->sendMessage(out, &sequence);
        }
        // The sequence number is filled in by the connection and becomes the message's id only
        // after a successful send. After a refusal or an exception the message keeps the id it
        // had.
        if (sent)
            message.setIdFromNumber(sequence);
    });
}

// Sends the reported message's content back through the ordinary message call, with its sender in
// the address field and the spam flag added to the converted flags. No sequence number is
// requested, and the message itself is not changed.
void QebCommunicationManager::reportOnSpamMessage(const Zorq::AgentChatMessage& message)
{
    runReporting("Error reporting spam: %@.", [&] {
        const Zorq::AgentContact* sender = message.contact();
        if (!_connection || !sender)
            return;
        Qeb::OutgoingMessage out;
        out.flags = zorqChatMessageFlagToQeb(message.flags()) | Zorq::kMessageFlagsSpamReport;
        out.to = encoded(sender->getId(), Encoding::Windows1251);
        // The text of an authorization request is packed again together with the sender's
        // nickname, in Windows-1251, as requestAuthorizationByContact does for the own one. Its
        // formatting is left out.
        if (message.isAuthRequest()) {
            out.message = encoded(createComplexLpsForAuthMessage(sender->nickname(), message.text()),
                                Encoding::Windows1251);
        } else {
            out.message = encoded(spaceWhenEmpty(message.text()), Encoding::Utf16LE);
            if (!message.textAttributesData().isEmpty()) {
                out.flags |= Zorq::kMessageFlagRichText;
                out.rtf_message = encoded(Base64::base64Encoding(message.textAttributesData()), Encoding::Windows1251);
            }
        }
        _connection->sendMessage(out);
    });
}

void QebCommunicationManager::requestAuthorizationByContact(const Zorq::AgentContact& contact,
                                                            const QString& authMessage, bool inviteToDruvo)
{
    runReporting("Error requesting authorization: %@.", [&] {
        AccountConnection* account = accountConnection();
        if (!_connection || !account)
            return;
        statIncForKey(QStringLiteral("kZorqStatAuthSendCnt"));
        Qeb::OutgoingMessage out;
        // The invitation adds one flag to the fixed pair; the pair itself is present in both
        // cases.
        out.flags = inviteToDruvo ? kAuthRequestFlags | Zorq::kMessageFlagInviteToSocialNetwork : kAuthRequestFlags;
        out.to = encoded(contact.getId(), Encoding::Windows1251);
        out.message = encoded(createComplexLpsForAuthMessage(account->selfContact()->nickname(), authMessage),
                            Encoding::Windows1251);
        out.rtf_message = encoded(QStringLiteral(" "), Encoding::Utf16LE);
        _connection->sendMessage(out);
    });
}

bool QebCommunicationManager::peerSupportsWakingUp(const Zorq::AgentContact& contact) const
{
    return contact.featureFlags() & Zorq::kFeatureWakeUp;
}

bool QebCommunicationManager::peerSupportsFileTransfer(const Zorq::AgentContact& contact) const
{
    return contact.featureFlags() & Zorq::kFeatureFileTransfer;
}

// ---- file transfer ----

void QebCommunicationManager::cancelFileTransfer(const QString& contactId, uint32_t sessionCookie, const QUuid*)
{
    declineFileTransfer(encoded(contactId, Encoding::Windows1251), sessionCookie);
}

// Status 0 is the refusal, and the cookie tells the other side which transfer request it answers.
// cancelFileTransfer ends here too, once it has encoded the contact id.
void QebCommunicationManager::declineFileTransfer(const TolvaneByteStream& sender, uint32_t sessionCookie)
{
    runReporting("Error declining a file transfer: %@.", [&] {
        if (!_connection)
            return;
        Qeb::FileTransferAck ack;
        ack.status = 0;
        ack.to_from = sender;
        ack.id_request = sessionCookie;
        _connection->sendFileTransferAck(ack);
    });
}

// ---- the own status ----

void QebCommunicationManager::changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status,
                                                 const QString& statusUri, int32_t statusIndex,
                                                 const QString& statusDesc, bool isPersistent)
{
    runReporting("Error changing the status: %@.", [&] {
        AccountConnection* account = accountConnection();
        if (!account || !status)
            return;
        // Without a connection, a persistent choice is still recorded on the own contact, while a
        // passing status is simply dropped.
        if (!_connection) {
            if (isPersistent)
                account->ownContact().setSelfContactOnlineStatus(status, statusUri, statusIndex);
            return;
        }
        // Must come before sendCurrentStatus, which takes no status argument and so depends on
        // what the connection already holds. It also runs when the connection exists but is not
        // yet connected.
        setOwnStatus(*_connection, status.get(), status->uri(), status->title(), statusDesc);
        // A passing status (away while the application is left) must not be
        // read back as the chosen one by a choice's read-back still pending.
        if (!isPersistent)
            _selfStatusTimer.reset();
        if (isConnected()) {
            _connection->sendCurrentStatus();
            // A passing status is sent and announced to the delegates, but the function returns
            // before the own contact is updated, so the chosen status stays recorded there.
            if (!isPersistent) {
                account->notifyDelegatesOnPropertyChange(kAccountPropSelfStatus, account->selfContact());
                return;
            }
        } else if (!isPersistent) {
            return;
        }
        // The callback runs after this function has returned, so it captures the index by value
        // and reads the status itself back from the connection. Until then the choice stored just
        // below applies.
        _selfStatusTimer = CoreClock::current().schedule(0.1, false, [this, statusIndex] {
            applySelfStatusOfConnection(statusIndex);
        });
        account->ownContact().setSelfContactOnlineStatus(status, statusUri, statusIndex);
    });
}

// The status address is looked up first because it can name a status more precisely than the
// numeric code, which serves as the fallback when the account knows no status for that address.
// Null means there is no connection or no account.
std::shared_ptr<AgentContactStatus> QebCommunicationManager::currentStatus() const
{
    AccountConnection* account = accountConnection();
    if (!_connection || !account)
        return nullptr;
    const Qeb::UserInfo& info = _connection->userInfo();
    std::shared_ptr<AgentContactStatus> status =
        account->standartStatusForUri(QebText::decode(info.spec_status_uri, Encoding::Windows1251));
    return status ? status : AgentContactStatus::standardStatusForCode(info.status, kQebCommunicationType);
}

void QebCommunicationManager::applySelfStatusOfConnection(int32_t statusIndex)
{
    AccountConnection* account = accountConnection();
    if (!_connection || !account)
        return;
    account->ownContact().setSelfContactOnlineStatus(
        currentStatus(), QebText::decode(_connection->userInfo().spec_status_uri, Encoding::Windows1251), statusIndex);
}

// ---- profiles, searches and account services ----

void QebCommunicationManager::requestContactInfo(const Zorq::AgentContactInfoBase& contact)
{
    runReporting("Error requesting contact info: %@.", [&] {
        if (!_connection)
            return;
        // A profile already asked for (a stranger's, when the first message
        // came) answers the chat that opens for it too.
        if (_requestedContactsInfo.contains(contact.getId(), Qt::CaseInsensitive))
            return;
        CommunicationManager::requestContactInfo(contact);
        Qeb::SearchRequest request;
        request.email_user = encoded(contact.getEmailName(), Encoding::Windows1251);
        request.email_domain = encoded(contact.getEmailDomain(), Encoding::Windows1251);
        // Remembered only when the request was really sent, so a failed one can be tried again.
        // Without this entry a second call for the same contact would send another request.
        if (_connection->sendWpRequest(request))
            _requestedContactsInfo.append(contact.getId());
    });
}

void QebCommunicationManager::findContacts(const QList<KeyValuePair>& searchParameters)
{
    runReporting("Error requesting contact info: %@.", [&] {
        if (!_connection)
            return;
        CommunicationManager::findContacts(searchParameters);
        Qeb::SearchRequest request;
        // Region and city share one field: a chosen city is the narrower place and wins.
        const auto keyOf = [](const KeyValuePair& pair, bool* isNumber) { return pair.key().toString().toInt(isNumber); };
        // The pairs are walked twice so that their order doesn't matter: region 5 under key 9 and
        // city 77 under key 14 give 77 whichever comes first. With a single pass, the later pair
        // would overwrite the earlier one.
        bool hasCity = false;
        for (const KeyValuePair& pair : searchParameters) {
            bool isNumber = false;
            hasCity = hasCity || (keyOf(pair, &isNumber) == 14 && isNumber);
        }
        for (const KeyValuePair& pair : searchParameters) {
            bool isNumber = false;
            const int key = keyOf(pair, &isNumber);
            // The number check matters because a failed conversion yields 0, which is also the key
            // of the mail name: a pair with key "abc" would otherwise fill that field.
            if (isNumber && !(key == 9 && hasCity))
                applySearchPair(request, key, pair.value());
        }
        // An empty search marks the place of its reply among the profile requests.
        if (_connection->sendWpRequest(request))
            _requestedContactsInfo.append(QString(""));
        // A search without parameters takes the activity indicator down right away instead of
        // leaving it up until the reply.
        if (searchParameters.isEmpty() && accountConnection())
            accountConnection()->appManager()->hideActivityIndicator();
    });
}

void QebCommunicationManager::requestAuthKey()
{
    runReporting("Error requesting MPOP SESSION: %@.", [&] {
        if (!_connection)
            return;
        CommunicationManager::requestAuthKey();
        _connection->sendGetMpopSession();
    });
}

void QebCommunicationManager::setBlogText(const QString& text, const Zorq::AgentContact* originator,
                                          bool changeStatus)
{
    runReporting("Error setting blog text: %@.", [&] {
        if (!_connection)
            return;
        bool ok = false;
        // The post id is kept as hexadecimal text, so "1F" is sent as 31. With no originator, or
        // an id that doesn't parse, ok is false and 0 is sent.
        const uint64_t postId = originator ? originator->blogId().toULongLong(&ok, 16) : 0;
        _connection->sendChangeUserBlogStatus(changeStatus ? kBlogAlsoStatus : kBlogOnly,
                                              encoded(text, Encoding::Utf16LE), ok ? postId : 0);
    });
}

void QebCommunicationManager::clearGeoLocation()
{
    runReporting("Error clearing the location: %@.", [&] {
        if (_connection)
            _connection->sendClearUserExtStatus({}, encoded(QStringLiteral("geo-point"), Encoding::Ascii));
    });
}

// ---- calls ----

void QebCommunicationManager::allocateVoipSession()
{
    runReporting("Error requesting a call session: %@.", [&] {
        if (_connection)
            _connection->requestVoipSession();
    });
}

// The call packets here and below are passed on as the caller built them; a null pointer or a
// missing connection sends nothing and reports no error.
void QebCommunicationManager::sendUdpMedia(const Qeb::UdpMedia* media)
{
    runReporting("Error sending a call invitation: %@.", [&] {
        if (_connection && media)
            _connection->sendUdpMedia(*media);
    });
}

void QebCommunicationManager::sendUdpMediaAck(const Qeb::UdpMediaAck* ack)
{
    runReporting("Error answering a call: %@.", [&] {
        if (_connection && ack)
            _connection->sendUdpMediaAck(*ack);
    });
}

void QebCommunicationManager::sendVoiceStats(const Qeb::TalkSuccess* stats)
{
    runReporting("Error sending call statistics: %@.", [&] {
        if (_connection && stats)
            _connection->sendTalkSuccess(*stats);
    });
}
