/*
 * Checks, byte by byte, how strings, string sets, dictionaries, integers and text are written to
 * and read from the wire. The helpers turn bytes into spaced hex and back, so expected values read
 * like dumps. Tables feed read() with whole, short and oversized input and compare both the value
 * and the number of bytes consumed. The stream types take what a short input holds, while
 * VeskByteStream throws when a length claims more than is there. The last tests set converters
 * that reject bad text against a reader that replaces it.
 */
#include "ImClient/StringSets.h"
#include "ImClient/TextConversion.h"
#include "ImClient/VeskByteStream.h"

#include <gtest/gtest.h>

#include <QString>

#include <sstream>
#include <string>

namespace {

std::string spacedHex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 0x80 up give a digit index of 0 to 15: 0xCF becomes "CF".
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string spacedHex(const TolvaneByteStream& s)
{
    return spacedHex(std::string(reinterpret_cast<const char*>(s.data()), s.length()));
}

// The inverse of spacedHex(): each group of digits becomes one byte, and an empty text gives an
// empty input.
std::string unhex(const std::string& text)
{
    std::string out;
    std::istringstream in(text);
    for (std::string byte; in >> byte;)
        out += static_cast<char>(std::stoi(byte, nullptr, 16));
    return out;
}

std::string written(const IMC::ISerializable& value)
{
    std::ostringstream out;
    value.write(out);
    return spacedHex(out.str());
}

std::string stdText(const IMC::StringData& s)
{
    // Guards against a null data() for an empty string: std::string must not be built from a null
    // pointer, even with length 0.
    return std::string(reinterpret_cast<const char*>(s.data() ? s.data() : reinterpret_cast<const std::uint8_t*>("")),
                       s.length());
}

}  // namespace

TEST(StringData, WireForms)
{
    IMC::StringData abc("abc");
    EXPECT_EQ(written(abc), "03 00 00 00 61 62 63");
    // Four bytes of length plus three of text; the raw form below drops the length and leaves 3.
    EXPECT_EQ(abc.serializedSize(), 7u);
    abc.setRaw(true);
    EXPECT_EQ(written(abc), "61 62 63");
    EXPECT_EQ(abc.serializedSize(), 3u);
    EXPECT_EQ(written(IMC::StringData()), "00 00 00 00");
    EXPECT_EQ(abc.byteAt(2), 'c');
    // One past the last byte gives 0 instead of reading outside the string.
    EXPECT_EQ(abc.byteAt(3), 0);
}

