// The registry against the checked-in catalogue table (read by the test
// server's own parser), and the message framework and packet model on it.
#include "ImClient/AgentMessage.h"
#include "ImClient/ContactList.h"
#include "ImClient/QebWireValues.h"
#include "ImClient/VeskCatalogue.h"
#include "ImClient/VeskMessageTypes.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <set>
#include <sstream>

using Qeb::AgentMessageFactory;

namespace {

QJsonArray tableAsTheServerReadsIt()
{
    // A failed run is recorded here but doesn't stop the caller. Output that isn't a JSON array
    // comes back as an empty array, so a caller that loops over the table has to check for that or
    // it would pass without comparing anything.
    const auto r = zztest::runProcess(QStringLiteral("python3"),
                                      {zztest::sourceDir() + QStringLiteral("/tests/servers/vesk_server.py"),
                                       QStringLiteral("--dump-catalogue")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).array();
}

std::string serializedBytes(const IMC::ISerializable& value)
{
    std::ostringstream out;
    value.write(out);
    return out.str();
}

std::string u32Bytes(std::uint32_t v)
{
    // Low byte first. The braces build the string from a list of characters, so zero bytes are
    // kept instead of ending it.
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string lpsBytes(const std::string& s)
{
    // The prefix counts the text bytes only, with no terminator: "uri" becomes 3 0 0 0 u r i, 7
    // bytes. The sizes expected in the tests below are sums of such pieces.
    return u32Bytes(std::uint32_t(s.size())) + s;
}

std::unique_ptr<Qeb::AgentMessage> parse(std::uint32_t type, const std::string& body)
{
    return AgentMessageFactory::instance().createMessage(type, body.data(), body.size());
}

// A factory of its own, to register into.
struct EmptyFactory final : IMC::ImMessageFactory {
    // The test never calls this itself, yet finds type 1 registered when it first asks for the
    // descriptor.
    void registerMessageTypes() override { registerMessageType(1, "ONE"); }
};

}  // namespace

TEST(Catalogue, RegistryMatchesTheCheckedInTable)
{
    const QJsonArray table = tableAsTheServerReadsIt();
    ASSERT_FALSE(table.isEmpty());
    AgentMessageFactory& factory = AgentMessageFactory::instance();
    std::set<std::uint32_t> registered;
    const auto generated = Qeb::veskCatalogue();
    // Equal sizes are required before the loop, which uses one index for both lists; entries must
    // therefore also be in the same order.
    ASSERT_EQ(generated.size(), std::size_t(table.size()));
    for (qsizetype i = 0; i < table.size(); ++i) {
        const QJsonObject entry = table[i].toObject();
        const auto type = std::uint32_t(entry[QLatin1String("type")].toInteger());
        const std::string name = entry[QLatin1String("name")].toString().toStdString();
        SCOPED_TRACE(name);
        EXPECT_EQ(generated[i].type, type);
        EXPECT_EQ(generated[i].name, name);
        const IMC::MessageDescriptor* d = factory.descriptor(type);
        // An unregistered entry must have no descriptor, and it is left out of the set that is
        // compared with the factory at the end.
        if (!entry[QLatin1String("registered")].toBool()) {
            EXPECT_EQ(d, nullptr) << "known only to the senders and readers";
            continue;
        }
        registered.insert(type);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->protocolName(), name);
        const QJsonArray fields = entry[QLatin1String("fields")].toArray();
        // Fatal on a mismatch, because the loop below indexes the descriptor's fields by the
        // table's positions.
        ASSERT_EQ(d->fieldCount(), std::size_t(fields.size()));
        for (qsizetype f = 0; f < fields.size(); ++f) {
            const QJsonObject field = fields[f].toObject();
            const IMC::MessageFieldDescriptor& fd = d->field(std::size_t(f));
            EXPECT_EQ(fd.name(), field[QLatin1String("name")].toString().toStdString());
            EXPECT_EQ(fd.typeCode(), std::uint32_t(field[QLatin1String("code")].toInt()));
            EXPECT_EQ(fd.conditionField(), field[QLatin1String("cond")].toString().toStdString());
            EXPECT_EQ(fd.conditionValue(), std::uint32_t(field[QLatin1String("value")].toInteger()));
            EXPECT_EQ(fd.isMask(), field[QLatin1String("mask")].toBool());
            EXPECT_TRUE(fd.defaultText().empty());
        }
    }
    // The loop only looks up types the table names. Comparing the two sets also catches a type the
    // factory has and the table lacks.
    const auto types = factory.registeredTypes();
    EXPECT_EQ(std::set<std::uint32_t>(types.begin(), types.end()), registered);
    EXPECT_EQ(registered.size(), 57u);
}

TEST(Catalogue, ConstantsMatchTheTable)
{
    std::map<std::string, std::uint32_t> byName;
    for (const auto& v : tableAsTheServerReadsIt())
        byName[v[QLatin1String("name")].toString().toStdString()] = std::uint32_t(v[QLatin1String("type")].toInteger());
    // Constants are matched by name, so a renamed entry fails as well: at() throws when the table
    // has no such name.
    const std::pair<const char*, std::uint32_t> used[] = {
        {"VESK_CS_HELLO", Qeb::VESK_CS_HELLO},
        {"VESK_CS_CONTACT_LIST2", Qeb::VESK_CS_CONTACT_LIST2},
        {"VESK_CS_MESSAGE", Qeb::VESK_CS_MESSAGE},
        {"VESK_CS_MESSAGE_ACK", Qeb::VESK_CS_MESSAGE_ACK},
        {"VESK_CS_WP_REQUEST", Qeb::VESK_CS_WP_REQUEST},
        {"VESK_CS_ANKETA_INFO", Qeb::VESK_CS_ANKETA_INFO},
        {"VESK_CS_CLEAR_USER_EXT_STATUS", Qeb::VESK_CS_CLEAR_USER_EXT_STATUS},
        {"VESK_CS_TALK_SUCCESS", Qeb::VESK_CS_TALK_SUCCESS},
        {"VESK_CS_UDP_MEDIA", Qeb::VESK_CS_UDP_MEDIA},
        {"VESK_CS_UDP_MEDIA_ACK", Qeb::VESK_CS_UDP_MEDIA_ACK},
        {"VESK_CS_VOIP_SESSION_REQUEST", Qeb::VESK_CS_VOIP_SESSION_REQUEST},
        {"VESK_CS_VOIP_SESSION", Qeb::VESK_CS_VOIP_SESSION},
        {"VESK_FAKE_ADD_CONTACT_MULTICHAT_DATA", Qeb::VESK_FAKE_ADD_CONTACT_MULTICHAT_DATA},
    };
    for (const auto& [name, value] : used)
        EXPECT_EQ(byName.at(name), value) << name;
}

TEST(MessageFramework, RegistryAndSequence)
{
    EmptyFactory factory;
    ASSERT_NE(factory.descriptor(1), nullptr);
    EXPECT_THROW(factory.registerMessageType(1, "AGAIN"), std::logic_error);
    EXPECT_EQ(factory.descriptor(1)->protocolName(), "ONE") << "the first registration stays";
    try {
        factory.descriptor(1)->fieldIndex("nope");
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "IMC ERROR: unknown field: ONE.nope");
    }
    // From 0xFFFFFFFE the next number is 0xFFFFFFFF; one more would wrap to 0, which is passed
    // over for 1.
    factory.setLastSequence(0xFFFFFFFE);
    EXPECT_EQ(factory.nextSequence(), 0xFFFFFFFFu);
    EXPECT_EQ(factory.nextSequence(), 1u) << "0 is never produced";

