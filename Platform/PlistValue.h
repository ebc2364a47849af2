#pragma once
// One property-list value: null, bool, signed and unsigned 64-bit integers,
// real, date (double seconds since 2001-01-01 UTC, as the stored files keep
// it), data, string, array, dictionary (keys in insertion order) and UID.
//
// Arrays and dictionaries share their storage until one copy is changed, so
// values pass by value cheaply and a reader can hand out an object that the
// file references many times without copying it.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

class QDateTime;
class QVariant;

namespace Platform {

class PlistValue;

// A keyed-archive object reference (binary marker 0x8n).
struct PlistUid {
    quint64 value = 0;
    friend bool operator==(PlistUid a, PlistUid b) { return a.value == b.value; }
};

class PlistArray final {
public:
    PlistArray() = default;
    PlistArray(std::initializer_list<PlistValue> items);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // A null value past the end, so lookups chain without checks.
    const PlistValue& at(qsizetype i) const;
    const PlistValue& operator[](qsizetype i) const { return at(i); }
    PlistValue& operator[](qsizetype i);  // i must be in range

    void append(PlistValue v);
    void insert(qsizetype i, PlistValue v);
    void removeAt(qsizetype i);
    void reserve(qsizetype n);
    void clear() { _d.reset(); }

    const PlistValue* begin() const;
    const PlistValue* end() const;

    bool isSharedWith(const PlistArray& o) const { return _d && _d == o._d; }
    const void* identity() const { return _d.get(); }

    friend bool operator==(const PlistArray& a, const PlistArray& b);

private:
    std::vector<PlistValue>& mutate();
    std::shared_ptr<std::vector<PlistValue>> _d;
};

class PlistDictionary final {
public:
    using Entry = std::pair<QString, PlistValue>;

    PlistDictionary() = default;
    PlistDictionary(std::initializer_list<Entry> entries);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    bool contains(const QString& key) const { return find(key) != nullptr; }
    const PlistValue* find(const QString& key) const;  // nullptr when absent
    // A null value when absent.
    const PlistValue& value(const QString& key) const;
    const PlistValue& operator[](const QString& key) const { return value(key); }

    // Replaces the value in place when the key exists, else appends.
    void insert(const QString& key, PlistValue v);
    bool remove(const QString& key);
    void reserve(qsizetype n);
    void clear() { _d.reset(); }

    QList<QString> keys() const;
    const QString& keyAt(qsizetype i) const;
    const PlistValue& valueAt(qsizetype i) const;
    const Entry* begin() const;
    const Entry* end() const;

    const void* identity() const { return _d.get(); }

    // Dictionaries compare by content; order does not matter.
    friend bool operator==(const PlistDictionary& a, const PlistDictionary& b);

private:
    struct Data;  // defined below, once PlistValue is complete
    static constexpr qsizetype kIndexFrom = 12;
    qsizetype indexOf(const QString& key) const;
    Data& mutate();
    void rebuildIndex();
    std::shared_ptr<Data> _d;
};

// Value type in the manner of QJsonValue: the converting constructors are
// implicit on purpose so that containers can be written as literals.
class PlistValue final {
public:
    enum class Type : quint8 { Null, Bool, Int, UInt, Real, Date, Data, String, Array, Dictionary, Uid };

    PlistValue() = default;
    PlistValue(bool b) : _type(Type::Bool) { _v.b = b; }
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    PlistValue(T v)
    {
        if constexpr (std::is_signed_v<T>) {
            _type = Type::Int;
            _v.i = qint64(v);
        } else {
            _type = Type::UInt;
            _v.u = quint64(v);
        }
    }
    PlistValue(double v) : _type(Type::Real) { _v.d = v; }
    PlistValue(const QString& s) : _type(Type::String) { new (&_v.s) QString(s); }
    PlistValue(QString&& s) : _type(Type::String) { new (&_v.s) QString(std::move(s)); }
    PlistValue(const char* utf8) : PlistValue(QString::fromUtf8(utf8)) {}
    PlistValue(QLatin1StringView s) : PlistValue(QString(s)) {}
    PlistValue(const QByteArray& data) : _type(Type::Data) { new (&_v.data) QByteArray(data); }
    PlistValue(QByteArray&& data) : _type(Type::Data) { new (&_v.data) QByteArray(std::move(data)); }
    PlistValue(PlistArray a) : _type(Type::Array) { new (&_v.a) PlistArray(std::move(a)); }
    PlistValue(PlistDictionary d) : _type(Type::Dictionary) { new (&_v.m) PlistDictionary(std::move(d)); }
    PlistValue(PlistUid uid) : _type(Type::Uid) { _v.u = uid.value; }

