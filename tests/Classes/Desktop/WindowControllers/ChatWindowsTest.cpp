// The chat tab hosts: signed in at the own-protocol test server with its
// "login" list, chats open as tabs of the chat window or of the single
// window's pane, or in standalone windows; the strip, the closing question,
// the cascade, blinking and typing refreshes, and a contact leaving the list.
#include "DelegateTestSupport.h"
#include "QebTestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogTab.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialogHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/ChatTabBar.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/TabBarItemContactData.h"
#include "Classes/Desktop/Views/SplashTimerManager.h"
#include "Classes/Desktop/WindowControllers/ChatManagerWindowController.h"
#include "Classes/Desktop/WindowControllers/DesktopCalls.h"
#include "Classes/Desktop/WindowControllers/SingleWindowController.h"
#include "Classes/Desktop/ViewControllers/WindowFullScreen.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskServer.h"
#include "support/TestSupport.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/SmileSelectorsManagerViewController.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTimer>

namespace wintest {
namespace {

// These ids have to be in the server's "login" list: open() finds contacts there and returns null
// for an id it does not hold.
const QString kIvan = QStringLiteral("ivan@zorq.test");
const QString kPetr = QStringLiteral("petr@zorq.test");

// Answers the closing question when it shows, as the user would: ticks the
// box when asked to, then Yes or No. Looks for it for a bounded while.
class QuestionAnswerer final : public QObject {
    Q_OBJECT
public:
    // Create it before the call that asks. That call returns only once the question is answered,
    // so the answer has to come from a timer running in the question's own event loop.
    QuestionAnswerer(bool tick, bool yes, std::function<void()> onShown = {})
        : _tick(tick), _yes(yes), _onShown(std::move(onShown))
    {
        // One look every 10 ms and at most 500 looks, so about five seconds before it gives up.
        _timer.setInterval(10);
        connect(&_timer, &QTimer::timeout, this, [this] { poll(); });
        _timer.start();
    }
    // Both are read by the test after the asking call returns. If no question showed, asked stays
    // false and text stays empty.
    bool asked = false;
    QString text;

private:
    void poll()
    {
        if (++_polls > 500) {
            _timer.stop();
            return;
        }
        // The box is recognised by its object name and must be visible, so other message boxes and
        // hidden leftovers are passed over.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || box->objectName() != QLatin1String("ChatDialogCloseConfirmation") || !box->isVisible())
                continue;
            // Stopped before anything is clicked, so a later tick cannot answer the same box
            // twice.
            _timer.stop();
            asked = true;
            // Copied now, because the click below ends the question and the box may not outlive
            // it.
            text = box->informativeText();
            // Runs while the question is still open, which lets a test look at the state the user
            // would see behind it.
            if (_onShown)
                _onShown();
            // The tick has to come before the click, since the click ends the question with the
            // box as it stands.
            if (_tick)
                box->checkBox()->setChecked(true);
            for (QAbstractButton* button : box->buttons()) {
                // Picks the button by role, not by its caption. For Yes it is the one with
                // YesRole; for No it is the first button with any other role.
                if ((box->buttonRole(button) == QMessageBox::YesRole) == _yes) {
                    button->click();
                    // Leaves both loops at once: after the click the lists of widgets and buttons
                    // may hold pointers to things already destroyed.
                    return;
                }
            }
        }
    }

    bool _tick;
    bool _yes;
    std::function<void()> _onShown;
    QTimer _timer;
    int _polls = 0;
};

class ChatWindowsTest : public DelegateFixture {
protected:
    // The default settings are shared by the whole process and hold this server's ports, so they
    // are put back before another test can use them.
    ~ChatWindowsTest() override { QebCommunicationManager::setDefaultSettings({}); }

