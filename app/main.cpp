// The client's entry point. Until the application shell exists the core runs
// headless: it starts the event loop, logs, and ends cleanly on a signal.
#include "Platform/SignalQuit.h"

#include <QCoreApplication>
#include <QDebug>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tolvane Zurur"));
    Platform::installQuitOnSignals();

    qInfo("zorq: started headless (pid %lld)", static_cast<long long>(QCoreApplication::applicationPid()));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        qInfo("zorq: stopping (signal %d)", Platform::lastQuitSignal());
    });
    const int rc = QCoreApplication::exec();
    qInfo("zorq: stopped");
    return rc;
}