    // The same unknown type is an exception when a message is created by number, but a null result
    // when it is created from a header, so callers of the second must check the pointer.
    EXPECT_THROW(AgentMessageFactory::instance().createMessage(0x7777), std::logic_error);
    std::istringstream none;
    Qeb::vesk_packet_header_t unknown;
    unknown.msg = 0x7777;
    EXPECT_EQ(AgentMessageFactory::instance().createFromHeader(unknown, none), nullptr);

    // 99 is no known field type code. The holder can be constructed with it, and the error comes
    // only when it is written or read.
    IMC::MessageFieldHolder odd(99);
    std::ostringstream out;
    EXPECT_THROW(odd.write(out), std::logic_error);
    std::istringstream in("abcd");
    EXPECT_THROW(odd.read(in), std::logic_error);
}

TEST(MessageFramework, ConditionalFieldsAndBudget)
{
    auto& factory = AgentMessageFactory::instance();
    // Flag masks decide the conference part of a message and of an added contact.
    struct Case {
        std::uint32_t type;
        std::uint32_t flags;
        std::uint32_t size;  // empty strings, "xy" as multichat_data
    };
    // "xy" takes 4 + 2 = 6 bytes. Each type is tried with its own flag and with the other's, and
    // the string is set every time, so the size shows that the flags decide whether it is written,
    // not the value being there.
    for (const Case& c : {Case{Qeb::VESK_CS_MESSAGE, 0x400000, 16 + 6}, Case{Qeb::VESK_CS_MESSAGE, 0x80, 16},
                          Case{Qeb::VESK_CS_ADD_CONTACT, 0x80, 28 + 6}, Case{Qeb::VESK_CS_ADD_CONTACT, 0x400000, 28}}) {
        auto m = factory.createMessage(c.type);
        m->field("flags").setUInt32(c.flags);
        m->field("multichat_data").setString("xy");
        EXPECT_EQ(m->serializedSize(), c.size) << std::hex << c.type << " " << c.flags;
        std::ostringstream out;
        m->write(out);
        // 44 is the size of the packet header in front of the fields.
        EXPECT_EQ(out.str().size(), 44 + c.size);
    }

    // A header, then the fields; dlen and address come from the address operation.
    auto status = factory.createMessage(Qeb::VESK_CS_MESSAGE_STATUS);
    status->field("status").setUInt32(0x8001);
    status->setAddress(0x0100007F, 0x3930);
    // One number makes up the body, so dlen is 4 and the total 44 + 4 = 48.
    EXPECT_EQ(status->header().dlen, 4u);
    EXPECT_EQ(status->totalSize(), 48u);
    EXPECT_EQ(serializedBytes(*status).substr(44), u32Bytes(0x8001));

    // dlen ends after the second of the four user-status numbers and strings.
    const std::string body = u32Bytes(1) + lpsBytes("uri") + lpsBytes("t") + lpsBytes("d");
    Qeb::vesk_packet_header_t header;
    header.msg = Qeb::VESK_CS_USER_STATUS;
    // The status takes 4 bytes and "uri" with its prefix 7. The stream still holds "t" and "d", so
    // it is dlen that stops the reading and leaves the later fields without a value, not the end
    // of input.
    header.dlen = 4 + 7;
    std::istringstream in(body);
    auto read = factory.createFromHeader(header, in);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->field("status").uint32Value(), 1u);
    EXPECT_EQ(read->field("spec_status_uri").string()->length(), 3u);
    EXPECT_FALSE(read->field("status_title").hasValue());
    EXPECT_FALSE(read->field("user_agent").hasValue());
}