    // Signed in as user@zorq.test with the server's "login" list.
    KelvorMacOSAppDelegate& signedIn(Layout layout)
    {
        // The order matters: the server must be running before its ports can be asked for, and the
        // settings must hold those ports before the launch creates the connections. The network is
        // reported last, since that starts them.
        QebCommunicationManager::registerClientType();
        EXPECT_TRUE(server.start({"--login", "user@zorq.test", "--password", "pw", "--session", "ack,clist:login"}));
        QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
        KelvorMacOSAppDelegate& d = launched(layout, true);
        d.mainWindow().window()->show();
        network.report(true);
        // The sign-in counts as finished when Ivan can be found in the contact list. This is an
        // EXPECT because the fatal ASSERT form cannot be used in a function that returns a value.
        EXPECT_TRUE(zztest::waitFor([&] { return contact(d, kIvan) != nullptr; }, kWaitMs));
        return d;
    }

    // Returns null while there is no main connection or no contact list yet, so it can be polled
    // during the sign-in.
    static const Zorq::AgentContact* contact(KelvorMacOSAppDelegate& d, const QString& id)
    {
        AccountConnection* main = d.manager().mainAccountConnection();
        return main && main->contactList() ? main->contactList()->findContact(id) : nullptr;
    }
    // Returns the view of the chat's dialog, or null when the contact is not in the list. The
    // cause decides whether the chat is also selected and brought forward.
    static QWidget* open(KelvorMacOSAppDelegate& d, const QString& id, Desktop::ShowCause cause)
    {
        const Zorq::AgentContact* c = contact(d, id);
        return c ? d.chats().openChatForContact(*c, cause, false) : nullptr;
    }
    // Dialogs are found by own account and contact together; the account here is the main
    // connection, 1_0.
    static ChatTabDialog* dialog(IndependentChatManagerViewController& pane, const QString& id)
    {
        return pane.dialogForFullId(TabBarItemContactData::fullIdOf(QStringLiteral("1_0"), id));
    }
    // Passing null names no particular dialog. The loop ends only because each call takes one tab
    // away, and it asks no question on the way.
    static void closeAll(IndependentChatManagerViewController& pane)
    {
        while (pane.numberOfTabItems() > 0)
            pane.closeTabViewItemForDialog(nullptr, false);
    }
    // What Python's plistlib reads in the written user defaults, one value per key.
    QStringList storedPreferences(KelvorMacOSAppDelegate& d, const QStringList& keys)
    {
        // Flushes the defaults first; otherwise Python could read a file that lacks the latest
        // change.
        d.manager().dataHolder().userDefaults().synchronize();
        // Booleans come back as "True" or "False" and a missing key as "None". The values are
        // split at spaces afterwards, so this suits only values without spaces in them.
        const zztest::ProcessResult r = zztest::runPython(
            QStringLiteral("import plistlib, sys\nd = plistlib.load(open(sys.argv[1], 'rb'))\n"
                           "print(' '.join(str(d.get(k)) for k in sys.argv[2:]))\n"),
            QStringList{tmp.path() + QStringLiteral("/defaults.plist")} + keys);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out).trimmed().split(u' ');
    }

    imctest::VeskServer server;
};

