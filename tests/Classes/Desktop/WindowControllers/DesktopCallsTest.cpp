// The application's calls: the call layer and the placing of calls come with
// the chat windows, the incoming-call window once the accounts exist, and all
// of it goes with the application.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"
#include "Classes/Desktop/WindowControllers/DesktopCalls.h"
#include "CoreLogic/Calls/CallLayer.h"

#include <typeinfo>

namespace wintest {
namespace {

class DesktopCallsTest : public DelegateFixture {};

TEST_F(DesktopCallsTest, TheCallLayerAndTheIncomingCallWindowComeAndGoWithTheApplication)
{
    KelvorMacOSAppDelegate& d = delegate({false});
    DesktopCalls& calls = d.calls();
    EXPECT_EQ(calls.layer(), nullptr);
    // Without the chat windows there is nothing to show an incoming call in.
    d.awakeFromNib();
    d.applicationDidFinishLaunching();
    EXPECT_EQ(calls.incomingCalls(), nullptr);
    EXPECT_EQ(typeid(IncomingCallViewHelper::shared()), typeid(IncomingCallViewHelper));

    calls.install();
    ASSERT_NE(calls.layer(), nullptr);
    // The call windows are handed the layer's session.
    EXPECT_EQ(&calls.session(), &calls.layer()->session());
    EXPECT_EQ(&d.paneContext().calls, &calls.layer()->session());
    calls.installIncomingCalls();
    ASSERT_NE(calls.incomingCalls(), nullptr);
    EXPECT_EQ(&IncomingCallViewHelper::shared(), calls.incomingCalls());
    // Answering a call from someone the list does not hold opens no chat.
    ASSERT_TRUE(calls.incomingCalls()->chatOpener());
    EXPECT_FALSE(calls.incomingCalls()->chatOpener()(QStringLiteral("nobody@zorq.test")));

    calls.uninstall();
    EXPECT_EQ(calls.layer(), nullptr);
    EXPECT_EQ(typeid(IncomingCallViewHelper::shared()), typeid(IncomingCallViewHelper));
}

}  // namespace
}  // namespace wintest
