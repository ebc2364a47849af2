/*
 * Starts outside programs for the tests and collects their exit code and output. Limits pass
 * through one scale factor read from the environment, and children are tied to the life of the
 * test process.
 */
#include "support/TestSupport.h"

#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

namespace zztest {

QString sourceDir() { return QStringLiteral(ZZ_SOURCE_DIR); }
QString binaryDir() { return QStringLiteral(ZZ_BINARY_DIR); }
QString resourcesDir() { return sourceDir() + QStringLiteral("/Resources"); }

ProcessResult runProcess(const QString& program, const QStringList& args,
                         const QByteArray& input, int timeoutMs)
{
    ProcessResult r;
    // Scaled once here; starting and finishing then each get the full limit.
    timeoutMs = limitMs(timeoutMs);
    QProcess p;
    endWithTest(p);
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs))
        return r;
    r.started = true;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        // A run that was killed for time reports started as true with exitCode still -1, and its
        // output is dropped.
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

ProcessResult runPython(const QString& script, const QStringList& args,
                        const QByteArray& input)
{
    return runProcess(QStringLiteral("python3"),
                      QStringList{QStringLiteral("-c"), script} + args, input);
}

double timeScale()
{
    // Read once per process; an unset, unparsable, zero or negative setting counts as 1.
    static const double scale = [] {
        bool ok = false;
        const double value = qEnvironmentVariable("ZZ_TIME_SCALE").toDouble(&ok);
        return ok && value > 0 ? value : 1.0;
    }();
    return scale;
}

int limitMs(int ms)
{
    // With a scale of 2.5, 30000 becomes 75000. The cap keeps the product within int, where the
    // cast would otherwise be undefined.
    return int(std::min(ms * timeScale(), 2e9));
}

void endWithTest(QProcess& process)
{
    // The modifier runs in the child between fork and exec, and the death signal it sets stays in
    // force across the exec.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

bool haveProgram(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

}  // namespace zztest
