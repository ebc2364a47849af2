#pragma once
// Small helpers shared by the test suites: where the source tree is, a
// temporary folder per test, and running outside checkers (python3, plistutil).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace zztest {

QString sourceDir();     // the repository root
QString binaryDir();     // the build folder
QString resourcesDir();  // <source>/Resources

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool started = false;
};

// Runs a program with an argument list (never through a shell), feeding `input`
// on stdin. Fails the process run after `timeoutMs`.
ProcessResult runProcess(const QString& program, const QStringList& args,
                         const QByteArray& input = {}, int timeoutMs = 30000);

// Runs `python3 -c script args...`.
ProcessResult runPython(const QString& script, const QStringList& args = {},
                        const QByteArray& input = {});

bool haveProgram(const QString& name);

}  // namespace zztest
