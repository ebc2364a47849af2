/*
 * Checks that plain values can be written as a keyed archive and read back unchanged, and that
 * damaged archives end in an error. An archive is a flat list, $objects, whose entries point at
 * each other by UID, an index into that list; index 0 is the "$null" marker and $top names the
 * root. Round trips alone would accept a mistake made alike in writer and reader, so Python checks
 * each direction independently. The malformed cases are built by hand around the same layout.
 */
#include "Platform/KeyedArchive.h"
#include "PlistTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace Platform;

namespace {

// Values that are easy to lose in an archive: an unsigned number too large for a signed one, bytes
// starting with NUL, a date with a fraction, and empty containers. The text "$null" must come back
// as text although the archive uses the same word for null, and "Sans" occurs twice so that a
// shared object is read from two places.
PlistValue graph()
{
    return PlistDictionary{
        {QStringLiteral("font"), QStringLiteral("Sans")},
        {QStringLiteral("size"), 13.5},
        {QStringLiteral("count"), -7},
        {QStringLiteral("big"), std::numeric_limits<quint64>::max()},
        {QStringLiteral("ZorqChatDlgConfPanelHidden"), true},
        {QStringLiteral("blob"), QByteArray("\x00\x01", 2)},
        {QStringLiteral("when"), PlistValue::date(-3187296000.25)},
        {QStringLiteral("text"), QStringLiteral("Привет")},
        {QStringLiteral("same"), QStringLiteral("Sans")},
        {QStringLiteral("literal"), QStringLiteral("$null")},
        {QStringLiteral("list"), PlistArray{1, QStringLiteral("two"), PlistValue(), PlistArray{}, PlistDictionary{}}},
        {QStringLiteral("nested"), PlistDictionary{{QStringLiteral("a"), PlistDictionary{{QStringLiteral("b"), 1}}}}},
    };
}

// A resolver of the archive layout written independently, in Python.
const char* const kResolver = R"PY(
import plistlib, sys
def load(path):
    a = plistlib.load(open(path, "rb"))
    assert a["$archiver"] == "NSKeyedArchiver" and a["$version"] == 100000, a
    objs = a["$objects"]
    assert objs[0] == "$null"
    def res(uid):
        if uid.data == 0:
            return None
        o = objs[uid.data]
        if isinstance(o, dict):
            cls = objs[o["$class"].data]
            name = cls["$classname"]
            assert cls["$classes"][0] == name and cls["$classes"][-1] == "NSObject"
            if name in ("NSArray", "NSMutableArray"):
                return [res(u) for u in o["NS.objects"]]
            if name in ("NSDictionary", "NSMutableDictionary"):
                return {res(k): res(v) for k, v in zip(o["NS.keys"], o["NS.objects"])}
            if name == "NSDate":
                return ("date", o["NS.time"])
            if name == "NSNull":
                return None
            raise ValueError(name)
        return o
    return res(a["$top"]["root"])
)PY";

}  // namespace

TEST(KeyedArchive, RoundTripsPlainValueGraphs)
{
    // The root need not be a container: text, a number, a date and null are archived on their own
    // too. The array of two equal graphs repeats whole structures.
    const PlistValue cases[] = {graph(), PlistArray{graph(), graph()}, QStringLiteral("just text"), 42,
                                PlistValue::date(1e-7), PlistValue()};
    for (const auto& v : cases) {
        SCOPED_TRACE(Plist::dump(v).toStdString());
        QString error;
        const QByteArray bytes = KeyedArchive::archivedData(v, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        const Plist::ReadResult r = KeyedArchive::unarchiveData(bytes);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.value, v);
    }
}

TEST(KeyedArchive, HasTheStandardLayout)
{
    // Two equal strings are the smallest input that shows sharing: entry 0 is "$null", 1 the
    // array, and 2 the one stored "x".
    const PlistValue a = KeyedArchive::archivedPlist(PlistArray{QStringLiteral("x"), QStringLiteral("x")});
    EXPECT_EQ(a["$archiver"].toString(), QStringLiteral("NSKeyedArchiver"));
    EXPECT_EQ(a["$version"].toInt64(), 100000);
    EXPECT_EQ(a["$objects"][0].toString(), QStringLiteral("$null"));
    // A UID is used as a plain index: $top.root gives the position of the array in $objects, and
    // its $class gives the position of the class description in the same way.
    const PlistValue& root = a["$objects"][qsizetype(a["$top"]["root"].toUid().value)];
    EXPECT_EQ(root["NS.objects"], PlistValue(PlistArray{PlistUid{2}, PlistUid{2}}));  // equal strings stored once
    const PlistValue& cls = a["$objects"][qsizetype(root["$class"].toUid().value)];
    EXPECT_EQ(cls["$classname"].toString(), QStringLiteral("NSArray"));
    EXPECT_EQ(cls["$classes"], PlistValue(PlistArray{"NSArray", "NSObject"}));
    QString error;
    // UIDs are the archive's own references, so one inside the input is refused: the result is
    // null and the error names the cause.
    EXPECT_TRUE(KeyedArchive::archivedPlist(PlistArray{PlistUid{1}}, &error).isNull());
    EXPECT_TRUE(error.contains(QLatin1String("UID")));
}

