// The application's update check: once a day after sign-in, and on command
// through the updater window, sharing one running check.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/WindowControllers/UpdaterWindowController.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdatesChecker.h"
#include "Classes/Desktop/WindowControllers/UpdateChecks.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "support/TestPeer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace wintest {
namespace {

// The updater window's change log runs a web engine: no sandbox (tests may
// run as root), shared GL contexts, both before the application exists.
const bool kWebEngineReady = [] {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

class UpdateCheckDrivingTest : public DelegateFixture {};

TEST_F(UpdateCheckDrivingTest, DailyAndCommandedChecksShareOneCheckerAndOpenTheWindow)
{
    ASSERT_TRUE(kWebEngineReady);
    QTemporaryDir served;
    zztest::TestPeer peer;
    const int port = peer.start(QStringLiteral("avatar_server.py"),
                                {QStringLiteral("--service"), QStringLiteral("update"), QStringLiteral("--files"),
                                 served.path()})
                         .value(QStringLiteral("port"))
                         .toInt();
    ASSERT_GT(port, 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QFile version(served.filePath(QStringLiteral("version.txt")));
    ASSERT_TRUE(version.open(QIODevice::WriteOnly));
    version.write((QStringLiteral("9.9.9\n") + base + QStringLiteral("/files/u.zip\n")).toUtf8());
    version.close();

    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    UpdaterSettings settings;
    settings.updateServer = QUrl(base);
    settings.currentVersion = QStringLiteral("5.8.0");
    d.updates().setSettings(settings);
    d.manager().dataHolder().setLastUpdatesCheckDate(Platform::Date::now().addingTimeInterval(-2 * 86400.0));

    // The daily check waits a second; asked again it stays the one.
    d.updates().startAutomaticUpdateCheck();
    UpdatesChecker* daily = d.updates().updatesChecker();
    ASSERT_NE(daily, nullptr);
    EXPECT_FALSE(daily->isChecking());
    d.updates().startAutomaticUpdateCheck();
    EXPECT_EQ(d.updates().updatesChecker(), daily);

    // The command during it reuses it and shows the window waiting for it.
    d.updates().checkForUpdatesAction();
    EXPECT_EQ(d.updates().updatesChecker(), daily);
    EXPECT_TRUE(daily->isChecking());
    const QString id = d.manager().mainAccountConnection()->accountConnectionId();
    auto* window = dynamic_cast<UpdaterWindowController*>(
        d.windows().findWindowControllerForAccount(id, QString::fromLatin1(UpdaterWindowController::kClassName)));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->currentView(), UpdaterWindowController::View::Checking);

    // The result: the date stored, the offer shown, the checker dropped; no second check today.
    ASSERT_TRUE(zztest::waitFor([&] { return d.updates().updatesChecker() == nullptr; }, 20000));
    EXPECT_EQ(window->currentView(), UpdaterWindowController::View::Confirm);
    EXPECT_FALSE(UpdatesChecker::shouldStartCheck(d.manager().dataHolder().lastUpdatesCheckDate(), Platform::Date::now()));
    d.updates().startAutomaticUpdateCheck();
    EXPECT_EQ(d.updates().updatesChecker(), nullptr);
    window->close();
}

}  // namespace
}  // namespace wintest
