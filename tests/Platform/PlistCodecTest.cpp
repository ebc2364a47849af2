/*
 * Tests the property list codec by round trips, by comparing output with known bytes and text, and
 * by feeding it damaged input. RawPlist builds a binary file from hand-written objects, works out
 * the offset table and trailer, and lets a hook alter them before they are written; chain() uses
 * it for deeply nested or widely shared arrays. The tests for refused input run through tables in
 * which each case names a fragment of the expected error, so rewording a message in the codec can
 * break them.
 */
#include "Platform/Plist.h"
#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <vector>

using namespace Platform;
using plisttest::sampleValue;

namespace {

// A binary property list assembled by hand, so that tests can damage any part.
struct RawPlist {
    // Each entry is one encoded object, marker byte included. Its index here is the number that
    // references in other objects use.
    std::vector<QByteArray> objects;
    int offsetSize = 1;
    // Only recorded in the trailer. Whoever fills objects must write the references in this width.
    int refSize = 1;
    quint64 top = 0;
    // Applied to the computed trailer fields before they are written.
    std::function<void(quint64& numObjects, quint64& top, quint64& tableOffset, QByteArray& table)> tweak;

    // Lays out the header, the objects, the offset table and a 32-byte trailer. For objects of 3,
    // 2 and 2 bytes the offsets are 8, 11 and 13, the table starts at 15, and with one-byte
    // offsets the file is 15 + 3 + 32 = 50 bytes long.
    QByteArray bytes() const
    {
        QByteArray out("bplist00");
        std::vector<quint64> offsets;
        for (const auto& o : objects) {
            offsets.push_back(quint64(out.size()));
            out += o;
        }
        quint64 tableOffset = quint64(out.size());
        QByteArray table;
        for (quint64 off : offsets)
            table += bigEndian(off, offsetSize);
        quint64 numObjects = objects.size();
        quint64 topObject = top;
        // The hook gets local copies, so it can make the trailer contradict the objects without
        // changing this RawPlist. The table is appended afterwards, so edits to its bytes reach
        // the file.
        if (tweak)
            tweak(numObjects, topObject, tableOffset, table);
        out += table;
        // The trailer: six zero bytes, the two widths, then three 8-byte numbers. That puts the
        // offset width 26 bytes from the end of the file and the reference width 25, positions
        // other tests rely on.
        out += QByteArray(6, '\0');
        out += char(offsetSize);
        out += char(refSize);
        out += bigEndian(numObjects, 8) + bigEndian(topObject, 8) + bigEndian(tableOffset, 8);
        return out;
    }

    // Fills the buffer from its last byte backwards, so 0x0102 in two bytes becomes 01 02. A value
    // too wide for n loses its high bytes without notice.
    static QByteArray bigEndian(quint64 v, int n)
    {
        QByteArray b(n, '\0');
        for (int i = n - 1; i >= 0; --i, v >>= 8)
            b[i] = char(v & 0xFF);
        return b;
    }
};

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// Arrays each holding the next one `fanOut` times: `levels` deep.
RawPlist chain(int levels, int fanOut)
{
    RawPlist p;
    // Two-byte references and offsets leave room for chains of more than 256 objects.
    p.refSize = 2;
    p.offsetSize = 2;
    for (int i = 0; i < levels; ++i) {
        // The low half of the marker is the element count, so fanOut must stay below 15, the value
        // that announces a separate count.
        QByteArray o(1, char(0xA0 | fanOut));
        // Array i refers to object i + 1, so the last array refers to the final object, the value
        // true. With fanOut 2 the file grows by one small object per level while the expanded
        // value doubles.
        for (int k = 0; k < fanOut; ++k)
            o += RawPlist::bigEndian(quint64(i + 1), 2);
        p.objects.push_back(o);
    }
    p.objects.push_back(hex("09"));
    return p;
}

}  // namespace

TEST(PlistCodec, RoundTripsEveryValueInBothFormats)
{
    for (const auto format : {Plist::Format::Binary, Plist::Format::Xml}) {
        SCOPED_TRACE(format == Plist::Format::Binary ? "binary" : "xml");
        const PlistValue sample = sampleValue(format == Plist::Format::Binary);
        QString error;
        const QByteArray bytes = Plist::write(sample, format, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        const Plist::ReadResult r = Plist::read(bytes);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.format, format);
        EXPECT_EQ(r.value, sample);
        // Compares the key lists too, so that a change in the order of keys is noticed.
        EXPECT_EQ(r.value.toDictionary().keys(), sample.toDictionary().keys());
        // The largest unsigned value does not fit a signed type and the smallest signed one does
        // not fit an unsigned type, so each must come back with its own type.
        EXPECT_EQ(r.value["uint64Max"].type(), PlistValue::Type::UInt);
        EXPECT_EQ(r.value["int64Min"].type(), PlistValue::Type::Int);
    }
}

