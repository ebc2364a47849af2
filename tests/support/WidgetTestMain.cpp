// Test entry point of the window suites: a QApplication on the offscreen
// platform, so windows are built and sized without a display.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PYTHONDONTWRITEBYTECODE", "1");  // Python peers and helpers leave no caches in the source tree
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", QByteArray(ZZ_SOURCE_DIR) + "/Resources");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
