// Binary property lists ("bplist00"): a header, the objects, a table of
// object offsets and a 32-byte trailer. Containers refer to their elements by
// object number, so a file can share objects, point outside itself or loop;
// the reader checks each of these.
#include "Platform/Plist.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace Platform::Plist {

namespace {

// The array also holds a terminating zero, which kHeaderSize leaves out when the header is
// compared or written.
constexpr char kMagic[] = "bplist00";
constexpr qsizetype kHeaderSize = 8;
constexpr qsizetype kTrailerSize = 32;

// Reads n bytes, most significant first: 0x01 0x02 gives 258. The caller has to check that the
// bytes exist, and n may be at most 8, or the first bytes would be shifted out.
quint64 readBigEndian(const uchar* p, int n)
{
    quint64 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Byte width for a value written as an unsigned count or offset.
int widthFor(quint64 v)
{
    // Only 1, 2, 4 and 8 come back, which the marker table in appendInteger() relies on: 255 takes
    // one byte, 256 two and 65536 four.
    if (v <= 0xFF)
        return 1;
    if (v <= 0xFFFF)
        return 2;
    if (v <= 0xFFFFFFFFu)
        return 4;
    return 8;
}

// Reads depth first from the top object. readTrailer() has to succeed before the first
// readObject(), since it sets the sizes and the table position that later bounds checks use and
// gives the per-object vectors their length. The reader borrows the caller's bytes, so they must
// outlive run(). A failure stores its message in _error and returns false, which the callers pass
// up without reading on.
class BinaryReader final {
public:
    explicit BinaryReader(const QByteArray& bytes)
        : _p(reinterpret_cast<const uchar*>(bytes.constData())), _size(quint64(bytes.size()))
    {
    }

    ReadResult run()
    {
        ReadResult r;
        r.format = Format::Binary;
        // readObject() sets its result only on success, so after an error r.value is still the
        // default one.
        if (!readTrailer() || !readObject(_top, 0, r.value))
            r.error = _error;
        return r;
    }

private:
    // Reading marks the objects on the path from the top to the current one; meeting such an
    // object again means a cycle. Done objects are answered from _cache.
    enum State : quint8 { Unseen, Reading, Done };

    bool fail(const QString& what)
    {
        _error = QStringLiteral("binary property list: ") + what;
        return false;
    }
    bool failAt(quint64 index, const QString& what)
    {
        return fail(QStringLiteral("object %1: %2").arg(index).arg(what));
    }

    bool readTrailer()
    {
        if (_size < quint64(kHeaderSize) || std::memcmp(_p, kMagic, kHeaderSize) != 0)
            return fail(QStringLiteral("no \"bplist00\" header"));
        // The 2 stands for the least content possible: a one-byte object and its one-byte table
        // entry, which makes 42 bytes with header and trailer.
        if (_size < quint64(kHeaderSize + kTrailerSize + 2))
            return fail(QStringLiteral("file too short (%1 bytes)").arg(_size));
        // The first six bytes of the trailer are not looked at; two size bytes and three 8-byte
        // numbers follow.
        const uchar* t = _p + _size - kTrailerSize;
        _offsetSize = t[6];
        _refSize = t[7];
        _numObjects = readBigEndian(t + 8, 8);
        _top = readBigEndian(t + 16, 8);
        _tableOffset = readBigEndian(t + 24, 8);
        const quint64 tableEnd = _size - kTrailerSize;
        if (_offsetSize < 1 || _offsetSize > 8 || _refSize < 1 || _refSize > 8)
            return fail(QStringLiteral("bad integer sizes in the trailer (%1, %2)").arg(_offsetSize).arg(_refSize));
        if (_numObjects == 0)
            return fail(QStringLiteral("no objects"));
        if (_top >= _numObjects)
            return fail(QStringLiteral("top object %1 out of range").arg(_top));
        // At least one object byte must come before the table. The upper bound also keeps the
        // subtraction in the next check from wrapping.
        if (_tableOffset < quint64(kHeaderSize + 1) || _tableOffset > tableEnd)
            return fail(QStringLiteral("offset table at %1 lies outside the file").arg(_tableOffset));
        // Dividing the room avoids the overflow that multiplying a huge count could cause: 10
        // bytes with 2-byte entries allow 5 objects. It also ties the vectors below to the file's
        // size, so they are allocated only after this check.
        if (_numObjects > (tableEnd - _tableOffset) / quint64(_offsetSize))
            return fail(QStringLiteral("%1 objects do not fit in the offset table").arg(_numObjects));
        _cache.resize(size_t(_numObjects));
        _state.assign(size_t(_numObjects), Unseen);
        _weight.assign(size_t(_numObjects), 0);
        // Without shared containers a file expands to at most one value per
        // reference, and a reference takes at least a byte; shared containers
        // may multiply that, but not without bound.
        _maxWeight = 4 * _size + 1024;
        return true;
    }

    // Whether `n` units of `unit` bytes from `pos` stay inside the object area.
    bool fits(quint64 pos, quint64 n, quint64 unit) const
    {
        // Dividing the room left keeps the test right for huge n: with 10 bytes left and a unit of
        // 2, n may be 5 but not 6. The first comparison guards the subtraction.
        return pos <= _tableOffset && n <= (_tableOffset - pos) / unit;
    }

    // The count is the low half of the marker, unless that is 0xF: then an integer object with the
    // count follows, and pos moves past it. The bytes 0x5F 0x10 0x14 thus begin a string of 20
    // characters.
    bool readCount(quint64 index, quint8 low, quint64& pos, quint64& count)
    {
        if (low != 0xF) {
            count = low;
            return true;
        }
        if (pos >= _tableOffset)
            return failAt(index, QStringLiteral("count runs past the object area"));
        const uchar m = _p[pos];
        // Only integers of 1, 2, 4 or 8 bytes pass, so the count fits in 64 bits. The low half is
        // the power of two: 0x11 means two bytes.
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3)
            return failAt(index, QStringLiteral("bad count marker 0x%1").arg(m, 2, 16, QLatin1Char('0')));
        const int n = 1 << (m & 0x0F);
        if (!fits(pos + 1, quint64(n), 1))
            return failAt(index, QStringLiteral("count runs past the object area"));
        count = readBigEndian(_p + pos + 1, n);
        pos += 1 + quint64(n);
        return true;
    }

    // The count of a sized object, checked against the `unit`-byte elements that must follow.
    bool readLength(quint64 index, quint8 low, quint64& pos, quint64 unit, quint64& n)
    {
        if (!readCount(index, low, pos, n))
            return false;
        // A huge count fails here, before it can reach an allocation or a cast to qsizetype.
        if (!fits(pos, n, unit))
            return failAt(index, QStringLiteral("contents run past the object area"));
        return true;
    }

    // Reads the object numbered `index`, which must be below _numObjects, and sets `out` only on
    // success. `depth` is the number of containers above it on the current path. Containers come
    // back here through readArray() and readDictionary(), so the state has to be Reading before
    // they run.
    bool readObject(quint64 index, int depth, PlistValue& out)
    {
        switch (_state[size_t(index)]) {
        // An object that several containers refer to is parsed once; later uses take the stored
        // value.
        case Done:
            out = _cache[size_t(index)];
            return true;
        // For example, an array numbered 0 whose only reference is 0 gets here on the second call.
        case Reading:
            return failAt(index, QStringLiteral("refers to itself (a cycle)"));
        default:
            break;
        }
        // The top object has depth 0, so 512 still passes and 513 fails. This bounds the recursion
        // and with it the stack.
        if (depth > kMaxDepth)
            return failAt(index, QStringLiteral("nested deeper than %1").arg(kMaxDepth));
        // The trailer check has shown that the table holds an entry for every object number, so
        // this read needs no bound of its own.
        const quint64 offset = readBigEndian(_p + _tableOffset + index * quint64(_offsetSize), _offsetSize);
        if (offset < quint64(kHeaderSize) || offset >= _tableOffset)
            return failAt(index, QStringLiteral("offset %1 outside the object area").arg(offset));

        // The high half picks the kind and the low half holds a size or count: 0xA3 is an array of
        // three elements.
        const uchar marker = _p[offset];
        const quint8 low = marker & 0x0F;
        quint64 pos = offset + 1;
        // The object counts itself; only arrays and dictionaries add their children to this.
        quint64 weight = 1;
        _state[size_t(index)] = Reading;
        PlistValue v;
        switch (marker >> 4) {
        case 0x0:
            // Null: v stays as it was constructed.
            if (marker == 0x00)
                break;
            if (marker == 0x08 || marker == 0x09) {
                v = marker == 0x09;
                break;
            }
            return failAt(index, QStringLiteral("unsupported marker 0x%1").arg(marker, 2, 16, QLatin1Char('0')));
        case 0x1:
            if (!readInteger(index, low, pos, v))
                return false;
            break;
        case 0x2:
            // Both lengths end up as a double. The bits pass through an integer first, which turns
            // the file's byte order into the machine's.
            if (low == 2 && fits(pos, 4, 1)) {
                quint32 bits = quint32(readBigEndian(_p + pos, 4));
                float f;
                std::memcpy(&f, &bits, 4);
                v = double(f);
            } else if (low == 3 && fits(pos, 8, 1)) {
                v = bitsToDouble(readBigEndian(_p + pos, 8));
            } else {
                return failAt(index, QStringLiteral("bad real"));
            }
            break;
        case 0x3:
            if (marker != 0x33 || !fits(pos, 8, 1))
                return failAt(index, QStringLiteral("bad date"));
            v = PlistValue::date(bitsToDouble(readBigEndian(_p + pos, 8)));
            break;
        case 0x4: {
            quint64 n = 0;
            if (!readLength(index, low, pos, 1, n))
                return false;
            // The bytes are copied, so the value does not depend on the input buffer afterwards.
            v = QByteArray(reinterpret_cast<const char*>(_p + pos), qsizetype(n));
            break;
        }
        case 0x5: {
            quint64 n = 0;
            if (!readLength(index, low, pos, 1, n))
                return false;
            if (!readAscii(index, pos, n, v))
                return false;
            break;
        }
        case 0x6: {
            quint64 n = 0;
            // The count is in UTF-16 code units of two bytes: a count of 3 needs 6 bytes.
            if (!readLength(index, low, pos, 2, n))
                return false;
            QString s(qsizetype(n), Qt::Uninitialized);
            qFromBigEndian<quint16>(_p + pos, qsizetype(n), s.data());
            v = std::move(s);
            break;
        }
        case 0x8:
            // The low half is the length less one: 0x80 has one byte and 0x87 eight.
            if (low > 7 || !fits(pos, low + 1u, 1))
                return failAt(index, QStringLiteral("bad UID"));
            v = PlistUid{readBigEndian(_p + pos, low + 1)};
            break;
        case 0xA:
            if (!readArray(index, low, pos, depth, v, weight))
                return false;
            break;
        case 0xD:
            if (!readDictionary(index, low, pos, depth, v, weight))
                return false;
            break;
        default:
            return failAt(index, QStringLiteral("unsupported marker 0x%1").arg(marker, 2, 16, QLatin1Char('0')));
        }
        // The parent adds this weight as soon as the call returns, so it has to be final here,
        // after the children were read.
        _weight[size_t(index)] = weight;
        _state[size_t(index)] = Done;
        // Copied before the move below; the other order would cache a moved-from value.
        _cache[size_t(index)] = v;
        out = std::move(v);
        return true;
    }

    static double bitsToDouble(quint64 bits)
    {
        double d;
        // memcpy keeps the bit pattern, where a plain cast would convert the number.
        std::memcpy(&d, &bits, 8);
        return d;
    }

    bool readInteger(quint64 index, quint8 low, quint64 pos, PlistValue& v)
    {
        if (low > 4 || !fits(pos, 1u << low, 1))
            return failAt(index, QStringLiteral("bad integer"));
        // The short forms are unsigned: 0x10 0xFF is 255, not -1. A negative number needs eight
        // bytes or more.
        if (low < 3) {
            v = readBigEndian(_p + pos, 1 << low);
            return true;
        }
        if (low == 3) {
            v = qint64(readBigEndian(_p + pos, 8));
            return true;
        }
        // 128-bit, signed: the writers use it for unsigned values past 2^63.
        const quint64 high = readBigEndian(_p + pos, 8);
        const quint64 lowBits = readBigEndian(_p + pos + 8, 8);
        if (high == 0) {
            v = lowBits;
            return true;
        }
        // An upper half of all ones with the sign bit set below is a negative number that fits:
        // all 128 bits set give -1. With that bit clear the number lies below -2^63 and is
        // refused.
        if (high == ~quint64(0) && (lowBits >> 63)) {
            v = qint64(lowBits);
            return true;
        }
        return failAt(index, QStringLiteral("integer does not fit in 64 bits"));
    }

    bool readAscii(quint64 index, quint64 pos, quint64 n, PlistValue& v)
    {
        const char* s = reinterpret_cast<const char*>(_p + pos);
        // Collects the bits of all bytes, so one comparison after the loop tells whether any was
        // 0x80 or more: 0x41 and 0xC3 together give 0xC3.
        uchar any = 0;
        for (quint64 i = 0; i < n; ++i)
            any |= uchar(s[i]);
        if (any < 0x80) {
            v = QString::fromLatin1(s, qsizetype(n));
            return true;
        }
        // Some writers put UTF-8 here; take it when it is valid.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder does its work when its result is turned into a QString, so hasError() means
        // something only after this line; with `auto` nothing would be decoded yet.
        QString text = utf8(QByteArrayView(s, qsizetype(n)));
        if (utf8.hasError())
            return failAt(index, QStringLiteral("string is neither ASCII nor UTF-8"));
        v = std::move(text);
        return true;
    }

    // Reads n object numbers from pos, whose bytes the caller has checked with readLength(). All
    // are compared with _numObjects before the first child is read, as readObject() uses its index
    // unchecked.
    bool readRefs(quint64 index, quint64 pos, quint64 n, std::vector<quint64>& refs)
    {
        refs.resize(size_t(n));
        for (quint64 i = 0; i < n; ++i) {
            refs[size_t(i)] = readBigEndian(_p + pos + i * quint64(_refSize), _refSize);
            if (refs[size_t(i)] >= _numObjects)
                return failAt(index, QStringLiteral("reference %1 out of range").arg(refs[size_t(i)]));
        }
        return true;
    }

    // Call it after readObject() has returned the child, whose weight is 0 until then. An array
    // holding one scalar twice weighs 3, an array holding that array twice 7, then 15, and so on.
    // A 100-byte file may reach 1424, so the tenth such level, weighing 2047, is refused. Parent
    // and child are each within the limit before the addition, so the sum cannot wrap.
    bool addWeight(quint64 index, quint64 child, quint64& weight)
    {
        weight += _weight[size_t(child)];
        if (weight > _maxWeight)
            return failAt(index, QStringLiteral("shared objects expand past %1 values").arg(_maxWeight));
        return true;
    }

    bool readArray(quint64 index, quint8 low, quint64 pos, int depth, PlistValue& v, quint64& weight)
    {
        quint64 n = 0;
        if (!readLength(index, low, pos, quint64(_refSize), n))
            return false;
        std::vector<quint64> refs;
        if (!readRefs(index, pos, n, refs))
            return false;
        PlistArray a;
        a.reserve(qsizetype(n));
        for (quint64 ref : refs) {
            PlistValue item;
            if (!readObject(ref, depth + 1, item) || !addWeight(index, ref, weight))
                return false;
            a.append(std::move(item));
        }
        v = std::move(a);
        return true;
    }

    bool readDictionary(quint64 index, quint8 low, quint64 pos, int depth, PlistValue& v, quint64& weight)
    {
        quint64 n = 0;
        if (!readLength(index, low, pos, 2 * quint64(_refSize), n))
            return false;
        std::vector<quint64> refs;
        // All key references come first, then all values: with n = 2 the order is key 0, key 1,
        // value 0, value 1, so the value of key 0 is at index 2.
        if (!readRefs(index, pos, 2 * n, refs))
            return false;
        PlistDictionary d;
        d.reserve(qsizetype(n));
        for (quint64 i = 0; i < n; ++i) {
            PlistValue key;
            PlistValue item;
            // A key adds no weight: it has to be a string, which refers to no other object.
            if (!readObject(refs[size_t(i)], depth + 1, key))
                return false;
            if (!key.isString())
                return failAt(index, QStringLiteral("dictionary key is not a string"));
            if (!readObject(refs[size_t(n + i)], depth + 1, item) || !addWeight(index, refs[size_t(n + i)], weight))
                return false;
            d.insert(key.toString(), std::move(item));
        }
        v = std::move(d);
        return true;
    }

    const uchar* _p = nullptr;
    quint64 _size = 0;
    int _offsetSize = 0;
    int _refSize = 0;
    quint64 _numObjects = 0;
    quint64 _top = 0;
    // Also the end of the object area: what an object reads has to lie before it.
    quint64 _tableOffset = 0;
    quint64 _maxWeight = 0;
    // This and the next two vectors are indexed by object number and get their length in
    // readTrailer().
    std::vector<PlistValue> _cache;
    std::vector<quint8> _state;
    std::vector<quint64> _weight;  // values an object expands to, itself included
    // ReadResult::ok() takes an empty text as success, so a failure must leave a message here.
    QString _error;
};

// Writing: first number the objects (equal scalars once, a shared container
// once), then write them in number order and the offset table after them.
class BinaryWriter final {
public:
    // The objects keep pointers into `top`, which must therefore live unchanged until this
    // returns. The members are not reset, so one writer serves one call.
    QByteArray run(const PlistValue& top, QString* error)
    {
        // Everything is numbered before the first byte is written, because the width of a
        // reference depends on the final count.
        if (!flatten(top, 0)) {
            if (error)
                *error = _error;
            return {};
        }
        const quint64 count = _objects.size();
        // Sized by the count, which is one past the highest number: 256 objects take two-byte
        // references although the last is number 255.
        _refSize = widthFor(count);
        // Only a reservation: a wrong estimate costs time or memory but does not change the
        // output.
        _out.reserve(qsizetype(_estimate + count * 4 + _refs.size() * size_t(_refSize) + 64));
        _out.append(kMagic, kHeaderSize);
        std::vector<quint64> offsets(static_cast<size_t>(count));
        for (size_t i = 0; i < count; ++i) {
            offsets[i] = quint64(_out.size());
            writeObject(_objects[i]);
        }
        const quint64 tableOffset = quint64(_out.size());
        // Offsets rise with the object number, so the last is the largest: if it is 300, all
        // entries take two bytes.
        const int offsetSize = widthFor(offsets.empty() ? 0 : offsets.back());
        for (quint64 o : offsets)
            appendBigEndian(o, offsetSize);
        // Six zero bytes, the two sizes and three 8-byte numbers make up the 32 bytes, in the
        // order readTrailer() expects.
        char trailer[kTrailerSize] = {};
        trailer[6] = char(offsetSize);
        trailer[7] = char(_refSize);
        _out.append(trailer, 8);
        appendBigEndian(count, 8);
        appendBigEndian(0, 8);  // the top object is numbered first
        appendBigEndian(tableOffset, 8);
        return _out;
    }

private:
    using Type = PlistValue::Type;

