// The SNAC services of an online session against tests/servers/oscar_server.py:
// the peer encodes the packets for the readers with its own codec
// (oscar_snac.CASES) and takes every sent SNAC apart field by field.
#include "OscarClient/Connection/OscarConnection.h"
#include "OscarClient/Connection/OscarSnacRecords.h"
#include "OscarServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTest>

#include <functional>

using namespace oscartest;
using OSCAR::Encoding;

namespace {

const QString kSnacPassword = QStringLiteral("secret");

QString hex(const TolvaneByteStream& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length()).toHex());
}

QString text(const TolvaneByteStream& bytes, Encoding encoding = Encoding::Windows1251)
{
    return OSCAR::stringWithOSCARString(bytes, encoding);
}

OSCARByteStream bytes(const QString& s, Encoding encoding = Encoding::Windows1251)
{
    OSCARByteStream out;
    OSCARByteStream::TakeBytes(out, OSCAR::OSCARStringUsingEncoding(s, encoding));
    return out;
}

OSCARByteStream filled(std::size_t n)
{
    OSCARByteStream out;
    for (std::size_t i = 0; i < n; ++i)
        out.writeUInt8('x');
    return out;
}

const char* encodingName(Encoding e)
{
    switch (e) {
    case Encoding::Windows1251:
        return "cp1251";
    case Encoding::Utf8:
        return "utf8";
    case Encoding::Utf16BE:
        return "utf16";
    case Encoding::Ascii:
        return "ascii";
    }
    return "?";
}

// Reads every SNAC the connection passes on with the reader for its type and
// keeps a one-line summary of what the reader made of it.
struct ReaderLog final : ImConnectionDelegate {
    explicit ReaderLog(OSCAR::OscarConnection& conn) : conn(conn) {}
    void onMessageReceived(IMC::ImMessage*) override
    {
        // Type 0x0118 leaves no line. Anything else adds exactly one, even a refused or unhandled
        // packet, which keeps line i matched to case i in the readers' test.
        if (conn.messageType() != 0x0118)
            lines.push_back(read());
    }

    // Type and contents both come from the connection, so this has to run inside the callback,
    // while the packet is still the current one. A reader that returns false becomes "malformed",
    // except for 0x1503, whose reader reports failure through its code.
    QString read()
    {
        const QString malformed = QStringLiteral("malformed");
        switch (conn.messageType()) {
        case 0x0407: {
            OSCAR::_oscar_icbm_t m;
            if (!conn.ReadIncomingMessage(m))
                return malformed;
            // Padding to 16 hex digits keeps the leading zero of 0x0102030405060708. The three
            // strings share one arg() call, which fills them in a single pass, so a "%5" inside a
            // name is not taken for a place marker.
            return QStringLiteral("%1 ch%2 %3 %4 [%5]")
                .arg(m.cookie, 16, 16, QLatin1Char('0'))
                .arg(m.channel)
                .arg(text(m.screenName), QLatin1String(encodingName(m.encoding)), text(m.text, m.encoding));
        }
        case 0x030B: {
            OSCAR::_oscar_user_status_t s;
            if (!conn.ReadContactStatus(s))
                return malformed;
            OSCARByteStream hash, statusText;
            // The hash is a fixed 16 bytes. The text is cut by statusTextLength, not by
            // statusItemLength: in status_long_text the latter is 0 while the text has 16
            // characters.
            hash.writeBytes(s.itemHash.data(), 16);
            statusText.writeBytes(s.statusText.data(), s.statusTextLength);
            return QStringLiteral("%1 status=%2 ip=%3 caps=%4 item=%5/%6/%7 hash=%8 text=[%9]")
                .arg(text(s.screenName))
                .arg(s.status, 0, 16)
                .arg(s.ip, 0, 16)
                .arg(s.capabilities.length() / 16)
                .arg(s.statusItemType)
                .arg(s.statusItemFlags)
                .arg(s.statusItemLength)
                .arg(hex(hash), text(statusText, Encoding::Utf8));
        }
        case 0x030C: {
            OSCARByteStream name;
            return conn.ReadContactOffline(name) ? text(name) : malformed;
        }
        case 0x040C: {
            OSCAR::_oscar_msg_ack_t ack;
            if (!conn.ReadMessageAck(ack))
                return malformed;
            return QStringLiteral("%1 %2").arg(ack.cookie, 16, 16, QLatin1Char('0')).arg(text(ack.screenName));
        }
        case 0x130E: {
            std::vector<std::uint16_t> codes;
            if (!conn.ReadSsiAck(codes))
                return malformed;
            QStringList out;
            for (auto c : codes)
                out << QString::number(c, 16);
            return out.join(u',');
        }
        case 0x1503: {
            OSCAR::_oscar_meta_reply_t r;
            // The upper 16 bits hold the type and the lower ones the subtype: 2010/420 is 2010 *
            // 65536 + 420. A refused reply gives code 0 and an empty record, so it prints as "0/0"
            // instead of "malformed".
            const std::uint32_t code = conn.ReadMetaResponse(&r);
            return QStringLiteral("%1/%2 %3 %4 %5 %6 %7 auth=%8 status=%9 gender=%10 age=%11")
                .arg(code >> 16)
                .arg(code & 0xFFFF)
                .arg(r.number)
                .arg(text(r.nickname), text(r.firstName), text(r.lastName), text(r.email))
                .arg(r.authorization)
                .arg(r.status)
                .arg(r.gender)
                .arg(r.age);
        }
        case 0x1306:
            // The reader appends to ssiItems, so this is a running total over the parts: 2 after
            // the first, 3 after the last.
            return conn.ReadSsiList(ssiItems) ? QStringLiteral("items %1").arg(ssiItems.size()) : malformed;
        default:
            return QStringLiteral("unexpected %1").arg(conn.messageType(), 0, 16);
        }
    }

