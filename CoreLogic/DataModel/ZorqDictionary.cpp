/*
 * Reads integers out of loosely typed dictionary entries. An entry is first widened to 64 bits,
 * whatever its type, and then narrowed to the 32 bits the caller wants. The narrowing differs:
 * signed reads of text clamp to the range, while numbers and all unsigned reads keep the low 32
 * bits.
 */
#include "CoreLogic/DataModel/ZorqDictionary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zorq {
namespace {

// Leading white space, an optional sign and the digits that follow, the way
// numeric text reads as a number; saturates instead of overflowing.
int64_t leadingInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+'))
        negative = text.at(i++) == u'-';
    int64_t value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        // Checked before the multiplication, so that value * 10 + 9 still fits; the result
        // therefore never overflows, and negating it below is valid too.
        if (value > (std::numeric_limits<int64_t>::max() - 9) / 10)
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        value = value * 10 + (text.at(i).unicode() - u'0');
    }
    return negative ? -value : value;
}

int64_t wideValue(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = std::trunc(v.toDouble());
        if (std::isnan(d))
            return 0;
        // Converting a double outside the 64-bit range is undefined in C++, so the bounds lie just
        // inside 2^63 (about 9.22e18). NaN is caught above because it fails both comparisons.
        if (d >= 9.2e18)
            return std::numeric_limits<int64_t>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<int64_t>::min();
        return int64_t(d);
    }
    case QMetaType::ULongLong:
        return int64_t(v.toULongLong());
    case QMetaType::QString:
        return leadingInteger(v.toString());
    default:
        return v.canConvert<qlonglong>() ? v.toLongLong() : 0;
    }
}

}  // namespace

int32_t intValue(const QString& text)
{
    return int32_t(std::clamp<int64_t>(leadingInteger(text), std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

int32_t intForKey(const QVariantMap& dictionary, const QString& key)
{
    const auto it = dictionary.constFind(key);
    if (it == dictionary.constEnd())
        return 0;
    // Text saturates like a parsed number; numbers keep their low 32 bits.
    if (it->typeId() == QMetaType::QString)
        return intValue(it->toString());
    // The number 4294967297 (2^32 + 1) reads as 1 here, while the text "4294967297" has already
    // returned 2147483647 above.
    return int32_t(uint32_t(wideValue(*it)));
}

uint32_t unsignedIntForKey(const QVariantMap& dictionary, const QString& key)
{
    const auto it = dictionary.constFind(key);
    // Text is not clamped here: "-1" reads as 4294967295 and "4294967297" as 1.
    return it == dictionary.constEnd() ? 0 : uint32_t(wideValue(*it));
}

}  // namespace Zorq