// Follows the chat window from one tab to two, back to one and then to none, checking the strip,
// the border and the space left for the dialog at each step.
TEST_F(ChatWindowsTest, ChatWindowFindsOpenChatsShowsTheStripWithTwoAndClosesAfterTheLast)
{
    KelvorMacOSAppDelegate& d = signedIn({true});
    QWidget* ivan = open(d, kIvan, Desktop::ShowCause::Event);
    ASSERT_NE(ivan, nullptr);
    // Guarded, because the controller may be destroyed after the last tab closes and the final
    // wait still looks at it.
    QPointer<ChatManagerWindowController> chat = d.windows().mainChatWindowController();
    ASSERT_TRUE(chat);
    IndependentChatManagerViewController& pane = *chat->chatManagerViewController();
    EXPECT_TRUE(pane.tabStrip()->isHidden());
    EXPECT_FALSE(pane.borderView()->isHidden());
    // The dialog area while the strip is hidden; it serves as the reference for both later
    // layouts.
    const QRect single = pane.tablessTabView()->geometry();
    // One pixel less than the strip, so strip and dialog area overlap by that pixel. With a strip
    // 30 high, the top edge would move down by 29.
    const int d1 = pane.tabStrip()->height() - 1;

    QWidget* anna = open(d, kAnna, Desktop::ShowCause::Event);
    ASSERT_NE(anna, nullptr);
    EXPECT_FALSE(pane.tabStrip()->isHidden());
    EXPECT_TRUE(pane.borderView()->isHidden());
    // Only the top edge moves; the bottom stays put, so the dialog area gets shorter by d1 and is
    // not pushed out of the window.
    EXPECT_EQ(pane.tablessTabView()->geometry(), single.adjusted(0, d1, 0, 0));
    EXPECT_EQ(pane.tabView()->currentIndex(), 0) << "type 0 selects nothing";

    // Opened again with type 1: the same dialog, selected, its window in front.
    QApplication::setActiveWindow(d.mainWindow().window());
    EXPECT_EQ(open(d, kAnna, Desktop::ShowCause::UserAsked), anna);
    EXPECT_EQ(pane.numberOfTabItems(), 2);
    EXPECT_EQ(pane.tabView()->currentIndex(), 1);
    // The main window was made active just before, so the chat window can be active now only
    // because opening the chat raised it. Activation arrives through window events, hence the
    // wait.
    EXPECT_TRUE(zztest::waitFor([&] { return QApplication::activeWindow() == chat->window(); }, kWaitMs));
    EXPECT_EQ(pane.tablessTabView()->currentWidget(), anna);
    // The tab shows the peer's nickname as it stands.
    EXPECT_EQ(pane.tabView()->tabText(1), contact(d, kAnna)->nickname());

    pane.closeTabViewItemForDialog(dialog(pane, kAnna), false);
    EXPECT_TRUE(pane.tabStrip()->isHidden());
    EXPECT_FALSE(pane.borderView()->isHidden());
    EXPECT_EQ(pane.tablessTabView()->geometry(), single);

    // The last tab: the window stays for a moment, then closes.
    pane.closeTabViewItemForDialog(nullptr, false);
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->window()->isVisible());
    // Either outcome will do: the controller is already destroyed, or it still exists and has
    // begun to close.
    EXPECT_TRUE(zztest::waitFor([&] { return !chat || chat->isClosing(); }, kWaitMs));
}

// The counterpart of the chat window's last tab: here the pane belongs to the main window, so
// running out of tabs must close nothing.
TEST_F(ChatWindowsTest, SingleWindowPaneStaysAfterTheLastTab)
{
    KelvorMacOSAppDelegate& d = signedIn({false});
    IndependentChatManagerViewController* pane = d.mainWindow().chatManagerViewController();
    ASSERT_NE(pane, nullptr);
    open(d, kIvan, Desktop::ShowCause::UserAsked);
    open(d, kAnna, Desktop::ShowCause::UserAsked);
    EXPECT_EQ(pane->openedChatsContactIds(), (QStringList{kIvan, kAnna}));
    closeAll(*pane);
    // Something that must not happen cannot be waited for, so the test gives a delayed close 300
    // ms to show up.
    QTest::qWait(300);
    EXPECT_EQ(d.mainWindow().chatManagerViewController(), pane);
    EXPECT_TRUE(d.mainWindow().window()->isVisible());
    EXPECT_TRUE(pane->view()->isVisible());
    EXPECT_TRUE(pane->tabStrip()->isHidden());
}

