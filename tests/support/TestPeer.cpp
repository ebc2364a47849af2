/*
 * Runs a python3 script as a test's counterpart and talks to it over its standard streams and a
 * log file. The script's first output line is its start-up answer, later lines to its stdin are
 * steps, and closing that stdin asks it to end. The log lies in the object's own temporary folder,
 * so events can still be read after the process has stopped.
 */
#include "TestPeer.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

namespace zztest {

TestPeer::~TestPeer()
{
    stop();
}

void TestPeer::stop()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.closeWriteChannel();  // the peer ends when its stdin closes
    if (!_process.waitForFinished(3000)) {
        _process.kill();
        _process.waitForFinished(2000);
    }
}

QJsonObject TestPeer::start(const QString& script, const QStringList& args, int timeoutMs)
{
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithTest(_process);
    _process.start(QStringLiteral("python3"), QStringList{sourceDir() + QStringLiteral("/tests/servers/") + script,
                                                          QStringLiteral("--log"), filePath(QStringLiteral("log.jsonl"))} +
                                                  args);
    QDeadlineTimer deadline(limitMs(timeoutMs));
    // Output may come in pieces, so the loop goes on until a whole line is there, each wait taking
    // only what is left of the limit. A peer that exits early ends the wait at once, and the parse
    // below then yields an empty object.
    while (!_process.canReadLine() && !deadline.hasExpired())
        if (!_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
    return QJsonDocument::fromJson(_process.readLine()).object();
}

void TestPeer::writeLine(const QByteArray& line)
{
    _process.write(line + '\n');
    _process.waitForBytesWritten(5000);
}

std::vector<QJsonObject> TestPeer::loggedEvents() const
{
    std::vector<QJsonObject> out;
    QFile file(filePath(QStringLiteral("log.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        // The piece after the last line end, like a line that is not valid JSON, parses to an
        // empty object and is left out.
        if (!event.isEmpty())
            out.push_back(event);
    }
    return out;
}

void TestPeer::clearLog()
{
    QFile(filePath(QStringLiteral("log.jsonl"))).resize(0);
}

}  // namespace zztest