TEST(StringData, ReadTable)
{
    struct Case {
        const char* input;
        std::uint32_t consumed;
        std::string value;
    };
    // The consumed count includes the length field: the first row takes 4 + 3 = 7 and leaves the
    // 64 unread. A refused length costs its own 4 bytes, and a short input costs what it had: 4 +
    // 2 = 6, or 2 for half a length.
    const Case cases[] = {
        {"03 00 00 00 61 62 63 64", 7, "abc"},
        {"00 00 00 00 61", 4, ""},
        {"00 00 00 01 61 62", 4, ""},  // 16 MiB: refused, what follows is not skipped
        {"FF FF FF FF 61 62", 4, ""},
        {"05 00 00 00 61 62", 6, "ab"},  // short input: the bytes that are there
        {"05 00 00 00", 4, ""},
        {"05 00", 2, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(unhex(c.input));
        // Starts with a value, so each row also shows that the old one is gone, even when nothing
        // could be read.
        IMC::StringData s("old");
        EXPECT_EQ(s.read(in), c.consumed) << c.input;
        EXPECT_EQ(stdText(s), c.value) << c.input;
        if (!s.isEmpty()) {
            // The terminator lies beyond length() and is not counted in it.
            EXPECT_EQ(s.data()[s.length()], 0) << "terminated";
        }
    }
}

TEST(StringData, AlmostSixteenMebibytesRoundTripsAndSixteenIsRefusedOnWrite)
{
    IMC::StringData big;
    // 0xFFFFFF is the longest length accepted; the resize to 0x1000000 below goes one over it.
    big.resize(0xFFFFFF);
    std::fill(big.mutableData(), big.mutableData() + big.length(), 'x');
    std::stringstream io;
    big.write(io);
    IMC::StringData back;
    EXPECT_EQ(back.read(io), 0xFFFFFFu + 4);
    EXPECT_TRUE(back == big);
    big.resize(0x1000000);
    std::ostringstream out;
    EXPECT_THROW(big.write(out), std::length_error);
    // The length is checked before anything is written, so a refused string leaves no stray length
    // field in the stream.
    EXPECT_TRUE(out.str().empty());
}

TEST(StringData, Ordering)
{
    const IMC::StringData a("a"), b("b"), aa("aa"), ab("ab"), ac("ac"), e1, e2;
    // Length decides first and the bytes decide between equal lengths, so "b" comes before "aa".
    EXPECT_TRUE(b < aa);
    EXPECT_FALSE(aa < b);
    EXPECT_TRUE(ab < ac);
    EXPECT_FALSE(e1 < e2);
    EXPECT_TRUE(e1 == e2);
    EXPECT_TRUE(e1 < a);
    // Compared as signed, 0xFF would be -1 and sort before 0x01.
    const std::uint8_t hi[] = {0xFF}, lo[] = {0x01};
    EXPECT_TRUE(IMC::StringData(lo, 1) < IMC::StringData(hi, 1)) << "bytes compare unsigned";
}

TEST(StringDictionary, ReadsPairsWithinTheBudgetAndStopsAtTheEndOfInput)
{
    struct Case {
        const char* input;
        std::uint32_t budget;
        std::uint32_t consumed;
        std::map<std::string, std::string> entries;
    };
    // A pair here takes 5 + 5 = 10 bytes. In the first row the key repeats and the later value
    // wins; in the second the budget ends after one pair. A lone trailing byte is consumed (11)
    // but adds no entry, while a whole key without a value is kept with an empty one.
    const Case cases[] = {
        {"01 00 00 00 6B 01 00 00 00 31 01 00 00 00 6B 01 00 00 00 32", 20, 20, {{"k", "2"}}},
        {"01 00 00 00 61 01 00 00 00 31 01 00 00 00 62 01 00 00 00 32", 10, 10, {{"a", "1"}}},
        {"01 00 00 00 61 01 00 00 00 31", 0, 0, {}},
        {"01 00 00 00 61 01 00 00 00 31", 1000, 10, {{"a", "1"}}},
        {"01 00 00 00 61 01 00 00 00 31 02", 1000, 11, {{"a", "1"}}},
        {"01 00 00 00 61", 1000, 5, {{"a", ""}}},
        {"", 0xFFFFFFFF, 0, {}},
    };
    for (const auto& c : cases) {
        std::istringstream in(unhex(c.input));
        IMC::StringDictionary d(c.budget);
        EXPECT_EQ(d.read(in), c.consumed) << c.input;
        std::map<std::string, std::string> got;
        for (const auto& [k, v] : d.entries())
            got[stdText(k)] = stdText(v);
        EXPECT_EQ(got, c.entries) << c.input;
    }
}

TEST(StringDictionary, WritesInKeyOrder)
{
    IMC::StringDictionary d;
    d.entries()[IMC::StringData("bb")] = IMC::StringData("2");
    d.entries()[IMC::StringData("c")] = IMC::StringData("1");
    // "c" was inserted last but comes out first, because keys are ordered by length before
    // content. The size is (5 + 5) + (6 + 5) = 21.
    EXPECT_EQ(written(d), "01 00 00 00 63 01 00 00 00 31 02 00 00 00 62 62 01 00 00 00 32");
    EXPECT_EQ(d.serializedSize(), 21u);
}

TEST(StringSets, BoundedReadsEndAtTheEndOfInput)
{
    struct Case {
        bool byCount;
        std::uint32_t limit;
        const char* input;
        std::uint32_t consumed;
        std::size_t items;
    };
    // The limit counts strings when byCount is set, otherwise bytes. A cut-off length field is
    // consumed but is no item: 5 + 2 = 7 bytes give one. Empty strings do count, so nine zero
    // bytes give 4 + 4 + 1 consumed and two items.
    const Case cases[] = {
        {false, 10, "01 00 00 00 61 01 00 00 00 62 01 00 00 00 63", 10, 2},
        {false, 0xFFFFFFFF, "01 00 00 00 61 01 00 00 00 62", 10, 2},
        {false, 0xFFFFFFFF, "01 00 00 00 61 01 00", 7, 1},
        {true, 2, "01 00 00 00 61 01 00 00 00 62 01 00 00 00 63", 10, 2},
        {true, 0xFFFFFFFF, "01 00 00 00 61", 5, 1},
        {true, 0xFFFFFFFF, "", 0, 0},
        {true, 3, "00 00 00 00 00 00 00 00 00", 9, 2},
    };
    for (const auto& c : cases) {
        std::istringstream in(unhex(c.input));
        std::unique_ptr<IMC::StringSet> set;
        if (c.byCount)
            set = std::make_unique<IMC::StringSetElemsLimited>(c.limit);
        else
            set = std::make_unique<IMC::StringSetBytesLimited>(c.limit);
        EXPECT_EQ(set->read(in), c.consumed) << c.input;
        EXPECT_EQ(set->items().size(), c.items) << c.input;
    }
    IMC::StringSetBytesLimited set(100);
    set.items() = {IMC::StringData("a"), IMC::StringData("b")};
    // The strings follow one another with no count or total in front, hence 5 + 5 = 10 bytes.
    EXPECT_EQ(written(set), "01 00 00 00 61 01 00 00 00 62");
    EXPECT_EQ(set.serializedSize(), 10u);
    EXPECT_EQ(set.indexOf(IMC::StringData("b")), 1);
    EXPECT_EQ(set.indexOf(IMC::StringData("z")), -1);
}

TEST(UInt32StreamValues, LittleEndian)
{
    std::stringstream io;
    IMC::writeUInt32(io, 0x01020304);
    EXPECT_EQ(spacedHex(io.str()), "04 03 02 01");
    std::uint32_t v = 7;
    EXPECT_EQ(IMC::readUInt32(io, v), 4u);
    EXPECT_EQ(v, 0x01020304u);
    std::istringstream shortInput(unhex("01 02"));
    EXPECT_EQ(IMC::readUInt32(shortInput, v), 2u);
    // A short read reports the two bytes it took and sets the value to 0; it neither keeps the old
    // value nor returns half of a new one.
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(IMC::uint32Size(), 4u);
}

TEST(VeskByteStream, LpsForms)
{
    Qeb::VeskByteStream packet(true);
    // Constructed with true, the stream starts 44 bytes long; a default one starts empty, as the
    // dump below shows.
    EXPECT_EQ(packet.length(), 44u);
    Qeb::VeskByteStream s;
    s.writeLps("ab", 2);
    s.writeLps(nullptr, 0);
    s.writeCountedLpsList({});
    // "ab" takes 4 + 2 bytes and the empty string just its zero length. The empty list is a length
    // of 4 that covers nothing but its count of 0.
    EXPECT_EQ(spacedHex(s), "02 00 00 00 61 62 00 00 00 00 04 00 00 00 00 00 00 00");
    Qeb::VeskByteStream list;
    Qeb::VeskByteStream a, b;
    a.writeBytes("a", 1);
    b.writeBytes("bc", 2);
    list.writeCountedLpsList({a, b});
    // The length 0x0F covers the count and both items with their own lengths: 4 + 5 + 6 = 15.
    EXPECT_EQ(spacedHex(list), "0F 00 00 00 02 00 00 00 01 00 00 00 61 02 00 00 00 62 63");
    // The argument is far shorter than the claimed length, so the check has to come before any
    // copying. The reads below show that the earlier content is still intact.
    EXPECT_THROW(s.writeLps("x", 0x1000000), std::length_error);

    auto first = s.readLps();
    EXPECT_EQ(spacedHex(*first), "61 62");
    EXPECT_EQ(first->length(), 2u);
    EXPECT_EQ(s.readLps()->length(), 0u);
    auto withLength = list.readLpsWithLength();
    // This form keeps the length field in front of the content: 4 + 15 = 19 bytes.
    EXPECT_EQ(withLength->length(), 4u + 0x0F);
}

TEST(VeskByteStream, ShortLps)
{
    Qeb::VeskByteStream three;
    three.writeBytes("\x05\x00\x00", 3);
    EXPECT_EQ(three.readLps()->length(), 0u) << "a missing length reads as empty";
    Qeb::VeskByteStream claimsMore;
    // The literal is split because a hex escape takes in all hex digits after it, and "a" and "b"
    // are such digits.
    claimsMore.writeBytes("\x05\x00\x00\x00" "ab", 6);
    // Five bytes are claimed and two are there. This throws, where StringData::read() would return
    // the two.
    EXPECT_THROW(claimsMore.readLps(), ShortReadError);
}

TEST(TextConversion, Windows1251)
{
    bool ok = false;
    auto bytes = Qeb::QebStringUsingEncoding(QStringLiteral("Привет, id@host"), Qeb::Encoding::Windows1251, &ok);
    EXPECT_TRUE(ok);
    // Six bytes as hex are 6 * 2 digits plus 5 spaces, 17 characters.
    EXPECT_EQ(spacedHex(*bytes).substr(0, 17), "CF F0 E8 E2 E5 F2");
    EXPECT_EQ(Qeb::stringWithQebString(*bytes, Qeb::Encoding::Windows1251), QStringLiteral("Привет, id@host"));

    auto lossy = Qeb::QebStringUsingEncoding(QStringLiteral("日本"), Qeb::Encoding::Windows1251, &ok);
    EXPECT_FALSE(ok);
    // Text that does not fit gives no bytes at all, not a string of substitutes.
    EXPECT_EQ(lossy->length(), 0u);

    TolvaneByteStream empty;
    const QString none = Qeb::stringWithQebString(empty, Qeb::Encoding::Windows1251);
    // Empty input gives an empty but non-null string here, while the CP1251 helper below returns
    // null for an empty StringData. Null otherwise marks text that did not decode.
    EXPECT_FALSE(none.isNull());
    EXPECT_TRUE(none.isEmpty());

    EXPECT_TRUE(IMC::toNSStringCP1251(IMC::StringData()).isNull());
    EXPECT_EQ(IMC::toNSStringCP1251(IMC::StringData("\xC0\xE1")), QStringLiteral("Аб"));
    // The one byte the code page leaves undefined does not decode.
    EXPECT_TRUE(IMC::toNSStringCP1251(IMC::StringData("\xC0\x98")).isNull());
}

TEST(TextConversion, Utf16LE)
{
    IMC::StringData s;
    IMC::fromNSStringUTF16LE(QStringLiteral("Ab"), s);
    EXPECT_EQ(written(s), "04 00 00 00 41 00 62 00");
    IMC::fromNSStringUTF16LE(QString(), s);
    EXPECT_TRUE(s.isEmpty());
    IMC::fromNSStringUTF16LE(QStringLiteral("a") + QChar(0) + QStringLiteral("b"), s);
    // The length is in bytes: one two-byte unit, the "a", is left.
    EXPECT_EQ(s.length(), 2u) << "cut at U+0000";

    auto bytes = Qeb::QebStringUsingEncoding(QStringLiteral("Я😀"), Qeb::Encoding::Utf16LE);
    // The emoji lies outside the 16-bit range and is written as the surrogate pair D83D DE00, low
    // byte first in each half.
    EXPECT_EQ(spacedHex(*bytes), "2F 04 3D D8 00 DE");
    EXPECT_EQ(Qeb::stringWithQebString(*bytes, Qeb::Encoding::Utf16LE), QStringLiteral("Я😀"));
    bytes->writeUInt8(0);
    EXPECT_TRUE(Qeb::stringWithQebString(*bytes, Qeb::Encoding::Utf16LE).isNull()) << "odd length";
}

// The reader received texts are kept with: every byte string gives a text,
// and the log line says what was wrong (the second service's charsets are in
// its own table).
TEST(TextConversion, ReplacingReaderOfTheOwnProtocolsForms)
{
    using Qeb::Charset;
    // Broken units are replaced, but an odd last byte is dropped: 41 00 42 gives "A" alone. In 00
    // D8 41 00 a high surrogate has no partner, so it becomes U+FFFD and the "A" after it
    // survives. Byte 98 is a fault in code page 1251 and in ASCII, but Latin-1 maps it to U+0098.
    const struct {
        Charset charset;
        QByteArray hex;
        QString text;
        const char* fault;  // empty: none
    } cases[] = {
        {Charset::Utf16LE, "41003d04", QStringLiteral("A\u043D"), ""},
        {Charset::Utf16LE, "410042", QStringLiteral("A"), "3 bytes of malformed UTF-16LE, odd last byte dropped"},
        {Charset::Utf16LE, "00d84100", QStringLiteral("\uFFFDA"), "4 bytes of malformed UTF-16LE, 1 replaced with U+FFFD"},
        {Charset::Windows1251, "c098c1", QStringLiteral("\u0410\uFFFD\u0411"),
         "3 bytes of malformed code page 1251, 1 replaced with U+FFFD"},
        {Charset::Windows1251, "", QStringLiteral(""), ""},
        {Charset::Latin1, "41e998", QStringLiteral("A\u00E9\u0098"), ""},
        {Charset::Ascii, "4198", QStringLiteral("A\uFFFD"), "2 bytes of malformed ASCII, 1 replaced with U+FFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex.constData());
        const QByteArray bytes = QByteArray::fromHex(c.hex);
        Qeb::TextFaults faults;
        const QString text = Qeb::decodeReplacing(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                  std::size_t(bytes.size()), c.charset, &faults);
        // Holds for the row of zero bytes too: this reader does not use null to report a failure.
        EXPECT_FALSE(text.isNull());
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(faults.any(), *c.fault != 0);
        if (faults.any()) {
            EXPECT_EQ(Qeb::describeFaults(faults, c.charset, std::size_t(bytes.size())), QLatin1String(c.fault));
        }
    }
}
