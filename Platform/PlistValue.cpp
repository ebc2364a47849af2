/*
 * Implements a variant-like property-list value and its two containers, which share storage until
 * one holder changes it. Changes to a container pass through its mutate(), which first gives it
 * storage of its own, while reads go straight to the shared block. The dictionary keeps entries in
 * a vector for order and adds a hash index once it is large, so each change to the entries must
 * keep the two in step. The value readers convert between number kinds and fall back to a default
 * or an empty object for other types. The QVariant conversions walk nested containers recursively.
 */
#include "Platform/PlistValue.h"

#include <QDateTime>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Platform {

namespace {

// Seconds from 1970-01-01 to 2001-01-01 UTC: 11323 days of 86400 seconds.
constexpr double kUnixTo2001 = 978307200.0;

// The typed views return references, so a value of another type needs a lasting empty object to
// refer to.
const QString kEmptyString;
const QByteArray kEmptyData;
const PlistArray kEmptyArray;
const PlistDictionary kEmptyDictionary;

}  // namespace

// ---- PlistArray ----

PlistArray::PlistArray(std::initializer_list<PlistValue> items)
    : _d(std::make_shared<std::vector<PlistValue>>(items))
{
}

// Must come before any write. Absent storage is created and shared storage is copied; the copy is
// one level deep, as nested containers go on sharing theirs. A detach or growth moves the
// elements, so earlier pointers into this array may no longer belong to it.
std::vector<PlistValue>& PlistArray::mutate()
{
    if (!_d)
        _d = std::make_shared<std::vector<PlistValue>>();
    else if (_d.use_count() > 1)
        _d = std::make_shared<std::vector<PlistValue>>(*_d);
    return *_d;
}

void PlistArray::insert(qsizetype i, PlistValue v)
{
    auto& d = mutate();
    // Out-of-range positions go to the nearest end: with three items, -1 inserts at 0 and 99 at 3.
    i = std::clamp<qsizetype>(i, 0, qsizetype(d.size()));
    d.insert(d.begin() + i, std::move(v));
}

void PlistArray::removeAt(qsizetype i)
{
    // Tested before mutate(), so a call that removes nothing does not copy shared storage.
    if (i < 0 || i >= size())
        return;
    auto& d = mutate();
    d.erase(d.begin() + i);
}

void PlistArray::reserve(qsizetype n) { mutate().reserve(size_t(n)); }

bool operator==(const PlistArray& a, const PlistArray& b)
{
    // The same block, or none on both sides, settles it without a walk. This agrees with the
    // element comparison because NaN equals NaN there.
    if (a._d == b._d)
        return true;
    if (a.size() != b.size())
        return false;
    return std::equal(a.begin(), a.end(), b.begin());
}

// ---- PlistDictionary ----

PlistDictionary::PlistDictionary(std::initializer_list<Entry> entries)
{
    // Going through insert() keeps keys unique: a repeated key keeps its first position and takes
    // the last value.
    reserve(qsizetype(entries.size()));
    for (const auto& e : entries)
        insert(e.first, e.second);
}

PlistDictionary::Data& PlistDictionary::mutate()
{
    if (!_d)
        _d = std::make_shared<Data>();
    else if (_d.use_count() > 1)
        _d = std::make_shared<Data>(*_d);
    return *_d;
}

qsizetype PlistDictionary::indexOf(const QString& key) const
{
    if (!_d)
        return -1;
    // Small dictionaries (the records) are faster to scan than to hash.
    if (qsizetype(_d->entries.size()) < kIndexFrom) {
        for (size_t i = 0; i < _d->entries.size(); ++i)
            if (_d->entries[i].first == key)
                return qsizetype(i);
        return -1;
    }
    // From kIndexFrom entries on, the hash alone answers, so an entry missing from it would be
    // invisible to lookups.
    return _d->index.value(key, -1);
}

void PlistDictionary::insert(const QString& key, PlistValue v)
{
    // The position found here stays valid after mutate(), since a detached copy keeps the order.
    const qsizetype i = indexOf(key);
    Data& d = mutate();
    if (i >= 0) {
        d.entries[size_t(i)].second = std::move(v);
        return;
    }
    d.entries.emplace_back(key, std::move(v));
    const qsizetype n = qsizetype(d.entries.size());
    // The twelfth entry builds the index for all twelve; from the thirteenth on, adding the new
    // position is enough.
    if (n == kIndexFrom)
        rebuildIndex();
    else if (n > kIndexFrom)
        d.index.insert(key, n - 1);
}

