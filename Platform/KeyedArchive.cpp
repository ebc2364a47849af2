/*
 * Converts between a value graph and its keyed archive. Archiver walks the graph depth first,
 * appends each value to one flat list and replaces containment by UIDs, which are indexes into
 * that list. Unarchiver first checks the layout, then follows the UIDs from the root, decoding
 * each object once and reusing the result wherever it is shared. Both carry state from a single
 * run, so the free functions at the end make a fresh one for each call.
 */
#include "Platform/KeyedArchive.h"

#include <vector>

namespace Platform::KeyedArchive {

namespace {

const QString kArchiver = QStringLiteral("$archiver");
const QString kArchiverName = QStringLiteral("NSKeyedArchiver");
const QString kVersion = QStringLiteral("$version");
constexpr qint64 kVersionNumber = 100000;
const QString kTop = QStringLiteral("$top");
const QString kRoot = QStringLiteral("root");
const QString kObjects = QStringLiteral("$objects");
const QString kNull = QStringLiteral("$null");
const QString kClass = QStringLiteral("$class");
const QString kClassName = QStringLiteral("$classname");
const QString kClasses = QStringLiteral("$classes");
const QString kKeys = QStringLiteral("NS.keys");
const QString kValues = QStringLiteral("NS.objects");
const QString kTime = QStringLiteral("NS.time");
const QString kString = QStringLiteral("NS.string");
const QString kData = QStringLiteral("NS.data");

// Good for one run only: the list and the lookup tables are not cleared. For the array ["a", "a"]
// the list becomes "$null" at 0, the array at 1, "a" at 2 and the NSArray class at 3; the array
// holds the references 2 and 2, and the root is 1.
class Archiver final {
public:
    PlistValue run(const PlistValue& root, QString* error)
    {
        // Has to come first: index 0 is the null reference, for the root here and for any
        // reference in decode().
        _objects.append(kNull);
        PlistUid top;
        if (root.isNull()) {
            top = PlistUid{0};
        } else if (!encode(root, 0, top)) {
            if (error)
                *error = QStringLiteral("keyed archive: ") + _error;
            // A null value means failure; a null root still yields a dictionary, so callers can
            // tell the two apart.
            return {};
        }
        return PlistDictionary{
            {kVersion, kVersionNumber},
            {kArchiver, kArchiverName},
            {kTop, PlistDictionary{{kRoot, top}}},
            {kObjects, _objects},
        };
    }

private:
    // Appends v and whatever it contains, and gives the index of v in uid. On false, _error is set
    // and the list is left half built, so the run must be given up.
    bool encode(const PlistValue& v, int depth, PlistUid& uid)
    {
        // The root has depth 0, and elements, keys and values are one deeper than their container.
        // decode() counts in the same way.
        if (depth > Plist::kMaxDepth) {
            _error = QStringLiteral("nested deeper than %1").arg(Plist::kMaxDepth);
            return false;
        }
        switch (v.type()) {
        case PlistValue::Type::Uid:
            // A UID in the list would be indistinguishable from a reference.
            _error = QStringLiteral("a UID cannot be archived");
            return false;
        case PlistValue::Type::Null:
            // The class reference is an argument, so a class used for the first time lands before
            // its instance: [null, null] gives the array 1, the NSNull class 2, the nulls 3 and 4,
            // and the NSArray class 5.
            uid = object(PlistDictionary{{kClass, classRef(QStringLiteral("NSNull"))}});
            return true;
        case PlistValue::Type::String: {
            // Equal strings share one entry. Keys pass through here as well, so a key repeated
            // across many dictionaries is stored once. Numbers, dates and data get a new entry at
            // each occurrence.
            auto it = _strings.constFind(v.toString());
            if (it != _strings.constEnd()) {
                uid = PlistUid{*it};
                return true;
            }
            uid = object(v);
            _strings.insert(v.toString(), uid.value);
            return true;
        }
        case PlistValue::Type::Date:
            uid = object(PlistDictionary{{kTime, v.toDate()}, {kClass, classRef(QStringLiteral("NSDate"))}});
            return true;
        case PlistValue::Type::Array: {
            // The container takes its number before its elements, as readers expect.
            uid = object({});
            PlistArray refs;
            refs.reserve(v.toArray().size());
            for (const auto& item : v.toArray()) {
                PlistUid child;
                if (!encode(item, depth + 1, child))
                    return false;
                refs.append(child);
            }
            // The placeholder is filled by index, because the list has grown, and may have moved,
            // while the elements were encoded.
            setObject(uid, PlistDictionary{{kValues, refs}, {kClass, classRef(QStringLiteral("NSArray"))}});
            return true;
        }
        case PlistValue::Type::Dictionary: {
            uid = object({});
            PlistArray keys;
            PlistArray values;
            keys.reserve(v.toDictionary().size());
            values.reserve(v.toDictionary().size());
            for (const auto& [key, item] : v.toDictionary()) {
                PlistUid k;
                PlistUid child;
                // Key and value are appended in step, so that keys[i] belongs to values[i]. {"k":
                // 5} puts the dictionary at 1, "k" at 2, 5 at 3 and the class at 4.
                if (!encode(key, depth + 1, k) || !encode(item, depth + 1, child))
                    return false;
                keys.append(k);
                values.append(child);
            }
            setObject(uid, PlistDictionary{
                               {kKeys, keys},
                               {kValues, values},
                               {kClass, classRef(QStringLiteral("NSDictionary"))},
                           });
            return true;
        }
        default:  // numbers and data stand as they are
            uid = object(v);
            return true;
        }
    }

