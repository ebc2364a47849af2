// Damaged and hostile bodies for every reader and for the catalogue-driven
// model: each ends without a crash or a hang (this table also runs under
// AddressSanitizer), and a reader that cannot read its body says so instead of
// ending the session. A body that ends before a field its packet must carry
// is refused, never read as zeros and empty strings.
#include "ConnectionTestSupport.h"
#include "RecordJson.h"

#include "ImClient/AgentMessage.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/ContactList.h"
#include "ImClient/VeskMessageTypes.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>

#include <sstream>

using namespace imctest;
using namespace Qeb;

namespace {

// The largest value a 32-bit count or length can hold, and -1 when read as signed. A reader that
// trusts it would loop four billion times or run past the body.
constexpr std::uint32_t kHuge = 0xFFFFFFFF;

// Total and count are passed separately from the items, so a row can make either of them disagree
// with what follows.
QByteArray list(std::uint32_t total, std::uint32_t count, const QByteArray& items)
{
    return u32(total) + u32(count) + items;
}

// A complete start of a chat message: id, flags, two strings and an empty rtf-message. The flags
// 0x400000 announce a conference part, so whatever a row appends is read as that part.
QByteArray chatHead()
{
    return u32(1) + u32(0x400000) + lps("a@zorq.test") + lps("hi") + lps({});
}

// One body for one packet type. The name labels failures, and readable is the verdict the reader
// must give, not a statement that every byte was used.
struct Case {
    const char* name;
    std::uint32_t type;
    QByteArray body;
    bool readable;
};

// Used twice: each body goes to its own reader, and later to every type of the catalogue. Counts
// are limited by the bytes at hand: a group count of 3 with one group present is refused. Bytes
// left over are mostly no fault: a mailbox count may have one after it, while a rest of three
// bytes in a list of pairs makes it unreadable. A member list total too small for its items is
// accepted, one too large is not. The 8000 zero bytes are 1000 pairs, each of two empty strings.
const Case kCases[] = {
    // Contact list
    {"empty body", VESK_CS_CONTACT_LIST2, {}, false},
    {"status cut short", VESK_CS_CONTACT_LIST2, "\0\0", false},
    {"refused list", VESK_CS_CONTACT_LIST2, u32(7), true},
    {"empty masks, nothing else", VESK_CS_CONTACT_LIST2, contactListHead({}, {}), true},
    {"empty masks, bytes left", VESK_CS_CONTACT_LIST2, contactListHead({}, {}) + QByteArray(64, '\x01'), true},
    {"groups whose mask reads nothing", VESK_CS_CONTACT_LIST2, contactListHead("xy", "u", 2) + QByteArray(4, '\x01'), false},
    {"contact mask reading nothing", VESK_CS_CONTACT_LIST2, contactListHead("us", "q") + QByteArray(9, '\x02'), true},
    {"group count 0xFFFFFFFF", VESK_CS_CONTACT_LIST2, contactListHead("us", "uus", kHuge) + u32(0) + lps("g"), false},
    {"group count 0xFFFFFFFF, empty group mask", VESK_CS_CONTACT_LIST2, contactListHead({}, "u", kHuge) + u32(1), false},
    {"group count past the groups", VESK_CS_CONTACT_LIST2, contactListHead("us", "u", 3) + u32(0) + lps("g"), false},
    {"mask length 0xFFFFFFFF", VESK_CS_CONTACT_LIST2, u32(0) + u32(0) + u32(kHuge) + "us", false},
    {"group count missing", VESK_CS_CONTACT_LIST2, u32(0) + "\x01", false},
    {"contact string past the end", VESK_CS_CONTACT_LIST2, contactListHead("us", "uus") + u32(0) + u32(0) + u32(kHuge) + "abc", false},
    {"contact cut inside a number", VESK_CS_CONTACT_LIST2, contactListHead("us", "uus") + u32(0) + u32(0) + lps("a") + "\x01\x02", false},
    {"z without its zero", VESK_CS_CONTACT_LIST2, contactListHead("us", "uz") + u32(1) + "abc", false},
    {"nested set with count 0xFFFFFFFF", VESK_CS_CONTACT_LIST2,
     contactListHead("us", QByteArray(kContactMaskLetters)) + [] {
         // Builds a contact that is sound up to its last field, so that the damage sits in the
         // nested set alone.
         QByteArray c;
         // The first 18 mask letters get an empty value each: a zero number for u, an empty string
         // for the others. Both are four zero bytes, so the fields stay aligned with the mask.
         for (char letter : QByteArray(kContactMaskLetters).left(18))
             c += letter == 'u' ? u32(0) : lps({});
         // The outer length is right: 4 bytes of count and 5 of string make 9. Just the count
         // inside is false, and since the set is confined to those 9 bytes, the contact list as a
         // whole remains readable.
         return c + lps(u32(kHuge) + lps("a"));
     }(),
     true},

    // Chat message and its conference member list
    {"message cut in rtf-message", VESK_CS_MESSAGE_ACK, u32(1) + u32(0) + lps("a") + lps("b") + u32(9) + "rtf", false},
    {"conference part of three bytes", VESK_CS_MESSAGE_ACK, chatHead() + "\x01\x02\x03", false},
    {"message cut after its id", VESK_CS_MESSAGE_ACK, u32(42), false},
    {"message cut in its flags", VESK_CS_MESSAGE_ACK, u32(42) + "\x01\x02", false},
    {"message without rtf-message", VESK_CS_MESSAGE_ACK, u32(42) + u32(0) + lps("a") + lps("b"), false},
    {"conference part cut after its kind", VESK_CS_MESSAGE_ACK, chatHead() + u32(0) + u32(0), false},
    {"member count 0xFFFFFFFF", VESK_CS_MESSAGE_ACK, chatHead() + u32(0) + u32(2) + lps("n") + list(12, kHuge, lps("m")), false},
    {"member list total 0xFFFFFFFF", VESK_CS_MESSAGE_ACK, chatHead() + u32(0) + u32(2) + lps("n") + list(kHuge, 1, lps("m")), false},
    {"member list total short of its items", VESK_CS_MESSAGE_ACK,
     chatHead() + u32(0) + u32(3) + lps("n") + lps("s") + list(0, 2, lps("m1") + lps("m2")), true},
    {"member list total 0x80000000", VESK_CS_MESSAGE_ACK, chatHead() + u32(0) + u32(2) + lps("n") + list(0x80000000, 0, {}), false},

    // Lists and pairs until the body ends
    {"user info, key past the end", VESK_CS_USER_INFO, u32(kHuge) + "VESK", false},
    {"user info, tail of three bytes", VESK_CS_USER_INFO, lps("VESK.NICKNAME") + lps("n\0") + "\x01\x02\x03", false},
    {"user info, key without its value", VESK_CS_USER_INFO, lps("VESK.NICKNAME"), false},
    {"user info, a thousand empty pairs", VESK_CS_USER_INFO, QByteArray(8000, '\0'), true},
    {"user info, numbers without digits", VESK_CS_USER_INFO,
     lps("MESSAGES.TOTAL") + lps({}) + lps("micblog.status.id") + lps("-\0x\0"), true},
    {"profile, fields_num 0xFFFFFFFF", VESK_CS_ANKETA_INFO, u32(1) + u32(kHuge) + u32(0) + u32(0) + lps("a"), false},
    {"profile, tail of two bytes", VESK_CS_ANKETA_INFO, u32(1) + u32(1) + u32(0) + u32(0) + lps("a") + lps("v") + "\x01\x02", false},
    {"alerts, count 0xFFFFFFFF", VESK_CS_ALERTS, list(8, kHuge, lps("x")), false},
    {"extended status, count 0xFFFFFFFF", VESK_CS_USER_EXT_STATUS, lps("a") + list(8, kHuge, lps("x")), false},
    {"file transfer, skipped string past the end", VESK_CS_FILE_TRANSFER, lps("a") + u32(1) + u32(2) + u32(kHuge), false},

    // Call signalling: skips and counts the peer controls
    {"invitation, skip 0xFFFFFFFF", VESK_CS_UDP_MEDIA, lps("p") + u32(1) + u32(8) + u32(40) + u32(4) + u32(kHuge) + "abcd", false},
    {"invitation, skip 0x80000000", VESK_CS_UDP_MEDIA, lps("p") + u32(1) + u32(8) + u32(40) + u32(4) + u32(0x80000000), false},
    {"invitation, string count 0xFFFFFFFF", VESK_CS_UDP_MEDIA,
     lps("p") + u32(1) + u32(8) + u32(40) + u32(4) + u32(4) + u32(0) + lps("g") + u32(4) + u32(1) + u32(20) + u32(kHuge)
         + lps("g") + lps("d") + lps("s"),
     false},
    {"answer, skip 0xFFFFFFFF", VESK_CS_UDP_MEDIA_ACK, lps("p") + u32(1) + u32(7) + u32(8) + u32(20) + u32(4) + u32(kHuge), false},
    {"answer, skip 0x7FFFFFFF", VESK_CS_UDP_MEDIA_ACK, lps("p") + u32(1) + u32(7) + u32(8) + u32(20) + u32(4) + u32(0x7FFFFFFF), false},
    {"answer cut after its kind", VESK_CS_UDP_MEDIA_ACK, lps("p") + u32(1) + u32(7) + u32(8) + u32(20) + u32(4) + u32(4) + u32(0), false},
    {"answer cut before its payload kind", VESK_CS_UDP_MEDIA_ACK,
     lps("p") + u32(1) + u32(7) + u32(8) + u32(20) + u32(4) + u32(4) + u32(0) + lps("g") + u32(0), false},
    {"invitation cut after its first kind", VESK_CS_UDP_MEDIA, lps("p") + u32(1) + u32(8), false},
    {"invitation of another kind", VESK_CS_UDP_MEDIA, lps("p") + u32(1) + u32(7), true},
    {"call session with two strings", VESK_CS_VOIP_SESSION, lps("a") + lps("b"), false},

    // Short bodies; a trailing field only the protocol may leave out.
    {"user status without its user agent", VESK_CS_USER_STATUS,
     u32(1) + lps({}) + lps({}) + lps({}) + lps("a@zorq.test") + u32(0), false},
    {"offline message without its text", VESK_CS_OFFLINE_MESSAGE_ACK, u32(1) + u32(2), false},
    {"offline message past the end", VESK_CS_OFFLINE_MESSAGE_ACK, u32(1) + u32(2) + u32(1000) + "MIME", false},
    {"add answer with the status alone", VESK_CS_ADD_CONTACT_ACK, u32(0), false},
    {"modify answer with the status alone", VESK_CS_MODIFY_CONTACT_ACK, u32(3), true},
    {"modify answer cut in its status", VESK_CS_MODIFY_CONTACT_ACK, "\x03\0", false},
    {"mail status cut in its id", VESK_CS_MAILBOX_STATUS_2, u32(1) + lps("f") + lps("s") + u32(0) + "\x01", false},
    {"message status of two bytes", VESK_CS_MESSAGE_STATUS, "\x01\0", false},
    {"mailbox count with bytes after it", VESK_CS_MAILBOX_STATUS, u32(3) + "\x01", true},
};

// One packet read by an online connection's reader for its type.
struct ReadOnce {
    // Does all its work in the constructor: feed calls the observer before it returns, so record
    // and ok are filled by the time the object can be used.
    ReadOnce(std::uint32_t type, const QByteArray& body)
    {
        // The reader has to run inside the callback, while the packet is the connection's current
        // one. The lambda holds this, so the object must stay where it was built.
        rec.onPacket = [this](AgentConnection& cn) { record = readCurrent(cn, ok); };
        conn.addDelegate(&rec);
        // Set before feeding, as a packet arriving in another state would not reach the observer
        // and no reader would run.
        AgentConnectionProbe::setState(conn, IMC::ImConnection::Online);
        QElapsedTimer timer;
        // The time covers framing and reading together; a loop driven by a false count would show
        // up here.
        timer.start();
        AgentConnectionProbe::feed(conn, packet(type, body));
        elapsedMs = timer.elapsed();
    }

