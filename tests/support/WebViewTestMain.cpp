// Test entry point of the suites with a real chat web view: the engine's
// schemes and sandbox flags come before the application object, which runs on
// the offscreen platform, or the one ZZ_TEST_QPA names (checks on a virtual X display).
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"

#include "Platform/LeakCheck.h"

#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    const QByteArray platform = qgetenv("ZZ_TEST_QPA");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", QByteArray(ZZ_SOURCE_DIR) + "/Resources");
    Desktop::ChatDialogWebView::prepareApplication();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    zztest::prepareTestProcess();
    const int result = RUN_ALL_TESTS();
    Platform::keepLibrariesLoadedForLeakCheck();
    return result;
}
