/*
 * These tests fix how a property-list value behaves in memory: how numbers convert, how lookups
 * miss, how copies and key order hold, what counts as equal, and how values pass to and from Qt's
 * date and variant types. Lookups and readers report a miss through a null value or the caller's
 * default, so most checks look at those results, not at errors. The variant test takes the shared
 * sample through QVariant and back, which leans on the equality rules checked just before it.
 */
#include "Platform/PlistValue.h"
#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QPoint>
#include <QVariant>

#include <cmath>

using namespace Platform;

TEST(PlistValue, NumberReadersAcceptAnyNumberObject)
{
    // One value with the result expected from each of the four readers, so that a single row shows
    // how they agree or differ.
    struct Case {
        PlistValue v;
        bool b;
        qint64 i;
        quint64 u;
        double d;
    };
    // Fractions are cut towards zero, so -2.9 reads as -2. Integers out of the other signedness
    // wrap: -2 as unsigned is 18446744073709551614, and the largest unsigned value reads as -1.
    // Reals beyond the range clamp instead, so 1e300 gives each integer type's maximum.
    const Case cases[] = {
        {true, true, 1, 1, 1.0},
        {false, false, 0, 0, 0.0},
        {PlistValue(0), false, 0, 0, 0.0},
        {PlistValue(7), true, 7, 7, 7.0},
        {PlistValue(-2), true, -2, quint64(-2), -2.0},
        {PlistValue(std::numeric_limits<quint64>::max()), true, -1, std::numeric_limits<quint64>::max(), 18446744073709551615.0},
        {PlistValue(2.9), true, 2, 2, 2.9},
        {PlistValue(-2.9), true, -2, quint64(-2), -2.9},
        {PlistValue(1e300), true, std::numeric_limits<qint64>::max(), std::numeric_limits<quint64>::max(), 1e300},
        {PlistValue(0.0), false, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Plist::dump(c.v).toStdString());
        EXPECT_TRUE(c.v.isNumber());
        EXPECT_EQ(c.v.toBool(), c.b);
        EXPECT_EQ(c.v.toInt64(), c.i);
        EXPECT_EQ(c.v.toUInt64(), c.u);
        EXPECT_DOUBLE_EQ(c.v.toDouble(), c.d);
    }
    // Non-numbers give the caller's default.
    for (const PlistValue& v : {PlistValue(), PlistValue("5"), PlistValue(QByteArray("5")), PlistValue::date(5)}) {
        // A string or data holding the digit 5 is not parsed, and a date is no number although it
        // is built from one. The defaults differ from 0, false and 5, so a reader that ignored
        // them would be caught.
        EXPECT_FALSE(v.isNumber());
        EXPECT_EQ(v.toInt64(42), 42);
        EXPECT_TRUE(v.toBool(true));
        EXPECT_EQ(v.toDouble(1.5), 1.5);
    }
}

TEST(PlistValue, LookupsChainAndMissOnNull)
{
    const PlistValue v = PlistDictionary{
        {QStringLiteral("list"), PlistArray{PlistDictionary{{QStringLiteral("name"), QStringLiteral("Ann")}}}},
    };
    EXPECT_EQ(v["list"][0]["name"].toString(), QStringLiteral("Ann"));
    // The list has one element, so index 1 gives null, and asking that null for a key gives null
    // again. A chain of lookups therefore needs one check, at its end.
    EXPECT_TRUE(v["list"][1]["name"].isNull());
    EXPECT_TRUE(v["missing"][0].isNull());
    EXPECT_TRUE(v["list"]["name"].isNull());  // an array has no keys
    EXPECT_TRUE(v["list"][-1].isNull());
    EXPECT_TRUE(v.toArray().isEmpty());       // a dictionary is no array
    EXPECT_EQ(PlistValue(3).toString(), QString());
}

TEST(PlistValue, DictionaryKeepsInsertionOrderAndReplacesInPlace)
{
    PlistDictionary d;
    // Keys run down while values run up: key kN is inserted with value 39 - N, at position 39 - N.
    // The later lookups rely on this.
    for (int i = 0; i < 40; ++i)  // past the size where lookups switch to a hash
        d.insert(QStringLiteral("k%1").arg(39 - i), i);
    d.insert(QStringLiteral("k39"), QStringLiteral("replaced"));
    ASSERT_EQ(d.size(), 40);
    EXPECT_EQ(d.keyAt(0), QStringLiteral("k39"));
    EXPECT_EQ(d.valueAt(0).toString(), QStringLiteral("replaced"));
    EXPECT_EQ(d.keyAt(39), QStringLiteral("k0"));
    EXPECT_TRUE(d.remove(QStringLiteral("k20")));
    EXPECT_FALSE(d.remove(QStringLiteral("k20")));
    EXPECT_EQ(d.size(), 39);
    EXPECT_FALSE(d.contains(QStringLiteral("k20")));
    // k20 stood at position 19, so its removal moves each later entry up by one: k19 is now at 19.
    // The values stay with their keys, and k21 still gives 39 - 21 = 18. Any index from key to
    // position has to follow the shift.
    EXPECT_EQ(d.value(QStringLiteral("k0")).toInt(), 39);
    EXPECT_EQ(d.value(QStringLiteral("k21")).toInt(), 18);
    EXPECT_EQ(d.keyAt(19), QStringLiteral("k19"));
    // Removing shrinks below the hashed size: lookups still right.
    while (d.size() > 3)
        d.remove(d.keyAt(0));
    // Removing from the front leaves the last three keys inserted, still in order.
    EXPECT_EQ(d.keys(), (QList<QString>{QStringLiteral("k2"), QStringLiteral("k1"), QStringLiteral("k0")}));
    EXPECT_EQ(d.value(QStringLiteral("k1")).toInt(), 38);
}