    // One entry per object number, borrowing from the value given to run(). firstRef is where a
    // container's references begin in _refs and means nothing for other objects.
    struct Object {
        const PlistValue* value = nullptr;  // null for a dictionary key
        const QString* key = nullptr;
        quint32 firstRef = 0;
    };

    bool fail(const QString& what)
    {
        _error = QStringLiteral("binary property list: ") + what;
        return false;
    }

    // Returns the number `key` already has in `map`, or appends `obj` and numbers it by its
    // position in _objects. If "a" became object 3, a second "a" gets 3 again and adds nothing to
    // the output. The result is true in both cases, so callers can return it directly.
    template <typename Map, typename Key>
    bool numberOnce(Map& map, const Key& key, Object obj, quint32& number)
    {
        auto it = map.constFind(key);
        if (it != map.constEnd()) {
            number = *it;
            return true;
        }
        number = quint32(_objects.size());
        map.insert(key, number);
        _objects.push_back(obj);
        return true;
    }

    // Keys have no PlistValue of their own, so the object points to the text. They share _strings
    // with string values: a key "a" and a value "a" become one object.
    bool numberKey(const QString& key, quint32& number)
    {
        _estimate += size_t(key.size()) * 2 + 2;
        return numberOnce(_strings, key, Object{nullptr, &key}, number);
    }

