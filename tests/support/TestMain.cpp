// Test entry point: every suite runs inside a QCoreApplication so that timers,
// sockets and queued calls work; resources come from the source tree.
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PYTHONDONTWRITEBYTECODE", "1");  // Python peers and helpers leave no caches in the source tree
    if (qEnvironmentVariableIsEmpty("ZZ_RESOURCES_DIR"))
        qputenv("ZZ_RESOURCES_DIR", QByteArray(ZZ_SOURCE_DIR) + "/Resources");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    zztest::prepareTestProcess();
    return RUN_ALL_TESTS();
}