TEST(PlistValue, CopiesAreIndependent)
{
    PlistArray a{1, 2};
    PlistDictionary d{{QStringLiteral("a"), a}};
    const PlistValue original = d;
    // The copy is changed both by growing it and by writing to an existing element, since storage
    // shared between copies could leak either change into the array, the dictionary or the value
    // made from them.
    PlistArray b = a;
    b.append(3);
    b[0] = 10;
    PlistDictionary e = d;
    e.insert(QStringLiteral("b"), 1);
    EXPECT_EQ(a.size(), 2);
    EXPECT_EQ(a.at(0).toInt(), 1);
    EXPECT_EQ(d.size(), 1);
    EXPECT_EQ(original["a"].toArray().size(), 2);
    // Assigning a part of a value to the value itself.
    PlistValue v = PlistDictionary{{QStringLiteral("inner"), PlistArray{QStringLiteral("x")}}};
    // The right side comes out of the very value being overwritten, so the assignment must have
    // hold of the inner array before the old dictionary is let go.
    v = v["inner"];
    EXPECT_EQ(v[0].toString(), QStringLiteral("x"));
}

TEST(PlistValue, EqualityIgnoresSignednessAndKeyOrder)
{
    EXPECT_EQ(PlistValue(5), PlistValue(5u));
    // Both have the same 64 bits and both read as -1 through toInt64, yet they are different
    // numbers. Equality must look at the sign as well as the bits.
    EXPECT_FALSE(PlistValue(-1) == PlistValue(std::numeric_limits<quint64>::max()));
    EXPECT_FALSE(PlistValue(1) == PlistValue(true));
    EXPECT_FALSE(PlistValue(1) == PlistValue(1.0));
    EXPECT_FALSE(PlistValue(1.0) == PlistValue::date(1.0));
    // Unlike the == of plain doubles, two NaN values compare equal here, so a value that holds one
    // still equals its copy.
    EXPECT_EQ(PlistValue(std::nan("")), PlistValue(std::nan("")));
    const PlistDictionary a{{QStringLiteral("x"), 1}, {QStringLiteral("y"), 2}};
    const PlistDictionary b{{QStringLiteral("y"), 2}, {QStringLiteral("x"), 1}};
    EXPECT_EQ(PlistValue(a), PlistValue(b));
    EXPECT_FALSE(PlistValue(PlistArray{1, 2}) == PlistValue(PlistArray{2, 1}));
}

TEST(PlistValue, DatesConvertToDateTime)
{
    const QDateTime epoch2001(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(PlistValue::date(0).toDateTime(), epoch2001);
    // 1900 to 2001 is 36890 days, and 36890 * 86400 = 3187296000 seconds, negative because the
    // date lies before the 2001 epoch.
    EXPECT_EQ(PlistValue::date(-3187296000.0).toDateTime(), QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(PlistValue::date(0.25).toDateTime(), epoch2001.addMSecs(250));
    EXPECT_EQ(PlistValue::fromDateTime(epoch2001.addMSecs(-1500)).toDate(), -1.5);
    // A date without a usable number becomes an invalid QDateTime, and an invalid QDateTime
    // becomes null.
    EXPECT_FALSE(PlistValue::date(std::nan("")).toDateTime().isValid());
    EXPECT_TRUE(PlistValue::fromDateTime(QDateTime()).isNull());
}

TEST(PlistValue, VariantConversionRoundTrips)
{
    const PlistValue sample = plisttest::sampleValue(false);
    const QVariant v = sample.toVariant();
    ASSERT_EQ(v.typeId(), QMetaType::QVariantMap);
    const QVariantMap map = v.toMap();
    EXPECT_EQ(map.value(QStringLiteral("cyrillic")).toString(), QStringLiteral("Привет, мир"));
    EXPECT_EQ(map.value(QStringLiteral("uint64Max")).toULongLong(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(map.value(QStringLiteral("date1900")).toDateTime(), QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(map.value(QStringLiteral("uid")).value<PlistUid>().value, 70000u);
    bool ok = false;
    // QVariantMap sorts its keys, so the insertion order is lost on the way. The comparison holds
    // because dictionary equality ignores order.
    EXPECT_EQ(PlistValue::fromVariant(v, &ok), sample);  // dates here are whole milliseconds
    EXPECT_TRUE(ok);
    EXPECT_EQ(PlistValue::fromVariant(QStringList{QStringLiteral("a")}), PlistValue(PlistArray{"a"}));
    // A point has no property-list counterpart. The null result alone would not tell failure from
    // an empty variant, which is why the flag is checked too.
    EXPECT_TRUE(PlistValue::fromVariant(QVariant(QPoint(1, 2)), &ok).isNull());
    EXPECT_FALSE(ok);
}