    // Numbers `v` and, below a container, its whole content. A container gets its number before
    // its children, which makes the top object number 0 as the trailer says. Without `number` the
    // result goes to a dummy, as for the top.
    bool flatten(const PlistValue& v, int depth, quint32* number = nullptr)
    {
        quint32 dummy = 0;
        quint32& n = number ? *number : dummy;
        if (_objects.size() >= std::numeric_limits<quint32>::max())
            return fail(QStringLiteral("too many objects"));
        const Object obj{&v};
        switch (v.type()) {
        case Type::Null:
        case Type::Bool: {
            const int slot = v.isNull() ? 0 : (v.toBool() ? 2 : 1);
            // Zero means not met yet, hence the added 1: a first `true` that becomes object 4
            // stores 5, and later ones get 5 - 1.
            if (_fixed[slot] == 0) {
                _fixed[slot] = quint32(_objects.size()) + 1;
                _objects.push_back(obj);
            }
            n = _fixed[slot] - 1;
            return true;
        }
        case Type::Int:
        case Type::UInt:
            // The longest integer form: a marker and 16 bytes.
            _estimate += 17;
            // Big unsigned values get their own table: their bits alias negatives.
            if (v.type() == Type::UInt && v.toUInt64() > quint64(std::numeric_limits<qint64>::max()))
                return numberOnce(_bigUInts, v.toUInt64(), obj, n);
            // An Int 5 and a UInt 5 meet in this table and become one object, which is fine
            // because writeObject() gives both the same bytes.
            return numberOnce(_ints, v.toInt64(), obj, n);
        // Compared by bits, not by value: 0.0 and -0.0 stay apart, and equal NaN patterns are
        // found again although NaN differs from itself.
        case Type::Real: _estimate += 9; return numberOnce(_reals, doubleBits(v.toDouble()), obj, n);
        // Dates have their own table, since the same bits as a real need another marker.
        case Type::Date: _estimate += 9; return numberOnce(_dates, doubleBits(v.toDate()), obj, n);
        case Type::Uid: _estimate += 9; return numberOnce(_uids, v.toUid().value, obj, n);
        case Type::Data:
            // Ten bytes cover the marker and the longest count: its own marker and 8 bytes.
            _estimate += size_t(v.toData().size()) + 10;
            return numberOnce(_data, v.toData(), obj, n);
        case Type::String:
            // Two bytes per unit is the UTF-16 case; ASCII text takes half.
            _estimate += size_t(v.toString().size()) * 2 + 10;
            return numberOnce(_strings, v.toString(), obj, n);
        case Type::Array:
        case Type::Dictionary:
            return flattenContainer(v, depth, n);
        }
        return fail(QStringLiteral("unknown value type"));
    }

