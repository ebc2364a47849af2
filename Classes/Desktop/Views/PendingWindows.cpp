/*
 * Answers by exact name match against kPendingWindows and words the log line of such a command.
 */
#include "PendingWindows.h"

#include "CoreLogic/HeadlessApplicationDelegate.h"

namespace Desktop {

bool IsPendingWindow(QStringView name)
{
    for (const PendingWindow& pending : kPendingWindows) {
        if (name == QLatin1String(pending.name))
            return true;
    }
    return false;
}

void LogPendingWindow(const QString& name, const QString& detail)
{
    QString line = QStringLiteral("no window yet: ") + name;
    // An empty detail leaves the brackets out, so the line ends right after the name.
    if (!detail.isEmpty())
        line += QStringLiteral(" (") + detail + QLatin1Char(')');
    HeadlessApplicationDelegate::log(line);
}

}  // namespace Desktop