// Each row sets the two preferences, opens some chats, asks to close a tab or the window, and
// checks whether the question came, what it returned and which preferences survived the tick.
TEST_F(ChatWindowsTest, ClosingQuestionAsksForWhatCausedItAndItsBoxTurnsOffThatCause)
{
    KelvorMacOSAppDelegate& d = signedIn({false});
    IndependentChatManagerViewController& pane = *d.mainWindow().chatManagerViewController();
    AgentDataHolder& prefs = d.manager().dataHolder();
    // The first half of a row is the setup and the user's answer. The second half, from asked on,
    // is the expected outcome, including both preferences afterwards.
    struct Case {
        const char* name;
        int chats;
        int unsentAt;       // the tab whose dialog holds unsent text; -1: none
        bool wholeWindow;   // the window closes, else the selected tab
        bool tabsPref;
        bool unsentPref;
        bool tick;
        bool yes;
        bool asked;
        bool result;
        bool tabsAfter;
        bool unsentAfter;
    };
    // The last row as an example: three chats, unsent text in tab 1 and the whole window closing
    // give both causes. The box is ticked and No is pressed, so the result is false and yet both
    // preferences are turned off.
    const Case cases[] = {
        {"OneTabNeverAsksAboutTabs", 2, -1, false, true, true, false, true, false, true, true, true},
        {"WindowWithOneChat", 1, -1, true, true, true, false, true, false, true, true, true},
        {"WindowWithTwoChatsAsks", 2, -1, true, true, true, false, true, true, true, true, true},
        {"WindowWithTwoChatsTabsPrefOff", 2, -1, true, false, true, false, true, false, true, false, true},
        {"UnsentTextInTheTabAsks", 2, 0, false, true, true, false, false, true, false, true, true},
        {"UnsentTextPrefOff", 2, 0, false, true, false, false, true, false, true, true, false},
        {"TickOnNoTurnsOffTabsOnly", 2, -1, true, true, true, true, false, true, false, false, true},
        {"TickOnYesTurnsOffUnsentOnly", 2, 0, false, true, true, true, true, true, true, true, false},
        {"TickWithBothCausesTurnsOffBoth", 3, 1, true, true, true, true, false, true, false, false, false},
    };
    const QString ids[] = {kIvan, kAnna, kPetr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one window, so the tabs of the row before are removed first.
        closeAll(pane);
        prefs.setConfirmChatDialogTabsClosing(c.tabsPref);
        prefs.setConfirmChatDialogUnsentTextClosing(c.unsentPref);
        for (int i = 0; i < c.chats; ++i)
            open(d, ids[i], Desktop::ShowCause::UserAsked);
        // Selects the last tab. In the rows with unsent text that is a different tab from the one
        // holding it, so a switch of tabs can be noticed when the question shows.
        pane.tabView()->setCurrentIndex(c.chats - 1);
        ChatTabDialog* unsent = c.unsentAt >= 0 ? pane.chatDialogAtIndex(c.unsentAt) : nullptr;
        if (unsent)
            static_cast<PlainChatTabDialog*>(unsent)->setUnsentText(QStringLiteral("half a thought"));
        // For confirmDialogClose null means the whole window. Otherwise it is the tab with unsent
        // text if the row has one, or else the selected tab.
        ChatTabDialog* closing = c.wholeWindow ? nullptr : (unsent ? unsent : pane.selectedDialog());
        ChatTabDialog* selectedWhenAsked = nullptr;
        QuestionAnswerer answerer(c.tick, c.yes, [&] { selectedWhenAsked = pane.selectedDialog(); });
        // This only asks: the tabs stay open whatever it returns, which is why the unsent dialog
        // can still be used further down.
        EXPECT_EQ(pane.confirmDialogClose(closing), c.result);
        EXPECT_EQ(answerer.asked, c.asked);
        if (answerer.asked && unsent) {
            EXPECT_EQ(selectedWhenAsked, unsent) << "the tab with unsent text is shown first";
        }
        // Tabs are a cause only when the whole window closes, it holds more than one chat and the
        // preference is on. With one chat, or with a single tab closing, the text must not mention
        // them.
        const bool tabsAsked = c.wholeWindow && c.chats > 1 && c.tabsPref;
        EXPECT_EQ(answerer.text.contains(Zorq::loc(QStringLiteral("ChatDialogCloseConfirmationTabs"))), tabsAsked);
        EXPECT_EQ(prefs.confirmChatDialogTabsClosing(), c.tabsAfter);
        EXPECT_EQ(prefs.confirmChatDialogUnsentTextClosing(), c.unsentAfter);
        // What the box turned off is in the file (Python starts slowly: only then).
        auto word = [](bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); };
        if (c.tick) {
            EXPECT_EQ(storedPreferences(d, {QStringLiteral("ZorqConfirmChatDialogTabsClosingPrefKey"),
                                            QStringLiteral("ZorqConfirmChatDialogUnsentTextClosingPrefKey")}),
                      (QStringList{word(c.tabsAfter), word(c.unsentAfter)}));
        }
        // Cleared so that no unsent text is left over when the next row closes its tabs.
        if (unsent)
            static_cast<PlainChatTabDialog*>(unsent)->setUnsentText({});
    }
}