    bool flattenContainer(const PlistValue& v, int depth, quint32& n)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nested deeper than %1").arg(kMaxDepth));
        const bool isArray = v.isArray();
        const void* identity = isArray ? v.toArray().identity() : v.toDictionary().identity();
        // Part of the lookup key, so that an array and a dictionary are kept apart even if their
        // identities were equal.
        const quint32 kind = isArray ? 0 : 1;
        // A container whose identity was met before reuses that number and is not walked again.
        // One with a null identity gets a new number each time.
        if (identity) {
            auto it = _containers.constFind({identity, kind});
            if (it != _containers.constEnd()) {
                n = *it;
                return true;
            }
        }
        n = quint32(_objects.size());
        if (identity)
            _containers.insert({identity, kind}, n);
        // The slots are claimed before the children are visited, so each container's references
        // stay in one block: an outer array of two takes slots 0 and 1, and a nested one starts at
        // 2.
        const size_t first = _refs.size();
        _objects.push_back(Object{&v, nullptr, quint32(first)});
        _estimate += 10;
        if (isArray) {
            const PlistArray& a = v.toArray();
            _refs.resize(first + size_t(a.size()));
            for (qsizetype i = 0; i < a.size(); ++i) {
                // A local takes the number because the nested call may grow _refs and move it; a
                // pointer into the vector would dangle.
                quint32 child = 0;
                if (!flatten(a.at(i), depth + 1, &child))
                    return false;
                _refs[first + size_t(i)] = child;
            }
        } else {
            const PlistDictionary& d = v.toDictionary();
            const size_t count = size_t(d.size());
            // Keys fill the first half and values the second, as readDictionary() expects: with
            // two entries the first value goes to first + 2.
            _refs.resize(first + 2 * count);
            for (size_t i = 0; i < count; ++i) {
                quint32 key = 0;
                quint32 child = 0;
                if (!numberKey(d.keyAt(qsizetype(i)), key) || !flatten(d.valueAt(qsizetype(i)), depth + 1, &child))
                    return false;
                _refs[first + i] = key;
                _refs[first + count + i] = child;
            }
        }
        // firstRef has 32 bits. _refs only grows while flattening, so a start that was cut short
        // also fails here, before anything is written.
        if (_refs.size() > std::numeric_limits<quint32>::max())
            return fail(QStringLiteral("too many references"));
        return true;
    }

