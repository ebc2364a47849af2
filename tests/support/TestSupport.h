#pragma once
// Small helpers shared by the test suites: where the source tree is, a
// temporary folder per test, and running outside checkers (python3, plistutil).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qtestsupport_core.h>

#include <ostream>

class QProcess;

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

// Every limit a test waits within, times the setting ZZ_TIME_SCALE (1 unless
// set; a slow machine raises it). The build sets it for every test from its
// own ZZ_TIME_SCALE, by which it scales the tests' timeouts too.
double timeScale();
int limitMs(int ms);

// Runs the event loop until `done` answers true or the limit (scaled) passed;
// the last answer of `done`.
template <class Done>
bool waitFor(Done done, int ms = 5000)
{
    return QTest::qWaitFor(done, limitMs(ms));
}

// The process goes when the test process goes, however it ends (a crash, a
// kill on ctest's timeout): a helper left running would keep the test's
// output open, and ctest would wait for it until its timeout. Before start().
void endWithTest(QProcess& process);

}  // namespace zztest
