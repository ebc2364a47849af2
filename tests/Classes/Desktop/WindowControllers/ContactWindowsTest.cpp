// The contact windows as the application registers them: each kind opens its
// real window once per account and is brought forward again, the micro-post
// editor is made anew each time, and the contact menus reach these windows.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ContactWindows.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace wintest {
namespace {

using accounttest::makeContact;
using accounttest::makeList;

// Launched with a stored login; the main account's list holds anna.
class ContactWindowsTest : public DelegateFixture {
protected:
    // The list can be set only after the launch, when there is a main account to receive it.
    KelvorMacOSAppDelegate& withAnna()
    {
        KelvorMacOSAppDelegate& d = launched({false}, true);
        d.manager().mainAccountConnection()->setContactList(&list);
        return d;
    }

    // The order of these two matters: members are initialised as declared, and the list is made
    // from anna.
    const Zorq::AgentContact anna = makeContact(QStringLiteral("anna@zorq.test"));
    const Zorq::AgentContactList list = makeList({anna});
};

TEST_F(ContactWindowsTest, EachKindOpensItsRealWindowOncePerAccount)
{
    KelvorMacOSAppDelegate& d = withAnna();
    AccountConnection* main = d.manager().mainAccountConnection();
    ContactWindows& contacts = d.contactWindows();
    struct Case {
        // The kind serves twice: as the class name the opened controller must report and as the
        // key under which the registry finds it.
        const char* kind;
        // The opening is kept as a function because each case runs it twice.
        std::function<AccountWindowController*()> open;
    };
    // The calls differ in arguments and in their order, and the visibility lists take no account
    // at all. The lambdas bring them to one form for the loop.
    const QList<Case> cases = {
        {AccountWindows::kSearchContactParamsWindow,
         [&] { return contacts.openSearchContactParamsWindowForAccount(main); }},
        {AccountWindows::kContactAdditionWindow,
         [&] { return contacts.openContactAdditionWindowControllerForAccountConnection(main, anna); }},
        {AccountWindows::kContactInfoWindow,
         [&] { return contacts.openContactInfoWindowForAccountConnection(main, nullptr, anna); }},
        {AccountWindows::kVisibilityListsWindow, [&] { return contacts.openVisibilityListWindow(); }},
        {AccountWindows::kNewConferenceWindow, [&] { return contacts.openNewConferenceWindowForAccountConnection(main); }},
        {AccountWindows::kBirthdayWindow, [&] { return contacts.openCongratulationWindowForContact(anna, main); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A QPointer turns null when its object is deleted, which is how the end of the round can
        // tell that closing destroyed the controller.
        QPointer<AccountWindowController> first = c.open();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->className(), QString::fromLatin1(c.kind));
        ASSERT_NE(first->window(), nullptr);
        // Opening the same kind again has to return the controller that is already there, not a
        // second one.
        EXPECT_EQ(c.open(), first.data());
        EXPECT_EQ(d.windows().findWindowControllerForAccount(QStringLiteral("1_0"), QString::fromLatin1(c.kind)),
                  first.data());
        first->close();
        // Closing only schedules the deletion. No event loop runs here, so the scheduled deletions
        // are delivered by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(first.isNull());
    }

    // The micro-post editor: a new one each time, attached to the window it is opened in.
    QPointer<AccountWindowController> editor =
        contacts.openBlogEditorWindowInWindow(d.mainWindow().window(), main, nullptr, anna);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->className(), QString::fromLatin1(AccountWindows::kBlogEditorWindow));
    // The first editor is still open here. That makes the comparison meaningful: two live
    // controllers cannot share an address.
    AccountWindowController* again = contacts.openBlogEditorWindowInWindow(d.mainWindow().window(), main, nullptr, anna);
    EXPECT_NE(again, editor.data());
    again->close();
}

TEST_F(ContactWindowsTest, TheContactMenusReachTheProfileAndTheAddContactWindow)
{
    KelvorMacOSAppDelegate& d = withAnna();
    AccountConnection* main = d.manager().mainAccountConnection();
    // The menus do not know the contact windows directly but go through these shared services. The
    // test calls them as a menu would and then looks in the delegate's registry for the result.
    ContactMenuServices::shared().openContactInfoWindow(main, anna);
    ContactMenuServices::shared().openContactAdditionWindow(main, anna);
    for (const char* kind : {AccountWindows::kContactInfoWindow, AccountWindows::kContactAdditionWindow}) {
        AccountWindowController* opened =
            d.windows().findWindowControllerForAccount(QStringLiteral("1_0"), QString::fromLatin1(kind));
        ASSERT_NE(opened, nullptr) << kind;
        // Being registered is not enough: a window asked for from a menu must also be on screen.
        EXPECT_TRUE(opened->window()->isVisible()) << kind;
        opened->close();
    }
}

}  // namespace
}  // namespace wintest