// Turns the standalone preference on and off with three chats open. Each dialog moves to a window
// of its own and back without being opened anew, and the changes are checked at once, without
// waiting.
TEST_F(ChatWindowsTest, StandaloneModeCascadesTheDialogsAndPutsThemBackIntoTabs)
{
    KelvorMacOSAppDelegate& d = signedIn({true});
    open(d, kIvan, Desktop::ShowCause::UserAsked);
    ChatManagerWindowController* chat = d.windows().mainChatWindowController();
    ASSERT_NE(chat, nullptr);
    // A fixed screen area, so that the expected positions do not depend on the display the test
    // runs on.
    chat->setAvailableGeometry([](const QWidget&) { return QRect(0, 0, 1280, 800); });
    chat->window()->setGeometry(100, 120, 600, 500);
    open(d, kAnna, Desktop::ShowCause::Event);
    open(d, kPetr, Desktop::ShowCause::Event);
    IndependentChatManagerViewController& pane = *chat->chatManagerViewController();

    d.manager().dataHolder().setUseStandaloneChatDialogs(true);
    EXPECT_FALSE(chat->window()->isVisible());
    // n = 3, W.x = 100: last = 200, half = 50, x = max(10, 50) = 50,
    // step = ceil((min(1280 - 600 - 10, 200 - 50) - 50) / 2) = 50; in full-id order.
    const struct {
        // Anna comes first although she was opened second, because the cascade follows the full
        // ids and not the tabs. Each next window is one step of 50 further right.
        QString id;
        int x;
    } expected[] = {{kAnna, 50}, {kIvan, 100}, {kPetr, 150}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id.toStdString());
        QWidget* own = dialog(pane, e.id)->view()->window();
        ASSERT_NE(own, chat->window());
        EXPECT_TRUE(own->isVisible());
        // Only x differs between the windows; the top edge and the size are those of the chat
        // window.
        EXPECT_EQ(own->geometry(), QRect(e.x, 120, 600, 500));
    }

    // Off again while the chat window is hidden: every view back in its tab.
    QList<QPointer<QWidget>> owns;
    // Guarded pointers, since the windows may be destroyed once their views move back into the
    // tabs.
    for (const auto& e : expected)
        owns << dialog(pane, e.id)->view()->window();
    d.manager().dataHolder().setUseStandaloneChatDialogs(false);
    EXPECT_TRUE(chat->window()->isVisible());
    EXPECT_EQ(pane.numberOfTabItems(), 3);
    for (int i = 0; i < pane.numberOfTabItems(); ++i) {
        // The stacked pages have to follow the order of the tabs, or selecting a tab would show
        // another contact's dialog.
        EXPECT_EQ(pane.tablessTabView()->widget(i), pane.chatDialogAtIndex(i)->view());
        EXPECT_EQ(pane.chatDialogAtIndex(i)->view()->window(), chat->window());
    }
    for (const QPointer<QWidget>& own : owns)
        EXPECT_TRUE(!own || !own->isVisible());
}