    PlistUid object(const PlistValue& v)
    {
        _objects.append(v);
        // The index of the entry just appended; with "$null" at 0, the first object gets 1.
        return PlistUid{quint64(_objects.size() - 1)};
    }
    void setObject(PlistUid uid, PlistValue v) { _objects[qsizetype(uid.value)] = std::move(v); }

    // Writes the class description on first use and returns the same reference afterwards.
    PlistUid classRef(const QString& name)
    {
        auto it = _classes.constFind(name);
        if (it != _classes.constEnd())
            return PlistUid{*it};
        const PlistUid uid = object(PlistDictionary{
            {kClassName, name},
            {kClasses, PlistArray{name, QStringLiteral("NSObject")}},
        });
        _classes.insert(name, uid.value);
        return uid;
    }

    PlistArray _objects;
    QHash<QString, quint64> _strings;
    QHash<QString, quint64> _classes;
    QString _error;
};

// Also for one run only. An object goes from Unseen to Reading to Done; a failure ends the whole
// run, so states are never rolled back.
class Unarchiver final {
public:
    Plist::ReadResult run(const PlistValue& archive)
    {
        Plist::ReadResult r;
        // check() has to succeed first, as it fills the list and sizes the tables that decode()
        // indexes. The value stays null on error.
        if (!check(archive) || !decode(archive[kTop][kRoot], 0, r.value))
            r.error = QStringLiteral("keyed archive: ") + _error;
        return r;
    }

private:
    // Reading marks the objects on the path now being decoded, so meeting one again means a cycle.
    enum State : quint8 { Unseen, Reading, Done };

    bool fail(const QString& what)
    {
        _error = what;
        return false;
    }