    AgentConnection conn;
    Recorder rec{&conn};
    QJsonObject record;
    // False until a reader says otherwise, so a packet that reaches no reader can't pass as
    // readable.
    bool ok = false;
    qint64 elapsedMs = 0;
};

}  // namespace

TEST(MalformedBodies, ReadersEndAndSayWhetherTheyCouldRead)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ReadOnce fed(c.type, c.body);
        // The limit is generous for bodies this small, so a slow machine passes while a loop of
        // four billion steps does not.
        EXPECT_LT(fed.elapsedMs, 1000) << "no loop runs on the peer's counts";
        // The packet around the body is well formed, so it must be delivered exactly once whatever
        // the body holds.
        ASSERT_EQ(fed.rec.packets.size(), 1u);
        // The verdict is compared in both directions: refusing a body that is merely unusual is as
        // much a failure as accepting a damaged one.
        EXPECT_EQ(fed.ok, c.readable);
        // An unreadable body is the reader's own result, given through ok. It must not become an
        // exception that the connection would report as an error and answer by failing.
        EXPECT_TRUE(fed.rec.errors.empty()) << fed.rec.lastError().toStdString();
        EXPECT_EQ(fed.conn.state(), IMC::ImConnection::Online) << "a body the client cannot read ends nothing";
        // Checked because a list may break after some entries were read: in "group count past the
        // groups" one whole group comes first, yet it must not be handed out. A partial list could
        // be taken for the full one.
        if (c.type == VESK_CS_CONTACT_LIST2 && !c.readable) {
            EXPECT_TRUE(fed.record[QLatin1String("groups")].toArray().isEmpty()) << "a damaged list is dropped whole";
            EXPECT_TRUE(fed.record[QLatin1String("contacts")].toArray().isEmpty());
        }
    }
}