// Over the recording clients: two own accounts of one main account, each with the same contact.
TEST_F(ChatWindowsTest, StandaloneWindowsKeepTheirFramesPerOwnAccountAndAskBeforeDroppingUnsentText)
{
    // The second own account has to be on disk before the launch, which is when the connections
    // are read.
    makeConnectionFolder(QStringLiteral("acc"), QStringLiteral("2_0"), QStringLiteral("other@zorq.test"));
    KelvorMacOSAppDelegate& d = launched({true}, true);
    ASSERT_NE(d.manager().findAccountConnectionById(QStringLiteral("2_0")), nullptr);
    d.manager().dataHolder().setUseStandaloneChatDialogs(true);
    Zorq::AgentContact first = accounttest::makeContact(kAnna);
    Zorq::AgentContact second = first;
    // Same contact, other own account. That alone must be enough to get a second dialog with its
    // own window and its own remembered frame.
    second.setAccountId(QStringLiteral("2_0"));
    // The two frames differ in place and size, so a frame restored to the wrong account's window
    // would be noticed.
    const QRect frames[] = {QRect(20, 30, 500, 400), QRect(250, 150, 520, 420)};
    auto ownWindow = [&](const Zorq::AgentContact& c) {
        QWidget* view = d.chats().openChatForContact(c, Desktop::ShowCause::UserAsked, false);
        return view ? view->window() : nullptr;
    };
    QWidget* windows[] = {ownWindow(first), ownWindow(second)};
    ASSERT_TRUE(windows[0] && windows[1] && windows[0] != windows[1]);
    EXPECT_FALSE(d.windows().mainChatWindowController()->window()->isVisible()) << "the tab window stays hidden";
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(windows[i]->isVisible());
        windows[i]->setGeometry(frames[i]);
    }

    // Unsent text: the question comes first, and No keeps the window and its tab.
    IndependentChatManagerViewController& pane = *d.windows().mainChatWindowController()->chatManagerViewController();
    // Tab 0 belongs to the first account, whose chat was opened first, so it matches windows[0].
    auto* withText = static_cast<PlainChatTabDialog*>(pane.chatDialogAtIndex(0));
    withText->setUnsentText(QStringLiteral("not yet"));
    {
        // No tick and the answer No. The block ends the answerer's life, and its timer with it,
        // before the windows are closed for good.
        QuestionAnswerer no(false, false);
        windows[0]->close();
        EXPECT_TRUE(no.asked);
    }
    EXPECT_TRUE(windows[0]->isVisible());
    EXPECT_EQ(pane.numberOfTabItems(), 2);
    // With the text gone the closes below ask nothing; nobody would be there to answer.
    withText->setUnsentText({});

    windows[0]->close();
    windows[1]->close();
    // Waits until the hidden tab window is gone as well, so the frames checked next come from what
    // was stored and not from windows still alive.
    EXPECT_TRUE(zztest::waitFor([&] { return d.windows().mainChatWindowController() == nullptr; }, kWaitMs));
    // Reopened: each window where it was closed.
    EXPECT_EQ(ownWindow(first)->geometry(), frames[0]);
    EXPECT_EQ(ownWindow(second)->geometry(), frames[1]);
}

// A contact the server's list no longer holds keeps its chat: its tab and its
// window of its own stay, what the user typed with them, the keyboard where it was.
TEST_F(ChatWindowsTest, ContactLeavingTheListKeepsItsTabAndItsStandaloneWindow)
{
    KelvorMacOSAppDelegate& d = signedIn({true});
    d.manager().dataHolder().setUseStandaloneChatDialogs(true);
    open(d, kIvan, Desktop::ShowCause::Event);
    open(d, kAnna, Desktop::ShowCause::Event);
    IndependentChatManagerViewController& pane = *d.windows().mainChatWindowController()->chatManagerViewController();
    QPointer<QWidget> ivanWindow = dialog(pane, kIvan)->view()->window();
    ASSERT_TRUE(ivanWindow && ivanWindow->isVisible());

    AccountConnection* main = d.manager().mainAccountConnection();
    // Copies of all the contacts but Ivan, independent of the list that is about to be replaced.
    QList<Zorq::AgentContact> kept;
    for (const auto& c : main->contactList()->users()) {
        if (c->getId() != kIvan)
            kept << *c;
    }
    const Zorq::AgentContactList without = accounttest::makeList(kept);
    // Sets the shorter list directly on the connection, standing in for a server that no longer
    // sends Ivan.
    main->setContactList(&without);
    // Both tabs in their old order: a chat may neither close nor move because its contact left.
    EXPECT_EQ(pane.openedChatsContactIds(), (QStringList{kIvan, kAnna}));
    EXPECT_TRUE(ivanWindow && ivanWindow->isVisible());
    EXPECT_TRUE(dialog(pane, kAnna)->view()->window()->isVisible());
}