    bool check(const PlistValue& archive)
    {
        if (!archive.isDictionary())
            return fail(QStringLiteral("not a dictionary"));
        if (archive[kArchiver].toString() != kArchiverName)
            return fail(QStringLiteral("\"$archiver\" is not \"NSKeyedArchiver\""));
        if (!archive[kVersion].isInteger())
            return fail(QStringLiteral("no \"$version\""));
        if (!archive[kObjects].isArray() || archive[kObjects].toArray().isEmpty())
            return fail(QStringLiteral("no \"$objects\""));
        if (!archive[kTop][kRoot].isUid())
            return fail(QStringLiteral("no \"$top\" root reference"));
        _objects = archive[kObjects].toArray();
        const size_t n = size_t(_objects.size());
        // The three tables run parallel to _objects, so one range check on the index covers them
        // all.
        _cache.resize(n);
        _state.assign(n, Unseen);
        _weight.assign(n, 0);
        // Every reference may stand for one value; shared containers may
        // multiply that a little, not without bound.
        quint64 refs = 0;
        for (const auto& o : _objects)
            refs += quint64(o[kKeys].toArray().size() + o[kValues].toArray().size());
        // With 10 objects and 20 references the limit is 4 * 30 + 1024 = 1144 values. Without it,
        // arrays that each refer twice to the next would double the result at every level.
        _maxWeight = 4 * (n + refs) + 1024;
        return true;
    }

    // Resolves one reference into out and adds its expanded size to *weight, the running total of
    // the enclosing container. The root and dictionary keys pass no weight and are not counted.
    bool decode(const PlistValue& ref, int depth, PlistValue& out, quint64* weight = nullptr)
    {
        if (!ref.isUid())
            return fail(QStringLiteral("a reference that is not a UID"));
        const quint64 index = ref.toUid().value;
        if (index >= quint64(_objects.size()))
            return fail(QStringLiteral("reference %1 out of range").arg(index));
        // Index 0 is null whatever the entry there holds.
        if (index == 0) {
            out = PlistValue();
            return addWeight(weight, 1);
        }
        switch (_state[size_t(index)]) {
        case Done:
            out = _cache[size_t(index)];
            // A shared object counts in full at each use: [x, x] weighs 3, and an array referring
            // to it twice weighs 1 + 3 + 3 = 7.
            return addWeight(weight, _weight[size_t(index)]);
        case Reading:
            return fail(QStringLiteral("object %1 refers to itself (a cycle)").arg(index));
        default:
            break;
        }
        if (depth > Plist::kMaxDepth)
            return fail(QStringLiteral("nested deeper than %1").arg(Plist::kMaxDepth));
        // Must be set before descending, or a cycle would recurse until the depth limit instead of
        // being reported as one.
        _state[size_t(index)] = Reading;
        quint64 own = 1;
        PlistValue v;
        if (!decodeObject(index, depth, v, own))
            return false;
        _state[size_t(index)] = Done;
        _weight[size_t(index)] = own;
        _cache[size_t(index)] = v;
        out = std::move(v);
        return addWeight(weight, own);
    }

    bool addWeight(quint64* weight, quint64 w)
    {
        if (!weight)
            return true;
        *weight += w;
        // Checked after each addition, so neither operand ever exceeds the limit and the sum
        // cannot wrap around.
        if (*weight > _maxWeight)
            return fail(QStringLiteral("shared objects expand past %1 values").arg(_maxWeight));
        return true;
    }

