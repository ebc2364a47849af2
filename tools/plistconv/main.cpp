// plistconv: inspect and convert property lists (account files, settings).
//   plistconv [-f bin|xml|json] [-o OUT] IN
// IN and OUT may be "-" for standard input and output. Without -f a binary
// file becomes XML and an XML file becomes binary; without -o the result goes
// to standard output.
#include "Platform/Plist.h"

#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

int usage()
{
    std::fputs("usage: plistconv [-f bin|xml|json] [-o OUT] IN\n", stderr);
    return 2;
}

// Reads everything into memory and closes the file on return, so main holds no input file open
// when it writes.
bool readAll(const char* path, QByteArray& out)
{
    QFile f;
    // The comma operator puts naming and opening a file into one expression, so that both ways of
    // opening yield the same bool.
    const bool ok = std::strcmp(path, "-") == 0 ? f.open(stdin, QIODevice::ReadOnly)
                                                : (f.setFileName(QString::fromLocal8Bit(path)), f.open(QIODevice::ReadOnly));
    if (!ok) {
        std::fprintf(stderr, "plistconv: %s: %s\n", path, qPrintable(f.errorString()));
        return false;
    }
    out = f.readAll();
    return true;
}

// No path at all, as without -o, means standard output just like "-".
bool writeAll(const char* path, const QByteArray& bytes)
{
    QFile f;
    const bool ok = !path || std::strcmp(path, "-") == 0
                        ? f.open(stdout, QIODevice::WriteOnly)
                        : (f.setFileName(QString::fromLocal8Bit(path)), f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A short write counts as a failure too. When opening failed, nothing is written, as the first
    // test already decides.
    if (!ok || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "plistconv: %s: %s\n", path ? path : "-", qPrintable(f.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* format = nullptr;
    const char* outPath = nullptr;
    const char* inPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        // A trailing -f or -o has no value after it, matches none of the first three branches and
        // ends in usage, as does a second input. A lone "-" is accepted as the input.
        if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc)
            format = argv[++i];
        else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            outPath = argv[++i];
        else if (!inPath && (argv[i][0] != '-' || std::strcmp(argv[i], "-") == 0))
            inPath = argv[i];
        else
            return usage();
    }
    // The format name is checked before any file is touched.
    if (!inPath || (format && std::strcmp(format, "bin") != 0 && std::strcmp(format, "xml") != 0
                    && std::strcmp(format, "json") != 0))
        return usage();

    QByteArray input;
    if (!readAll(inPath, input))
        return 1;
    const Platform::Plist::ReadResult r = Platform::Plist::read(input);
    if (!r.ok()) {
        std::fprintf(stderr, "plistconv: %s: %s\n", inPath, qPrintable(r.error));
        return 1;
    }
    // Without -f the result is the counterpart of what was read: binary becomes XML, and anything
    // else becomes binary.
    if (!format)
        format = r.format == Platform::Plist::Format::Binary ? "xml" : "bin";

    QByteArray output;
    QString error;
    if (std::strcmp(format, "json") == 0)
        output = Platform::Plist::dump(r.value);
    else
        output = Platform::Plist::write(r.value,
                                        std::strcmp(format, "bin") == 0 ? Platform::Plist::Format::Binary
                                                                         : Platform::Plist::Format::Xml,
                                        &error);
    // An empty result stands for failure. OUT is opened, and thereby truncated, only after this
    // test, so a failed conversion leaves an existing file as it was, and IN and OUT may be the
    // same file.
    if (output.isEmpty()) {
        std::fprintf(stderr, "plistconv: %s: %s\n", inPath, qPrintable(error));
        return 1;
    }
    return writeAll(outPath, output) ? 0 : 1;
}
