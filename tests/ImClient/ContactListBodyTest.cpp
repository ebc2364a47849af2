// The contact-list body read by its masks: what the plan of a mask keeps and
// skips, and the hostile shapes (masks far longer than their records).
// Decoding time is measured in bench/contactlist_decode_bench.
#include "ConnectionTestSupport.h"
#include "RecordJson.h"

#include "ImClient/AgentRecords.h"
#include "ImClient/ContactList.h"
#include "ImClient/VeskMessageTypes.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <string>

using namespace imctest;

namespace {

bool decode(Qeb::ContactList& list, const QByteArray& body, std::size_t* consumed = nullptr)
{
    return list.decode(reinterpret_cast<const std::uint8_t*>(body.constData()), std::size_t(body.size()), consumed);
}

std::string stringOf(const IMC::StringData& s)
{
    return std::string(reinterpret_cast<const char*>(s.data()), s.length());
}

// The first three positions of the full mask, then extra letters.
QByteArray contact(std::uint32_t group, const QByteArray& address, const QByteArray& extra)
{
    return u32(0) + u32(group) + lps(address) + extra;
}

}  // namespace

TEST(ContactListBody, FieldsNobodyTakesAreSkippedWhole)
{
    // Letters after the known positions, alone and in runs of one kind and
    // mixed: each contact must end exactly where the next begins.
    const QByteArray z = QByteArray("ab") + '\0';
    const struct {
        const char* extraMask;
        QByteArray extraBytes;
    } cases[] = {
        {"", {}},
        {"uuuuuuuuuuuuuuuuu", QByteArray(17 * 4, '\x07')},
        {"ssssssssssssssss", [] {
             QByteArray b;
             for (int i = 0; i < 16; ++i)
                 b += lps(QByteArray(i, 'q'));
             return b;
         }()},
        {"zxzyzuszus", z + z + z + u32(9) + lps("s") + z + u32(8) + lps({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extraMask);
        // Positions 3 to 18 read nothing ("x"), so the extras come after 18.
        const QByteArray mask = "uus" + QByteArray(16, 'x') + c.extraMask;
        const QByteArray body = contactListHead("us", mask) + contact(1, "a@zorq.test", c.extraBytes) +
                                contact(2, "b@zorq.test", c.extraBytes);
        Qeb::ContactList list;
        std::size_t consumed = 0;
        ASSERT_TRUE(decode(list, body, &consumed));
        EXPECT_EQ(consumed, std::size_t(body.size()));
        ASSERT_EQ(list.contacts().size(), 2u);
        EXPECT_EQ(stringOf(list.contacts()[1].address), "b@zorq.test");
        EXPECT_EQ(list.contacts()[1].group, 2u);
    }
}

TEST(ContactListBody, LettersThatReadNothingKeepTheirPositions)
{
    // "x" at 2 holds the address's place: the "s" at 3 is the nickname, and
    // the "s" that stands where a number belongs (4) is read and dropped.
    const QByteArray body =
        contactListHead("xs", "uuxssu", 1) + lps("group") + u32(5) + u32(0) + lps("nick") + lps("dropped") + u32(1);
    Qeb::ContactList list;
    ASSERT_TRUE(decode(list, body));
    ASSERT_EQ(list.groups().size(), 1u);
    EXPECT_EQ(stringOf(list.groups()[0].name), "group");
    ASSERT_EQ(list.contacts().size(), 1u);
    const Qeb::AgentContact& c = list.contacts()[0];
    EXPECT_EQ(c.flags, 5u);
    EXPECT_TRUE(c.address.isEmpty());
    EXPECT_EQ(stringOf(c.nickname), "nick");
    EXPECT_EQ(c.server_flags, 0u);
    EXPECT_EQ(c.status, 1u);
}

// A mask costs nothing in body size; whatever its length, the records decide.
TEST(ContactListBody, LongMasksAndTinyRecords)
{
    const QByteArray longMask = "z" + QByteArray(100000, 'x');
    const struct {
        const char* name;
        QByteArray body;
        bool readable;
        std::size_t groups;
        std::size_t contacts;
    } cases[] = {
        {"one-byte contacts", contactListHead("us", longMask) + QByteArray(3000, '\0'), true, 0, 3000},
        {"one-byte groups", contactListHead(longMask, "u", 3000) + QByteArray(3000, '\0'), true, 3000, 0},
        {"groups whose mask reads more than the body", contactListHead("u" + QByteArray(1000, 's'), "u", 1) + u32(0), false, 0, 0},
        {"a contact mask no record fits", contactListHead("us", QByteArray(1000, 'u')) + u32(0), false, 0, 0},
        {"the same mask with nothing left", contactListHead("us", QByteArray(1000, 'u')), true, 0, 0},
        {"strings after the known positions, the last past the end",
         contactListHead("us", QByteArray(19, 'x') + "ssss") + lps("a") + lps("b") + u32(100) + "short", false, 0, 0},
        {"zero-ended fields after the known positions, the last without its zero",
         contactListHead("us", QByteArray(19, 'x') + "zzz") + QByteArray("a\0b\0c", 5), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Qeb::ContactList list;
        EXPECT_EQ(decode(list, c.body), c.readable);
        EXPECT_EQ(list.groups().size(), c.groups);
        EXPECT_EQ(list.contacts().size(), c.contacts);

        // The connection's byte records take the same records, a byte each.
        Qeb::AgentConnection conn;
        Recorder rec(&conn);
        bool ok = !c.readable;
        QJsonObject record;
        rec.onPacket = [&](Qeb::AgentConnection& cn) { record = readCurrent(cn, ok); };
        conn.addDelegate(&rec);
        Qeb::AgentConnectionProbe::setState(conn, IMC::ImConnection::Online);
        Qeb::AgentConnectionProbe::feed(conn, packet(Qeb::VESK_CS_CONTACT_LIST2, c.body));
        EXPECT_EQ(ok, c.readable);
        const QJsonArray records = record[QLatin1String(c.contacts ? "contact_records" : "group_records")].toArray();
        EXPECT_EQ(std::size_t(records.size()), c.contacts + c.groups);
        if (!records.isEmpty()) {
            EXPECT_EQ(records.last().toString(), QStringLiteral("00"));
        }
    }
}
