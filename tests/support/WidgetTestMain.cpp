// Test entry point of the window suites: a QApplication on the offscreen
// platform, so windows are built and sized without a display. The checks that
// type through a virtual X display name their platform in ZZ_TEST_QPA.
#include "Platform/LeakCheck.h"

#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    const QByteArray platform = qgetenv("ZZ_TEST_QPA");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    qputenv("PYTHONDONTWRITEBYTECODE", "1");  // Python peers and helpers leave no caches in the source tree
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", QByteArray(ZZ_SOURCE_DIR) + "/Resources");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    zztest::prepareTestProcess();
    const int result = RUN_ALL_TESTS();
    Platform::keepLibrariesLoadedForLeakCheck();
    return result;
}
