// The main menu: captions by position, the close keys following the key
// window, tab stepping, enabling, and the pages its links open.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatTabBar.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/Views/WebPages.h"
#include "Classes/Desktop/WindowControllers/ChatManagerWindowController.h"
#include "Classes/Desktop/WindowControllers/MainMenu.h"
#include "Classes/Desktop/WindowControllers/MenuCommandsHandler.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>
#include <QTabBar>
#include <QTest>
#include <QUrl>

namespace wintest {
namespace {

using accounttest::makeContact;

// Exercises the application's menu at two levels. The plain tests build a menu on its own, or ask
// for a page address, and compare captions, tags and URLs with no application running. The fixture
// tests launch the delegate, bring a window to the front, and then read shortcuts, send keys or
// trigger items to see what changes in the chats, windows and preferences. The closing shortcuts
// depend on which window is key and how many chats it holds, so a test activates the window first
// and then has the shortcuts worked out again. Process-wide state, such as the page settings and
// the URL handler, is put back by the test that replaces it.
QAction* chatsItem(KelvorMacOSAppDelegate& d, int index)
{
    return d.menuCommands().mainMenu()->item({MainMenu::kChatsMenu, index});
}

// Makes the window the key window of the offscreen platform.
void makeKey(QWidget* window)
{
    // The window has to be visible before it can become active, and activation may arrive through
    // the event loop, hence the wait at the end. The helper returns void because gtest's ASSERT
    // macros leave the function with a plain return, which also means that a failure here ends the
    // helper and not the calling test.
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

TEST(MainMenuTest, CaptionsGoToTheirPositionsAndEveryCommandHasText)
{
    // The callback may be empty because this test triggers no item; it just reads texts and tags.
    MainMenu menu([](QAction*) {});
    // Using the key as its own translation puts the key into each caption, so the test can read
    // which key a position was given.
    menu.localize([](const QString& key) { return key; });
    struct Case {
        QList<int> path;
        const char* key;
    };
    // Paths count from 0 and the numbers in the keys from 1, so {5, 0, 12} gives 6_1_13 and {2, 6}
    // gives 3_7. Some positions break that pattern: {0, 2} has 1_2, {0, 11} has 1_8 and {7, 6} has
    // 8_6. The key therefore can't be computed from the path, and these pairs pin it down.
    for (const Case& c : {Case{{0, 2}, "MainMenuItem1_2Caption"}, Case{{0, 11}, "MainMenuItem1_8Caption"},
                          Case{{2, 6}, "MainMenuItem3_7Caption"}, Case{{3, 2}, "MainMenuItem4_3Caption"},
                          Case{{3, 3}, "MainMenuItem4_4Caption"}, Case{{4, 8}, "MainMenuItem5_9Caption"},
                          Case{{5, 0}, "MainMenuItem6_1Caption"}, Case{{5, 0, 12}, "MainMenuItem6_1_13Caption"},
                          Case{{5, 1, 3}, "MainMenuItem6_2_4Caption"}, Case{{7, 6}, "MainMenuItem8_6Caption"},
                          Case{{8, 0}, "MainMenuItem9_1Caption"}}) {
        QAction* item = menu.item(c.path);
        // Stops the test here, since the next line dereferences the item.
        ASSERT_NE(item, nullptr) << c.key;
        EXPECT_EQ(item->text(), QString::fromLatin1(c.key));
    }
    EXPECT_EQ(menu.topMenu(MainMenu::kChatsMenu)->title(), QStringLiteral("MainMenuItem4Caption"));
    // A position without a command keeps its place with a separator.
    EXPECT_TRUE(menu.item({5, 0, 9})->isSeparator());
    // A path past the end gives null, both inside a menu (index 40) and at the top level, where 8
    // is still a menu and 9 is not.
    EXPECT_EQ(menu.item({4, 40}), nullptr);
    EXPECT_EQ(menu.item({9}), nullptr);
    // A menu's tag sits on its menuAction(), so tagOf() serves menus and plain items alike.
    EXPECT_EQ(MainMenu::tagOf(menu.topMenu(MainMenu::kViewModesMenu)->menuAction()), MainMenu::kViewModesTag);
    EXPECT_EQ(MainMenu::tagOf(menu.item({7, 6})), MainMenu::kMainWindowItemTag);

    // The shipped string table names every command and top menu.
    menu.localize([](const QString& key) { return Zorq::loc(key); });
    // The second localize() replaces the keys set above, so an empty text here comes from the
    // string table and not from the first pass.
    for (QAction* command : menu.commands())
        EXPECT_FALSE(command->text().isEmpty()) << MainMenu::commandOf(command).toStdString();
    for (int i = 0; i < MainMenu::kTopCount; ++i)
        EXPECT_FALSE(menu.topMenu(i)->title().isEmpty()) << i;
}

TEST(MainMenuTest, PortalPagesCarryTheEncodedProfilePath)
{
    // These settings are handed to portalUrl() as an argument and not made current, so there is
    // nothing to restore afterwards.
    WebPagesSettings pages;
    pages.mailBase = QStringLiteral("https://mail.test");
    pages.socialBase = QStringLiteral("https://social.test");
    pages.childrenBase = QStringLiteral("https://kids.test");
    pages.carBase = QStringLiteral("https://car.test");
    // The slash must survive as a path separator, while the space and the ampersand must be
    // escaped: "zorq/an na&x" becomes "zorq/an%20na%26x".
    const QString profile = QStringLiteral("zorq/an na&x");
    struct Case {
        const char* command;
        const char* url;
    };
    // The profile path appears in two of the five addresses. The two mail pages and the garage
    // page are built without it, and the children's page adds a closing slash before its query.
    for (const Case& c : {Case{"writeEmailAction:", "https://mail.test/cgi-bin/sentmsg?lang=ru"},
                          Case{"myInfoAction:", "https://mail.test/cgi-bin/userinfo?zorq=1&lang=ru"},
                          Case{"druvoAction:", "https://social.test/zorq/an%20na%26x"},
                          Case{"myChildrenAction:", "https://kids.test/zorq/an%20na%26x/?lang=ru"},
                          Case{"myGarageAction:", "https://car.test/garage/"}}) {
        // FullyEncoded matters: the default form of toString() would show %20 as a space again and
        // the comparison would fail.
        EXPECT_EQ(MainMenu::portalUrl(QString::fromLatin1(c.command), pages, profile).toString(QUrl::FullyEncoded),
                  QString::fromLatin1(c.url))
            << c.command;
    }
    // A command that has no portal page is answered with an invalid URL, which a caller can test
    // for.
    EXPECT_FALSE(MainMenu::portalUrl(u"showHelp:", pages, profile).isValid());
}

class MainMenuDelegateTest : public DelegateFixture {
protected:
    // The classic layout's chat window with two chats, made the key window.
    static ChatManagerWindowController* twoChatsInKeyChatWindow(KelvorMacOSAppDelegate& d)
    {
        // Two different contacts, so that the window ends up with two tabs; the tests below count
        // on closing one and having one left.
        d.chats().openChatForContact(makeContact(QStringLiteral("anna@zorq.test")), Desktop::ShowCause::UserAsked, false);
        d.chats().openChatForContact(makeContact(QStringLiteral("boris@zorq.test")), Desktop::ShowCause::UserAsked, false);
        ChatManagerWindowController* chat = d.windows().mainChatWindowController();
        // A missing controller is handed back as null and the caller asserts on it, because ASSERT
        // macros can't be used in a function that returns a value.
        if (chat)
            makeKey(chat->window());
        return chat;
    }
};

TEST_F(MainMenuDelegateTest, SingleWindowCloseKeysFollowTheOpenChats)
{
    // With {false} the chats live in a pane of the main window, so one window has to serve both
    // close commands.
    KelvorMacOSAppDelegate& d = launched({false}, true);
    ASSERT_NE(d.menuCommands().mainMenu(), nullptr);
    auto* window = qobject_cast<QMainWindow*>(d.mainWindow().window());
    ASSERT_NE(window, nullptr);
    EXPECT_NE(window->menuBar(), nullptr);
    makeKey(window);
    // The shortcuts are worked out for the window that is key at the time of the call, so this has
    // to follow makeKey().
    d.menuCommands().setClosingShortcuts();
    // With no chat open the tab command gives up its shortcut and the window command takes Ctrl+W.
    // The two must not hold the same keys at once: Qt treats a shared shortcut as ambiguous and
    // triggers neither action.
    EXPECT_EQ(chatsItem(d, MainMenu::kCloseTabIndex)->shortcut(), QKeySequence());
    EXPECT_EQ(chatsItem(d, MainMenu::kCloseWindowIndex)->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
    EXPECT_FALSE(d.menuCommands().validateMenuItem(chatsItem(d, MainMenu::kCloseTabIndex)));

    IndependentChatManagerViewController* pane = d.mainWindow().chatManagerViewController();
    d.chats().openChatForContact(makeContact(QStringLiteral("anna@zorq.test")), Desktop::ShowCause::UserAsked, false);
    // No call to setClosingShortcuts() comes before this check: opening a chat has to move Ctrl+W
    // to the tab command by itself.
    EXPECT_EQ(chatsItem(d, MainMenu::kCloseTabIndex)->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
    EXPECT_EQ(chatsItem(d, MainMenu::kCloseWindowIndex)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    // One tab: nothing to step to.
    EXPECT_FALSE(d.menuCommands().validateMenuItem(chatsItem(d, 0)));
    d.chats().openChatForContact(makeContact(QStringLiteral("boris@zorq.test")), Desktop::ShowCause::UserAsked, false);
    ASSERT_EQ(pane->numberOfChats(), 2);
    EXPECT_TRUE(d.menuCommands().validateMenuItem(chatsItem(d, 0)));

    // Ctrl+Tab from the search field steps to the next tab, wrapping; Ctrl+Shift+Tab back.
    auto* field = new QLineEdit(window);
    // A child added to a window that is already on screen stays hidden until it is shown, and a
    // hidden widget can't take the focus.
    field->show();
    field->setFocus();
    // The starting tab is read and not assumed. If it is 1, the steps below go to (1 + 1) % 2 = 0,
    // back to 1, and to 0 again.
    const int first = pane->tabView()->currentIndex();
    QTest::keyClick(field, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(pane->tabView()->currentIndex(), (first + 1) % 2);
    QTest::keyClick(field, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(pane->tabView()->currentIndex(), first);
    // Qt delivers Shift+Tab as Key_Backtab, so the backward step has to be sent in that form. With
    // two tabs it lands on the same tab as a forward step.
    QTest::keyClick(field, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pane->tabView()->currentIndex(), (first + 1) % 2);

    // Ctrl+W closes the chat in front, then the last one; the window stays.
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(pane->numberOfChats(), 1);
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(pane->numberOfChats(), 0);
    EXPECT_TRUE(window->isVisible());
    // Closing the last chat hands Ctrl+W back to the window command, again with no explicit
    // refresh. The next key press depends on it.
    EXPECT_EQ(chatsItem(d, MainMenu::kCloseWindowIndex)->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
    // Now Ctrl+W is the window's.
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainMenuDelegateTest, ChatWindowClosesItsTabThenItselfByKey)
{
    // With {true} the chats get a window of their own, apart from the contact list.
    KelvorMacOSAppDelegate& d = launched({true}, true);
    ChatManagerWindowController* chat = twoChatsInKeyChatWindow(d);
    ASSERT_NE(chat, nullptr);
    // Closing may delete the window, so it is held by a QPointer, which turns null then. The check
    // after the second key accepts either a deleted or a hidden window.
    QPointer<QWidget> chatWindow = chat->window();
    d.menuCommands().setClosingShortcuts();
    EXPECT_TRUE(d.menuCommands().validateMenuItem(chatsItem(d, 1)));
    QTest::keyClick(chatWindow, Qt::Key_W, Qt::ControlModifier);
    // Ctrl+W takes the count from 2 to 1; Ctrl+Shift+W then closes the window although one tab is
    // still open.
    EXPECT_EQ(chat->numberOfTabs(), 1);
    QTest::keyClick(chatWindow, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(chatWindow.isNull() || !chatWindow->isVisible());

    // The contact-list window has no chats: Ctrl+W closes it.
    QWidget* list = d.mainWindow().window();
    makeKey(list);
    // The key window has changed from the chat window to the contact list, so the shortcuts are
    // worked out again before they are read.
    d.menuCommands().setClosingShortcuts();
    EXPECT_EQ(chatsItem(d, MainMenu::kCloseTabIndex)->shortcut(), QKeySequence());
    QTest::keyClick(list, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(list->isVisible());
}

TEST_F(MainMenuDelegateTest, AccountCommandsWaitForAUserAccountAndHelpOpensTheProductsPage)
{
    KelvorMacOSAppDelegate& d = launched({false}, false);
    QAction* preferences = d.menuCommands().mainMenu()->item({MainMenu::kApplicationMenu, 2});
    QAction* findPeople = d.menuCommands().mainMenu()->item({MainMenu::kContactsMenu, 7});
    // Confirms that the two positions still hold the expected commands. If the menu is reordered,
    // the test stops here and doesn't go on to check the wrong items.
    ASSERT_EQ(MainMenu::commandOf(preferences), QStringLiteral("preferencesAction:"));
    ASSERT_EQ(MainMenu::commandOf(findPeople), QStringLiteral("addContact:"));
    EXPECT_FALSE(d.menuCommands().validateMenuItem(preferences));
    EXPECT_FALSE(d.menuCommands().validateMenuItem(findPeople));
    d.manager().mainAccountConnection()->setUserName(QStringLiteral("demo"));
    EXPECT_FALSE(d.menuCommands().validateMenuItem(preferences));  // a name without a domain is no account yet
    // The domain completes the account: "demo" alone left the command disabled, "demo" with
    // "zorq.test" enables it.
    d.manager().mainAccountConnection()->setUserDomain(QStringLiteral("zorq.test"));
    EXPECT_TRUE(d.menuCommands().validateMenuItem(preferences));
    EXPECT_TRUE(d.menuCommands().validateMenuItem(d.menuCommands().mainMenu()->item({MainMenu::kEditMenu, 4})));  // anything else: always

    // The View menu is the contact list's display switches: choosing one changes the preference.
    QMenu* viewModes = d.menuCommands().mainMenu()->topMenu(MainMenu::kViewModesMenu);
    // first() must not be called on an empty list, so the test stops here if the menu has no
    // entries.
    ASSERT_FALSE(viewModes->actions().isEmpty());
    QAction* onlineOnly = viewModes->actions().first();
    // Read before the trigger, so that the test holds whichever way the preference starts out.
    const bool shown = d.manager().dataHolder().showOnlineContactsOnly();
    EXPECT_EQ(onlineOnly->isChecked(), shown);
    onlineOnly->trigger();
    EXPECT_NE(d.manager().dataHolder().showOnlineContactsOnly(), shown);

    // The account a command is for: the sender's id, else the main account.
    EXPECT_EQ(d.menuCommands().accountConnectionForAction(QVariant()), d.manager().mainAccountConnection());
    // An unknown id gives null and does not fall back to the main account; the fallback is for a
    // sender that carries no id.
    EXPECT_EQ(d.menuCommands().accountConnectionForAction(QStringLiteral("nobody")), nullptr);

    UrlSink sink;
    // While the handler is set, QDesktopServices passes https links to the sink's "open" slot and
    // not to a browser. The slot is found by its name, so renaming it would break the test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
    WebPagesSettings pages = WebPagesSettings::current();
    // The page settings are shared by the whole process, so a copy is kept and set again right
    // after the trigger.
    const WebPagesSettings saved = pages;
    pages.productBase = QStringLiteral("https://product.test");
    WebPagesSettings::setCurrent(pages);
    d.menuCommands().mainMenu()->item({MainMenu::kHelpMenu, 0})->trigger();
    WebPagesSettings::setCurrent(saved);
    // The handler is removed before the sink goes out of scope, because QDesktopServices would
    // otherwise keep pointing to a destroyed object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(sink.opened, QList<QUrl>{QUrl(QStringLiteral("https://product.test/help/?lang=ru"))});
}

// Real key presses from the X server, as a user types them. Runs only as the
// xvfb_menu_keys_check test (ZZ_XVFB_KEYS set): on a real display it would type into the user's session.
TEST_F(MainMenuDelegateTest, XServerKeysCloseTheTabThenTheWindow)
{
    // Both the variable and the xdotool program are needed; if either is missing, the test is
    // skipped before it launches anything.
    if (qEnvironmentVariableIsEmpty("ZZ_XVFB_KEYS") || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "only under xvfb-run with xdotool";
    KelvorMacOSAppDelegate& d = launched({true}, true);
    ChatManagerWindowController* chat = twoChatsInKeyChatWindow(d);
    ASSERT_NE(chat, nullptr);
    QPointer<QWidget> chatWindow = chat->window();
    // Without a window manager the X server's keyboard focus is given by hand.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"),
                                                           QString::number(chatWindow->winId())}),
              0);
    // execute() waits for xdotool to end and returns its exit code, so true means that the tool
    // ran and reported success, not that the application has handled the key.
    auto press = [](const char* keys) {
        return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(keys)}) == 0;
    };
    ASSERT_TRUE(press("ctrl+w"));
    // The key comes back through the X server as an event, so the result is polled for a limited
    // time and not checked at once.
    EXPECT_TRUE(zztest::waitFor([&] { return chat->numberOfTabs() == 1; }, 5000));
    ASSERT_TRUE(press("ctrl+shift+w"));
    // The window is still captured through the QPointer, so the condition can be polled while the
    // window is being deleted.
    EXPECT_TRUE(zztest::waitFor([&] { return chatWindow.isNull() || !chatWindow->isVisible(); }, 5000));
}

}  // namespace
}  // namespace wintest
