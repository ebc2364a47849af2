// What the panes ask of the application reaches the part that answers it:
// each window the shell opens lands in the window table under the main
// account, and the shell's main window and blink clock are the layout's.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"

#include <QWidget>

#include <functional>

namespace wintest {
namespace {

class ApplicationHostsTest : public DelegateFixture {};

TEST_F(ApplicationHostsTest, TheShellsWindowsOpenInTheWindowTable)
{
    KelvorMacOSAppDelegate& d = launched({false}, true);
    AccountConnection* main = d.manager().mainAccountConnection();
    DesktopShell& shell = DesktopShell::shared();
    EXPECT_EQ(shell.mainWindow(), d.mainWindow().window());
    EXPECT_EQ(shell.splashTimerManager(), d.mainWindow().splashTimerManager());

    struct Case {
        const char* kind;
        std::function<void()> open;
    };
    const QList<Case> cases = {
        {AccountWindows::kCustomStatusesWindow, [&] { shell.openCustomStatusWindowForAccount(main); }},
        {AccountWindows::kSearchContactParamsWindow, [&] { shell.openSearchContactParamsWindowForAccount(main); }},
        {AccountWindows::kNewConferenceWindow, [&] { shell.openNewConferenceWindowForAccountConnection(main); }},
        {AccountWindows::kVisibilityListsWindow, [&] { shell.openVisibilityListWindow(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        c.open();
        AccountWindowController* opened =
            d.windows().findWindowControllerForAccount(d.mainConnectionId(), QString::fromLatin1(c.kind));
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(opened->window()->isVisible());
        opened->close();
    }
    // A command of the main menu by its name: the preferences window.
    shell.performApplicationAction(QStringLiteral("preferencesAction"), QString());
    ASSERT_NE(d.windows().settingsWindowController(), nullptr);
    EXPECT_TRUE(d.windows().settingsWindowController()->window()->isVisible());
}

}  // namespace
}  // namespace wintest
