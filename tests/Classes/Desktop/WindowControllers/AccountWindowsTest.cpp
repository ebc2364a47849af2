// The window table: one window per kind and account, reuse, closing, the
// login window kept across an account change, and the kinds not built yet.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/ChatManagerWindowController.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ContactWindows.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

namespace wintest {
namespace {

using accounttest::makeContact;
using D = AccountWindows;

// Records what the opening operations ask of it.
class TestWindowController final : public AccountWindowController {
    Q_OBJECT
public:
    using AccountWindowController::AccountWindowController;

    // The base call keeps accountConnection() working, which the account change test reads back. A
    // null account is recorded as "account:" with nothing after it.
    void setAccountConnection(AccountConnection* account) override
    {
        AccountWindowController::setAccountConnection(account);
        calls << QStringLiteral("account:") + (account ? account->accountConnectionId() : QString());
    }
    // Just the number of connections is recorded, so one account gives "accounts:1"; the base
    // class is not told.
    void setAccountConnections(const QList<AccountConnection*>& all) override
    {
        calls << QStringLiteral("accounts:%1").arg(all.size());
    }
    void setShowAllAccounts(bool all) override { calls << QStringLiteral("showAll:%1").arg(all); }
    void setContact(const Zorq::AgentContact& contact) override { calls << QStringLiteral("contact:") + contact.getId(); }
    // The content is ignored: "info" against "contact:..." is enough to tell whether a profile or
    // a contact was shown.
    void setContactInfo(const Zorq::AgentContactInfo&) override { calls << QStringLiteral("info"); }
    void showForWindow(QWidget*, QWidget*) override { calls << QStringLiteral("attached"); }
    QString currentPage() const override { return page; }
    // The name is stored as well as recorded, so currentPage() can report it when the settings
    // window closes and its page has to be remembered.
    void selectPage(const QString& name) override
    {
        page = name;
        calls << QStringLiteral("page:") + name;
    }
    QWidget* addUserChat(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool) override
    {
        calls << QStringLiteral("chat:%1:%2").arg(contact.getId()).arg(cause == Desktop::ShowCause::UserAsked ? 1 : 0);
        return window();
    }

    QStringList calls;
    QString page;

protected:
    std::unique_ptr<QWidget> loadWindow() override { return std::make_unique<QWidget>(); }
};

// Closed controllers are freed by deferred deletion, which needs an event loop to deliver it. The
// tests do not run one, so they call this to deliver the pending deletions of all objects, and can
// check the state both before and after.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class AccountWindowsTest : public DelegateFixture {
protected:
    // Launched single-window, every kind made by the test factory.
    KelvorMacOSAppDelegate& d()
    {
        // Launching with true as the second argument leaves the table of account windows empty, so
        // the tests can count windows from zero. With false, the login window is already open
        // after launch.
        KelvorMacOSAppDelegate& app = launched({false}, true);
        for (const char* kind : {D::kLoginWindow, D::kCustomStatusesWindow, D::kSearchContactParamsWindow,
                                 D::kContactAdditionWindow, D::kContactInfoWindow, D::kVisibilityListsWindow,
                                 D::kNewConferenceWindow, D::kBirthdayWindow, D::kBlogEditorWindow,
                                 D::kChatArchiveWindow, D::kSettingsWindow}) {
            const QString name = QString::fromLatin1(kind);
            // The factories are registered after the launch, so they serve windows opened from
            // here on. The name is captured by value because the loop's string is gone by the time
            // a factory runs.
            app.windows().registerWindowControllerClass(name, [this, name] {
                auto* c = new TestWindowController(name);
                made << c;
                return c;
            });
        }
        return app;
    }
    // The cast is unchecked. It holds for controllers made by the factories in d(); a test that
    // calls launched() directly gets the real classes and must not use it.
    static TestWindowController* test(AccountWindowController* c) { return static_cast<TestWindowController*>(c); }