// Every packet the client reads carries something: an empty body is refused
// by each reader, not read as a record of zeros and empty strings.
TEST(MalformedBodies, EveryReaderRefusesAnEmptyBody)
{
    // Types with no row in the table above, such as VESK_CS_SMS_ACK and VESK_CS_PROXY_ACK, are
    // covered here as well.
    for (std::uint32_t type :
         {VESK_CS_CONTACT_LIST2, VESK_CS_MESSAGE_ACK, VESK_CS_USER_STATUS, VESK_CS_USER_INFO,
          VESK_CS_OFFLINE_MESSAGE_ACK, VESK_CS_ANKETA_INFO, VESK_CS_MESSAGE_STATUS, VESK_CS_SMS_ACK,
          VESK_CS_ADD_CONTACT_ACK, VESK_CS_MODIFY_CONTACT_ACK, VESK_CS_AUTHORIZE_ACK, VESK_CS_FILE_TRANSFER,
          VESK_CS_FILE_TRANSFER_ACK, VESK_CS_PROXY_ACK, VESK_CS_MAILBOX_STATUS, VESK_CS_MAILBOX_STATUS_2,
          VESK_CS_USER_BLOG_STATUS, VESK_CS_MPOP_SESSION, VESK_CS_PUT_UA_DATA_STATUS, VESK_CS_ALERTS,
          VESK_CS_USER_EXT_STATUS, VESK_CS_VOIP_SESSION, VESK_CS_UDP_MEDIA, VESK_CS_UDP_MEDIA_ACK}) {
        SCOPED_TRACE(std::to_string(type));
        const ReadOnce fed(type, {});
        ASSERT_EQ(fed.rec.packets.size(), 1u);
        // Since ok starts as false, it alone can't tell a refusal from a type without a reader; a
        // record with content shows that one ran.
        EXPECT_FALSE(fed.record.isEmpty()) << "a reader runs for the type";
        EXPECT_FALSE(fed.ok);
    }
}