TEST(KeyedArchive, PythonResolverReadsOurArchives)
{
    // Python is optional on a build machine, so its absence skips the test and does not fail it.
    if (!zztest::haveProgram(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 not installed (scripts/install-deps.sh installs it)";
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("viewItems.bin")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(KeyedArchive::archivedData(graph()));
    // Closing writes out the buffered bytes before another process opens the file.
    f.close();
    // The resolver and the lines below are joined into one program that gets the path as its
    // argument. The expected dictionary repeats graph() in Python, so a value changed there must
    // be changed here too. Dates are compared as ("date", seconds), just as the resolver returns
    // them.
    const auto run = zztest::runPython(QString::fromUtf8(kResolver) + QStringLiteral(R"PY(
got = load(sys.argv[1])
want = {"font": "Sans", "size": 13.5, "count": -7, "big": 2**64 - 1, "ZorqChatDlgConfPanelHidden": True,
        "blob": b"\x00\x01", "when": ("date", -3187296000.25), "text": "Привет", "same": "Sans",
        "literal": "$null", "list": [1, "two", None, [], {}], "nested": {"a": {"b": 1}}}
print("OK" if got == want else repr(got))
)PY"),
                                       {f.fileName()});
    EXPECT_EQ(run.out.trimmed(), "OK") << run.out.toStdString() << run.err.toStdString();
}

TEST(KeyedArchive, ReadsArchivesBuiltByPython)
{
    if (!zztest::haveProgram(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 not installed (scripts/install-deps.sh installs it)";
    // Mutable classes, longer class chains, NS.string/NS.data wrappers, a
    // shared object and "$null" as a dictionary value.
    const auto run = zztest::runPython(QStringLiteral(R"PY(
import plistlib, sys
U = plistlib.UID
objs = ["$null",
        {"NS.keys": [U(2), U(3), U(4), U(5)], "NS.objects": [U(6), U(7), U(0), U(7)], "$class": U(8)},
        "name", "list", "nothing", "again",
        {"NS.string": "Ann", "$class": U(9)},
        {"NS.objects": [U(10), U(11), U(12)], "$class": U(13)},
        {"$classname": "NSMutableDictionary", "$classes": ["NSMutableDictionary", "NSDictionary", "NSObject"]},
        {"$classname": "NSMutableString", "$classes": ["NSMutableString", "NSString", "NSObject"]},
        {"NS.data": b"\x01", "$class": U(14)},
        {"NS.time": 10.5, "$class": U(15)},
        3.25,
        {"$classname": "NSMutableArray", "$classes": ["NSMutableArray", "NSArray", "NSObject"]},
        {"$classname": "NSMutableData", "$classes": ["NSMutableData", "NSData", "NSObject"]},
        {"$classname": "NSDate", "$classes": ["NSDate", "NSObject"]}]
a = {"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": U(1)}, "$objects": objs}
sys.stdout.buffer.write(plistlib.dumps(a, fmt=plistlib.FMT_BINARY))
)PY"));
    // Checked first, so that a failing script is reported with its own message and not as a broken
    // archive.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const Plist::ReadResult r = KeyedArchive::unarchiveData(run.out);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // Entries 10, 11 and 12 of the Python list: wrapped data, a wrapped date and a bare number.
    // Keys 3 and 5 both point at object 7, so this list is expected under "list" and again under
    // "again".
    const PlistArray list{QByteArray("\x01"), PlistValue::date(10.5), 3.25};
    EXPECT_EQ(r.value, PlistValue(PlistDictionary{
                           {QStringLiteral("name"), QStringLiteral("Ann")},
                           {QStringLiteral("list"), list},
                           {QStringLiteral("nothing"), PlistValue()},
                           {QStringLiteral("again"), list},
                       }));
}

TEST(KeyedArchive, MalformedArchivesGiveAClearError)
{
    // Puts "$null" at index 0, so the first object passed in has UID 1, the second UID 2, and so
    // on. The root is UID 1 unless a case replaces it.
    const auto archive = [](PlistArray objects, PlistValue root = PlistUid{1}) {
        objects.insert(0, QStringLiteral("$null"));
        return PlistValue(PlistDictionary{
            {QStringLiteral("$version"), 100000},
            {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
            {QStringLiteral("$top"), PlistDictionary{{QStringLiteral("root"), root}}},
            {QStringLiteral("$objects"), objects},
        });
    };
    // A class description whose chain holds only the class itself, which is enough for the cases
    // here.
    const auto cls = [](const char* name) {
        return PlistDictionary{{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), PlistArray{name}}};
    };
    // classUid is the place the class description will have in the finished archive, so it depends
    // on how many objects come before it.
    const auto array = [](PlistArray refs, quint64 classUid) {
        return PlistDictionary{{QStringLiteral("NS.objects"), refs}, {QStringLiteral("$class"), PlistUid{classUid}}};
    };
    // Arrays each holding the next twice: a small archive that would expand to 2^40 values.
    PlistArray bomb;
    // Arrays 1 to 40 each point twice at the next entry, entry 41 is the number 1 and entry 42 the
    // class. Array 40 expands to 2 values, array 39 to 4, and so on, doubling at each step.
    for (quint64 i = 1; i <= 40; ++i)
        bomb.append(array({PlistUid{i + 1}, PlistUid{i + 1}}, 42));
    bomb.append(1);
    bomb.append(cls("NSArray"));
    PlistArray deep;
    // A chain of kMaxDepth + 5 arrays, each holding the next. The number follows at UID kMaxDepth
    // + 6 and the class at kMaxDepth + 7, which is the class UID given to each array. A single
    // reference per level keeps the number of values small, so only the depth can be refused.
    for (quint64 i = 1; i <= quint64(Plist::kMaxDepth) + 5; ++i)
        deep.append(array({PlistUid{i + 1}}, Plist::kMaxDepth + 7));
    deep.append(1);
    deep.append(cls("NSArray"));

    // Starts from an archive that is correct otherwise, so that only the archiver name can cause
    // the error.
    PlistDictionary otherArchiver = archive({1}).toDictionary();
    otherArchiver.insert(QStringLiteral("$archiver"), QStringLiteral("Other"));
    struct Case {
        const char* name;
        PlistValue archive;
        const char* error;
    };
    // The UIDs follow from the order of the objects. In "array holding itself" the array is entry
    // 1 and refers to 1, while its class is entry 2. In the dictionary cases the class is entry 2
    // and the key entry 3: a string with no value to match in the first, the number 5 in the
    // second.
    const Case cases[] = {
        {"not a dictionary", PlistArray{}, "not a dictionary"},
        {"another archiver", otherArchiver, "$archiver"},
        {"root not a UID", archive({1}, 1), "root reference"},
        {"root out of range", archive({1}, PlistUid{9}), "reference 9 out of range"},
        {"element out of range", archive({array({PlistUid{7}}, 2), cls("NSArray")}), "reference 7 out of range"},
        {"array holding itself", archive({array({PlistUid{1}}, 2), cls("NSArray")}), "cycle"},
        {"class out of range", archive({array({}, 9)}), "$class"},
        {"unknown class", archive({array({}, 2), cls("NSColor")}), "\"NSColor\" is not a plain value"},
        {"unmatched keys", archive({PlistDictionary{{QStringLiteral("NS.keys"), PlistArray{PlistUid{3}}},
                                                    {QStringLiteral("NS.objects"), PlistArray{}},
                                                    {QStringLiteral("$class"), PlistUid{2}}},
                                    cls("NSDictionary"), "k"}),
         "unmatched"},
        {"key not a string", archive({PlistDictionary{{QStringLiteral("NS.keys"), PlistArray{PlistUid{3}}},
                                                      {QStringLiteral("NS.objects"), PlistArray{PlistUid{3}}},
                                                      {QStringLiteral("$class"), PlistUid{2}}},
                                      cls("NSDictionary"), 5}),
         "key that is not a string"},
        {"plain array in $objects", archive({PlistArray{}}), "neither a value nor an object"},
        {"nesting too deep", archive(deep), "nested deeper"},
        {"shared arrays expanding without bound", archive(bomb), "expand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the value directly, without writing it as bytes first, so the failures come from
        // resolving the archive.
        const Plist::ReadResult r = KeyedArchive::unarchivePlist(c.archive);
        EXPECT_FALSE(r.ok());
        // Looks for a fragment that is particular to the case. Any error at all would not do,
        // since an archive could be refused for the wrong reason.
        EXPECT_TRUE(r.error.contains(QLatin1String(c.error))) << r.error.toStdString();
    }
    // Bytes that are no property list fail before any archive is resolved, and come back as the
    // same kind of result.
    EXPECT_FALSE(KeyedArchive::unarchiveData("not a plist").ok());
}
