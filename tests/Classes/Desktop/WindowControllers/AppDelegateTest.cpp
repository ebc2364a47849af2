// The application delegate: launch, saved chats and termination.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/WindowControllers/ChatManagerWindowController.h"
#include "Classes/Desktop/WindowControllers/MainMenu.h"
#include "Classes/Desktop/WindowControllers/MenuCommandsHandler.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "CoreLogic/ApplicationManager.h"

#include "Platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace wintest {
namespace {

using accounttest::makeContact;
using accounttest::makeList;

// Maps an account id to the list of contact ids whose chats were open. The tests seed it in the
// defaults before a launch and read it back through the data holder.
const QString kClosedKey = QString::fromLatin1(ChatWindows::kClosedDialogsKey);

class AppDelegateTest : public DelegateFixture {};

// A fixture per launch: the delegate is the process's one manager and shell.
class LaunchTest : public DelegateFixture, public testing::WithParamInterface<std::tuple<bool, bool>> {};

// Launches once for each layout, with and without a stored login, and checks the state before and
// after the network is reported reachable. The only difference the login makes here is whether the
// main client is started or a login is requested.
TEST_P(LaunchTest, MarksTheUserPresentAndStartsTheMainAccountOrAsksForALogin)
{
    const auto [classic, withLogin] = GetParam();
    KelvorMacOSAppDelegate& d = launched({classic}, withLogin);
    EXPECT_TRUE(d.manager().connecting().isActive());
    EXPECT_TRUE(d.mainWindow().window()->isVisible());
    EXPECT_TRUE(d.mainWindow().contactListViewController()->isStarted());
    EXPECT_NE(d.mainWindow().splashTimerManager(), nullptr);
    EXPECT_TRUE(d.events().ignoreStatusChangeNotifications());
    EXPECT_TRUE(d.events().waitForAllOfflineMessages());

    // The connections wait for the network to be known reachable.
    EXPECT_FALSE(mainClientOf(d).calls.contains(QStringLiteral("start")));
    // This report is what releases the start. With a login the recording client now holds a
    // "start" call; without one it still holds none, and the login request names connection 1_0
    // instead.
    network.report(true);
    EXPECT_EQ(mainClientOf(d).calls.contains(QStringLiteral("start")), withLogin);
    EXPECT_EQ(d.windows().loginRequestedForAccountConnectionId(), withLogin ? QString() : QStringLiteral("1_0"));
}

// Two booleans combined give four launches, each with a fresh fixture.
INSTANTIATE_TEST_SUITE_P(Layouts, LaunchTest,
                         testing::Combine(testing::Bool(), testing::Bool()));

// Per layout: the single window's chat pane, or the classic layout's chat window.
class TerminationTest : public DelegateFixture, public testing::WithParamInterface<bool> {};

// Runs a session with two open chats through applicationWillTerminate, then checks three things:
// the order of saving as seen from inside the notice, the calls the connection received, and the
// file left on disk.
TEST_P(TerminationTest, SavesOpenChatsPostsTheSaveNoticeStopsConnectionsAndWritesTheDefaults)
{
    const bool classic = GetParam();
    // Ids as an earlier run would have left them. One is not opened again below and one is, so the
    // final list shows both that old ids are kept and that duplicates are merged.
    defaults().setObject(Platform::PlistValue::fromVariant(QVariantMap{
                             {QStringLiteral("acc"), QStringList{QStringLiteral("old@zorq.test"),
                                                                 QStringLiteral("anna@zorq.test")}}}),
                         kClosedKey);
    KelvorMacOSAppDelegate& d = launched({classic}, true);
    network.report(true);
    apptest::RecordingClient& client = mainClientOf(d);
    client.reach(ConnectionState::kStateOnline);
    for (const char* id : {"anna@zorq.test", "boris@zorq.test"})
        ASSERT_TRUE(d.chats().openChatForContact(makeContact(QString::fromLatin1(id)), Desktop::ShowCause::UserAsked, false));

    int notices = 0;
    const void* noticeSender = nullptr;
    // The callback captures locals by reference and is registered under this fixture, so it has to
    // be removed before the test body returns.
    Platform::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(KelvorMacOSAppDelegate::kSaveCurrentUiStateNotification),
        [&](const Platform::Notification& n) {
            ++notices;
            // The dictionary is keyed by account, so its size is 1 however many chats are listed
            // under "acc".
            noticeSender = n.sender;
            // The open chats are saved before the windows save their state.
            EXPECT_EQ(d.manager().dataHolder().dictionaryForKey(kClosedKey).size(), 1);
        });
    // Drops the calls made while connecting, so the comparison after termination sees only what
    // termination itself caused: exactly one stop, with push=0.
    client.calls.clear();
    d.applicationWillTerminate();
    Platform::NotificationCenter::defaultCenter().removeObserver(this);

