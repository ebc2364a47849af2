/*
 * Raises SIGTERM inside a running event loop and checks that the loop ends with code 0, that
 * aboutToQuit is emitted and that the signal number is remembered.
 */
#include "Platform/SignalQuit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>

TEST(SignalQuit, SignalEndsTheEventLoopAndRunsShutdown)
{
    Platform::installQuitOnSignals();
    bool aboutToQuit = false;
    auto conn = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { aboutToQuit = true; });
    // The zero timer fires only once exec() is running, so the signal arrives inside the loop.
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the signal does not end the loop, it ends after five seconds with 99, and the test fails
    // instead of hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(aboutToQuit);
    EXPECT_EQ(Platform::lastQuitSignal(), SIGTERM);
    QObject::disconnect(conn);
}