// A wake-up from a contact reaches the chat dialog the application opens for
// it through the dialog's commands.
TEST_F(ChatWindowsTest, WakeUpOpensTheContactsChatWithTheWakeUpPending)
{
    KelvorMacOSAppDelegate& d = signedIn({true});
    // The chat dialog in the tabs, as the application has it.
    ChatWindows& chats = d.chats();
    SmilePicker smiles;
    Desktop::InstallChatDialogTabs(chats.dialogServices(), chats.messagesServices(), smiles,
                                   d.calls().windowContext());
    // The dialog factory is shared by the process. The guard puts the plain tabs back even when an
    // ASSERT leaves the test early; other tests here cast their dialogs to the plain type.
    const auto plainTabs = qScopeGuard([] { SetChatManagerDialogFactory(nullptr); });
    ApplicationManagerInterface& app = d.manager();
    app.wakeUp(*contact(d, kIvan));
    IndependentChatManagerViewController& pane = *d.windows().mainChatWindowController()->chatManagerViewController();
    ChatTabDialog* tab = dialog(pane, kIvan);
    ASSERT_NE(tab, nullptr);
    // Null if the tab were still a plain one, so this also shows that the installed factory made
    // it.
    auto* page = qobject_cast<Desktop::ChatDialogPage*>(tab->view());
    ASSERT_NE(page, nullptr);
    Desktop::ChatDialogViewController* chat = page->builtDialog();
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->isWakeUpPending());
}

// Checks the unread count and blinking of one tab against a second tab that has nothing unread,
// then the delayed refresh that gathers typing notices.
TEST_F(ChatWindowsTest, UnreadTabsCountAndBlinkWithTheSharedClockAndTypingRefreshesOncePerBurst)
{
    KelvorMacOSAppDelegate& d = signedIn({false});
    IndependentChatManagerViewController& pane = *d.mainWindow().chatManagerViewController();
    open(d, kIvan, Desktop::ShowCause::UserAsked);
    open(d, kAnna, Desktop::ShowCause::UserAsked);
    AccountConnection* main = d.manager().mainAccountConnection();
    main->counters().write(kIvan, &ContactCounters::unreadChat, 2);
    main->counters().write(kIvan, &ContactCounters::unreadAuth, 1);
    main->counters().updateContactUnreadChatMessages(kIvan);
    TabBarItemContactData* item = pane.tabItem(0);
    // Two unread messages and one unread authorization request add up to 3. One update call after
    // both writes is enough for the tab to pick up the whole sum.
    ASSERT_TRUE(zztest::waitFor([&] { return item->objectCount() == 3; }, kWaitMs));
    EXPECT_TRUE(item->useIconAlpha());
    SplashTimerManager* splash = d.mainWindow().splashTimerManager();
    ASSERT_TRUE(splash->isRunning());
    const double before = item->iconAlpha2();
    ASSERT_TRUE(zztest::waitFor([&] { return item->iconAlpha2() != before; }, kWaitMs));
    // Compared right after the wait, with no event handled in between, so the shared clock cannot
    // tick between the two readings.
    EXPECT_DOUBLE_EQ(item->iconAlpha2(), splash->indicationAlpha());
    EXPECT_FALSE(pane.tabItem(1)->useIconAlpha());
    // The quiet tab stays fully opaque while the clock runs, so the clock must reach only tabs
    // with something unread.
    EXPECT_EQ(pane.tabItem(1)->iconAlpha2(), 1.0);

    main->counters().write(kIvan, &ContactCounters::unreadChat, 0);
    main->counters().write(kIvan, &ContactCounters::unreadAuth, 0);
    main->counters().updateContactUnreadAuthRequests(kIvan);
    ASSERT_TRUE(zztest::waitFor([&] { return !item->useIconAlpha(); }, kWaitMs));
    EXPECT_EQ(item->objectCount(), 0);
    EXPECT_EQ(item->iconAlpha2(), 1.0);

    // A burst of typing notices: one refresh 0.1 s after the first.
    for (int burst = 1; burst <= 2; ++burst) {
        // A second burst shows that a finished refresh leaves the pane ready to schedule the next
        // one.
        const int refreshes = pane.tabRefreshCount();
        for (int i = 0; i < 5; ++i)
            pane.onUserDidStartTypingMessage(main, *contact(d, kIvan), nullptr);
        // Five notices for the same tab are gathered into one pending entry.
        EXPECT_EQ(pane.pendingTabItemCount(), 1);
        EXPECT_TRUE(zztest::waitFor([&] { return pane.tabRefreshCount() > refreshes; }, kWaitMs));
        // Longer than the 0.1 s delay, so an extra refresh from the same burst would have arrived
        // by the count below.
        QTest::qWait(150);
        EXPECT_EQ(pane.tabRefreshCount(), refreshes + 1);
    }
}

