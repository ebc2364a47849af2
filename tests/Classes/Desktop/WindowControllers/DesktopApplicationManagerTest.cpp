// The application core the delegate owns: it alone is the process's manager
// and shell while the application lives, and what the core tells the shell
// reaches the application's parts.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/ApplicationShell.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"

namespace wintest {
namespace {

class DesktopApplicationManagerTest : public DelegateFixture {};

TEST_F(DesktopApplicationManagerTest, TheOwnedManagerIsTheSharedManagerAndShellUntilTheApplicationGoes)
{
    {
        KelvorMacOSAppDelegate& d = launched({false}, false);
        ApplicationManager& manager = d.manager();
        EXPECT_EQ(&SharedApplicationManager(), static_cast<ApplicationManagerInterface*>(&manager));
        ApplicationShell& shell = ApplicationShell::shared();
        EXPECT_EQ(dynamic_cast<ApplicationManager*>(&shell), &manager);

        // The core's hooks and the shell's requests reach the parts.
        const int before = d.events().activityCounter();
        SharedApplicationManager().showActivityIndicator(true);
        EXPECT_EQ(d.events().activityCounter(), before + 1);
        SharedApplicationManager().hideActivityIndicator();
        EXPECT_EQ(d.events().activityCounter(), before);
        shell.setWaitForAllOfflineMessages(false);
        EXPECT_FALSE(d.events().waitForAllOfflineMessages());
        shell.setIgnoreStatusChangeNotifications(true);
        EXPECT_TRUE(d.events().ignoreStatusChangeNotifications());
        // Launched without a stored login: the login window is open; asked again it stays the one.
        const QString mainId = d.mainConnectionId();
        AccountWindowController* login =
            d.windows().findWindowControllerForAccount(mainId, QString::fromLatin1(AccountWindows::kLoginWindow));
        ASSERT_NE(login, nullptr);
        shell.openLoginDialogForAccount(manager.mainAccountConnection(), true);
        EXPECT_EQ(d.windows().findWindowControllerForAccount(mainId, QString::fromLatin1(AccountWindows::kLoginWindow)),
                  login);
        EXPECT_EQ(d.windows().loginRequestedForAccountConnectionId(), mainId);
    }
    resetDelegate();
    EXPECT_EQ(&ApplicationShell::shared(), static_cast<ApplicationShell*>(&HeadlessApplicationDelegate::instance()));
}

}  // namespace
}  // namespace wintest