    EXPECT_EQ(notices, 1);
    EXPECT_EQ(noticeSender, static_cast<const void*>(&d));
    EXPECT_EQ(client.calls, QStringList{QStringLiteral("stop:push=0")});
    EXPECT_FALSE(d.manager().connecting().isActive());
    // The splash timer manager existed after launch; termination has to release it, not merely
    // stop it.
    EXPECT_EQ(d.mainWindow().splashTimerManager(), nullptr);
    // Read back by an outside reader: each id once, the open ones first.
    const zztest::ProcessResult read = zztest::runPython(
        QStringLiteral("import plistlib, sys, json\n"
                       "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                       "print(json.dumps(d['tolvane.agent.closedDialogsKey']['acc']))\n"
                       "print(sorted(k for k in d if k.endswith('_WinFrame')))"),
        {tmp.path() + QStringLiteral("/defaults.plist")});
    // A failed reader has no usable output, so its error text is reported here before the lines
    // are split.
    ASSERT_EQ(read.exitCode, 0) << read.err.constData();
    const QList<QByteArray> lines = read.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // Open chats anna and boris come first in the order they were opened. From the saved pair old
    // and anna, anna is already listed, so only old is appended.
    EXPECT_EQ(lines[0], QByteArray(R"(["anna@zorq.test", "boris@zorq.test", "old@zorq.test"])"));
    // The reader prints every key ending in _WinFrame, so this also shows that no other window's
    // frame was written: the contact list's in the classic layout, the single window's otherwise.
    EXPECT_EQ(lines[1], classic ? QByteArray("['ContactListWindow_WinFrame']") : QByteArray("['SingleWindow_WinFrame']"));
    EXPECT_TRUE(writtenDefaults().contains(QString::fromLatin1(ApplicationManager::kUuidKey)));
}

INSTANTIATE_TEST_SUITE_P(Layouts, TerminationTest, testing::Bool());

// Delivers two contact lists in turn and follows the saved ids: an id leaves the saved list when
// its chat reopens, and the others keep waiting.
TEST_F(AppDelegateTest, SavedChatsReopenInTheBackgroundAsTheirContactsArrive)
{
    const QString anna = QStringLiteral("anna@zorq.test");
    const QString gone = QStringLiteral("gone@zorq.test");
    defaults().setObject(Platform::PlistValue::fromVariant(QVariantMap{{QStringLiteral("acc"), QStringList{anna, gone}}}),
                         kClosedKey);
    KelvorMacOSAppDelegate& d = launched({false}, true);
    // Boris is in the list but was not saved, so a chat opened for him would show that reopening
    // follows the list and not the saved ids.
    const Zorq::AgentContactList list = makeList({makeContact(anna), makeContact(QStringLiteral("boris@zorq.test"))});
    d.manager().mainAccountConnection()->setContactList(&list);

    EXPECT_EQ(d.mainWindow().chatManagerViewController()->openedChatsContactIds(), QStringList{anna});
    // Only the id that could not be reopened is left, so a contact that is missing from the first
    // list is not forgotten.
    EXPECT_EQ(d.manager().dataHolder().dictionaryForKey(kClosedKey).value(QStringLiteral("acc")).toStringList(), QStringList{gone});

    // The last one arrives later: the entry goes.
    const Zorq::AgentContactList later = makeList({makeContact(anna), makeContact(gone)});
    // Anna is in this list too, but her id has already been used up; she must not get a second
    // tab.
    d.manager().mainAccountConnection()->setContactList(&later);
    EXPECT_EQ(d.mainWindow().chatManagerViewController()->openedChatsContactIds(), (QStringList{anna, gone}));
    // Checks that the account's key is gone, not just that its list is empty.
    EXPECT_FALSE(d.manager().dataHolder().dictionaryForKey(kClosedKey).contains(QStringLiteral("acc")));
}