TEST_F(ChatWindowsTest, FullScreenShiftsTheStripWithTheSecondTabAndBackWithTheLastButOne)
{
    KelvorMacOSAppDelegate& d = signedIn({false});
    IndependentChatManagerViewController& pane = *d.mainWindow().chatManagerViewController();
    d.mainWindow().window()->activateWindow();
    ASSERT_TRUE(zztest::waitFor([&] { return QApplication::activeWindow() == d.mainWindow().window(); }, kWaitMs));
    open(d, kIvan, Desktop::ShowCause::Event);
    d.mainWindow().singleWindowController()->setFullScreen(true);
    ASSERT_TRUE(d.mainWindow().isFullscreen());
    // Taken in full screen with a single tab, when the strip is still hidden. The shift is
    // measured from here, not from the position in the normal window.
    const int stripY = pane.tabStrip()->y();
    open(d, kAnna, Desktop::ShowCause::Event);
    EXPECT_EQ(pane.tabStrip()->y(), stripY + SingleWindowController::kFullScreenTabStripShift);
    pane.closeTabViewItemForDialog(dialog(pane, kAnna), false);
    // Back to a single tab, the strip must return exactly; a leftover shift would add up each time
    // a second tab opens.
    EXPECT_EQ(pane.tabStrip()->y(), stripY);
    d.mainWindow().singleWindowController()->setFullScreen(false);
}

TEST_F(ChatWindowsTest, RenameReachesTheServerAsAContactChangeOnlyWhenTheNicknameChanges)
{
    KelvorMacOSAppDelegate& d = signedIn({false});
    open(d, kIvan, Desktop::ShowCause::UserAsked);
    ChatDialogHeaderViewController* header = d.mainWindow().chatManagerViewController()->selectedDialog()->header();
    ASSERT_NE(header, nullptr);
    const QString nickname = contact(d, kIvan)->nickname();
    // Goes through one renaming as the user would. The field must open with the original nickname,
    // so the helper fits only until a new name has been accepted.
    auto rename = [&](const QString& text) {
        header->renameContactAction();
        QLineEdit* field = header->nickEditField();
        EXPECT_TRUE(field->isVisible());
        EXPECT_EQ(field->text(), nickname);
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_FALSE(field->isVisible());
    };
    constexpr quint32 kModifyContact = 0x101B;
    // An empty name and an unchanged one both close the field, but neither may send anything.
    rename(QString());
    rename(nickname);
    // Packets arrive some time after the key press, so the server gets 300 ms before the count of
    // zero means anything.
    QTest::qWait(300);
    EXPECT_EQ(server.packets(kModifyContact).size(), 0u);

    rename(QStringLiteral("Vanya"));
    ASSERT_TRUE(zztest::waitFor([&] { return !server.packets(kModifyContact).empty(); }, kWaitMs));
    const QJsonObject fields = server.packets(kModifyContact).front().value("fields").toObject();
    // The test server reports field values as hex text. The contact id inside is UTF-8.
    EXPECT_EQ(QByteArray::fromHex(fields.value("contact").toString().toLatin1()), kIvan.toUtf8());
    const QByteArray name = QByteArray::fromHex(fields.value("name").toString().toLatin1());
    // The name is UTF-16, two bytes a unit, hence the halved size: "Vanya" is 10 bytes and 5
    // units. The bytes are read in the host's own order.
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(name.constData()), name.size() / 2),
              QStringLiteral("Vanya"));

    // The window losing the keyboard ends the renaming with what was typed.
    header->renameContactAction();
    header->nickEditField()->setText(QStringLiteral("Ivan"));
    // Sent straight to the window and handled before sendEvent returns, so the field can be
    // checked at once without really changing the active window.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(header->view()->window(), &deactivate);
    EXPECT_FALSE(header->nickEditField()->isVisible());
    // Two in total: Vanya and Ivan. The empty and unchanged names still count for nothing.
    EXPECT_TRUE(zztest::waitFor([&] { return server.packets(kModifyContact).size() == 2; }, kWaitMs));
}

}  // namespace
}  // namespace wintest

#include "ChatWindowsTest.moc"
