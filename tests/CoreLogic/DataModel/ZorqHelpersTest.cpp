/*
 * Checks small helpers that read integers out of a QVariantMap, decode bytes into a QString,
 * compare strings and look up texts by key. The tables also fix the answer for unusable input: 0
 * for a number, a null string for bytes that do not decode, and the key itself for a text that is
 * not found.
 */
#include "CoreLogic/DataModel/ZorqDictionary.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <gtest/gtest.h>

namespace {

// Text and numbers overflow differently. "99999999999" stops at INT32_MAX when read signed but
// keeps its low 32 bits, 1215752191, when read unsigned; the number 0x100000005 gives its low 32
// bits, 5, both ways. Text is read up to the first character that does not fit, so "  -7abc" is
// -7.
TEST(ZorqDictionaryTest, ReadsAnyNumberOrNumericText)
{
    const QVariantMap d{
        {QStringLiteral("text"), QStringLiteral("12")},
        {QStringLiteral("padded"), QStringLiteral("  -7abc")},
        {QStringLiteral("huge"), QStringLiteral("99999999999")},
        {QStringLiteral("real"), 3.9},
        {QStringLiteral("yes"), true},
        {QStringLiteral("top"), QVariant::fromValue<quint32>(0x80000001u)},
        {QStringLiteral("minus"), -1},
        {QStringLiteral("wide"), QVariant::fromValue<qulonglong>(0x1'0000'0005ull)},
        {QStringLiteral("list"), QVariantList{1}},
    };
    const struct {
        const char* key;
        int32_t signedValue;
        uint32_t unsignedValue;
    } cases[] = {
        {"absent", 0, 0},
        {"text", 12, 12},
        {"padded", -7, 0xFFFFFFF9u},
        {"huge", INT32_MAX, uint32_t(99999999999ll)},
        {"real", 3, 3},
        {"yes", 1, 1},
        {"top", int32_t(0x80000001u), 0x80000001u},
        {"minus", -1, 0xFFFFFFFFu},
        {"wide", 5, 5},
        {"list", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Zorq::intForKey(d, QString::fromLatin1(c.key)), c.signedValue) << c.key;
        EXPECT_EQ(Zorq::unsignedIntForKey(d, QString::fromLatin1(c.key)), c.unsignedValue) << c.key;
    }
}

TEST(ZorqStringTest, DecodesOrRefuses)
{
    using E = Zorq::StringEncoding;
    // Unicode takes its byte order from a leading mark, which is dropped, and reads big-endian
    // without one. A cut UTF-8 sequence, an odd byte count in UTF-16 and a non-ASCII byte in ASCII
    // are refused.
    const struct {
        QByteArray bytes;
        E encoding;
        QString text;  // null: refused
    } cases[] = {
        {"\xef\xf0\xe8", E::WindowsCP1251, QStringLiteral("\u043f\u0440\u0438")},
        {"\xd0\xbf", E::UTF8, QStringLiteral("\u043f")},
        {"\xd0", E::UTF8, QString()},
        {"abc", E::ASCII, QStringLiteral("abc")},
        {"ab\xe9", E::ASCII, QString()},
        {"ab\xe9", E::ISOLatin1, QStringLiteral("ab\u00e9")},
        {QByteArray("\x3f\x04", 2), E::UTF16LittleEndian, QStringLiteral("\u043f")},
        {QByteArray("\x04\x3f", 2), E::UTF16BigEndian, QStringLiteral("\u043f")},
        {QByteArray("\x04\x3f", 2), E::Unicode, QStringLiteral("\u043f")},
        {QByteArray("\xff\xfe\x3f\x04", 4), E::Unicode, QStringLiteral("\u043f")},
        {QByteArray("\x04", 1), E::UTF16BigEndian, QString()},
        {QByteArray(), E::UTF8, QStringLiteral("")},
    };
    for (const auto& c : cases) {
        const QString s = Zorq::stringWithBytes(c.bytes.constData(), c.bytes.size(), c.encoding);
        // Null and empty compare equal as QString, so a refusal needs this separate check; empty
        // input must decode to an empty string that is not null.
        EXPECT_EQ(s.isNull(), c.text.isNull()) << c.bytes.toHex().constData();
        EXPECT_EQ(s, c.text) << c.bytes.toHex().constData();
    }
}

TEST(ZorqStringTest, EqualsIsExactAndFalseForNull)
{
    EXPECT_TRUE(Zorq::equals(QStringLiteral("a"), QStringLiteral("a")));
    EXPECT_FALSE(Zorq::equals(QStringLiteral("a"), QStringLiteral("A")));
    EXPECT_FALSE(Zorq::equals(QStringLiteral("a"), QString()));
    EXPECT_FALSE(Zorq::equals(QString(), QString()));
    EXPECT_TRUE(Zorq::equals(QStringLiteral(""), QStringLiteral("")));
}

}  // namespace

namespace {

TEST(ZorqStringTest, LocLooksUpTheMainTableAndFallsBackToTheKey)
{
    EXPECT_FALSE(Zorq::loc(QStringLiteral("ErrorUnknown")).isEmpty());
    // A text that differs from its key shows that the table answered and not the fallback.
    EXPECT_NE(Zorq::loc(QStringLiteral("ErrorUnknown")), QStringLiteral("ErrorUnknown"));
    EXPECT_EQ(Zorq::loc(QStringLiteral("NoSuchKeyAnywhere")), QStringLiteral("NoSuchKeyAnywhere"));
}

}  // namespace