    // Decodes the entry itself; decode() keeps the state and the cache around it. Elements add to
    // weight, which already counts this object as 1.
    bool decodeObject(quint64 index, int depth, PlistValue& v, quint64& weight)
    {
        const PlistValue& o = _objects.at(qsizetype(index));
        // Plain values stand in the list without a class.
        if (o.isNumber() || o.isString() || o.isData()) {
            v = o;
            return true;
        }
        if (!o.isDictionary())
            return fail(QStringLiteral("object %1 is neither a value nor an object").arg(index));
        const PlistValue& classRef = o[kClass];
        if (!classRef.isUid() || classRef.toUid().value >= quint64(_objects.size()))
            return fail(QStringLiteral("object %1 has no valid \"$class\"").arg(index));
        // Read straight from the class entry. "$classes" is not consulted, so a subclass of a
        // known class is refused under its own name; a missing name ends in the error at the
        // bottom.
        const QString className = _objects.at(qsizetype(classRef.toUid().value))[kClassName].toString();
        if (className == QLatin1String("NSArray") || className == QLatin1String("NSMutableArray")) {
            const PlistArray& refs = o[kValues].toArray();
            if (!o[kValues].isArray())
                return fail(QStringLiteral("array %1 has no \"NS.objects\"").arg(index));
            PlistArray a;
            a.reserve(refs.size());
            for (const auto& ref : refs) {
                PlistValue item;
                if (!decode(ref, depth + 1, item, &weight))
                    return false;
                a.append(std::move(item));
            }
            v = std::move(a);
            return true;
        }
        if (className == QLatin1String("NSDictionary") || className == QLatin1String("NSMutableDictionary"))
            return decodeDictionary(index, o, depth, v, weight);
        // A date without a numeric "NS.time" falls through to the final error; strings and data
        // without their payload do the same.
        if (className == QLatin1String("NSDate") && o[kTime].isNumber()) {
            v = PlistValue::date(o[kTime].toDouble());
            return true;
        }
        if ((className == QLatin1String("NSString") || className == QLatin1String("NSMutableString"))
            && o[kString].isString()) {
            v = o[kString];
            return true;
        }
        if ((className == QLatin1String("NSData") || className == QLatin1String("NSMutableData"))
            && o[kData].isData()) {
            v = o[kData];
            return true;
        }
        if (className == QLatin1String("NSNull")) {
            // The same null that reference 0 gives, so the two forms cannot be told apart after
            // decoding.
            v = PlistValue();
            return true;
        }
        return fail(QStringLiteral("object %1 of class \"%2\" is not a plain value").arg(index).arg(className));
    }

    bool decodeDictionary(quint64 index, const PlistValue& o, int depth, PlistValue& v, quint64& weight)
    {
        const PlistArray& keys = o[kKeys].toArray();
        const PlistArray& values = o[kValues].toArray();
        // Equal sizes are what allows values.at(i) in the loop below.
        if (!o[kKeys].isArray() || !o[kValues].isArray() || keys.size() != values.size())
            return fail(QStringLiteral("dictionary %1 has unmatched \"NS.keys\" and \"NS.objects\"").arg(index));
        PlistDictionary d;
        d.reserve(keys.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            PlistValue key;
            PlistValue item;
            if (!decode(keys.at(i), depth + 1, key))
                return false;
            // Also refuses a null key, whether written as reference 0 or as NSNull.
            if (!key.isString())
                return fail(QStringLiteral("dictionary %1 has a key that is not a string").arg(index));
            if (!decode(values.at(i), depth + 1, item, &weight))
                return false;
            d.insert(key.toString(), std::move(item));
        }
        v = std::move(d);
        return true;
    }

    PlistArray _objects;
    // An entry here and in _weight means something only once its state is Done.
    std::vector<PlistValue> _cache;
    std::vector<quint8> _state;
    std::vector<quint64> _weight;
    quint64 _maxWeight = 0;
    QString _error;
};

}  // namespace

PlistValue archivedPlist(const PlistValue& root, QString* error) { return Archiver().run(root, error); }

QByteArray archivedData(const PlistValue& root, QString* error)
{
    const PlistValue archive = archivedPlist(root, error);
    // Null means that archiving failed and *error already tells why; the writer may still report
    // an error of its own.
    return archive.isNull() ? QByteArray() : Plist::writeBinary(archive, error);
}

Plist::ReadResult unarchivePlist(const PlistValue& archive) { return Unarchiver().run(archive); }

Plist::ReadResult unarchiveData(const QByteArray& bytes)
{
    Plist::ReadResult r = Plist::read(bytes);
    if (!r.ok())
        return r;
    // Resolving builds a new result that knows nothing of the file's format, so it is carried
    // over, even when resolving fails.
    const Plist::Format format = r.format;
    r = unarchivePlist(r.value);
    r.format = format;
    return r;
}

}  // namespace Platform::KeyedArchive