    PlistValue(const PlistValue& o) { copyFrom(o); }
    PlistValue(PlistValue&& o) noexcept { moveFrom(std::move(o)); }
    PlistValue& operator=(const PlistValue& o)
    {
        if (this == &o)
            return *this;
        if (!o.holdsObject()) {
            destroy();
            _v.u = o._v.u;
            _type = o._type;
            return *this;
        }
        // Through a copy: `o` may live inside this value.
        PlistValue tmp(o);
        destroy();
        moveFrom(std::move(tmp));
        return *this;
    }
    PlistValue& operator=(PlistValue&& o) noexcept
    {
        if (this != &o) {
            destroy();
            moveFrom(std::move(o));
        }
        return *this;
    }
    ~PlistValue() { destroy(); }

    static PlistValue date(double secondsSince2001)
    {
        PlistValue v;
        v._type = Type::Date;
        v._v.d = secondsSince2001;
        return v;
    }
    // Invalid date-times give null.
    static PlistValue fromDateTime(const QDateTime& dt);

    Type type() const { return _type; }
    bool isNull() const { return _type == Type::Null; }
    bool isBool() const { return _type == Type::Bool; }
    bool isInteger() const { return _type == Type::Int || _type == Type::UInt; }
    bool isReal() const { return _type == Type::Real; }
    // Any number object: bool, integer or real.
    bool isNumber() const { return _type >= Type::Bool && _type <= Type::Real; }
    bool isDate() const { return _type == Type::Date; }
    bool isData() const { return _type == Type::Data; }
    bool isString() const { return _type == Type::String; }
    bool isArray() const { return _type == Type::Array; }
    bool isDictionary() const { return _type == Type::Dictionary; }
    bool isUid() const { return _type == Type::Uid; }

    // Number readers accept any number object, as the stored files mix them
    // (a bool kept as 0/1, a count kept as a real); other types give `def`.
    bool toBool(bool def = false) const;
    qint64 toInt64(qint64 def = 0) const;    // reals truncate and saturate
    quint64 toUInt64(quint64 def = 0) const; // negative integers wrap, as an unsigned read does
    int toInt(int def = 0) const { return isNumber() ? int(toInt64()) : def; }
    double toDouble(double def = 0) const;

    // Typed views; a value of another type gives an empty one.
    const QString& toString() const;
    const QByteArray& toData() const;
    const PlistArray& toArray() const;
    const PlistDictionary& toDictionary() const;
    double toDate(double def = 0) const { return _type == Type::Date ? _v.d : def; }
    QDateTime toDateTime() const;  // invalid unless a date
    PlistUid toUid() const { return {_type == Type::Uid ? _v.u : 0}; }

    // Lookups that chain: v["list"][0]["name"].toString().
    const PlistValue& operator[](const QString& key) const { return toDictionary().value(key); }
    const PlistValue& operator[](const char* key) const { return (*this)[QString::fromUtf8(key)]; }
    const PlistValue& operator[](qsizetype i) const { return toArray().at(i); }
    const PlistValue& operator[](int i) const { return toArray().at(i); }

    // Null, bool, qlonglong, qulonglong, double, QDateTime (UTC), QByteArray,
    // QString, QVariantList, QVariantMap; a UID as a PlistUid.
    QVariant toVariant() const;
    // Unsupported variant types give null and set *ok to false.
    static PlistValue fromVariant(const QVariant& v, bool* ok = nullptr);