    static quint64 doubleBits(double d)
    {
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        return bits;
    }

    // Fills the buffer from its end, so 258 at width 2 becomes 0x01 0x02. The width may be at most
    // 8, and higher bytes of `v` that do not fit are dropped.
    void appendBigEndian(quint64 v, int width)
    {
        char buf[8];
        for (int i = width - 1; i >= 0; --i) {
            buf[i] = char(v & 0xFF);
            v >>= 8;
        }
        _out.append(buf, width);
    }

    void appendMarker(uchar kind, quint64 count)
    {
        // 15 is the sign that a count follows, so it cannot be a count itself: three elements give
        // 0xA3, fifteen give 0xAF 0x10 0x0F.
        if (count < 15) {
            _out.append(char(kind | count));
            return;
        }
        _out.append(char(kind | 0x0F));
        appendInteger(count);
    }

    // Takes values up to 2^63 - 1; readInteger() would take a larger one in eight bytes as
    // negative. The zeros in the table stand at widths that widthFor() does not return.
    void appendInteger(quint64 v)
    {
        static constexpr uchar kMarkers[] = {0, 0x10, 0x11, 0, 0x12, 0, 0, 0, 0x13};
        const int width = widthFor(v);
        _out.append(char(kMarkers[width]));
        appendBigEndian(v, width);
    }

