#pragma once
// What a script of a web page answers, for the suites that drive a real page.
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QWebEnginePage>

#include <memory>
#include <optional>

namespace zztest {

// The answer as text, or `none` when it has not come within `ms` (running the
// event loop meanwhile). The answer is kept apart from this frame: one that
// comes after the wait, at the latest when the page goes and runs its pending
// callbacks, must not write to a frame that is gone.
inline QString pageAnswer(QWebEnginePage& page, const QString& script, int ms,
                          const QString& none = QStringLiteral("<no answer>"))
{
    auto answer = std::make_shared<std::optional<QString>>();
    page.runJavaScript(script, [answer](const QVariant& value) { *answer = value.toString(); });
    QElapsedTimer timer;
    timer.start();
    while (!answer->has_value() && timer.elapsed() < zztest::limitMs(ms))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return answer->value_or(none);
}

}  // namespace zztest