TEST(PacketModel, ComplexSetForms)
{
    Qeb::ComplexLpsStringSet set;
    set.items() = {IMC::StringData("a"), IMC::StringData("bc")};
    // The length prefix covers the count and the items but not itself: 4 + 5 + 6 = 15.
    EXPECT_EQ(serializedBytes(set), u32Bytes(15) + u32Bytes(2) + lpsBytes("a") + lpsBytes("bc"));
    set.setHasLength(false);
    EXPECT_EQ(serializedBytes(set), u32Bytes(2) + lpsBytes("a") + lpsBytes("bc"));
    set.setHasCount(false);
    EXPECT_EQ(set.fixedCount(), 0) << "without either prefix nothing tells the count";
    // With the length prefix back, the bytes can bound the items again and the fixed count goes
    // from 0 to -1. Setting a fixed count afterwards doesn't bring the count prefix back.
    set.setHasLength(true);
    EXPECT_EQ(set.fixedCount(), -1);
    set.setFixedCount(3);
    EXPECT_FALSE(set.hasCount());

    struct Read {
        const char* name;
        bool hasCount;
        std::string bytes;
        std::vector<std::string> items;
        std::uint32_t consumed;
    };
    // consumed includes the prefixes. A length of 0 ends the set after its own 4 bytes, so the 5
    // behind it isn't read. A length of 9 holds "a" (5) and an empty string (4), which gives 4 + 9
    // = 13 and leaves "zz" unread. In the last two rows it is 4 + 4 + 5 = 13, whatever larger
    // length was claimed.
    const Read reads[] = {
        {"length 0", true, u32Bytes(0) + u32Bytes(5) + lpsBytes("x"), {}, 4},
        {"length bounds the items, a last empty one included", false, u32Bytes(9) + lpsBytes("a") + lpsBytes("") + lpsBytes("zz"), {"a", ""}, 13},
        {"count bounds the items", true, u32Bytes(100) + u32Bytes(1) + lpsBytes("a") + lpsBytes("b"), {"a"}, 13},
        {"a count past the input", true, u32Bytes(0xFFFFFFFF) + u32Bytes(0xFFFFFFFF) + lpsBytes("a"), {"a"}, 13},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        Qeb::ComplexLpsStringSet s;
        if (!r.hasCount)
            s.setHasCount(false);
        std::istringstream in(r.bytes);
        EXPECT_EQ(s.read(in), r.consumed);
        std::vector<std::string> got;
        // An item may have a null data pointer, which is replaced so that the string is always
        // built from a valid one.
        for (const auto& item : s.items())
            got.emplace_back(reinterpret_cast<const char*>(item.data() ? item.data() : reinterpret_cast<const std::uint8_t*>("")), item.length());
        EXPECT_EQ(got, r.items);
    }

    std::vector<std::uint8_t> buffer;
    // The set still has its length prefix, no count prefix and a fixed count of 3 with two items;
    // the buffer must hold the same bytes as the stream form.
    const std::uint32_t n = Qeb::ComplexLpsStringSet::serializeToBuffer(set, buffer);
    EXPECT_EQ(n, std::uint32_t(buffer.size()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), serializedBytes(set));
}