TEST(PlistCodec, BinaryKeepsWhatOtherCodecsLose)
{
    // Dates are seconds from the start of 2001, UTC, negative before it. The string with control
    // characters is given an explicit length of 8 bytes, because a zero byte inside it would
    // otherwise end it early.
    const PlistValue cases[] = {
        PlistValue::date(-3187296000.0 + 0.5),      // 1900, half a second
        PlistValue::date(-63113904000.0),           // 0001-01-01
        PlistValue::date(1.0e-7),                   // below a microsecond
        PlistValue::date(700000000.123456789),
        PlistValue(std::numeric_limits<qint64>::min()),
        PlistValue(-129),
        PlistValue(std::numeric_limits<quint64>::max() - 1),
        PlistValue(QString::fromUtf8("\xD0\x9F\xF0\x9F\x98\x80\x00\x01", 8)),  // non-ASCII, control characters
        PlistValue(QString(QChar(0xD800))),         // an unpaired surrogate survives too
        PlistValue(std::nan("")),
        PlistValue(-std::numeric_limits<double>::infinity()),
        PlistValue(PlistArray{PlistArray{PlistArray{PlistDictionary{{QString(), PlistArray{}}}}}}),
    };
    for (const auto& v : cases) {
        SCOPED_TRACE(Plist::dump(v).toStdString());
        const Plist::ReadResult r = Plist::readBinary(Plist::writeBinary(v));
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        // Includes the NaN case, so it relies on PlistValue treating NaN as equal to itself, which
        // a plain double does not.
        EXPECT_EQ(r.value, v);
        if (v.isDate()) {
            EXPECT_EQ(r.value.toDate(), v.toDate());  // bit for bit, not just close
        }
    }
}

TEST(PlistCodec, NonAsciiTextIsWrittenAsUtf16BigEndian)
{
    const QByteArray bytes = Plist::writeBinary(PlistValue(QStringLiteral("Привет")));
    EXPECT_TRUE(bytes.contains(hex("66041f04400438043204350442")));  // 0x66: six UTF-16 units
    // 0x55 is the marker of an ASCII string of five characters. ASCII text must keep this one-byte
    // form and not be widened to UTF-16.
    EXPECT_TRUE(Plist::writeBinary(PlistValue("plain")).contains("\x55plain"));
}

TEST(PlistCodec, EqualValuesAndSharedContainersAreWrittenOnce)
{
    PlistArray same;
    for (int i = 0; i < 1000; ++i)
        same.append(QStringLiteral("a string written only once"));
    const QByteArray deduped = Plist::writeBinary(same);
    // Allows three bytes per element and 200 for the rest. The text has 26 characters, so writing
    // it 1000 times would take at least 26000 bytes.
    EXPECT_LT(deduped.size(), 1000 * 3 + 200);
    EXPECT_EQ(Plist::readBinary(deduped).value, PlistValue(same));

    PlistArray inner;
    for (int i = 0; i < 500; ++i)
        inner.append(i * 1000);
    const PlistArray outer{inner, inner, inner, inner};
    const QByteArray shared = Plist::writeBinary(outer);
    // The 40 bytes cover the outer array, its four references and its table entry. A second copy
    // of inner would need 500 more references and break the limit.
    EXPECT_LT(shared.size(), Plist::writeBinary(inner).size() + 40);
    const Plist::ReadResult r = Plist::readBinary(shared);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.value, PlistValue(outer));
}

TEST(PlistCodec, WideReferencesAndOffsets)
{
    PlistArray many;
    // 70000 distinct strings need object numbers above 65535, more than two-byte references can
    // hold, and push the offsets past 65535 too.
    for (int i = 0; i < 70000; ++i)
        many.append(QStringLiteral("item %1").arg(i));
    const PlistValue v = PlistDictionary{{QStringLiteral("many"), many}};
    const QByteArray bytes = Plist::writeBinary(v);
    EXPECT_EQ(bytes.at(bytes.size() - 26), 4);  // offsets in 4 bytes
    EXPECT_EQ(bytes.at(bytes.size() - 25), 4);  // references in 4 bytes
    EXPECT_EQ(Plist::readBinary(bytes).value, v);
}