TEST(MalformedBodies, CatalogueModelReadsEveryTypeFromEveryBody)
{
    auto& factory = AgentMessageFactory::instance();
    // The bodies are taken without their types, so that every type also meets bodies made for
    // others, where numbers, lengths and strings fall in the wrong places.
    std::vector<QByteArray> bodies;
    for (const Case& c : kCases)
        bodies.push_back(c.body);
    // Every length or count read from this body is 0xFFFFFFFF. Its 37 bytes are nine words and one
    // odd byte, so a model that reads word by word also meets a cut number.
    bodies.push_back(QByteArray(37, '\xFF'));
    for (std::uint32_t type : factory.registeredTypes()) {
        for (const QByteArray& body : bodies) {
            QElapsedTimer timer;
            timer.start();
            try {
                // The message is built straight from type and bytes, without a connection, so
                // nothing stands between the model and the damage.
                auto message = factory.createMessage(type, body.constData(), std::size_t(body.size()));
                if (type != VESK_CS_CONTACT_LIST2) {  // the client never writes a contact list
                    // Writing back checks that a message filled from a damaged body is still
                    // consistent enough to be written. The output itself is not compared.
                    std::ostringstream out;
                    message->write(out);
                }
            } catch (const std::runtime_error&) {
                // Reached on a runtime error alone. Any other kind of exception leaves the loop
                // and fails the test.
                EXPECT_EQ(type, VESK_CS_CONTACT_LIST2) << "only a damaged contact list fails to read";
            }
            // Placed after the try block, so the limit holds for reads that threw too. It covers
            // reading and writing together.
            EXPECT_LT(timer.elapsed(), 1000) << std::hex << type;
        }
    }
}
