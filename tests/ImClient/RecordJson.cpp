/*
 * Turns the records that a connection's readers fill into JSON, so that a test can compare them as
 * text with what the test server logged. The toJson overloads, picked by record type, do the
 * conversion on top of small helpers that write byte strings as hex and 32-bit words as numbers.
 * readCurrentAs picks the reader from the current message type, runs it on the connection and
 * passes the filled record to toJson; readCurrent and readCurrentOnly enter it with and without
 * the record. QJsonObject keeps its keys sorted, so the order of fields written here does not
 * affect a comparison.
 */
#include "RecordJson.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/ContactList.h"
#include "ImClient/TextConversion.h"
#include "ImClient/VeskMessageTypes.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

namespace imctest {

namespace {

// Takes the length rather than looking for a terminator, so zero bytes within the data are kept.
// Each byte becomes two lower-case digits: 0x2a gives "2a".
QString hexOf(const void* data, std::size_t n)
{
    return QString::fromLatin1(QByteArray(static_cast<const char*>(data), qsizetype(n)).toHex());
}

QString hexOf(const IMC::StringData& s)
{
    return hexOf(s.data(), s.length());
}

// Serves a list that works in a range-for and whose items have data() and length(). An empty list
// gives [], so the caller's object keeps the key.
template <typename List>
QJsonArray hexList(const List& items)
{
    QJsonArray out;
    for (const auto& item : items)
        out.append(hexOf(item.data(), item.length()));
    return out;
}

// A non-template overload, which is preferred to the template above for a ByteRecords; it walks
// the records by index through size() and operator[].
QJsonArray hexList(const Qeb::ByteRecords& records)
{
    QJsonArray out;
    for (std::size_t i = 0; i < records.size(); ++i)
        out.append(hexOf(records[i].data(), records[i].length()));
    return out;
}

// The casts widen each word before it becomes a JSON number, so 0xFFFFFFFF is written as
// 4294967295 and not as -1.
QJsonArray words(const std::array<std::uint32_t, 2>& w)
{
    return {qint64(w[0]), qint64(w[1])};
}

QJsonObject status(std::uint32_t value)
{
    return {{"status", qint64(value)}};
}

}  // namespace

QString hex(const TolvaneByteStream& bytes)
{
    return hexOf(bytes.data(), bytes.length());
}

// Reads up to the terminating zero, so it suits text literals and not binary data; hex("a") is
// "61".
QString hex(const char* latin1)
{
    return QString::fromLatin1(QByteArray(latin1).toHex());
}

// Encodes through utf16(), the helper that also makes the senders' inputs, so expected and sent
// text share one encoding. "П", U+041F, gives "1f04", low byte first.
QString hexUtf16(const QString& text)
{
    return hex(utf16(text));
}

QString hexCp1251(const QString& text)
{
    return hex(*Qeb::QebStringUsingEncoding(text, Qeb::Encoding::Windows1251));
}

TolvaneByteStream bytes(const char* latin1)
{
    TolvaneByteStream out;
    out.writeBytes(latin1, std::char_traits<char>::length(latin1));
    return out;
}

TolvaneByteStream utf16(const QString& text)
{
    return TolvaneByteStream(Qeb::QebStringUsingEncoding(text, Qeb::Encoding::Utf16LE));
}

// The conference fields are written whatever has_multichat says: a message without a conference
// part still has all twelve keys, so the record it is compared with must list them too.
QJsonObject toJson(const Qeb::MessageAck& r)
{
    return {{"msg_id", qint64(r.msg_id)},
            {"flags", qint64(r.flags)},
            {"from", hex(r.from)},
            {"message", hex(r.message)},
            {"rtf_message", hex(r.rtf_message)},
            {"has_multichat", r.has_multichat},
            {"multichat_type", qint64(r.multichat_type)},
            {"multichat_name", hex(r.multichat_name)},
            {"multichat_sender", hex(r.multichat_sender)},
            {"multichat_member", hex(r.multichat_member)},
            {"multichat_members", hexList(r.multichat_members)},
            {"multichat_owner", hex(r.multichat_owner)}};
}

QJsonObject toJson(const Qeb::UserStatus& r)
{
    return {{"status", qint64(r.status)},         {"spec_status_uri", hex(r.spec_status_uri)},
            {"status_title", hex(r.status_title)}, {"status_desc", hex(r.status_desc)},
            {"user", hex(r.user)},                 {"com_support", qint64(r.com_support)},
            {"user_agent", hex(r.user_agent)}};
}

// post_id goes out as decimal text because 64 bits can pass 2^53, beyond which a double, the usual
// form of a JSON number, is no longer exact. With low word 2 and high word 1 the text is
// "4294967298".
QJsonObject toJson(const Qeb::AccountInfo& r)
{
    return {{"nickname", hex(r.nickname)},
            {"messages_total", r.messages_total},
            {"messages_unread", r.messages_unread},
            {"has_druvo", r.has_druvo},
            {"post_id", QString::number(r.post_id)},
            {"post_time", qint64(r.post_time)},
            {"post_text", hex(r.post_text)},
            {"client_endpoint", hex(r.client_endpoint)}};
}

QJsonObject toJson(const Qeb::OfflineMessageAck& r)
{
    return {{"uidl", words(r.uidl)}, {"message", hex(r.message)}};
}

QJsonObject toJson(const Qeb::AnketaInfo& r)
{
    return {{"status", qint64(r.status)},           {"fields_num", qint64(r.fields_num)},
            {"max_rows", qint64(r.max_rows)},       {"server_time", qint64(r.server_time)},
            {"fields", hexList(r.fields)},          {"values", hexList(r.values)}};
}

QJsonObject toJson(const Qeb::ContactAck& r)
{
    return {{"status", qint64(r.status)}, {"contact_id", qint64(r.contact_id)}, {"multichat_id", hex(r.multichat_id)}};
}

QJsonObject toJson(const Qeb::FileTransfer& r)
{
    return {{"to_from", hex(r.to_from)},     {"id_request", qint64(r.id_request)}, {"filesize", qint64(r.filesize)},
            {"file_name", hex(r.file_name)}, {"file_desc", hex(r.file_desc)},      {"hosts", hex(r.hosts)}};
}

QJsonObject toJson(const Qeb::FileTransferAck& r)
{
    return {{"status", qint64(r.status)},
            {"to_from", hex(r.to_from)},
            {"id_request", qint64(r.id_request)},
            {"description", hex(r.description)}};
}

QJsonObject toJson(const Qeb::ProxyAck& r)
{
    return {{"status", qint64(r.status)},         {"to_from", hex(r.to_from)},
            {"id_request", qint64(r.id_request)}, {"data_type", qint64(r.data_type)},
            {"user_data", hex(r.user_data)},      {"hosts", hex(r.hosts)},
            {"session_id_0", words(r.session_id_0)}, {"session_id_1", words(r.session_id_1)},
            {"user_data_2", hex(r.user_data_2)}};
}

// The id is held here as two words, id_hi and id_lo, each small enough for a JSON number; the
// record below has a single id and writes it as text.
QJsonObject toJson(const Qeb::MailboxStatus2& r)
{
    return {{"status", qint64(r.status)}, {"from", hex(r.from)},       {"subject", hex(r.subject)},
            {"id_hi", qint64(r.id_hi)},   {"id_lo", qint64(r.id_lo)}};
}

QJsonObject toJson(const Qeb::UserBlogStatus& r)
{
    return {{"flags", qint64(r.flags)},         {"user", hex(r.user)}, {"id", QString::number(r.id)},
            {"time", qint64(r.time)},           {"text", hex(r.text)}, {"originator", hex(r.originator)}};
}

QJsonObject toJson(const Qeb::MpopSession& r)
{
    return {{"status", qint64(r.status)}, {"session", hex(r.session)}};
}

QJsonObject toJson(const Qeb::UserExtStatus& r)
{
    return {{"from", hex(r.from)}, {"items", hexList(r.items)}};
}

QJsonObject toJson(const Qeb::VoipSession& r)
{
    return {{"strings", hexList(r.strings)}};
}

QJsonObject toJson(const Qeb::UdpMedia& r)
{
    return {{"peer", hex(r.peer)},
            {"session_id", qint64(r.session_id)},
            {"session_guid", hex(r.session_guid)},
            {"session_guid_2", hex(r.session_guid_2)},
            {"call_type", qint64(r.call_type)},
            {"call_data", hex(r.call_data)},
            {"stun_servers", hex(r.stun_servers)},
            {"udp_relays", hex(r.udp_relays)},
            {"tcp_relays", hex(r.tcp_relays)}};
}

QJsonObject toJson(const Qeb::UdpMediaAck& r)
{
    return {{"peer", hex(r.peer)}, {"status", qint64(r.status)}, {"session_guid", hex(r.session_guid)}, {"json", hex(r.json)}};
}

// Joins two readings of the same body: list supplies the decoded groups and contacts, records the
// masks and the bytes of each record. The comparison therefore covers both readers at once.
QJsonObject toJson(const Qeb::ContactList& list, const Qeb::ContactListRecords& records)
{
    QJsonArray groups;
    for (const auto& g : list.groups())
        groups.append(QJsonObject{{"flags", qint64(g.flags)}, {"name", hexOf(g.name)}});
    QJsonArray contacts;
    for (const auto& c : list.contacts()) {
        contacts.append(QJsonObject{{"flags", qint64(c.flags)},
                                    {"group", qint64(c.group)},
                                    {"address", hexOf(c.address)},
                                    {"nickname", hexOf(c.nickname)},
                                    {"server_flags", qint64(c.server_flags)},
                                    {"status", qint64(c.status)},
                                    {"phones", hexOf(c.phones)},
                                    {"status_uri", hexOf(c.status_uri)},
                                    {"status_title", hexOf(c.status_title)},
                                    {"status_desc", hexOf(c.status_desc)},
                                    {"features", qint64(c.features)},
                                    {"user_agent", hexOf(c.user_agent)},
                                    {"post_id", QString::number(c.post_id)},
                                    {"post_time", qint64(c.post_time)},
                                    {"post_text", hexOf(c.post_text)},
                                    {"music_track", hexOf(c.music_track)},
                                    {"post_extra", hexOf(c.post_extra)},
                                    {"string_set", hexList(c.string_set.items())}});
    }
    return {{"status", qint64(list.status())},
            {"groups", groups},
            {"contacts", contacts},
            {"group_mask", hex(records.group_mask)},
            {"contact_mask", hex(records.contact_mask)},
            {"group_records", hexList(records.groups)},
            {"contact_records", hexList(records.contacts)}};
}

namespace {

// The reader's answer in `ok`; its record only when `withRecord`.
QJsonObject readCurrentAs(Qeb::AgentConnection& conn, bool& ok, bool withRecord)
{
    // Set first because the default branch below reads nothing: a type without a reader gives an
    // empty object and leaves ok true.
    ok = true;
    using namespace Qeb;
    // The record comes in by value as a fresh struct, and its type picks the toJson overload.
    // Without withRecord the reader still fills it, but no JSON is made from it, which is the work
    // readCurrentOnly saves.
    const auto read = [&](auto record, auto reader) {
        ok = (conn.*reader)(record);
        return withRecord ? toJson(record) : QJsonObject();
    };
    // The parameter type is spelled out because these readers fill a bare number, which no toJson
    // overload takes.
    const auto readStatus = [&](bool (AgentConnection::*reader)(std::uint32_t&)) {
        std::uint32_t value = 0;
        ok = (conn.*reader)(value);
        return withRecord ? status(value) : QJsonObject();
    };
    switch (conn.currentMessageType()) {
    case VESK_CS_CONTACT_LIST2: {
        // The contact list is read twice from one body, so the body is copied before the first
        // reader moves through it.
        const VeskByteStream body(conn.currentBody());
        ContactList list;
        ContactListRecords records;
        ok = conn.readContactList(list);
        // Puts the unread body back; without this the second reader would start where the first
        // one stopped.
        conn.currentBody().assign(body);
        // The call stands left of && so that the second reader runs even after the first has
        // failed, while ok still ends false if either did.
        ok = conn.readContactList(records) && ok;
        return withRecord ? toJson(list, records) : QJsonObject();
    }
    case VESK_CS_MESSAGE_ACK: return read(MessageAck{}, &AgentConnection::readMessageAck);
    case VESK_CS_USER_STATUS: return read(UserStatus{}, &AgentConnection::readUserStatus);
    case VESK_CS_USER_INFO: return read(AccountInfo{}, &AgentConnection::readUserInfo);
    case VESK_CS_OFFLINE_MESSAGE_ACK: return read(OfflineMessageAck{}, &AgentConnection::readOfflineMessageAck);
    case VESK_CS_ANKETA_INFO: return read(AnketaInfo{}, &AgentConnection::readAnketaInfo);
    case VESK_CS_MESSAGE_STATUS: return readStatus(&AgentConnection::readMessageStatus);
    case VESK_CS_SMS_ACK: return readStatus(&AgentConnection::readSmsAck);
    case VESK_CS_MAILBOX_STATUS: return readStatus(&AgentConnection::readMailboxStatus);
    case VESK_CS_PUT_UA_DATA_STATUS: return readStatus(&AgentConnection::readPutUaDataStatus);
    case VESK_CS_ADD_CONTACT_ACK:
    case VESK_CS_MODIFY_CONTACT_ACK: return read(ContactAck{}, &AgentConnection::readContactAck);
    // The reader fills a plain byte stream and not a record struct, so the object is built by
    // hand; the alerts below do the same with a vector.
    case VESK_CS_AUTHORIZE_ACK: {
        TolvaneByteStream contact;
        ok = conn.readAuthorizeAck(contact);
        return withRecord ? QJsonObject{{"contact", hex(contact)}} : QJsonObject();
    }
    case VESK_CS_FILE_TRANSFER: return read(FileTransfer{}, &AgentConnection::readFileTransfer);
    case VESK_CS_FILE_TRANSFER_ACK: return read(FileTransferAck{}, &AgentConnection::readFileTransferAck);
    case VESK_CS_PROXY_ACK: return read(ProxyAck{}, &AgentConnection::readProxyAck);
    case VESK_CS_MAILBOX_STATUS_2: return read(MailboxStatus2{}, &AgentConnection::readMailboxStatus2);
    case VESK_CS_USER_BLOG_STATUS: return read(UserBlogStatus{}, &AgentConnection::readUserBlogStatus);
    case VESK_CS_MPOP_SESSION: return read(MpopSession{}, &AgentConnection::readMpopSession);
    case VESK_CS_ALERTS: {
        std::vector<VeskByteStream> items;
        ok = conn.readAlerts(items);
        return withRecord ? QJsonObject{{"items", hexList(items)}} : QJsonObject();
    }
    case VESK_CS_USER_EXT_STATUS: return read(UserExtStatus{}, &AgentConnection::readUserExtStatus);
    case VESK_CS_VOIP_SESSION: return read(VoipSession{}, &AgentConnection::readVoipSession);
    case VESK_CS_UDP_MEDIA: return read(UdpMedia{}, &AgentConnection::readUdpMedia);
    case VESK_CS_UDP_MEDIA_ACK: return read(UdpMediaAck{}, &AgentConnection::readUdpMediaAck);
    default: return {};
    }
}

}  // namespace

QJsonObject readCurrent(Qeb::AgentConnection& conn, bool& ok)
{
    return readCurrentAs(conn, ok, true);
}

// Goes through the same switch as readCurrent, so the two cannot disagree about which reader a
// type gets.
bool readCurrentOnly(Qeb::AgentConnection& conn)
{
    bool ok = true;
    readCurrentAs(conn, ok, false);
    return ok;
}

// Sorted keys and no whitespace make equal objects give equal strings, so gtest can compare and
// print them.
std::string compactJson(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace imctest