    OSCAR::OscarConnection& conn;
    std::vector<QString> lines;
    std::vector<OSCARByteStream> ssiItems;
    std::vector<QString> errors;
    void onConnectionError(const QString& message, bool) override { errors.push_back(message); }
};

// Each test gets its own connection, log and server. Members are destroyed in reverse order, so
// the log goes before the connection it refers to, and TearDown() disconnects while the log can
// still take callbacks.
class OscarSnac : public ::testing::Test {
protected:
    void TearDown() override
    {
        conn.disconnect();
        EXPECT_EQ(server.failures().join(u'\n').toStdString(), "");
    }

    void startSession(const QString& script)
    {
        // The delegate goes in before connect(), so no early packet is missed; the server starts
        // before prepareFlapLogin(), which needs its port.
        conn.addDelegate(&log);
        ASSERT_TRUE(server.start({QStringLiteral("--bos"), script, QStringLiteral("--password"), kSnacPassword}));
        prepareFlapLogin(conn, server, QStringLiteral("123456789"), kSnacPassword);
        conn.connect();
        // Each script here starts with "setup"; the test body goes on only once the peer has
        // logged that step as done.
        ASSERT_TRUE(zztest::waitFor([&] { return server.count(QStringLiteral("setup_done")) >= 1; }, 8000));
    }

    // The fields the peer decoded from the client's packets of one SNAC type.
    std::vector<QJsonObject> sent(int snac) const
    {
        std::vector<QJsonObject> out;
        for (const auto& p : server.events(QStringLiteral("packet"), QStringLiteral("bos")))
            if (p[QLatin1String("snac")].toInt() == snac)
                out.push_back(p[QLatin1String("fields")].toObject());
        return out;
    }

    OSCAR::OscarConnection conn;
    ReaderLog log{conn};
    OscarServer server;
};

