// The application delegate's preferences window: opened from the delegate,
// one at a time, and reopened on the page it was closed on.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/WindowControllers/SettingsAccountWindowController.h"
#include "Classes/Desktop/WindowControllers/Settings/SettingsWindowController.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "support/TestSupport.h"

#include <QPointer>
#include <QTest>
#include <QWidget>

namespace {

using wintest::DelegateFixture;
using wintest::Layout;

class AppDelegateSettingsTest : public DelegateFixture {};

TEST_F(AppDelegateSettingsTest, PreferencesReopenOnTheLastPage)
{
    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    // The options menu's command.
    DesktopShell::shared().performApplicationAction(QStringLiteral("preferencesAction"), QStringLiteral("1_0"));
    QPointer<AccountWindowController> opened = d.windows().settingsWindowController();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(d.windows().openSettingsWindow(), opened.data());
    auto* settings = dynamic_cast<SettingsAccountWindowController*>(opened.data());
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->window()->isVisible());
    EXPECT_EQ(settings->currentPage(), QStringLiteral("GeneralSettingsViewController"));

    settings->settings().selectNextOrPrevPage(false);
    settings->window()->close();
    ASSERT_TRUE(zztest::waitFor([&] { return !opened; }, 2000));
    EXPECT_EQ(d.windows().settingsLastVisiblePageName(), QStringLiteral("AntispamSettingsViewController"));

    auto* again = dynamic_cast<SettingsAccountWindowController*>(d.windows().openSettingsWindow());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->settings().selectedTabViewIndex(), SettingsWindowController::kAntiSpam);
    // Closed and not yet deleted as the application ends: it goes with the
    // delegate, before the store its pages watch.
    QPointer<AccountWindowController> closing = again;
    again->window()->close();
    d.applicationWillTerminate();
    EXPECT_TRUE(closing.isNull());
}

}  // namespace
