// Outside checks: Python's plistlib and libplist's plistutil must agree with
// the codec in both directions and both formats.
#include "Platform/Plist.h"
#include "PlistTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace Platform;
using plisttest::interopSample;

namespace {

// interopSample() as Python sees it.
const char* const kPythonSample = R"PY(
import datetime, plistlib
D = datetime.datetime
expected = {
    "ascii": "plain text", "cyrillic": "Привет, мир", "emoji": "smile \U0001F600",
    "escapes": '<a href="x">&amp;</a>\n\ttab', "empty": "", "true": True, "false": False,
    "zero": 0, "negative": -1, "int64Min": -2**63, "int64Max": 2**63 - 1, "uint64Max": 2**64 - 1,
    "big": 2**63, "real": 3.141592653589793, "tiny": 5e-324, "negReal": -0.5,
    "date": D(2001, 1, 1) + datetime.timedelta(seconds=745000000), "date1900": D(1900, 1, 1),
    "data": b"\x00\x01\xfe\xff", "bigData": b"x" * 300, "emptyData": b"",
    "array": [1, "two", [3.0, {}]], "emptyArray": [],
    "nested": {"a@b.c:stat:x/y": {"k": 1}}, "uid": plistlib.UID(70000),
}
)PY";

bool havePython()
{
    return zztest::haveProgram(QStringLiteral("python3"));
}

// Returns the full path. QFile's destructor flushes and closes the file on return, so the path can
// be given to another process at once.
QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return f.fileName();
}

}  // namespace

TEST(PlistInterop, FilesWrittenByPlistlibAreReadExactly)
{
    if (!havePython())
        GTEST_SKIP() << "python3 not installed (scripts/install-deps.sh installs it)";
    QTemporaryDir dir;
    // The script continues the sample text, so it can use `expected` and the imports from there.
    // It adds a date with microseconds, and drops the UID before writing XML.
    const QString script = QString::fromUtf8(kPythonSample) + QStringLiteral(R"PY(
import sys
v = dict(expected)
v["fraction"] = D(2020, 1, 1, 0, 0, 0, 123456)
open(sys.argv[1], "wb").write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY, sort_keys=False))
del v["uid"]
open(sys.argv[2], "wb").write(plistlib.dumps(v, fmt=plistlib.FMT_XML, sort_keys=False))
)PY");
    const QString bin = dir.filePath(QStringLiteral("py.bin"));
    const QString xml = dir.filePath(QStringLiteral("py.xml"));
    // The order matters: the script writes binary to its first argument and XML to its second.
    const auto run = zztest::runPython(script, {bin, xml});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    PlistDictionary expected = interopSample().toDictionary();
    // 599529600 seconds is 6939 days, from the start of 2001 to that of 2020, followed by 123456
    // microseconds. Dividing whole microseconds once rounds only once, which gives the same double
    // as Python's own conversion; adding a rounded fraction might not.
    expected.insert(QStringLiteral("fraction"), PlistValue::date(599529600123456.0 / 1e6));
    const Plist::ReadResult b = Plist::readFile(bin);
    ASSERT_TRUE(b.ok()) << b.error.toStdString();
    EXPECT_EQ(b.value, PlistValue(expected));
    // plistlib was told not to sort, so the keys must arrive in the order of the sample.
    EXPECT_EQ(b.value.toDictionary().keys(), expected.keys());

    // XML keeps whole seconds only, and has no UID.
    expected.remove(QStringLiteral("uid"));
    // Replaces the earlier value: the 0.123456 is lost in XML.
    expected.insert(QStringLiteral("fraction"), PlistValue::date(599529600.0));
    const Plist::ReadResult x = Plist::readFile(xml);
    ASSERT_TRUE(x.ok()) << x.error.toStdString();
    EXPECT_EQ(x.format, Plist::Format::Xml);
    EXPECT_EQ(x.value, PlistValue(expected));
}

TEST(PlistInterop, PlistlibReadsOurFiles)
{
    if (!havePython())
        GTEST_SKIP() << "python3 not installed (scripts/install-deps.sh installs it)";
    QTemporaryDir dir;
    const QString bin = writeTemp(dir, QStringLiteral("ours.bin"), Plist::writeBinary(interopSample()));
    const QString xml = writeTemp(dir, QStringLiteral("ours.xml"), Plist::writeXml(interopSample()));
    // Python dictionaries compare equal in any order, so the script also compares the key lists.
    // It checks types separately because an int and a float of the same value are equal in Python.
    const QString script = QString::fromUtf8(kPythonSample) + QStringLiteral(R"PY(
import sys
for path in sys.argv[1:]:
    got = plistlib.load(open(path, "rb"))
    want = dict(expected)
    if path.endswith(".xml"):  # plistlib reads an XML UID as its dictionary
        want["uid"] = {"CF$UID": 70000}
    if got != want or list(got) != list(want):
        print(path, {k: (got.get(k), want.get(k)) for k in set(got) | set(want) if got.get(k) != want.get(k)})
        sys.exit(1)
    assert type(got["uint64Max"]) is int and type(got["real"]) is float
print("OK")
)PY");
    const auto run = zztest::runPython(script, {bin, xml});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // OK is printed last, so it shows that both files were compared to the end.
    EXPECT_EQ(run.out.trimmed(), "OK");
}

