#pragma once
// What the benchmarks over real chat web views share: waiting in the event
// loop, and the entry point that prepares the web engine before the
// application object, on the offscreen platform. The target defines
// ZZ_RESOURCES_DIR_DEFAULT.
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <functional>

// Runs the event loop until `done` or `ms` passed; the answer of `done`.
inline bool WaitForEvents(const std::function<bool()>& done, int ms = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

inline int RunWebViewBenchmarks(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", ZZ_RESOURCES_DIR_DEFAULT);
    Desktop::ChatDialogWebView::prepareApplication();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