TEST(PacketModel, SearchParametersAndUidl)
{
    Qeb::ContactSearchParams params;
    // Pairs are written in an order of their own, neither that of assignment nor that of the
    // numbers: 9 is assigned first and written last, and in the second set 12 comes before 9.
    params.value(9).assign("1");
    params.value(2).assign("n");
    params.value(0).assign("u");
    EXPECT_EQ(serializedBytes(params), u32Bytes(0) + lpsBytes("u") + u32Bytes(2) + lpsBytes("n") + u32Bytes(9) + lpsBytes("1"));
    Qeb::ContactSearchParams later;
    later.value(12).assign("5");
    later.value(9).assign("1");
    EXPECT_EQ(serializedBytes(later), u32Bytes(12) + lpsBytes("5") + u32Bytes(9) + lpsBytes("1"));
    // Three 4-byte keys, and three one-letter strings of 5 bytes each.
    EXPECT_EQ(params.serializedSize(), 3u * 4 + 15);

    const std::string pairs = u32Bytes(2) + lpsBytes("n") + u32Bytes(7);
    // The first pair takes 4 + 5 = 9 bytes. A budget of 13 also admits the key 7 but no value for
    // it, and the unlimited budget meets the end of input at the same place, so each gives one
    // entry.
    for (std::uint32_t budget : {0u, 9u, 13u, 0xFFFFFFFFu}) {
        Qeb::ContactSearchParams read(budget);
        std::istringstream in(pairs);
        read.read(in);
        EXPECT_EQ(read.entries().size(), budget >= 9 ? 1u : 0u) << "a key at the end of the budget adds nothing";
    }

    Qeb::UIDL uidl;
    std::istringstream in("12345678tail");
    // Exactly eight bytes with no prefix; "tail" stays in the stream.
    EXPECT_EQ(uidl.read(in), 8u);
    EXPECT_EQ(serializedBytes(uidl), "12345678");
}

