// Every sender's packet decoded by the test server on a live session, and the
// places where what goes on the wire differs from the catalogue: the senders
// and readers hold there, since they are what a peer speaks.
#include "OnlineSession.h"
#include "RecordJson.h"

#include "ImClient/AgentMessage.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/ContactList.h"
#include "ImClient/QebWireValues.h"
#include "Platform/StringData.h"
#include "ImClient/TextConversion.h"
#include "ImClient/VeskMessageTypes.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>
#include <memory>
#include <sstream>

using namespace imctest;
using namespace Qeb;

namespace {

// One row of the table: a send to make and what the server must report for it. send returns
// whether the connection accepted the packet; seq receives the sequence number in the rows that
// pass it on, and the others leave it alone. expected must hold every field the server decodes and
// no more, since the two objects are compared whole.
struct Sent {
    const char* name;
    std::uint32_t type;
    std::function<bool(AgentConnection&, std::uint32_t* seq)> send;
    QJsonObject expected;  // the fields the server decodes
    // The digits are in wire order, low byte first. In the members-added row 16000000 is 22, the
    // bytes that follow: 4 for the type 3, 4 for the list's length and 14 for the list. The list
    // is a count of 2 and two strings of 5 bytes, each a length of 1 and a letter.
    const char* bodyEnd = "";  // hex the body must end with, where the layout is an edge case
};

ByteList byteList(std::initializer_list<const char*> items)
{
    ByteList out;
    for (const char* item : items)
        out.emplace_back(bytes(item));
    return out;
}

// flags and type are independent here: the sender adds the conference block by the type, not by a
// flag. The plain row uses 255 and gets no block, while type 0 without flag 0x400000 still gets
// one, as a test below shows.
OutgoingMessage chat(std::uint32_t flags, std::uint32_t type, ByteList members = {})
{
    OutgoingMessage m;
    m.flags = flags;
    m.to = bytes("ivan@zorq.test");
    m.message = utf16(QStringLiteral("Привет"));
    m.rtf_message = bytes("eJwr");
    m.multichat_type = type;
    m.multichat_members = std::move(members);
    return m;
}

// The decoded form of what chat() fills in, so the literals in both must change together. The
// conference fields are left for each row to add through with().
QJsonObject chatFields(std::uint32_t flags)
{
    return {{"flags", qint64(flags)}, {"to", hex("ivan@zorq.test")}, {"message", hexUtf16(QStringLiteral("Привет"))},
            {"rtf_message", hex("eJwr")}};
}

QJsonObject with(QJsonObject o, const QJsonObject& more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

AddContactRequest addContact(std::uint32_t flags, ByteList members)
{
    AddContactRequest r;
    r.flags = flags;
    r.group_id = 2;
    r.contact = bytes("77@chat.zorq.test");
    r.name = utf16(QStringLiteral("Беседа"));
    r.phone = bytes("+7123,+7456");
    r.message = utf16(QStringLiteral("Добавь меня"));
    r.actions = 1;
    r.members = std::move(members);
    return r;
}

// Mirrors the literals of addContact(). It has no members key: the row without members expects the
// server to report none, and the row with members adds the key itself.
QJsonObject addContactFields(std::uint32_t flags)
{
    return {{"flags", qint64(flags)},
            {"group_id", 2},
            {"contact", hex("77@chat.zorq.test")},
            {"name", hexUtf16(QStringLiteral("Беседа"))},
            {"phone", hex("+7123,+7456")},
            {"message", hexUtf16(QStringLiteral("Добавь меня"))},
            {"actions", 1}};
}

// Gives an array of [code, value] arrays and not an object, since the order of the pairs on the
// wire is part of what is compared and an object would sort its keys.
QJsonArray pairs(std::initializer_list<std::pair<int, QString>> items)
{
    QJsonArray out;
    for (const auto& [code, value] : items)
        out.append(QJsonArray{code, value});
    return out;
}

SearchRequest search(std::function<void(SearchRequest&)> fill)
{
    SearchRequest r;
    fill(r);
    return r;
}

UdpMedia invitation()
{
    UdpMedia m;
    m.peer = bytes("olga@zorq.test");
    m.session_id = 77;
    m.session_guid = bytes("guid-7");
    m.call_type = 2;
    m.call_data = bytes("{\"v\":1}");
    m.stun_servers = bytes("stun:192.0.2.9:3478");
    m.udp_relays = bytes("udp:192.0.2.10");
    m.tcp_relays = bytes("tcp:192.0.2.11");
    return m;
}

UdpMediaAck answer(const char* json)
{
    UdpMediaAck a;
    a.peer = bytes("olga@zorq.test");
    a.session_guid = bytes("guid-7");
    a.session_id = 77;
    a.status = 1;
    a.json = bytes(json);
    return a;
}

// With cancelled set the body ends in a string of 10 bytes, the text 0x00000001, which the last
// row checks through bodyEnd.
TalkSuccess stats(bool cancelled, uint32_t flags = 0x12, bool initiator = true)
{
    TalkSuccess t;
    t.session_id = 77;
    t.flags = flags;
    t.opponent = bytes("olga@zorq.test");
    t.duration = 61;
    t.initiator = initiator;
    t.cancelled = cancelled;
    return t;
}

FileTransferAck transferAck()
{
    FileTransferAck a;
    a.status = 0;
    a.to_from = bytes("ivan@zorq.test");
    a.id_request = 9;
    return a;
}

// The last word of session_id_1 has every bit set, so a word taken as signed on the way would show
// as -1 instead of 4294967295.
ProxyAck proxyAck()
{
    ProxyAck a;
    a.status = 1;
    a.to_from = bytes("ivan@zorq.test");
    a.id_request = 10;
    a.data_type = 2;
    a.user_data = utf16(QStringLiteral("файлы"));
    a.hosts = bytes("192.0.2.3:2041");
    a.session_id_0 = {1, 2};
    a.session_id_1 = {3, 0xFFFFFFFF};
    a.user_data_2 = bytes("tail");
    return a;
}

// The rows in the order they are sent. Tests find packets by position, so order and number matter:
// the whole list must line up with rowPackets, the ADD_CONTACT row without members and the search
// by fields must each be the second of their type, and the clearing for everyone the first of its
// type. There must be one SMS row, because SetUpTestSuite waits for two SMS packets, that row's
// and its own. Another row of one of these types means changing the counts that go with it.
const std::vector<Sent>& table()
{
    static const std::vector<Sent> rows = {
        {"plain message", VESK_CS_MESSAGE, [](auto& c, auto* s) { return c.sendMessage(chat(0x80, 255), s); },
         chatFields(0x80)},
        {"conference message", VESK_CS_MESSAGE, [](auto& c, auto* s) { return c.sendMessage(chat(0x400004, 0), s); },
         with(chatFields(0x400004), {{"multichat_type", 0}}), "0400000000000000"},
        {"member-list request", VESK_CS_MESSAGE, [](auto& c, auto* s) { return c.sendMessage(chat(0x400004, 1), s); },
         with(chatFields(0x400004), {{"multichat_type", 1}})},
        {"members added", VESK_CS_MESSAGE,
         [](auto& c, auto* s) { return c.sendMessage(chat(0x400004, 3, byteList({"a", "b"})), s); },
         with(chatFields(0x400004), {{"multichat_type", 3}, {"multichat_members", QJsonArray{hex("a"), hex("b")}}}),
         "16000000" "03000000" "0e000000" "02000000" "0100000061" "0100000062"},
        {"members removed", VESK_CS_MESSAGE,
         [](auto& c, auto* s) { return c.sendMessage(chat(0x400004, 8, byteList({"b@zorq.test"})), s); },
         with(chatFields(0x400004), {{"multichat_type", 8}, {"multichat_members", QJsonArray{hex("b@zorq.test")}}})},
        {"sms", VESK_CS_SMS,
         [](auto& c, auto* s) { return c.sendSms(0, bytes("+79161234567"), utf16(QStringLiteral("тест")), s); },
         {{"flags", 0}, {"phone", hex("+79161234567")}, {"message", hexUtf16(QStringLiteral("тест"))}}},
        {"authorize", VESK_CS_AUTHORIZE,
         [](auto& c, auto*) { return c.sendAuthorize(TolvaneByteStream(QebStringUsingEncoding(QStringLiteral("олег@zorq.test"), Encoding::Windows1251))); },
         {{"contact", hexCp1251(QStringLiteral("олег@zorq.test"))}}},
        {"add conference with members", VESK_CS_ADD_CONTACT,
         [](auto& c, auto* s) { return c.sendAddContact(addContact(0x80, byteList({"a@zorq.test", "b@zorq.test"})), s); },
         with(addContactFields(0x80), {{"members", QJsonArray{hex("a@zorq.test"), hex("b@zorq.test")}}})},
        {"add conference without members", VESK_CS_ADD_CONTACT,
         [](auto& c, auto* s) { return c.sendAddContact(addContact(0x80, {}), s); }, addContactFields(0x80)},
        {"modify contact", VESK_CS_MODIFY_CONTACT,
         [](auto& c, auto* s) {
             ModifyContactRequest r;
             r.id = 65536;
             r.flags = 0x4;
             r.group_id = 3;
             r.contact = bytes("ivan@zorq.test");
             r.name = utf16(QStringLiteral("Ваня"));
             r.phone = bytes("+7123");
             return c.sendModifyContact(r, s);
         },
         {{"id", 65536}, {"flags", 4}, {"group_id", 3}, {"contact", hex("ivan@zorq.test")},
          {"name", hexUtf16(QStringLiteral("Ваня"))}, {"phone", hex("+7123")}}},
        {"file transfer refused", VESK_CS_FILE_TRANSFER_ACK,
         [](auto& c, auto*) { return c.sendFileTransferAck(transferAck()); }, toJson(transferAck())},
        {"proxy answer", VESK_CS_PROXY_ACK, [](auto& c, auto*) { return c.sendProxyAck(proxyAck()); },
         toJson(proxyAck())},
        {"receipt", VESK_CS_MESSAGE_RECV, [](auto& c, auto*) { return c.sendMessageRecv(bytes("ivan@zorq.test"), 0x2A); },
         {{"from", hex("ivan@zorq.test")}, {"msg_id", 0x2A}}},
        {"delete offline message", VESK_CS_DELETE_OFFLINE_MESSAGE,
         [](auto& c, auto*) { return c.sendDeleteOfflineMessage({0x11223344, 0x55667788}); },
         {{"uidl", QJsonArray{0x11223344, 0x55667788}}}},
        {"search by e-mail", VESK_CS_WP_REQUEST,
         [](auto& c, auto*) {
             // Once the e-mail parts are set the other criteria stay off the wire: nickname and
             // online_only are filled here, yet the expected pairs are codes 0 and 1 alone.
             return c.sendWpRequest(search([](SearchRequest& r) {
                 r.email_user = bytes("ivan");
                 r.email_domain = bytes("zorq.test");
                 r.nickname = bytes("ignored");
                 r.online_only = true;
             }));
         },
         {{"pairs", pairs({{0, hex("ivan")}, {1, hex("zorq.test")}})}}},
        {"search by fields", VESK_CS_WP_REQUEST,
         [](auto& c, auto*) {
             // Numbers travel as decimal text, so city 4660 is "4660". age_from is not set, yet
             // pair 7 goes out as "0" beside age_to in pair 8, and online_only makes the last
             // pair, 9.
             return c.sendWpRequest(search([](SearchRequest& r) {
                 r.nickname = utf16(QStringLiteral("Ваня"));
                 r.last_name = utf16(QStringLiteral("Петров"));
                 r.sex = 2;
                 r.age_to = 30;
                 r.city = 4660;
                 r.zodiac = 5;
                 r.param13 = 3;
                 r.param14 = 4;
                 r.country = 24;
                 r.online_only = true;
             }));
         },
         {{"pairs", pairs({{2, hexUtf16(QStringLiteral("Ваня"))}, {4, hexUtf16(QStringLiteral("Петров"))},
                           {5, hex("2")}, {7, hex("0")}, {8, hex("30")}, {11, hex("4660")}, {12, hex("5")},
                           {14, hex("4")}, {13, hex("3")}, {15, hex("24")}, {9, hex("1")}})}}},
        {"search values out of range", VESK_CS_WP_REQUEST,
         [](auto& c, auto*) {
             // Sex 3 and both ages of 100 are dropped without refusing the request, so only the
             // first name, code 3, is left.
             return c.sendWpRequest(search([](SearchRequest& r) {
                 r.first_name = utf16(QStringLiteral("Оля"));
                 r.sex = 3;
                 r.age_from = 100;
                 r.age_to = 100;
             }));
         },
         {{"pairs", pairs({{3, hexUtf16(QStringLiteral("Оля"))}})}}},
        {"web session request", VESK_CS_GET_MPOP_SESSION, [](auto& c, auto*) { return c.sendGetMpopSession(); }, {}},
        {"micro-post", VESK_CS_CHANGE_USER_BLOG_STATUS,
         [](auto& c, auto*) { return c.sendChangeUserBlogStatus(1, utf16(QStringLiteral("пост")), 2 + (1ull << 32)); },
         {{"flags", 1}, {"text", hexUtf16(QStringLiteral("пост"))}, {"id_lo", 2}, {"id_hi", 1}}},
        {"clear location for everyone", VESK_CS_CLEAR_USER_EXT_STATUS,
         [](auto& c, auto*) { return c.sendClearUserExtStatus({}, bytes("geo-point")); },
         {{"recipients", QJsonArray{}}, {"type", hex("geo-point")}}},
        {"clear location for some", VESK_CS_CLEAR_USER_EXT_STATUS,
         [](auto& c, auto*) { return c.sendClearUserExtStatus(byteList({"ivan@zorq.test"}), bytes("geo-point")); },
         {{"recipients", QJsonArray{hex("ivan@zorq.test")}}, {"type", hex("geo-point")}}},
        {"call session request", VESK_CS_VOIP_SESSION_REQUEST, [](auto& c, auto*) { return c.requestVoipSession(); }, {}},
        {"call invitation", VESK_CS_UDP_MEDIA, [](auto& c, auto*) { return c.sendUdpMedia(invitation()); },
         {{"peer", hex("olga@zorq.test")}, {"session_id", 77}, {"session_guid", hex("guid-7")}, {"call_type", 2},
          {"call_data", hex("{\"v\":1}")}, {"stun_servers", hex("stun:192.0.2.9:3478")},
          {"udp_relays", hex("udp:192.0.2.10")}, {"tcp_relays", hex("tcp:192.0.2.11")}}},
        {"call answer with payload", VESK_CS_UDP_MEDIA_ACK, [](auto& c, auto*) { return c.sendUdpMediaAck(answer("{}")); },
         {{"peer", hex("olga@zorq.test")}, {"status", 1}, {"session_id", 77}, {"session_guid", hex("guid-7")},
          {"json", hex("{}")}}},
        {"call answer without payload", VESK_CS_UDP_MEDIA_ACK,
         [](auto& c, auto*) { return c.sendUdpMediaAck(answer("")); },
         {{"peer", hex("olga@zorq.test")}, {"status", 1}, {"session_id", 77}, {"session_guid", hex("guid-7")},
          {"json", ""}}},
        {"call statistics", VESK_CS_TALK_SUCCESS, [](auto& c, auto*) { return c.sendTalkSuccess(stats(false)); },
         {{"session_id", 77}, {"flags", 0x12}, {"initiator", true}, {"opponent", hex("olga@zorq.test")},
          {"duration", 61}, {"cancelled", false}}},
        // The flags of a call reach into the top byte beside the initiator bit.
        {"statistics of the caller", VESK_CS_TALK_SUCCESS,
         [](auto& c, auto*) { return c.sendTalkSuccess(stats(false, 0x2808400, true)); },
         {{"session_id", 77}, {"flags", 0x2808400}, {"initiator", true}, {"opponent", hex("olga@zorq.test")},
          {"duration", 61}, {"cancelled", false}}},
        {"statistics of the callee", VESK_CS_TALK_SUCCESS,
         [](auto& c, auto*) { return c.sendTalkSuccess(stats(false, 0x12010400, false)); },
         {{"session_id", 77}, {"flags", 0x12010400}, {"initiator", false}, {"opponent", hex("olga@zorq.test")},
          {"duration", 61}, {"cancelled", false}}},
        {"cancelled call statistics", VESK_CS_TALK_SUCCESS, [](auto& c, auto*) { return c.sendTalkSuccess(stats(true)); },
         {{"session_id", 77}, {"flags", 0x12}, {"initiator", true}, {"opponent", hex("olga@zorq.test")},
          {"duration", 61}, {"cancelled", true}},
         "0a000000" "30783030303030303031"},
    };
    return rows;
}

// Rows of these four types pass their seq pointer on to the sender; the other rows leave a 0 in
// sequences, which must not be compared with the packet's seq. A new row that passes the pointer
// needs its type here to be checked.
constexpr bool sendsSequence(std::uint32_t type)
{
    return type == VESK_CS_MESSAGE || type == VESK_CS_SMS || type == VESK_CS_ADD_CONTACT || type == VESK_CS_MODIFY_CONTACT;
}

// A raw statistics block as the login carries it: u32 tag, a kind byte, a value.
const char kStatBlock[] = "\x30\x00\x00\x00\x02\x07\x00\x00\x00";

// The tests share one session, and most of them only look at what it has collected by the end of
// SetUpTestSuite. The test of the message's conference part sends one more packet, so the rows'
// packets are copied to rowPackets beforehand and do not depend on the order in which the tests
// run.
class OnTheWire : public ::testing::Test {
protected:
    // One session for the suite: the client sends every row once, in order
    // (queued and immediate packets share one FIFO), and the server sends its
    // reader cases for the disagreements below.
    static void SetUpTestSuite()
    {
        session = std::make_unique<OnlineSession>();
        // The block has to be in place before start(), which sends the login that carries it.
        // sizeof less 1 gives its 9 bytes without the literal's closing zero; strlen would stop at
        // the zero after 0x30.
        session->conn.userInfo().stat_data.writeBytes(kStatBlock, sizeof kStatBlock - 1);
        ASSERT_TRUE(session->start(QStringLiteral("ack,wait:0x1006:1,cases")));
        for (const Sent& row : table()) {
            std::uint32_t seq = 0;
            accepted.push_back(row.send(session->conn, &seq));
            sequences.push_back(seq);
        }
        // The last row without an out-parameter leaves its sequence in the connection.
        session->conn.sendSms(0, bytes("+7"), bytes(""));
        // Makes sequences one longer than table(), so its last entry belongs to this extra SMS and
        // not to a row.
        sequences.push_back(session->conn.lastSequence());
        // The extra SMS is sent last and the packets keep their order, so once the second SMS is
        // logged the rows before it are logged too. The end of the reader cases is a separate
        // condition, as it depends on the server's sending and not on the client's.
        ASSERT_TRUE(session->waitFor([] {
            return session->server.packets(VESK_CS_SMS).size() == 2 && !session->server.events(QStringLiteral("cases_sent")).empty();
        }));
        // What the rows sent, before any test sends more.
        rowPackets = sentPackets();
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(session->server.failures(), QStringList());
        session.reset();
    }

    // The client's packets after the login, in the order sent.
    static std::vector<QJsonObject> sentPackets()
    {
        std::vector<QJsonObject> out;
        for (const auto& p : session->server.events(QStringLiteral("packet"))) {
            const auto type = std::uint32_t(p[QLatin1String("type")].toInteger());
            // Login and status packets would shift the positions that line up with the table, and
            // so would a ping logged between two rows.
            if (type != VESK_CS_PING && type != VESK_CS_HELLO && type != VESK_CS_CAPABILITIES && type != VESK_CS_LOGIN3
                && type != VESK_CS_CHANGE_STATUS)
                out.push_back(p);
        }
        return out;
    }
    static QByteArray body(const QJsonObject& event)
    {
        return QByteArray::fromHex(event[QLatin1String("body")].toString().toLatin1());
    }
    // Gives the body the server logged for a reader case. An unknown name marks the test as failed
    // but does not stop it: the caller goes on with an empty body.
    static QByteArray caseBody(const char* name)
    {
        for (const auto& c : session->server.events(QStringLiteral("case")))
            if (c[QLatin1String("name")].toString() == QLatin1String(name))
                return body(c);
        ADD_FAILURE() << "no case " << name;
        return {};
    }
    // The body as the catalogue-driven model reads it.
    static std::unique_ptr<AgentMessage> asCatalogue(std::uint32_t type, const QByteArray& b)
    {
        // b is the body alone, with no packet header. A body that ends before the catalogue's
        // layout does still gives a message, whose remaining fields have no value; several tests
        // below rest on this.
        return AgentMessageFactory::instance().createMessage(type, b.constData(), std::size_t(b.size()));
    }

    static inline std::unique_ptr<OnlineSession> session;
    static inline std::vector<QJsonObject> rowPackets;
    static inline std::vector<bool> accepted;
    static inline std::vector<std::uint32_t> sequences;
};

// A field without a string and a field with an empty one both give an empty array; hasValue() is
// the way to tell a missing value.
QByteArray stringValue(const IMC::MessageFieldHolder& field)
{
    const IMC::StringData* s = field.string();
    return s && s->length() ? QByteArray(reinterpret_cast<const char*>(s->data()), s->length()) : QByteArray();
}

}  // namespace

TEST_F(OnTheWire, EverySenderAsTheServerDecodesIt)
{
    const auto& packets = rowPackets;
    // The one extra packet is the SMS sent after the rows. ASSERT ends the test on a different
    // count, since the loop indexes packets by row.
    ASSERT_EQ(packets.size(), table().size() + 1);
    for (std::size_t i = 0; i < table().size(); ++i) {
        const Sent& row = table()[i];
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(accepted[i]);
        EXPECT_EQ(std::uint32_t(packets[i][QLatin1String("type")].toInteger()), row.type);
        EXPECT_EQ(compactJson(packets[i][QLatin1String("fields")].toObject()), compactJson(row.expected));
        EXPECT_TRUE(packets[i][QLatin1String("body")].toString().endsWith(QLatin1String(row.bodyEnd)));
        if (sendsSequence(row.type)) {
            EXPECT_EQ(sequences[i], std::uint32_t(packets[i][QLatin1String("seq")].toInteger()));
        }
    }
    EXPECT_EQ(sequences.back(), std::uint32_t(packets.back()[QLatin1String("seq")].toInteger()))
        << "without an out-parameter the sequence stays in the connection";
}

TEST(SendersOffline, RefusedWhenNotOnlineOrTooLong)
{
    AgentConnection idle;
    std::uint32_t seq = 0;
    EXPECT_FALSE(idle.sendMessage(chat(0, 255), &seq)) << "a refused send is not reported as sent";
    EXPECT_FALSE(idle.sendModifyContact(ModifyContactRequest{}));
    EXPECT_FALSE(idle.sendUdpMedia(invitation()));
    // A text the wire cannot carry (16 MiB or more) refuses the packet; nothing throws.
    TolvaneByteStream huge;
    // 0x1000000 is 16,777,216 bytes, exactly 16 MiB, the lowest length that counts as too long.
    // The temporary string lives until the end of the statement, long enough for the write.
    huge.writeBytes(std::string(0x1000000, 'x').data(), 0x1000000);
    bool sent = true;
    EXPECT_NO_THROW(sent = idle.sendSms(0, bytes("+7"), huge));
    EXPECT_FALSE(sent);
}

// --- where the wire and the catalogue differ ---

TEST_F(OnTheWire, HelloGoesOutEmpty)
{
    const auto hello = session->server.packets(VESK_CS_HELLO);
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_TRUE(body(hello[0]).isEmpty());
    const auto message = asCatalogue(VESK_CS_HELLO, body(hello[0]));
    ASSERT_EQ(message->fieldCount(), 2u) << "the catalogue lists flags and ping_timeout_seconds";
    EXPECT_FALSE(message->field("flags").hasValue());
    EXPECT_FALSE(message->field("ping_timeout_seconds").hasValue());
}

TEST_F(OnTheWire, LoginCarriesTheStatisticsBlockRawWithoutLength)
{
    const auto login = session->server.packets(VESK_CS_LOGIN3);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_TRUE(body(login[0]).endsWith(QByteArray(kStatBlock, sizeof kStatBlock - 1)));
    // The catalogue's stat_id u32 and stat_data LPS misread the raw block.
    const auto message = asCatalogue(VESK_CS_LOGIN3, body(login[0]));
    EXPECT_EQ(message->field("stat_id").uint32Value(), 0x30u) << "the block's first tag";
    // After the tag the block goes on 02 07 00 00 00. Read as a length-prefixed string, its first
    // four bytes are the length 0x702, or 1794, with one byte left, so stat_data cannot come out
    // as these 5 bytes. sizeof is 10, less 4 for the tag and 1 for the closing zero.
    EXPECT_NE(stringValue(message->field("stat_data")), QByteArray(kStatBlock + 4, sizeof kStatBlock - 5));
}

TEST_F(OnTheWire, ClearExtendedStatusLeadsWithAWord)
{
    const auto packets = session->server.packets(VESK_CS_CLEAR_USER_EXT_STATUS);
    ASSERT_EQ(packets.size(), 2u);
    // packets[0] is the clearing for everyone: the word 1, then a recipient set of length 4 that
    // holds only its count, 0.
    EXPECT_TRUE(body(packets[0]).startsWith(QByteArray("\x01\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00", 12)));
    // Read as the catalogue's complex set, the leading word becomes the set's length.
    const auto message = asCatalogue(VESK_CS_CLEAR_USER_EXT_STATUS, body(packets[0]));
    EXPECT_NE(stringValue(message->field("type")), QByteArray("geo-point"));
}

TEST_F(OnTheWire, AddContactConferenceBlockFollowsTheMemberList)
{
    const auto packets = session->server.packets(VESK_CS_ADD_CONTACT);
    ASSERT_EQ(packets.size(), 2u);
    // Flag 0x80 without members: the catalogue expects multichat_data, none goes out.
    const QByteArray withoutMembers = body(packets[1]);
    const auto message = asCatalogue(VESK_CS_ADD_CONTACT, withoutMembers);
    // isFieldPresent tells that the flags call for the field, hasValue that the body held it; here
    // the first is true and the second false.
    EXPECT_TRUE(message->isFieldPresent(message->descriptor().fieldIndex("multichat_data")));
    EXPECT_FALSE(message->field("multichat_data").hasValue()) << "the body ends after actions";
    // The model counts 4 bytes more than were sent: the length word of a multichat_data that is
    // empty.
    EXPECT_EQ(message->serializedSize(), std::uint32_t(withoutMembers.size()) + 4);
}

TEST_F(OnTheWire, MessageConferencePartFollowsTheTypeNotTheFlag)
{
    AgentConnection& conn = session->conn;
    // Taken before the send, because the rows have already logged packets of this type; once the
    // count has passed it, back() is the new packet.
    const std::size_t before = session->server.packets(VESK_CS_MESSAGE).size();
    ASSERT_TRUE(conn.sendMessage(chat(0x80, 0)));  // a conference part without flag 0x400000
    ASSERT_TRUE(session->waitFor([&] { return session->server.packets(VESK_CS_MESSAGE).size() > before; }));
    const QByteArray b = body(session->server.packets(VESK_CS_MESSAGE).back());
    const auto message = asCatalogue(VESK_CS_MESSAGE, b);
    EXPECT_FALSE(message->field("multichat_data").hasValue());
    // The 8 bytes are the conference block for type 0: a length word of 4 and the type word.
    // Without flag 0x400000 the model stops before it.
    EXPECT_EQ(message->serializedSize() + 8, std::uint32_t(b.size())) << "the block is left over";
}

TEST_F(OnTheWire, FileTransferCarriesAStringWhereTheCatalogueHasALength)
{
    const QByteArray b = caseBody("file_transfer");
    const auto message = asCatalogue(VESK_CS_FILE_TRANSFER, b);
    // The model takes the string's length prefix as a plain number and then reads the next field
    // from the string's own text, which is why the file name below does not come out.
    EXPECT_EQ(message->field("files_desc_len").uint32Value(), 3u) << "the string's length";
    EXPECT_NE(stringValue(message->field("file_name")), QByteArray::fromHex(hexUtf16(QStringLiteral("фото.jpg")).toLatin1()));
}

TEST_F(OnTheWire, ReceivedConferenceKindsEightAndNineAreNotInTheCatalogue)
{
    for (const char* name : {"message_conf8", "message_conf9"}) {
        SCOPED_TRACE(name);
        const auto ack = asCatalogue(VESK_CS_MESSAGE_ACK, caseBody(name));
        // multichat_data is a string that holds a further record, so it is cut out first and then
        // parsed under a type of its own.
        const QByteArray payload = stringValue(ack->field("multichat_data"));
        ASSERT_FALSE(payload.isEmpty());
        const auto nested = asCatalogue(VESK_FAKE_MULTICHAT_RECEIVED_DATA, payload);
        std::vector<std::string> present;
        for (std::size_t i = 0; i < nested->fieldCount(); ++i)
            if (nested->field(i).hasValue())
                present.push_back(nested->descriptor().field(i).name());
        EXPECT_EQ(present, (std::vector<std::string>{"multichat_data_type", "multichat_nick"}));
        EXPECT_LT(nested->serializedSize(), std::uint32_t(payload.size())) << "the sender and members stay unread";
    }
}

TEST_F(OnTheWire, SearchPairsGoOutInTheSendersOrder)
{
    // The sender puts code 14 before 13; the catalogue's search parameters
    // keep ascending keys.
    const auto packets = session->server.packets(VESK_CS_WP_REQUEST);
    ASSERT_EQ(packets.size(), 3u);
    const QByteArray b = body(packets[1]);
    const auto message = asCatalogue(VESK_CS_WP_REQUEST, b);
    // write() puts a header before the body, so kVeskHeaderSize bytes are taken off in both
    // checks. packets[1] is the search by fields; its rewritten body has the same size but other
    // bytes, because pairs 13 and 14 change places.
    std::ostringstream rewritten;
    message->write(rewritten);
    EXPECT_EQ(rewritten.str().size() - kVeskHeaderSize, std::size_t(b.size())) << "the same pairs";
    EXPECT_NE(QByteArray::fromStdString(rewritten.str().substr(kVeskHeaderSize)), b);
}