TEST(PlistCodec, XmlDatesAreWholeSecondsInAnyYear)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // Fractions round down, not towards zero: -0.25 gives the last second of 2000. The later rows
    // test leap years: 1600 has a 29 February and 2100 has none, so a wrong rule would shift
    // 2100-03-01 by a day.
    const Case cases[] = {
        {0, "2001-01-01T00:00:00Z"},
        {0.75, "2001-01-01T00:00:00Z"},
        {-0.25, "2000-12-31T23:59:59Z"},
        {-3187296000.0, "1900-01-01T00:00:00Z"},
        {-63113904000.0, "0001-01-01T00:00:00Z"},
        {252423993599.0, "9999-12-31T23:59:59Z"},
        {-2114294401.0, "1934-01-01T23:59:59Z"},
        {-12649262400.0, "1600-02-29T12:00:00Z"},
        {3129238861.0, "2100-03-01T01:01:01Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray xml = Plist::writeXml(PlistValue::date(c.seconds));
        EXPECT_TRUE(xml.contains(QByteArray("<date>") + c.text + "</date>")) << xml.toStdString();
        // The fraction is gone after writing, so the value read back is the floor of the original:
        // 0 for 0.75 and -1 for -0.25.
        EXPECT_EQ(Plist::readXml(xml).value.toDate(), std::floor(c.seconds));
    }
    // The reader takes fractions of a second even though the writer leaves them out.
    const auto withFraction = Plist::readXml("<plist><date>2001-01-01T00:00:01.5Z</date></plist>");
    EXPECT_EQ(withFraction.value.toDate(), 1.5);
}

