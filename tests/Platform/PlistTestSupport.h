#pragma once
// Shared by the property-list suites: readable failure output and a sample
// holding every kind of value.
#include "Platform/Plist.h"

#include <limits>
#include <ostream>

namespace Platform {

inline void PrintTo(const PlistValue& v, std::ostream* os) { *os << Plist::dump(v).toStdString(); }

}  // namespace Platform

namespace plisttest {

using Platform::PlistArray;
using Platform::PlistDictionary;
using Platform::PlistUid;
using Platform::PlistValue;

// Every type and the edge values the codecs must keep exactly; null and
// fractions of a second only where the format carries them (binary).
inline PlistValue sampleValue(bool binaryOnly)
{
    PlistDictionary d{
        {QStringLiteral("ascii"), QStringLiteral("plain text")},
        {QStringLiteral("cyrillic"), QStringLiteral("Привет, мир")},
        {QStringLiteral("emoji"), QString::fromUtf8("smile \xF0\x9F\x98\x80")},
        {QStringLiteral("escapes"), QStringLiteral("<a href=\"x\">&amp;</a>\r\n\ttab")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("true"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("zero"), 0},
        {QStringLiteral("negative"), -1},
        {QStringLiteral("int64Min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("int64Max"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("uint64Max"), std::numeric_limits<quint64>::max()},
        {QStringLiteral("big"), quint64(1) << 63},
        {QStringLiteral("real"), 3.141592653589793},
        {QStringLiteral("tiny"), 5e-324},
        {QStringLiteral("negReal"), -0.5},
        {QStringLiteral("date"), PlistValue::date(745000000.0)},
        {QStringLiteral("date1900"), PlistValue::date(-3187296000.0)},
        {QStringLiteral("data"), QByteArray("\x00\x01\xFE\xFF", 4)},
        {QStringLiteral("bigData"), QByteArray(300, 'x')},
        {QStringLiteral("emptyData"), QByteArray()},
        {QStringLiteral("array"), PlistArray{1, QStringLiteral("two"), PlistArray{3.0, PlistDictionary{}}}},
        {QStringLiteral("emptyArray"), PlistArray{}},
        {QStringLiteral("nested"), PlistDictionary{{QStringLiteral("a@b.c:stat:x/y"), PlistDictionary{{QStringLiteral("k"), 1}}}}},
    };
    d.insert(QStringLiteral("uid"), PlistUid{70000});
    if (binaryOnly) {
        d.insert(QStringLiteral("null"), PlistValue());
        d.insert(QStringLiteral("fraction"), PlistValue::date(-1e9 + 0.000000123));
    }
    return d;
}

// What every outside reader keeps: sampleValue(false) without the carriage
// return, which other XML writers leave raw and XML reads back as a newline.
inline PlistValue interopSample()
{
    PlistDictionary d = sampleValue(false).toDictionary();
    d.insert(QStringLiteral("escapes"), QStringLiteral("<a href=\"x\">&amp;</a>\n\ttab"));
    return d;
}

}  // namespace plisttest