    // Appends exactly one object. run() notes the output size just before each call, and that
    // becomes the object's offset.
    void writeObject(const Object& o)
    {
        // Tested first, because a key's object has a null value pointer.
        if (o.key) {
            writeString(*o.key);
            return;
        }
        const PlistValue& v = *o.value;
        switch (v.type()) {
        case Type::Null: _out.append('\0'); break;
        case Type::Bool: _out.append(char(v.toBool() ? 0x09 : 0x08)); break;
        case Type::Int:
            // Negative numbers take the full eight bytes even when small, since the shorter forms
            // are read as unsigned.
            if (v.toInt64() < 0) {
                _out.append(char(0x13));
                appendBigEndian(quint64(v.toInt64()), 8);
            } else {
                appendInteger(quint64(v.toInt64()));
            }
            break;
        case Type::UInt:
            // Past 2^63 - 1 the 16-byte form with a zero upper half is needed: in eight bytes,
            // 2^64 - 1 would read back as -1.
            if (v.toUInt64() > quint64(std::numeric_limits<qint64>::max())) {
                _out.append(char(0x14));
                appendBigEndian(0, 8);
                appendBigEndian(v.toUInt64(), 8);
            } else {
                appendInteger(v.toUInt64());
            }
            break;
        case Type::Real:
            _out.append(char(0x23));
            appendBigEndian(doubleBits(v.toDouble()), 8);
            break;
        case Type::Date:
            _out.append(char(0x33));
            appendBigEndian(doubleBits(v.toDate()), 8);
            break;
        case Type::Data:
            appendMarker(0x40, quint64(v.toData().size()));
            _out.append(v.toData());
            break;
        case Type::String: writeString(v.toString()); break;
        case Type::Uid: {
            const quint64 uid = v.toUid().value;
            const int width = widthFor(uid);
            // The marker holds the width less one: 300 becomes 0x81 0x01 0x2C.
            _out.append(char(0x80 | (width - 1)));
            appendBigEndian(uid, width);
            break;
        }
        case Type::Array:
            appendMarker(0xA0, quint64(v.toArray().size()));
            writeRefs(o.firstRef, size_t(v.toArray().size()));
            break;
        case Type::Dictionary:
            appendMarker(0xD0, quint64(v.toDictionary().size()));
            // Twice the entry count, as a key and a value reference belong to each entry; the
            // marker holds the entries alone.
            writeRefs(o.firstRef, 2 * size_t(v.toDictionary().size()));
            break;
        }
    }

