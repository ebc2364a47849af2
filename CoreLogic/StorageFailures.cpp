/*
 * Keeps one process-wide state of failed saves: report() logs each failure with its file name and
 * raises the unresolved flag, and a reason not met before also gets a general line in the log and
 * on the terminal.
 */
#include "CoreLogic/StorageFailures.h"

#include "Platform/LogText.h"
#include "CoreLogic/DataModel/Logger.h"

#include <QDebug>
#include <QSet>
#include <QString>

namespace StorageFailures {

namespace {

struct State {
    QSet<QString> toldReasons;
    bool unresolved = false;
};

State& state()
{
    static State s;
    return s;
}

}  // namespace

void report(const QString& fileName, const QString& reason)
{
    State& s = state();
    s.unresolved = true;
    WriteToLog(QStringLiteral("cannot write %1: %2").arg(PeerText(fileName), reason));
    if (s.toldReasons.contains(reason))
        return;
    s.toldReasons.insert(reason);
    // Once per reason also where a user running in a terminal reads it.
    const QString line =
        QStringLiteral("files cannot be saved (%1): the old ones are kept and saving is retried").arg(reason);
    WriteToLog(line);
    qInfo("zorq: %s", qUtf8Printable(line));
}

bool anyUnresolved() { return state().unresolved; }

// Lowers the flag but keeps the reasons, so one already told is not announced again in this
// process.
void clear() { state().unresolved = false; }

}  // namespace StorageFailures