    // Tracks what the factories made without owning it. Entries turn null on deletion but stay in
    // the list, so an empty list means that no factory ran.
    QList<QPointer<TestWindowController>> made;
};

TEST_F(AccountWindowsTest, EachKindOpensOnceUnderItsIdAndIsReused)
{
    KelvorMacOSAppDelegate& app = d();
    AccountConnection* main = app.manager().mainAccountConnection();
    const Zorq::AgentContact anna = makeContact(QStringLiteral("anna@zorq.test"));
    const Zorq::AgentContact boris = makeContact(QStringLiteral("boris@zorq.test"));
    Zorq::AgentContactInfo profile;
    struct Case {
        const char* kind;
        // Each opener receives the contact, and those whose window does not depend on one ignore
        // it. For them the second opening, with boris, should record no calls.
        std::function<AccountWindowController*(const Zorq::AgentContact&)> open;
        QStringList firstCalls;
        QStringList againCalls;  // the second time, with boris
    };
    // Eight of the eleven registered kinds are covered here. Login, blog editor and settings
    // follow other rules and have tests of their own. The archive opener returns a chat rather
    // than a controller, so its case looks the controller up in the table afterwards.
    const QList<Case> cases = {
        {D::kCustomStatusesWindow, [&](auto&) { return app.windows().openCustomStatusWindowForAccount(main); },
         {"account:1_0"}, {}},
        {D::kSearchContactParamsWindow, [&](auto&) { return app.contactWindows().openSearchContactParamsWindowForAccount(main); },
         {"accounts:1"}, {}},
        {D::kContactAdditionWindow,
         [&](auto& c) { return app.contactWindows().openContactAdditionWindowControllerForAccountConnection(main, c); },
         {"contact:anna@zorq.test"}, {"contact:boris@zorq.test"}},
        // A second contact's profile switches the open window to it.
        {D::kContactInfoWindow,
         [&](auto& c) { return app.contactWindows().openContactInfoWindowForAccountConnection(main, nullptr, c); },
         {"contact:anna@zorq.test"}, {"contact:boris@zorq.test"}},
        {D::kVisibilityListsWindow, [&](auto&) { return app.contactWindows().openVisibilityListWindow(); }, {}, {}},
        {D::kNewConferenceWindow, [&](auto&) { return app.contactWindows().openNewConferenceWindowForAccountConnection(main); },
         {"account:1_0"}, {}},
        {D::kBirthdayWindow, [&](auto& c) { return app.contactWindows().openCongratulationWindowForContact(c, main); },
         {"account:1_0", "contact:anna@zorq.test"}, {"contact:boris@zorq.test"}},
        {D::kChatArchiveWindow, [&](auto& c) { return app.chats().openChatFullArchiveForContact(c) ? app.windows().findWindowControllerForAccount(QStringLiteral("1_0"), QString::fromLatin1(D::kChatArchiveWindow)) : nullptr; },
         {"chat:anna@zorq.test:1"}, {"chat:boris@zorq.test:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        AccountWindowController* first = c.open(anna);
        ASSERT_NE(first, nullptr);
        // The whole list is compared, so an extra or reordered call fails as well as a missing
        // one.
        EXPECT_EQ(test(first)->calls, c.firstCalls);
        EXPECT_TRUE(first->window()->isVisible());
        EXPECT_EQ(app.windows().findWindowControllerForAccount(QStringLiteral("1_0"), QString::fromLatin1(c.kind)), first);
        // Cleared so that the second opening is judged alone. For the birthday window the first
        // list is the account and then anna, while the second is just boris: the account is not
        // set again.
        test(first)->calls.clear();
        EXPECT_EQ(c.open(boris), first);
        EXPECT_EQ(test(first)->calls, c.againCalls);
    }
    // No window was closed in the loop, so all eight kinds stand side by side under the one id.
    EXPECT_EQ(app.windows().windowControllersForAccount(QStringLiteral("1_0")).size(), cases.size());

    // A profile shows the profile rather than the contact.
    test(app.contactWindows().openContactInfoWindowForAccountConnection(main, &profile, anna))->calls.clear();
    // The info window is already open from the loop, and the line above cleared its calls. With a
    // profile given, the contact passed beside it must not be recorded.
    EXPECT_EQ(test(app.contactWindows().openContactInfoWindowForAccountConnection(main, &profile, anna))->calls, QStringList{"info"});
}

TEST_F(AccountWindowsTest, ClosingTakesAWindowOutOfTheTableAndFreesItOnce)
{
    KelvorMacOSAppDelegate& app = d();
    AccountConnection* main = app.manager().mainAccountConnection();
    // QPointers, because the test has to tell a controller that left the table from one that has
    // been deleted.
    QPointer<AccountWindowController> statuses = app.windows().openCustomStatusWindowForAccount(main);
    QPointer<AccountWindowController> conference = app.contactWindows().openNewConferenceWindowForAccountConnection(main);

    // A window the table does not hold changes nothing when it closes.
    TestWindowController stranger(QStringLiteral("Other"));
    // The stranger lives on the stack and is in no table, so the notification must neither drop
    // one of the two real entries nor schedule the stranger for deletion.
    app.windows().windowWillCloseNotification(&stranger);
    EXPECT_EQ(app.windows().windowControllersForAccount(QStringLiteral("1_0")).size(), 2);

    // Closing the widget must have the same effect as closing the controller, which is tried on
    // the conference window below. In both cases the table entry goes at once and the object
    // later.
    statuses->window()->close();  // the user closes it
    EXPECT_EQ(app.windows().windowControllersForAccount(QStringLiteral("1_0")).size(), 1);
    EXPECT_FALSE(statuses.isNull());  // until the current event ends
    flushDeletes();
    EXPECT_TRUE(statuses.isNull());

    conference->close();
    // The conference was the last window of the account, so the id itself disappears instead of
    // staying with an empty list.
    EXPECT_FALSE(app.windows().accountWindowIds().contains(QStringLiteral("1_0")));
    flushDeletes();
    EXPECT_TRUE(conference.isNull());
    // Opening the kind again makes a new window.
    EXPECT_NE(app.contactWindows().openNewConferenceWindowForAccountConnection(main), nullptr);
}

TEST_F(AccountWindowsTest, BlogEditorIsReplacedAndAttachedToItsWindow)
{
    KelvorMacOSAppDelegate& app = d();
    AccountConnection* main = app.manager().mainAccountConnection();
    const Zorq::AgentContact self = makeContact(QStringLiteral("me@zorq.test"));
    QWidget host;
    QPointer<AccountWindowController> first = app.contactWindows().openBlogEditorWindowInWindow(&host, main, &host, self);
    ASSERT_TRUE(first);
    EXPECT_EQ(test(first)->calls, (QStringList{"account:1_0", "contact:me@zorq.test", "attached"}));
    // Unlike the kinds that are reused, a second opening makes a new editor. The table holds just
    // the new one straight away, while the old controller survives until the deferred deletions
    // are delivered.
    AccountWindowController* second = app.contactWindows().openBlogEditorWindowInWindow(&host, main, &host, self);
    EXPECT_NE(second, first.data());
    EXPECT_EQ(app.windows().windowControllersForAccount(QStringLiteral("1_0")), QList<AccountWindowController*>{second});
    flushDeletes();
    EXPECT_TRUE(first.isNull());
    // Without a window and without the pane's header (none here) it grows out of the main window.
    AccountWindowController* third = app.contactWindows().openBlogEditorWindowInWindow(nullptr, main, nullptr, self);
    ASSERT_TRUE(third);
    // The attachment comes last, after the account and the contact are set, so the last call is
    // the one to check.
    EXPECT_EQ(test(third)->calls.last(), QStringLiteral("attached"));
}

TEST_F(AccountWindowsTest, SettingsReopenOnTheirLastPage)
{
    KelvorMacOSAppDelegate& app = d();
    AccountWindowController* settings = app.windows().openSettingsWindowWithPage(QStringLiteral("NotificationsSettingsPage"));
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(app.windows().accountWindowIds().isEmpty());  // held apart from the table
    // Opening without a page returns the window that is already open.
    EXPECT_EQ(app.windows().openSettingsWindow(), settings);
    // Closing clears the controller at once and saves the name of its current page, before the
    // controller itself is deleted.
    settings->window()->close();
    EXPECT_EQ(app.windows().settingsWindowController(), nullptr);
    EXPECT_EQ(app.windows().settingsLastVisiblePageName(), QStringLiteral("NotificationsSettingsPage"));
    flushDeletes();

    AccountWindowController* again = app.windows().openSettingsWindow();
    ASSERT_NE(again, nullptr);
    // The new controller starts with an empty record, so this single entry shows that the
    // remembered page was chosen during opening. The saved name is used up by it, hence the empty
    // name afterwards.
    EXPECT_EQ(test(again)->calls, QStringList{"page:NotificationsSettingsPage"});
    EXPECT_TRUE(app.windows().settingsLastVisiblePageName().isEmpty());
}

TEST_F(AccountWindowsTest, TemporaryContactHasNoArchive)
{
    KelvorMacOSAppDelegate& app = d();
    Zorq::AgentContact temporary = makeContact(QStringLiteral("new@zorq.test"));
    // With this contact number the archive must be refused before any window is made: the call
    // returns null and no factory runs, which the empty list shows.
    temporary.setContactNumber(QStringLiteral("-3"));
    EXPECT_EQ(app.chats().openChatFullArchiveForContact(temporary), nullptr);
    EXPECT_TRUE(made.isEmpty());
}

TEST_F(AccountWindowsTest, StoppingClosesEveryAccountWindowAndTheMainLogin)
{
    KelvorMacOSAppDelegate& app = d();
    AccountConnection* main = app.manager().mainAccountConnection();
    app.windows().openLoginDialogForAccount(main, true);
    QPointer<AccountWindowController> login = app.windows().findWindowControllerForAccount(QStringLiteral("1_0"), QString::fromLatin1(D::kLoginWindow));
    ASSERT_TRUE(login);
    // The true passed to the opening call arrives as "showAll:1", after the account has been set.
    EXPECT_EQ(test(login)->calls, (QStringList{"account:1_0", "showAll:1"}));
    QPointer<AccountWindowController> statuses = app.windows().openCustomStatusWindowForAccount(main);

    // An account change keeps the main login window and shows it again for the new main connection.
    test(login)->calls.clear();
    // The change of account closes the statuses window but carries the login controller over. It
    // is the same object, now filed under the fresh connection's id and pointing at that
    // connection, and no other id is left in the table.
    AccountConnection* fresh = app.createNewMainAccount();
    ASSERT_NE(fresh, nullptr);
    flushDeletes();
    EXPECT_TRUE(statuses.isNull());
    ASSERT_FALSE(login.isNull());
    EXPECT_EQ(app.windows().windowControllersForAccount(fresh->accountConnectionId()), QList<AccountWindowController*>{login});
    EXPECT_EQ(login->accountConnection(), fresh);
    EXPECT_EQ(app.windows().accountWindowIds().size(), 1);

    // Stopping also closes the login window that survived the account change. The table is empty
    // as soon as the call returns, and the controller goes when the deferred deletions are
    // delivered.
    app.stopWork();
    EXPECT_TRUE(app.windows().accountWindowIds().isEmpty());
    flushDeletes();
    EXPECT_TRUE(login.isNull());
}

TEST_F(AccountWindowsTest, ThePreferencesWindowStaysOutsideTheTable)
{
    // Launched directly rather than through d(), so the real window classes are used. The false
    // argument lets the launch open the login window, which accounts for the one id expected
    // below.
    KelvorMacOSAppDelegate& app = launched({false}, false);
    // The preferences window is built; it stays outside the table of account windows.
    EXPECT_NE(app.windows().openSettingsWindow(), nullptr);
    // Only the login window, which asks the main account for its login.
    EXPECT_EQ(app.windows().accountWindowIds(), QStringList{"1_0"});
    EXPECT_NE(app.windows().findWindowControllerForAccount(QStringLiteral("1_0"), QString::fromLatin1(D::kLoginWindow)), nullptr);
    EXPECT_EQ(app.windows().loginRequestedForAccountConnectionId(), QStringLiteral("1_0"));
}

// The real preferences window opens sized and centred on the main window,
// inside the screen; a window moved before (a remembered frame) stays there.
TEST_F(AccountWindowsTest, FirstFramesAreCentredOnTheMainWindow)
{
    KelvorMacOSAppDelegate& app = launched({false}, true);
    QWidget& main = *app.mainWindow().window();
    // A known frame to measure against. If the window system adds no frame, the horizontal centre
    // is (100 + 699) / 2 = 399, so a settings window centred between 395 and 403 passes.
    main.setGeometry(100, 80, 600, 450);
    main.show();
    QWidget& settings = *app.windows().openSettingsWindow()->window();
    ASSERT_TRUE(settings.isVisible());
    EXPECT_GT(settings.width(), 100);
    // The title bar is always on the screen; a window wider than the screen
    // cannot be centred and starts at its left edge.
    const QRect free = settings.screen()->availableGeometry();
    // The frame includes the title bar, so its top left corner being inside the available area
    // means the bar starts on the screen.
    const QRect frame = settings.frameGeometry();
    EXPECT_TRUE(free.contains(frame.topLeft())) << frame.x() << "," << frame.y();
    if (frame.width() <= free.width())
        EXPECT_LE(std::abs(frame.center().x() - main.frameGeometry().center().x()), 4) << frame.width();
    else
        EXPECT_EQ(frame.left(), free.left());

    QWidget& statuses = *app.windows().openCustomStatusWindowForAccount(app.manager().mainAccountConnection())->window();
    // Closing the first window makes the next opening create a new one. The old reference must not
    // be used after this, since its controller is due for deletion.
    statuses.close();
    QWidget& moved = *app.windows().openCustomStatusWindowForAccount(app.manager().mainAccountConnection())->window();
    moved.hide();
    // Moved while hidden, the window has a position of its own before it is shown again, and
    // showing it must not centre it over that.
    moved.move(7, 9);
    app.mainWindow().showAndActivateWindow(&moved, true);
    EXPECT_EQ(moved.pos(), QPoint(7, 9));
}

TEST_F(AccountWindowsTest, ClassicLayoutHostsChatsInTheChatWindowUnderTheMainId)
{
    // The true in the layout selects the classic arrangement, where chats get a window of their
    // own. No test factories are registered, so the real chat window is under test.
    KelvorMacOSAppDelegate& app = launched({true}, true);
    const Zorq::AgentContact anna = makeContact(QStringLiteral("anna@zorq.test"));
    ASSERT_NE(app.chats().openChatForContact(anna, Desktop::ShowCause::Event, false), nullptr);
    ChatManagerWindowController* chat = app.windows().mainChatWindowController();
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(app.windows().windowControllersForAccount(QStringLiteral("1_0")), QList<AccountWindowController*>{chat});
    // The chat is already open, so both calls find the existing one whatever the cause and in
    // whichever order they are evaluated. After three openings there is still one tab.
    EXPECT_EQ(app.chats().openChatForContact(anna, Desktop::ShowCause::UserAsked, false), app.chats().openChatForContact(anna, Desktop::ShowCause::Event, false));
    EXPECT_EQ(chat->numberOfTabs(), 1);
    EXPECT_TRUE(chat->window()->isVisible());
}

}  // namespace
}  // namespace wintest

#include "AccountWindowsTest.moc"