TEST(PlistCodec, XmlReadsTheCommonSpellings)
{
    struct Case {
        const char* xml;
        PlistValue expected;
    };
    // A dictionary whose CF$UID is an integer becomes a UID, while one with a string there stays a
    // dictionary. A repeated key keeps its last value, and CDATA, character references and
    // entities join into one string. Integers above the signed range are read as unsigned.
    const Case cases[] = {
        {"<integer> 0x1F </integer>", 31},
        {"<integer>-9223372036854775808</integer>", std::numeric_limits<qint64>::min()},
        {"<integer>18446744073709551615</integer>", std::numeric_limits<quint64>::max()},
        {"<integer>+7</integer>", 7},
        {"<real>1e3</real>", 1000.0},
        {"<real>+inf</real>", std::numeric_limits<double>::infinity()},
        {"<real>NaN</real>", std::nan("")},
        {"<real>5</real>", 5.0},
        {"<string><![CDATA[<x>]]>&#x41;&lt;</string>", "<x>A<"},
        {"<string/>", QString()},
        {"<data>\n\tAAEC\n\t/w==\n</data>", QByteArray("\x00\x01\x02\xFF", 4)},
        {"<dict><key>CF$UID</key><integer>12</integer></dict>", PlistUid{12}},
        {"<dict><key>CF$UID</key><string>12</string></dict>", PlistDictionary{{QStringLiteral("CF$UID"), "12"}}},
        {"<dict><key>a</key><true/><key>a</key><false/></dict>", PlistDictionary{{QStringLiteral("a"), false}}},
        {"<array><array/><dict/></array>", PlistArray{PlistArray{}, PlistDictionary{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        const QByteArray doc = QByteArray("<?xml version=\"1.0\"?>\n<plist version=\"1.0\">") + c.xml + "</plist>";
        const Plist::ReadResult r = Plist::read(doc);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.value, c.expected);
    }
    // A bare value without <plist> and a byte-order mark are read as well.
    EXPECT_EQ(Plist::read("\xEF\xBB\xBF<string>x</string>").value, PlistValue("x"));
}

TEST(PlistCodec, WritersRefuseWhatTheFormatCannotHold)
{
    // Starts from one empty array and wraps it kMaxDepth + 5 times, which puts it past the limit
    // for either format.
    PlistValue deep = PlistArray{};
    for (int i = 0; i < Plist::kMaxDepth + 5; ++i)
        deep = PlistArray{deep};
    struct Case {
        // XML must refuse every case below. The binary format can hold null, control characters,
        // unpaired surrogates and any date, so there only the nesting is refused.
        PlistValue v;
        bool binaryFails;
        const char* error;
    };
    const Case cases[] = {
        {PlistValue(), false, "null"},
        {PlistArray{QString(QChar(0x01))}, false, "U+0001"},
        {PlistDictionary{{QString(QChar(0xDC00)), 1}}, false, "surrogate"},
        {PlistValue::date(1e13), false, "years 1 to 9999"},
        {PlistValue::date(-1e300), false, "years 1 to 9999"},
        {PlistValue::date(std::numeric_limits<double>::infinity()), false, "not finite"},
        {deep, true, "nested deeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        QString error;
        // A refusal shows as empty output plus a message in error.
        EXPECT_TRUE(Plist::writeXml(c.v, &error).isEmpty());
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
        // Cleared so that the check of the binary writer cannot pass on the message left by the
        // XML writer.
        error.clear();
        EXPECT_EQ(Plist::writeBinary(c.v, &error).isEmpty(), c.binaryFails);
        if (c.binaryFails) {
            EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
        }
    }
}

TEST(PlistCodec, MalformedBinaryGivesAClearError)
{
    // The smallest useful file: object 0 is an array of two references, object 1 the string "a",
    // object 2 the integer 5. Each tweaked case differs from it in one respect.
    const auto valid = [] {
        RawPlist p;
        p.objects = {hex("A20102"), hex("5161"), hex("1005")};  // ["a", 5]
        return p;
    };
    // Proves the undamaged file is readable, so the failures below come from the damage alone.
    ASSERT_TRUE(Plist::readBinary(valid().bytes()).ok());
    const auto tweaked = [&](std::function<void(quint64&, quint64&, quint64&, QByteArray&)> f) {
        RawPlist p = valid();
        p.tweak = std::move(f);
        return p.bytes();
    };
    // Builds a file whose table and trailer are consistent, so that only the objects themselves
    // can be at fault.
    const auto withObjects = [](std::vector<QByteArray> objects, int refSize = 1) {
        RawPlist p;
        p.objects = std::move(objects);
        p.refSize = refSize;
        return p.bytes();
    };
    QByteArray wideSizes = valid().bytes();
    // The reference width, 25 bytes from the end.
    wideSizes[wideSizes.size() - 25] = 9;
    QByteArray noMagic = valid().bytes();
    // Turns the header into "bplist01".
    noMagic[7] = '1';

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
    };
    // Sizes must be checked before they are used. The eight-byte count is 2^63 - 1, so adding it
    // to a position must not wrap round, and an object count of 2^61 must be refused from the size
    // of the file. chain(60, 2) has just 61 objects and no cycle but expands to 2^60 leaves, so
    // neither the depth limit nor cycle detection stands in for a limit on expansion. The 128-bit
    // integer holds 2^64, the first value that does not fit in 64 bits.
    const Case cases[] = {
        {"empty", QByteArray(), "header"},
        {"header only", "bplist00", "too short"},
        {"other version", noMagic, "header"},
        {"reference width 9", wideSizes, "integer sizes"},
        {"table past the end", tweaked([](auto&, auto&, quint64& t, auto&) { t = 1000; }), "outside the file"},
        {"table in the header", tweaked([](auto&, auto&, quint64& t, auto&) { t = 3; }), "outside the file"},
        {"more objects than the file holds",
         tweaked([](quint64& n, auto&, auto&, auto&) { n = quint64(1) << 61; }), "do not fit"},
        {"no objects", tweaked([](quint64& n, auto&, auto&, auto&) { n = 0; }), "no objects"},
        {"top out of range", tweaked([](auto&, quint64& top, auto&, auto&) { top = 3; }), "top object"},
        {"offset past the objects", tweaked([](auto&, auto&, auto&, QByteArray& t) { t[1] = char(0xF0); }),
         "outside the object area"},
        {"offset into the header", tweaked([](auto&, auto&, auto&, QByteArray& t) { t[0] = 2; }),
         "outside the object area"},
        {"reference out of range", withObjects({hex("A107"), hex("09")}), "reference 7 out of range"},
        {"array holding itself", withObjects({hex("A100"), hex("09")}), "cycle"},
        {"two arrays holding each other", withObjects({hex("A101"), hex("A100")}), "cycle"},
        {"nesting too deep", chain(Plist::kMaxDepth + 10, 1).bytes(), "nested deeper"},
        {"shared arrays expanding without bound", chain(60, 2).bytes(), "expand"},
        {"key that is no string", withObjects({hex("D10102"), hex("1001"), hex("1002")}), "key is not a string"},
        {"string past the end", withObjects({hex("5F10FF41")}), "past the object area"},
        {"eight-byte count past the end", withObjects({hex("4F137FFFFFFFFFFFFFFF00")}), "past the object area"},
        {"count of another type", withObjects({hex("5F2141")}), "count marker"},
        {"array refs past the end", withObjects({hex("AF1064"), hex("09")}), "past the object area"},
        {"128-bit integer", withObjects({hex("1400000000000000010000000000000000")}), "64 bits"},
        {"truncated integer", withObjects({hex("1301")}), "bad integer"},
        {"half real", withObjects({hex("21")}), "bad real"},
        {"bad date", withObjects({hex("3301")}), "bad date"},
        {"16-byte UID", withObjects({hex("8F00")}), "bad UID"},
        {"text neither ASCII nor UTF-8", withObjects({hex("52FFFE")}), "neither ASCII nor UTF-8"},
        {"fill byte", withObjects({hex("0F")}), "unsupported marker 0x0f"},
        {"set", withObjects({hex("C10100"), hex("09")}), "unsupported marker 0xc1"},
        {"unknown marker", withObjects({hex("70")}), "unsupported marker 0x70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Plist::ReadResult r = Plist::readBinary(c.bytes);
        EXPECT_FALSE(r.ok());
        // Checks the reason as well as the failure, since a file refused for some other fault
        // would not show that the intended check works.
        EXPECT_TRUE(r.error.contains(QLatin1String(c.error))) << r.error.toStdString();
    }
}

TEST(PlistCodec, EveryTruncationOfAFileIsRefused)
{
    const QByteArray bytes = Plist::writeBinary(sampleValue(true));
    // Covers each length from 0 to one byte short. The trailer is found from the end of the file,
    // so in a shortened file other bytes take its place and must not pass for a valid one.
    for (qsizetype n = 0; n < bytes.size(); ++n)
        ASSERT_FALSE(Plist::readBinary(bytes.left(n)).ok()) << "length " << n;
    const QByteArray xml = Plist::writeXml(sampleValue(false));
    // XML is sampled at lengths 0, 7, 14 and so on, not at every length.
    for (qsizetype n = 0; n < xml.size(); n += 7)
        ASSERT_FALSE(Plist::readXml(xml.left(n)).ok()) << "length " << n;
}

TEST(PlistCodec, MalformedXmlGivesAClearError)
{
    // Only opening tags, so the depth limit has to act before the parser reaches the end and
    // reports the missing closing tags.
    QByteArray deep;
    for (int i = 0; i < Plist::kMaxDepth + 10; ++i)
        deep += "<array>";
    // Each entity from b to g repeats the one before it ten times, so &g; stands for a million
    // copies of a. The reader must give up instead of building that text.
    const QByteArray laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
        "<plist><string>&g;</string></plist>";
    struct Case {
        const char* name;
        QByteArray xml;
        const char* error;
    };
    // The two integers out of range are 2^64 and -2^63 - 1, one step beyond each end. They fail
    // with different messages, because the first is no valid number at all while the second parses
    // but does not fit. Cases that expect "line" look for a message that gives a position in the
    // text.
    const Case cases[] = {
        {"not a property list", "hello", "neither binary nor XML"},
        {"unclosed", "<plist><dict><key>a</key><string>b</string>", "line"},
        {"bad integer", "<plist><integer>12a</integer></plist>", "bad <integer>"},
        {"integer too big", "<plist><integer>18446744073709551616</integer></plist>", "bad <integer>"},
        {"integer too small", "<plist><integer>-9223372036854775809</integer></plist>", "out of range"},
        {"bad real", "<plist><real>one</real></plist>", "bad <real>"},
        {"bad date", "<plist><date>2001-13-01T00:00:00Z</date></plist>", "bad <date>"},
        {"date without zone", "<plist><date>2001-01-01T00:00:00</date></plist>", "bad <date>"},
        {"bad base64", "<plist><data>@@@@</data></plist>", "base64"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>", "without a value"},
        {"value without key", "<plist><dict><string>a</string></dict></plist>", "without <key>"},
        {"unknown element", "<plist><set/></plist>", "unknown element <set>"},
        {"two values", "<plist><true/><false/></plist>", "more than one value"},
        {"element inside text", "<plist><string>a<b/></string></plist>", "line"},
        {"text in an array", "<plist><array>text</array></plist>", "unexpected text"},
        {"content after the root", "<plist><true/></plist><plist/>", "line"},
        {"empty plist", "<plist></plist>", "empty <plist>"},
        {"nesting too deep", "<plist>" + deep, "nested deeper"},
        {"entity expansion", laughs, "line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Plist::ReadResult r = Plist::read(c.xml);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.error.contains(QLatin1String(c.error))) << r.error.toStdString();
    }
}

TEST(PlistCodec, ExternalEntitiesAreNeverLoaded)
{
    const QByteArray xml = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                           "<plist><string>&x;</string></plist>";
    const Plist::ReadResult r = Plist::read(xml);
    // Whether the read succeeds is left open; what counts is that no text of the file reaches the
    // value. The entry for root would give it away.
    EXPECT_FALSE(r.value.toString().contains(QLatin1String("root:")));
}

TEST(PlistCodec, FilesAreWrittenWholeAndReadInEitherFormat)
{
    QTemporaryDir dir;
    // The subdirectory does not exist yet, so writeFile has to create it.
    const QString path = dir.filePath(QStringLiteral("acc@host.ru/clist.plist"));
    const PlistValue v = sampleValue(true);
    QString error;
    ASSERT_TRUE(Plist::writeFile(path, v, Plist::Format::Binary, &error)) << error.toStdString();
    Plist::ReadResult r = Plist::readFile(path);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.value, v);
    EXPECT_EQ(r.format, Plist::Format::Binary);

    // A failed write leaves the old file as it was.
    EXPECT_FALSE(Plist::writeFile(path, PlistValue(), Plist::Format::Xml, &error));
    EXPECT_EQ(Plist::readFile(path).value, v);
    // The old file must be alone in its directory, so a failed write may not leave a temporary
    // file behind.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("acc@host.ru"))).entryList(QDir::Files),
              QStringList{QStringLiteral("clist.plist")});

    ASSERT_TRUE(Plist::writeFile(path, sampleValue(false), Plist::Format::Xml));
    r = Plist::readFile(path);
    EXPECT_EQ(r.format, Plist::Format::Xml);
    EXPECT_EQ(r.value, sampleValue(false));

    // missing separates a file that is not there from one that cannot be decoded, so a caller can
    // treat the first as having no data yet.
    r = Plist::readFile(dir.filePath(QStringLiteral("absent.plist")));
    EXPECT_TRUE(r.missing);
    EXPECT_FALSE(r.ok());
    QFile damaged(dir.filePath(QStringLiteral("damaged.plist")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("bplist00 not really");
    // Closing flushes the bytes before readFile opens the same path.
    damaged.close();
    r = Plist::readFile(damaged.fileName());
    EXPECT_FALSE(r.missing);
    // The message begins with the path, so it tells which file is damaged.
    EXPECT_TRUE(r.error.startsWith(damaged.fileName()));
}

TEST(PlistCodec, DumpIsJson)
{
    const PlistValue v = PlistDictionary{
        {QStringLiteral("s"), QStringLiteral("q\"\\\n\x01 ю")},
        {QStringLiteral("d"), QByteArray("\x01\x02")},
        {QStringLiteral("t"), PlistValue::date(0.5)},
        {QStringLiteral("u"), PlistUid{3}},
        {QStringLiteral("a"), PlistArray{PlistValue(), std::nan(""), 3.0, 3}},
        {QStringLiteral("e"), PlistDictionary{}},
    };
    EXPECT_EQ(Plist::dump(v).toStdString(),
              "{\n"
              "  \"s\": \"q\\\"\\\\\\u000a\\u0001 ю\",\n"
              "  \"d\": {\"$data\": \"AQI=\"},\n"
              "  \"t\": {\"$date\": \"2001-01-01T00:00:00.500Z\", \"$seconds\": 0.5},\n"
              "  \"u\": {\"CF$UID\": 3},\n"
              "  \"a\": [\n"
              "    null,\n"
              "    {\"$real\": \"nan\"},\n"
              "    3.0,\n"
              "    3\n"
              "  ],\n"
              "  \"e\": {}\n"
              "}\n");
}