TEST(PacketModel, MessagesReadByTheCatalogue)
{
    // fields_num gives the number of field names; the values take the rest.
    auto anketa = parse(Qeb::VESK_CS_ANKETA_INFO, u32Bytes(1) + u32Bytes(3) + u32Bytes(0) + u32Bytes(0) + lpsBytes("a") + lpsBytes("b") + lpsBytes("c")
                                                      + lpsBytes("1") + lpsBytes("2"));
    // The second number is the 3 that counts the names, so "a", "b" and "c" go to fields, and the
    // two strings left over go to values.
    EXPECT_EQ(anketa->field("fields").stringSet()->items().size(), 3u);
    EXPECT_EQ(anketa->field("values").stringSet()->items().size(), 2u);
    // A count far beyond the body is no error: reading stops at the end of input and keeps the one
    // name found.
    auto huge = parse(Qeb::VESK_CS_ANKETA_INFO, u32Bytes(1) + u32Bytes(0xFFFFFFFF) + u32Bytes(0) + u32Bytes(0) + lpsBytes("a"));
    EXPECT_EQ(huge->field("fields").stringSet()->items().size(), 1u);

    // A received conference payload of kind 4: type, name and the new member only.
    auto joined = parse(Qeb::VESK_FAKE_MULTICHAT_RECEIVED_DATA, u32Bytes(4) + lpsBytes("name") + lpsBytes("new@zorq.test"));
    std::vector<std::string> present;
    for (std::size_t i = 0; i < joined->fieldCount(); ++i)
        if (joined->isFieldPresent(i))
            present.push_back(joined->descriptor().field(i).name());
    EXPECT_EQ(present, (std::vector<std::string>{"multichat_data_type", "multichat_nick", "multichat_new_member"}));

    // The contact list through its field type: a damaged body throws, the client's reader drops it instead.
    auto list = parse(Qeb::VESK_CS_CONTACT_LIST2, u32Bytes(0) + u32Bytes(0) + lpsBytes("us") + lpsBytes("uu") + u32Bytes(1) + u32Bytes(2));
    const auto* contacts = dynamic_cast<Qeb::ContactList*>(list->field("contact_list").value());
    ASSERT_NE(contacts, nullptr);
    // The contact mask "uu" reads two numbers per contact, so the last 8 bytes are one contact
    // whose second number is its group.
    ASSERT_EQ(contacts->contacts().size(), 1u);
    EXPECT_EQ(contacts->contacts()[0].group, 2u);
    // The mask asks for a string, and its prefix promises 50 bytes where none follow.
    EXPECT_THROW(parse(Qeb::VESK_CS_CONTACT_LIST2, u32Bytes(0) + u32Bytes(0) + lpsBytes("us") + lpsBytes("s") + u32Bytes(50)), std::runtime_error);
    std::ostringstream out;
    // The list can only be read: both writing it and asking for its size throw.
    EXPECT_THROW(contacts->write(out), std::logic_error);
    EXPECT_THROW(contacts->serializedSize(), std::logic_error);
}