TEST_F(AppDelegateTest, ClassicLayoutReopensSavedChatsInTheChatWindow)
{
    const QStringList saved = {QStringLiteral("anna@zorq.test")};
    defaults().setObject(Platform::PlistValue::fromVariant(QVariantMap{{QStringLiteral("acc"), saved}}), kClosedKey);
    KelvorMacOSAppDelegate& d = launched({true}, true);
    const Zorq::AgentContactList list = makeList({makeContact(saved[0])});
    d.manager().mainAccountConnection()->setContactList(&list);
    ASSERT_NE(d.windows().mainChatWindowController(), nullptr);
    // Open chats are asked for by connection id, 1_0, while the saved ones are stored under the
    // account id, "acc".
    EXPECT_EQ(d.windows().mainChatWindowController()->openedChatsContactIds(QStringLiteral("1_0")), saved);
    EXPECT_FALSE(d.manager().dataHolder().dictionaryForKey(kClosedKey).contains(QStringLiteral("acc")));
}

// Checks stopWork right after it returns, with no waiting: the chats, the connection and the
// automatic start all have to be settled within the call.
TEST_F(AppDelegateTest, StopWorkClosesTheChatsAndStopsEveryConnectionAtOnce)
{
    KelvorMacOSAppDelegate& d = launched({false}, true);
    network.report(true);
    apptest::RecordingClient& client = mainClientOf(d);
    client.reach(ConnectionState::kStateOnline);
    d.chats().openChatForContact(makeContact(QStringLiteral("anna@zorq.test")), Desktop::ShowCause::UserAsked, false);
    client.calls.clear();
    d.stopWork();
    EXPECT_EQ(d.mainWindow().chatManagerViewController()->numberOfChats(), 0);
    EXPECT_EQ(client.calls, QStringList{QStringLiteral("stop:push=0")});
    EXPECT_FALSE(d.manager().connecting().autoStartCommunication());
    // The pane is already empty, yet the chat is recorded. Closing chats this way must save them
    // for the next launch, unlike a tab the user closes.
    EXPECT_EQ(d.manager().dataHolder().dictionaryForKey(kClosedKey).value(QStringLiteral("acc")).toStringList(),
              QStringList{QStringLiteral("anna@zorq.test")});
}

TEST_F(AppDelegateTest, ClosingTheLastWindowKeepsTheClientRunningUntilQuit)
{
    KelvorMacOSAppDelegate& d = launched({true}, true);
    network.report(true);
    // A guarded pointer turns null if the widget is destroyed, which lets the checks below tell a
    // hidden window from a deleted one.
    QPointer<QWidget> window = d.mainWindow().window();
    ASSERT_TRUE(window->isVisible());
    window->close();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
    // With this Qt setting on, closing the last visible window would end the application.
    EXPECT_FALSE(qApp->quitOnLastWindowClosed());
    // The connection must outlive the window, so no stop may have been recorded.
    EXPECT_EQ(mainClientOf(d).calls.count(QStringLiteral("stop:push=0")), 0);

    // Quit stays reachable from the window's main menu.
    QAction* quit = d.menuCommands().mainMenu()->item({MainMenu::kApplicationMenu, 11});
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QKeySequence::Quit));
    // The cast needs the main window to be a QMainWindow. The application menu has to be the first
    // entry of its menu bar.
    EXPECT_EQ(static_cast<QMainWindow*>(window.data())->menuBar()->actions().first(),
              d.menuCommands().mainMenu()->topMenu(MainMenu::kApplicationMenu)->menuAction());
    // Showing it again brings the same window back.
    d.mainWindow().showAndActivateWindow(d.mainWindow().window(), true);
    // Read through the pointer taken before closing, so a newly built window would not satisfy it.
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace wintest
