#include "support/TestSupport.h"

#include <QProcess>
#include <QStandardPaths>

namespace zztest {

QString sourceDir() { return QStringLiteral(ZZ_SOURCE_DIR); }
QString binaryDir() { return QStringLiteral(ZZ_BINARY_DIR); }
QString resourcesDir() { return sourceDir() + QStringLiteral("/Resources"); }

ProcessResult runProcess(const QString& program, const QStringList& args,
                         const QByteArray& input, int timeoutMs)
{
    ProcessResult r;
    QProcess p;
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

bool haveProgram(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

}  // namespace zztest