TEST(PlistInterop, PlistutilConvertsOurFilesBothWays)
{
    if (!zztest::haveProgram(QStringLiteral("plistutil")))
        GTEST_SKIP() << "plistutil not installed (package libplist-utils, scripts/install-deps.sh)";
    QTemporaryDir dir;
    const PlistValue sample = interopSample();
    // ours is the format the codec writes, theirs the name plistutil uses for the format it
    // converts to, and expected what the codec must detect in the result.
    struct Case {
        Plist::Format ours;
        const char* theirs;
        Plist::Format expected;
    };
    for (const Case c : {Case{Plist::Format::Binary, "xml", Plist::Format::Xml},
                         Case{Plist::Format::Xml, "bin", Plist::Format::Binary}}) {
        SCOPED_TRACE(c.theirs);
        // Both passes use the same input name, so the second overwrites the first; the outputs
        // differ by suffix.
        const QString in = writeTemp(dir, QStringLiteral("in"), Plist::write(sample, c.ours));
        const QString out = dir.filePath(QStringLiteral("out.") + QLatin1String(c.theirs));
        const auto run = zztest::runProcess(QStringLiteral("plistutil"),
                                            {QStringLiteral("-i"), in, QStringLiteral("-o"), out,
                                             QStringLiteral("-f"), QLatin1String(c.theirs)});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const Plist::ReadResult r = Plist::readFile(out);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.format, c.expected);
        PlistDictionary expected = sample.toDictionary();
        // Needed in this direction only. Binary has a UID type of its own, so a dictionary found
        // there stays one, whereas the XML reader turns a CF$UID dictionary back into a UID.
        if (c.ours == Plist::Format::Xml)  // plistutil keeps an XML UID as its dictionary
            expected.insert(QStringLiteral("uid"), PlistDictionary{{QStringLiteral("CF$UID"), 70000}});
        EXPECT_EQ(r.value, PlistValue(expected));
    }
}

TEST(PlistInterop, PlistconvAgreesWithPlistlibAndPlistutil)
{
    // The tool is looked up in the build tree, and the test is skipped if it was not built.
    const QString tool = zztest::binaryDir() + QStringLiteral("/tools/plistconv/plistconv");
    if (!QFile::exists(tool))
        GTEST_SKIP() << "plistconv not built";
    if (!havePython() || !zztest::haveProgram(QStringLiteral("plistutil")))
        GTEST_SKIP() << "python3 or plistutil not installed (scripts/install-deps.sh installs them)";
    QTemporaryDir dir;
    const QString fixture = dir.filePath(QStringLiteral("fixture.bin"));
    const QString xml = dir.filePath(QStringLiteral("fixture.xml"));
    const QString back = dir.filePath(QStringLiteral("back.bin"));
    // plistlib writes the fixture, so the input does not depend on the codec under test.
    auto run = zztest::runPython(QString::fromUtf8(kPythonSample) + QStringLiteral(R"PY(
import sys
open(sys.argv[1], "wb").write(plistlib.dumps(expected, fmt=plistlib.FMT_BINARY, sort_keys=False))
)PY"),
                                 {fixture});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    // Binary to XML (the default for a binary input) and back.
    run = zztest::runProcess(tool, {fixture, QStringLiteral("-o"), xml});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Starts from the XML just produced, so back.bin has passed through both formats and shows a
    // loss in either step.
    run = zztest::runProcess(tool, {QStringLiteral("-f"), QStringLiteral("bin"), xml, QStringLiteral("-o"), back});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    // plistlib loads the UID from XML as a dictionary, so the script converts it before comparing.
    // The binary file must already hold a real UID and gets no such help.
    run = zztest::runPython(QString::fromUtf8(kPythonSample) + QStringLiteral(R"PY(
import sys
fromXml = plistlib.load(open(sys.argv[1], "rb"))
fromBin = plistlib.load(open(sys.argv[2], "rb"))
fromXml["uid"] = plistlib.UID(fromXml["uid"]["CF$UID"])
print("OK" if fromXml == expected and fromBin == expected else "MISMATCH")
)PY"),
                            {xml, back});
    EXPECT_EQ(run.out.trimmed(), "OK") << run.err.toStdString();
    for (const QString& path : {xml, back}) {
        // Without an output file plistutil prints the result. Asking for XML in both cases lets
        // one expected value serve, since the reader restores the UID from its dictionary form.
        const auto theirs = zztest::runProcess(QStringLiteral("plistutil"),
                                               {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
        ASSERT_EQ(theirs.exitCode, 0) << theirs.err.toStdString();
        EXPECT_EQ(Plist::read(theirs.out).value, interopSample());
    }

    // JSON dump, and a clear failure on a damaged file.
    run = zztest::runProcess(tool, {QStringLiteral("-f"), QStringLiteral("json"), fixture});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("\"a@b.c:stat:x/y\": {")) << run.out.toStdString();
    // The dash makes the tool read standard input, which is the last argument here. The text
    // starts with the binary header, so it must be reported as a damaged binary file, on the error
    // stream and with exit code 1.
    run = zztest::runProcess(tool, {QStringLiteral("-")}, "bplist00 damaged");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("binary property list")) << run.err.toStdString();
}