bool PlistDictionary::remove(const QString& key)
{
    const qsizetype i = indexOf(key);
    if (i < 0)
        return false;
    Data& d = mutate();
    d.entries.erase(d.entries.begin() + i);
    // Erasing shifts every later entry down by one, so the stored positions are stale. Dropping
    // from twelve entries to eleven just empties the index.
    rebuildIndex();
    return true;
}

// Needs storage that exists and is not shared, so callers run mutate() first.
void PlistDictionary::rebuildIndex()
{
    Data& d = *_d;
    d.index.clear();
    if (qsizetype(d.entries.size()) < kIndexFrom)
        return;
    d.index.reserve(qsizetype(d.entries.size()));
    for (size_t i = 0; i < d.entries.size(); ++i)
        d.index.insert(d.entries[i].first, qsizetype(i));
}

void PlistDictionary::reserve(qsizetype n) { mutate().entries.reserve(size_t(n)); }

QList<QString> PlistDictionary::keys() const
{
    QList<QString> out;
    out.reserve(size());
    for (const auto& e : *this)
        out.append(e.first);
    return out;
}

bool operator==(const PlistDictionary& a, const PlistDictionary& b)
{
    if (a._d == b._d)
        return true;
    if (a.size() != b.size())
        return false;
    // One direction is enough: sizes match and keys are unique, so if each key of a is found in b,
    // b has no others.
    for (const auto& e : a) {
        const PlistValue* other = b.find(e.first);
        if (!other || !(*other == e.second))
            return false;
    }
    return true;
}

// ---- PlistValue ----

const PlistValue& PlistValue::null()
{
    static const PlistValue n;
    return n;
}

PlistValue PlistValue::fromDateTime(const QDateTime& dt)
{
    // Half a second into 2001 is 978307200500 ms, which becomes 978307200.5 and then 0.5.
    if (!dt.isValid())
        return {};
    return date(double(dt.toMSecsSinceEpoch()) / 1000.0 - kUnixTo2001);
}

bool PlistValue::toBool(bool def) const
{
    switch (_type) {
    case Type::Bool: return _v.b;
    case Type::Int: return _v.i != 0;
    case Type::UInt: return _v.u != 0;
    // NaN differs from zero, so it reads as true.
    case Type::Real: return _v.d != 0;
    default: return def;
    }
}