QString compact(const QJsonObject& o)
{
    // QJsonObject keeps its keys sorted, so the expected strings list them alphabetically,
    // whatever order the peer wrote them in.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The peer sends one packet per case in table order, and the log holds one summary per packet, so
// both are compared by index. Refused packets stand among valid ones, which shows that a reader
// giving up leaves the next packet readable.
TEST_F(OscarSnac, ReadersTakeWhatThePeerEncodesAndRefuseMalformedPackets)
{
    // Tails shared by the meta cases. In the last one the number prints as 0 and four empty
    // strings leave the run of five spaces.
    const QString names = QStringLiteral("424242 Nick Ivan Petrov ivan@pexa.test auth=1 status=0 gender=2 age=33");
    const QString basic = QStringLiteral("0 Nick Ivan Petrov ivan@pexa.test auth=0 status=0 gender=0 age=0");
    const QString none = QStringLiteral(" 0     auth=0 status=0 gender=0 age=0");
    // Empty brackets are not a refusal: three channel 2 cases pass the reader with an empty
    // message. Likewise meta_last_failed keeps its code 2010/430 without data, while refused meta
    // replies fall back to 0/0. The list cases depend on their order, since the final total of 3
    // includes the two items of ssi_part.
    struct Case {
        const char* name;
        QString summary;
    } cases[] = {
        {"msg_ch1", QStringLiteral("0102030405060708 ch1 111222 cp1251 [Привет]")},
        {"msg_ch1_fragments", QStringLiteral("0102030405060708 ch1 111222 utf16 [Hi \u263a]")},
        {"msg_ch2_utf8", QStringLiteral("0102030405060708 ch2 333 utf8 [Grüße]")},
        {"msg_ch2_cp1251", QStringLiteral("0102030405060708 ch2 333 cp1251 [Да]")},
        {"msg_ch2_other_cap", QStringLiteral("0102030405060708 ch2 333 cp1251 []")},
        {"msg_ch2_plugin", QStringLiteral("0102030405060708 ch2 333 cp1251 []")},
        {"msg_ch2_plugin_message", QStringLiteral("0102030405060708 ch2 333 cp1251 []")},
        {"msg_ch4", QStringLiteral("0102030405060708 ch4 444 cp1251 [hello]")},
        {"msg_ch4_empty", QStringLiteral("0102030405060708 ch4 444 cp1251 []")},
        {"msg_name_past_end", QStringLiteral("malformed")},
        {"msg_user_tlvs_past_end", QStringLiteral("malformed")},
        {"msg_ch2_text_past_end", QStringLiteral("malformed")},
        {"msg_ch4_text_past_end", QStringLiteral("malformed")},
        {"msg_tlv_past_end", QStringLiteral("malformed")},
        {"status_full", QStringLiteral("555 status=20 ip=7f000001 caps=2 item=2/0/16 "
                                       "hash=000102030405060708090a0b0c0d0e0f text=[Busy]")},
        {"status_text_item", QStringLiteral("556 status=0 ip=0 caps=0 item=2/4/5 "
                                            "hash=00000000000000000000000000000000 text=[Hello]")},
        {"status_long_text", QStringLiteral("557 status=0 ip=0 caps=0 item=14/0/0 "
                                            "hash=00000000000000000000000000000000 text=[abcdefghijklmnop]")},
        {"status_count_past_end", QStringLiteral("malformed")},
        {"status_item_past_end", QStringLiteral("malformed")},
        {"offline", QStringLiteral("777")},
        {"offline_past_end", QStringLiteral("malformed")},
        {"ack", QStringLiteral("a1b2c3d4e5f60718 888")},
        {"ack_short", QStringLiteral("malformed")},
        {"ssi_ack", QStringLiteral("0,e,a")},
        {"ssi_ack_odd", QStringLiteral("malformed")},
        {"meta_search", QStringLiteral("2010/420 ") + names},
        {"meta_last_failed", QStringLiteral("2010/430") + none},
        {"meta_basic", QStringLiteral("2010/200 ") + basic},
        {"meta_zero_string", QStringLiteral("0/0") + none},
        {"meta_string_past_end", QStringLiteral("0/0") + none},
        {"meta_other", QStringLiteral("0/0") + none},
        {"ssi_part", QStringLiteral("items 2")},
        {"ssi_truncated", QStringLiteral("malformed")},
        {"ssi_last", QStringLiteral("items 3")},
    };
    QStringList script{QStringLiteral("setup")};
    for (const auto& c : cases)
        script << QStringLiteral("case:%1").arg(QLatin1String(c.name));
    startSession(script.join(u','));
    const std::size_t n = std::size(cases);
    ASSERT_TRUE(zztest::waitFor([&] { return log.lines.size() >= n; }, 8000)) << log.lines.size();
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(log.lines[i].toStdString(), cases[i].summary.toStdString()) << cases[i].name;

    // Malformed packets are dropped by their readers: the session goes on.
    EXPECT_EQ(conn.state(), IMC::ImConnection::Online);
    EXPECT_TRUE(log.errors.empty());

    // The raw items, in order; the truncated part added none.
    ASSERT_EQ(log.ssiItems.size(), 3u);
    // Name length 7 and "Friends", group 7, item 0, type 1, then 6 bytes of TLVs: type 0x00c8
    // (200), length 2, value 0001.
    EXPECT_EQ(hex(log.ssiItems[0]), QStringLiteral("0007467269656e6473000700000001000600c800020001"));
    EXPECT_EQ(hex(log.ssiItems[2]), QStringLiteral("0006363534333231000700020000000400660000"));

    // Only the last list part activates the list, and the status follows it.
    ASSERT_TRUE(zztest::waitFor([&] { return sent(0x1307).size() == 1 && sent(0x011E).size() == 2; }, 8000));
    const auto snacs = server.snacs();
    EXPECT_EQ(std::vector<int>(snacs.end() - 2, snacs.end()), (std::vector<int>{0x1307, 0x011E}));
}

// Refused records are sent in between accepted ones, so the exact packet counts at the end show
// that nothing of them reached the peer.
TEST_F(OscarSnac, SendersWriteEveryFieldAndRefuseValuesTheirLengthsCannotCarry)
{
    startSession(QStringLiteral("setup"));
    // The session start may already have sent 0x1502 packets, so the searches are counted from
    // here.
    const std::size_t metaBefore = sent(0x1502).size();

    // The variants are copied before anything is sent: SendMessage() writes a cookie into the
    // record it is given, and each should get its own.
    OSCAR::_oscar_icbm_t plain;
    plain.screenName = bytes(QStringLiteral("111222"));
    plain.text = bytes(QStringLiteral("Привет"));
    OSCAR::_oscar_icbm_t unicode = plain;
    unicode.encoding = Encoding::Utf16BE;
    unicode.text = bytes(QStringLiteral("Hi \u263a"), Encoding::Utf16BE);
    OSCAR::_oscar_icbm_t relayed = plain;
    relayed.channel = 2;
    relayed.text = bytes(QStringLiteral("Grüße"), Encoding::Utf8);
    // One more than 255, the largest length a single byte can state.
    OSCAR::_oscar_icbm_t longName = plain;
    longName.screenName = filled(256);
    // 65532 bytes would fit a 16-bit length by themselves; four more bytes in the same TLV make
    // 65536, one too many.
    OSCAR::_oscar_icbm_t longText = plain;
    longText.text = filled(0xFFFC);
    // 65535 bytes use up a 16-bit length, so nothing else fits in beside the text.
    OSCAR::_oscar_icbm_t longRelayed = relayed;
    longRelayed.text = filled(0xFFFF);
    OSCAR::_oscar_icbm_t otherChannel = plain;
    otherChannel.channel = 4;

    // Members become TLV 200 with two bytes per id, high byte first: 1, 2 and 0x0102 give
    // 000100020102.
    OSCAR::_oscar_ssi_item_t group;
    group.name = bytes(QStringLiteral("Friends"), Encoding::Utf8);
    group.groupId = 7;
    group.type = 1;
    group.members = {1, 2, 0x0102};
    // The flag becomes TLV 102 without a value, the nickname TLV 305 in UTF-8.
    OSCAR::_oscar_ssi_item_t contact;
    contact.name = bytes(QStringLiteral("123456"));
    contact.groupId = 7;
    contact.itemId = 3;
    contact.awaitingAuthorization = true;
    contact.nickname = bytes(QStringLiteral("Иван"), Encoding::Utf8);
    // With neither flag nor nickname the peer must see no TLV at all, not empty ones.
    OSCAR::_oscar_ssi_item_t bare = contact;
    bare.awaitingAuthorization = false;
    bare.nickname.clear();
    // A TLV header takes 4 bytes, so the nickname alone needs 65536 in a block whose length has 16
    // bits.
    OSCAR::_oscar_ssi_item_t longNickname = contact;
    longNickname.nickname = filled(0xFFFC);

    OSCAR::_oscar_auth_request_t auth;
    auth.screenName = bytes(QStringLiteral("123456"));
    auth.message = bytes(QStringLiteral("Добавь меня"), Encoding::Utf8);
    // 424242 is 0x00067932, sent low byte first as 32790600.
    OSCAR::_oscar_search_t byNumber;
    byNumber.number = bytes(QStringLiteral("424242"));
    OSCAR::_oscar_search_t badNumber;
    badNumber.number = bytes(QStringLiteral("42a"));
    // Unset names and gender leave their tags out, but the online flag is written even as 0, and
    // the age pair goes out with a lower bound of 0: 0000 00ff.
    OSCAR::_oscar_search_t details;
    details.firstName = bytes(QStringLiteral("Ivan"));
    details.ageTo = 255;
    // A name's length counts a closing zero byte: "Nick" is 0500 4e69636b 00. Ages 18 to 255 are
    // 0012 00ff.
    OSCAR::_oscar_search_t everything = details;
    everything.nickname = bytes(QStringLiteral("Nick"));
    everything.lastName = bytes(QStringLiteral("Petrov"));
    everything.gender = 2;
    everything.ageFrom = 18;
    everything.onlineOnly = 1;

    // The lambdas capture by reference, so the cookies land in the records above. Order counts:
    // the refused channel 2 message has to stand between two accepted ones for the counter check,
    // and the searches come last for the wait below.
    struct Case {
        const char* what;
        std::function<bool()> send;
        bool accepted;
    } cases[] = {
        {"channel 1, code page", [&] { return conn.SendMessage(plain); }, true},
        {"channel 1, UTF-16", [&] { return conn.SendMessage(unicode); }, true},
        {"channel 2", [&] { return conn.SendMessage(relayed); }, true},
        {"channel 2 too long", [&] { return conn.SendMessage(longRelayed); }, false},
        {"channel 2 again", [&] { return conn.SendMessage(relayed); }, true},
        {"name past a u8 length", [&] { return conn.SendMessage(longName); }, false},
        {"text past the TLV", [&] { return conn.SendMessage(longText); }, false},
        {"channel 4", [&] { return conn.SendMessage(otherChannel); }, false},
        {"add group", [&] { return conn.SendSsiAdd(group); }, true},
        {"modify contact", [&] { return conn.SendSsiModify(contact); }, true},
        {"remove contact", [&] { return conn.SendSsiRemove(bare); }, true},
        {"nickname past the TLV block", [&] { return conn.SendSsiModify(longNickname); }, false},
        {"authorization", [&] { return conn.SendAuthorizationRequest(auth); }, true},
        {"search by number", [&] { return conn.SendSearchByNumber(byNumber); }, true},
        {"search by a number that is none", [&] { return conn.SendSearchByNumber(badNumber); }, false},
        {"search by first name", [&] { return conn.SendSearchByDetails(details); }, true},
        {"search by everything", [&] { return conn.SendSearchByDetails(everything); }, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.send(), c.accepted) << c.what;
    // Three of the four searches are accepted. They are the last packets sent on one ordered
    // connection, so once they are logged, everything sent before them is too.
    ASSERT_TRUE(zztest::waitFor([&] { return sent(0x1502).size() == metaBefore + 3; }, 8000));

    // Messages: the cookie written back into the record is the one sent.
    const auto messages = sent(0x0406);
    ASSERT_EQ(messages.size(), 4u);
    const QString cookies[] = {QStringLiteral("%1").arg(plain.cookie, 16, 16, QLatin1Char('0')),
                               QStringLiteral("%1").arg(unicode.cookie, 16, 16, QLatin1Char('0'))};
    EXPECT_EQ(messages[0][QLatin1String("cookie")].toString(), cookies[0]);
    EXPECT_EQ(messages[1][QLatin1String("cookie")].toString(), cookies[1]);
    EXPECT_NE(cookies[0], cookies[1]);
    // The cookie differs from message to message, so it is checked apart and removed here. The
    // parameter is a copy; the logged object keeps its cookie.
    auto withoutCookie = [](QJsonObject o) {
        o.remove(QLatin1String("cookie"));
        return compact(o);
    };
    // Charset 0 has one byte per letter: "Привет" in Windows-1251 is cff0e8e2e5f2.
    EXPECT_EQ(withoutCookie(messages[0]),
              QStringLiteral(R"({"channel":1,"charset":0,"name":"111222","text":"cff0e8e2e5f2","tlvs":[2,6]})"));
    EXPECT_EQ(withoutCookie(messages[1]),
              QStringLiteral(R"({"channel":1,"charset":2,"name":"111222","text":"004800690020263a","tlvs":[2,6]})"));
    // The down-counter moved once per message sent, not for the one refused.
    EXPECT_EQ(withoutCookie(messages[2]), QStringLiteral(R"({"channel":2,"counters":[32766,32766],"name":"111222",)"
                                                         R"("text":"4772c3bcc39f65","tlvs":[5,3]})"));
    // Had the refused long message taken a number, this one would carry 32764.
    EXPECT_EQ(withoutCookie(messages[3]), QStringLiteral(R"({"channel":2,"counters":[32765,32765],"name":"111222",)"
                                                         R"("text":"4772c3bcc39f65","tlvs":[5,3]})"));

    const std::pair<int, QString> items[] = {
        {0x1308, QStringLiteral(R"({"gid":7,"iid":0,"name":"Friends","tlvs":[[200,"000100020102"]],"type":1})")},
        {0x1309, QStringLiteral(R"({"gid":7,"iid":3,"name":"123456","tlvs":[[102,""],[305,"d098d0b2d0b0d0bd"]],)"
                                R"("type":0})")},
        {0x130A, QStringLiteral(R"({"gid":7,"iid":3,"name":"123456","tlvs":[],"type":0})")},
        {0x1318, QStringLiteral(R"({"message":"Добавь меня","name":"123456"})")},
    };
    for (const auto& [snac, fields] : items) {
        const auto got = sent(snac);
        // Exactly one also covers the long nickname: had that modify got through, there would be
        // two 0x1309.
        ASSERT_EQ(got.size(), 1u) << snac;
        EXPECT_EQ(compact(got[0]).toStdString(), fields.toStdString()) << snac;
    }

    // Searches: tags and lengths little-endian, only the age bounds big-endian.
    const auto meta = sent(0x1502);
    const QString searches[] = {
        QStringLiteral(R"({"number":123456789,"subtype":1385,"tags":[[310,"32790600"]],"type":2000})"),
        QStringLiteral(R"({"number":123456789,"subtype":1375,"tags":[[320,"05004976616e00"],[360,"000000ff"],)"
                       R"([560,"00"]],"type":2000})"),
        QStringLiteral(R"({"number":123456789,"subtype":1375,"tags":[[340,"05004e69636b00"],[320,"05004976616e00"],)"
                       R"([330,"0700506574726f7600"],[380,"02"],[360,"001200ff"],[560,"01"]],"type":2000})"),
    };
    for (std::size_t i = 0; i < std::size(searches); ++i) {
        QJsonObject o = meta[metaBefore + i];
        // take() also removes the sequence number, whose value depends on the requests made
        // before.
        EXPECT_GT(o.take(QLatin1String("seq")).toInt(), 0);
        EXPECT_EQ(compact(o).toStdString(), searches[i].toStdString());
    }
}

// Title and URI are set before the first send only. The second send therefore has to empty both
// items, and the third has nothing left to clear.
TEST_F(OscarSnac, StatusUriIsSetAndClearedAgain)
{
    startSession(QStringLiteral("setup"));
    OSCARByteStream title = bytes(QStringLiteral("Hi"), Encoding::Utf8);
    OSCARByteStream uri = bytes(QStringLiteral("status_chat"), Encoding::Ascii);
    conn.SetStatusTitle(&title);
    conn.SetStatusUri(&uri);
    EXPECT_TRUE(conn.SendStatus());
    conn.SetStatusCode(0x0001);
    EXPECT_TRUE(conn.SendStatus());
    EXPECT_TRUE(conn.SendStatus());
    // One status from the session start plus the three sent here.
    ASSERT_TRUE(zztest::waitFor([&] { return sent(0x011E).size() == 4; }, 8000));
    const auto status = sent(0x011E);
    // In TLV 29 each item is a 2-byte type, a flag byte, a length byte and its data. 0010 04 06
    // holds 0002, "Hi" and 0000; 000e 00 0b holds the 11 characters of status_chat. Clearing sends
    // both types with length 0: 0010 00 00 and 000e 00 00.
    const QString want[] = {
        QStringLiteral(R"([[6,"00001000"]])"),
        QStringLiteral(R"([[29,"00100406000248690000000e000b7374617475735f63686174"],[6,"00000000"]])"),
        QStringLiteral(R"([[6,"00000001"],[29,"00100000000e0000"]])"),
        QStringLiteral(R"([[6,"00000001"]])"),  // the old URI is cleared once
    };
    // An array keeps its order, so TLV 29 standing before 6 in the second packet is checked as
    // well.
    for (std::size_t i = 0; i < std::size(want); ++i)
        EXPECT_EQ(QString::fromUtf8(QJsonDocument(status[i][QLatin1String("tlvs")].toArray())
                                        .toJson(QJsonDocument::Compact)),
                  want[i]);
}

}  // namespace