    void writeRefs(size_t first, size_t n)
    {
        const qsizetype at = _out.size();
        _out.resize(at + qsizetype(n) * _refSize);
        // Taken after the resize, which may move the buffer.
        uchar* p = reinterpret_cast<uchar*>(_out.data()) + at;
        for (size_t i = 0; i < n; ++i) {
            quint64 r = _refs[first + i];
            for (int b = _refSize - 1; b >= 0; --b) {
                p[b] = uchar(r & 0xFF);
                r >>= 8;
            }
            p += _refSize;
        }
    }

    void writeString(const QString& s)
    {
        const auto* u = reinterpret_cast<const char16_t*>(s.utf16());
        const qsizetype n = s.size();
        // Collects the bits of all units, so one character past ASCII turns the whole string to
        // UTF-16: "é" is written as 0x61 0x00 0xE9.
        char16_t any = 0;
        for (qsizetype i = 0; i < n; ++i)
            any |= u[i];
        if (any < 0x80) {
            appendMarker(0x50, quint64(n));
            const qsizetype at = _out.size();
            _out.resize(at + n);
            char* p = _out.data() + at;
            for (qsizetype i = 0; i < n; ++i)
                p[i] = char(u[i]);
            return;
        }
        // Non-ASCII text is UTF-16 big-endian, counted in code units.
        appendMarker(0x60, quint64(n));
        const qsizetype at = _out.size();
        _out.resize(at + 2 * n);
        qToBigEndian<quint16>(u, n, _out.data() + at);
    }

    // The position in this list is the object's number.
    std::vector<Object> _objects;
    // The references of all containers, one block each, found through firstRef.
    std::vector<quint32> _refs;
    // This and the tables below map content to an object number, one table per kind, so that equal
    // bits of different kinds do not merge.
    QHash<QString, quint32> _strings;
    QHash<QByteArray, quint32> _data;
    QHash<qint64, quint32> _ints;
    QHash<quint64, quint32> _bigUInts;
    QHash<quint64, quint32> _reals;
    QHash<quint64, quint32> _dates;
    QHash<quint64, quint32> _uids;
    QHash<std::pair<const void*, quint32>, quint32> _containers;
    quint32 _fixed[3] = {};  // null, false, true; number + 1
    size_t _estimate = 0;
    // Set in run() once the count is known; writeRefs() depends on it.
    int _refSize = 1;
    QByteArray _out;
    QString _error;
};

}  // namespace

ReadResult readBinary(const QByteArray& bytes) { return BinaryReader(bytes).run(); }

// A fresh writer each time, because its tables and output belong to a single value.
QByteArray writeBinary(const PlistValue& value, QString* error) { return BinaryWriter().run(value, error); }

}  // namespace Platform::Plist