qint64 PlistValue::toInt64(qint64 def) const
{
    switch (_type) {
    case Type::Bool: return _v.b ? 1 : 0;
    case Type::Int: return _v.i;
    case Type::UInt: return qint64(_v.u);
    case Type::Real:
        if (std::isnan(_v.d))
            return 0;
        // As a double this literal is 2^63, the first value too big for qint64. Casting a real
        // outside the range is undefined, so both ends and NaN are caught before the cast.
        if (_v.d >= 9223372036854775807.0)
            return std::numeric_limits<qint64>::max();
        if (_v.d <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return qint64(_v.d);
    default: return def;
    }
}

quint64 PlistValue::toUInt64(quint64 def) const
{
    switch (_type) {
    case Type::UInt: return _v.u;
    case Type::Real:
        if (_v.d >= 18446744073709551615.0)
            return std::numeric_limits<quint64>::max();
        if (_v.d >= 0)
            return quint64(_v.d);
        // Negative reals and NaN end up here: -1.5 truncates to -1 and wraps to
        // 18446744073709551615, while NaN gives 0.
        return quint64(toInt64());
    default: return isNumber() ? quint64(toInt64()) : def;
    }
}

double PlistValue::toDouble(double def) const
{
    switch (_type) {
    case Type::Bool: return _v.b ? 1 : 0;
    case Type::Int: return double(_v.i);
    case Type::UInt: return double(_v.u);
    case Type::Real: return _v.d;
    default: return def;
    }
}

const QString& PlistValue::toString() const { return _type == Type::String ? _v.s : kEmptyString; }
const QByteArray& PlistValue::toData() const { return _type == Type::Data ? _v.data : kEmptyData; }
const PlistArray& PlistValue::toArray() const { return _type == Type::Array ? _v.a : kEmptyArray; }
const PlistDictionary& PlistValue::toDictionary() const
{
    return _type == Type::Dictionary ? _v.m : kEmptyDictionary;
}

QDateTime PlistValue::toDateTime() const
{
    // Beyond about +-285 000 years the milliseconds no longer fit.
    if (_type != Type::Date || !std::isfinite(_v.d) || std::fabs(_v.d) > 9.0e15)
        return {};
    // Adding a half before floor rounds to the nearest millisecond on both sides of 1970. The
    // limit above keeps the result near 9.0e18 at most, which still fits a qint64.
    const double ms = std::floor((_v.d + kUnixTo2001) * 1000.0 + 0.5);
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}

bool operator==(const PlistValue& a, const PlistValue& b)
{
    using T = PlistValue::Type;
    if (a.isInteger() && b.isInteger()) {
        if (a._type == b._type)
            return a._v.u == b._v.u;
        // One side is signed and the other unsigned, in either order. A negative value can match
        // no unsigned one, so -1 does not equal 18446744073709551615, though the bits are the
        // same.
        const qint64 s = a._type == T::Int ? a._v.i : b._v.i;
        const quint64 u = a._type == T::UInt ? a._v.u : b._v.u;
        return s >= 0 && quint64(s) == u;
    }
    // Integers and reals are different types here, so 1 and 1.0 are not equal.
    if (a._type != b._type)
        return false;
    switch (a._type) {
    case T::Null: return true;
    case T::Bool: return a._v.b == b._v.b;
    case T::Real:
    case T::Date: return a._v.d == b._v.d || (std::isnan(a._v.d) && std::isnan(b._v.d));
    case T::Data: return a._v.data == b._v.data;
    case T::String: return a._v.s == b._v.s;
    case T::Array: return a._v.a == b._v.a;
    case T::Dictionary: return a._v.m == b._v.m;
    case T::Uid: return a._v.u == b._v.u;
    default: return false;
    }
}

// ---- QVariant conversion ----

QVariant PlistValue::toVariant() const
{
    switch (_type) {
    case Type::Null: return {};
    case Type::Bool: return QVariant(_v.b);
    case Type::Int: return QVariant(qlonglong(_v.i));
    case Type::UInt: return QVariant(qulonglong(_v.u));
    case Type::Real: return QVariant(_v.d);
    case Type::Date: return QVariant(toDateTime());
    case Type::Data: return QVariant(_v.data);
    case Type::String: return QVariant(_v.s);
    case Type::Array: {
        QVariantList list;
        list.reserve(_v.a.size());
        for (const auto& item : _v.a)
            list.append(item.toVariant());
        return list;
    }
    case Type::Dictionary: {
        // QVariantMap sorts by key, so the insertion order is lost in this direction.
        QVariantMap map;
        for (const auto& [key, item] : _v.m)
            map.insert(key, item.toVariant());
        return map;
    }
    case Type::Uid: return QVariant::fromValue(PlistUid{_v.u});
    }
    return {};
}

PlistValue PlistValue::fromVariant(const QVariant& v, bool* ok)
{
    // Set early because the scalar cases return directly; the containers overwrite it at the end.
    if (ok)
        *ok = true;
    bool childOk = true;
    // Converts one element and remembers a failure without stopping. The failed element stays as
    // null, so a list keeps its length, and nested failures reach the top through k.
    const auto child = [&](const QVariant& c) {
        bool k = true;
        PlistValue r = fromVariant(c, &k);
        childOk = childOk && k;
        return r;
    };
    PlistValue out;
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: return {};
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: return qint64(v.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return quint64(v.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double: return v.toDouble();
    case QMetaType::QDateTime: return fromDateTime(v.toDateTime());
    // A plain date has no time or zone, so midnight UTC is used: 2001-01-01 becomes 0.0.
    case QMetaType::QDate: return fromDateTime(v.toDate().startOfDay(Qt::UTC));
    case QMetaType::QByteArray: return v.toByteArray();
    case QMetaType::QString: return v.toString();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList list = v.toList();
        PlistArray a;
        a.reserve(list.size());
        for (const auto& item : list)
            a.append(child(item));
        out = std::move(a);
        break;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const QVariantMap map = v.toMap();
        PlistDictionary d;
        d.reserve(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            d.insert(it.key(), child(it.value()));
        out = std::move(d);
        break;
    }
    default:
        // PlistUid has no built-in type id to use as a case label, so it is matched by its meta
        // type.
        if (v.metaType() == QMetaType::fromType<PlistUid>())
            return v.value<PlistUid>();
        if (ok)
            *ok = false;
        return {};
    }
    if (ok)
        *ok = childOk;
    return out;
}

}  // namespace Platform