    // Integers compare by value whatever their signedness; reals by value
    // (NaN equals NaN, so read-back checks hold).
    friend bool operator==(const PlistValue& a, const PlistValue& b);

    static const PlistValue& null();

private:
    bool holdsObject() const { return _type >= Type::Data && _type <= Type::Dictionary; }
    void copyFrom(const PlistValue& o);
    void moveFrom(PlistValue&& o) noexcept;
    void destroy() noexcept;

    // One slot for every kind keeps a value at 32 bytes.
    union Storage {
        Storage() : i(0) {}
        ~Storage() {}
        bool b;
        qint64 i;
        quint64 u;
        double d;
        QString s;
        QByteArray data;
        PlistArray a;
        PlistDictionary m;
    } _v;
    Type _type = Type::Null;
};

// ---- inline container members that need PlistValue complete ----

inline void PlistValue::copyFrom(const PlistValue& o)
{
    switch (o._type) {
    case Type::String: new (&_v.s) QString(o._v.s); break;
    case Type::Data: new (&_v.data) QByteArray(o._v.data); break;
    case Type::Array: new (&_v.a) PlistArray(o._v.a); break;
    case Type::Dictionary: new (&_v.m) PlistDictionary(o._v.m); break;
    default: _v.u = o._v.u; break;
    }
    _type = o._type;
}

inline void PlistValue::moveFrom(PlistValue&& o) noexcept
{
    switch (o._type) {
    case Type::String: new (&_v.s) QString(std::move(o._v.s)); break;
    case Type::Data: new (&_v.data) QByteArray(std::move(o._v.data)); break;
    case Type::Array: new (&_v.a) PlistArray(std::move(o._v.a)); break;
    case Type::Dictionary: new (&_v.m) PlistDictionary(std::move(o._v.m)); break;
    default: _v.u = o._v.u; break;
    }
    _type = o._type;
}

inline void PlistValue::destroy() noexcept
{
    switch (_type) {
    case Type::String: _v.s.~QString(); break;
    case Type::Data: _v.data.~QByteArray(); break;
    case Type::Array: _v.a.~PlistArray(); break;
    case Type::Dictionary: _v.m.~PlistDictionary(); break;
    default: break;
    }
    _type = Type::Null;
}

inline qsizetype PlistArray::size() const { return _d ? qsizetype(_d->size()) : 0; }

inline const PlistValue& PlistArray::at(qsizetype i) const
{
    return (_d && i >= 0 && i < qsizetype(_d->size())) ? (*_d)[size_t(i)] : PlistValue::null();
}
inline PlistValue& PlistArray::operator[](qsizetype i) { return mutate()[size_t(i)]; }
inline void PlistArray::append(PlistValue v) { mutate().push_back(std::move(v)); }
inline const PlistValue* PlistArray::begin() const { return _d ? _d->data() : nullptr; }
inline const PlistValue* PlistArray::end() const { return _d ? _d->data() + _d->size() : nullptr; }

struct PlistDictionary::Data {
    std::vector<Entry> entries;
    QHash<QString, qsizetype> index;  // filled only for larger dictionaries
};

inline qsizetype PlistDictionary::size() const { return _d ? qsizetype(_d->entries.size()) : 0; }

inline const PlistValue* PlistDictionary::find(const QString& key) const
{
    const qsizetype i = indexOf(key);
    return i < 0 ? nullptr : &_d->entries[size_t(i)].second;
}
inline const PlistValue& PlistDictionary::value(const QString& key) const
{
    const PlistValue* v = find(key);
    return v ? *v : PlistValue::null();
}
inline const QString& PlistDictionary::keyAt(qsizetype i) const { return _d->entries[size_t(i)].first; }
inline const PlistValue& PlistDictionary::valueAt(qsizetype i) const { return _d->entries[size_t(i)].second; }
inline const PlistDictionary::Entry* PlistDictionary::begin() const { return _d ? _d->entries.data() : nullptr; }
inline const PlistDictionary::Entry* PlistDictionary::end() const
{
    return _d ? _d->entries.data() + _d->entries.size() : nullptr;
}

}  // namespace Platform
